// Real-mode far pointers: a segment and an offset, advanced by 32-bit counts
// without normalising and compared by their linear address.
#pragma once

#include <compare>
#include <cstdint>

namespace zandor {

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;

  constexpr uint32_t Linear() const { return uint32_t{segment} * 16u + offset; }
  constexpr bool IsNull() const { return segment == 0 && offset == 0; }

  // The low 16 bits of n go to the offset; the high 16 bits and the carry out
  // of the offset move the segment in steps of 64 KB (0x1000 paragraphs).
  constexpr FarPtr Advanced(uint32_t n) const {
    const uint32_t sum = uint32_t{offset} + (n & 0xFFFFu);
    const uint32_t steps = (n >> 16) + (sum >> 16);
    return FarPtr{static_cast<uint16_t>(segment + steps * 0x1000u), static_cast<uint16_t>(sum)};
  }

  friend constexpr bool operator==(FarPtr a, FarPtr b) { return a.Linear() == b.Linear(); }
  friend constexpr std::strong_ordering operator<=>(FarPtr a, FarPtr b) { return a.Linear() <=> b.Linear(); }
};

}  // namespace zandor
