// The 8086's one megabyte of memory, addressed by 20-bit linear addresses.
// Addresses past the top wrap around, as they do with the A20 line off.
//
// On the simulated PC the megabyte is an array of the host; on the MS-DOS
// machine (ZANDOR_DOS) it is the machine's own memory, reached through FS
// (and ES for copies into it), one paragraph-aligned window at a time.
#pragma once

#include <cstdint>

#if !defined(ZANDOR_DOS)
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <new>
#include <span>
#endif

namespace zandor {

#if !defined(ZANDOR_DOS)

class RealModeMemory {
 public:
  static constexpr uint32_t kSize = 0x100000;

  // The megabyte is mapped from the system's zero pages, untouched: a run
  // touches only what it uses. (calloc would do so only while the C
  // library's threshold for mapping leaves it below a megabyte; once a
  // machine's megabyte has been freed, the next one would come from the heap
  // and be cleared page by page.)
  RealModeMemory() : bytes_(Map()) {
    if (!bytes_) throw std::bad_alloc();
  }

  uint8_t Read(uint32_t linear) const {
    ++reads_;
    return bytes_[linear & (kSize - 1)];
  }
  void Write(uint32_t linear, uint8_t value) { bytes_[linear & (kSize - 1)] = value; }
  // How many bytes Read has given since power-on: the machine charges an
  // interrupt handler's work by the bytes it reads.
  uint64_t Reads() const { return reads_; }

  // `count` bytes from and to `linear` on, wrapping at the top.
  void CopyIn(uint32_t linear, const uint8_t* from, uint32_t count) {
    linear &= kSize - 1;
    if (count <= kSize - linear) {
      std::memcpy(bytes_.get() + linear, from, count);
    } else {
      for (uint32_t i = 0; i < count; ++i) Write(linear + i, from[i]);
    }
  }
  void CopyOut(uint32_t linear, uint8_t* into, uint32_t count) const {
    linear &= kSize - 1;
    if (count <= kSize - linear) {
      std::memcpy(into, bytes_.get() + linear, count);
    } else {
      for (uint32_t i = 0; i < count; ++i) into[i] = Read(linear + i);
    }
  }
  void Fill(uint32_t linear, uint8_t value, uint32_t count) {
    linear &= kSize - 1;
    if (count <= kSize - linear) {
      std::memset(bytes_.get() + linear, value, count);
    } else {
      for (uint32_t i = 0; i < count; ++i) Write(linear + i, value);
    }
  }

  // The whole address space, for the machine that owns it.
  std::span<uint8_t> Bytes() { return {bytes_.get(), kSize}; }

 private:
  static uint8_t* Map() {
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
  }
  struct Free {
    void operator()(uint8_t* bytes) const { munmap(bytes, kSize); }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
  mutable uint64_t reads_ = 0;
};

#else

class RealModeMemory {
 public:
  static constexpr uint32_t kSize = 0x100000;

  uint8_t Read(uint32_t linear) const {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(static_cast<uint16_t>((linear & (kSize - 1)) >> 4)), "r"(linear & 15u)
                 : "memory");
    return value;
  }
  void Write(uint32_t linear, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(static_cast<uint16_t>((linear & (kSize - 1)) >> 4)), "r"(linear & 15u), "q"(value)
                 : "memory");
  }

  void CopyIn(uint32_t linear, const uint8_t* from, uint32_t count) {
    Pieces(linear, count, [&](uint16_t segment, uint32_t offset, uint32_t piece) {
      asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tcld\n\trep movsb\n\tpopw %%es"
                   : "+S"(from), "+D"(offset), "+c"(piece)
                   : "r"(segment)
                   : "memory");
    });
  }
  void CopyOut(uint32_t linear, uint8_t* into, uint32_t count) const {
    Pieces(linear, count, [&](uint16_t segment, uint32_t offset, uint32_t piece) {
      asm volatile("movw %w3, %%fs\n\tcld\n\trep movsb %%fs:(%%esi), %%es:(%%edi)"
                   : "+S"(offset), "+D"(into), "+c"(piece)
                   : "r"(segment)
                   : "memory");
    });
  }
  void Fill(uint32_t linear, uint8_t value, uint32_t count) {
    Pieces(linear, count, [&](uint16_t segment, uint32_t offset, uint32_t piece) {
      asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tcld\n\trep stosb\n\tpopw %%es"
                   : "+D"(offset), "+c"(piece)
                   : "a"(value), "r"(segment)
                   : "memory");
    });
  }

 private:
  // Splits a run into pieces of at most 32 KB that each lie in one segment
  // window (offset below 16, so no piece passes offset FFFFh).
  template <class Piece>
  static void Pieces(uint32_t linear, uint32_t count, Piece piece) {
    while (count > 0) {
      linear &= kSize - 1;
      uint32_t size = count < 0x8000u ? count : 0x8000u;
      if (size > kSize - linear) size = kSize - linear;
      piece(static_cast<uint16_t>(linear >> 4), linear & 15u, size);
      linear += size;
      count -= size;
    }
  }
};

#endif

}  // namespace zandor
