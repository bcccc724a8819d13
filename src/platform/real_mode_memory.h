// The 8086's one megabyte of memory, addressed by 20-bit linear addresses.
// Addresses past the top wrap around, as they do with the A20 line off.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zandor {

class RealModeMemory {
 public:
  static constexpr uint32_t kSize = 0x100000;

  RealModeMemory() : bytes_(kSize, 0) {}

  uint8_t Read(uint32_t linear) const { return bytes_[linear & (kSize - 1)]; }
  void Write(uint32_t linear, uint8_t value) { bytes_[linear & (kSize - 1)] = value; }

  // The whole address space, for the machine that owns it.
  std::span<uint8_t> Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace zandor
