// The machine's own calls: INT 21h, the BIOS, ports and the interrupt flag.
// Pointers handed to DOS are offsets in the program's data segment (DS).
#pragma once

#include <cstdint>

namespace zandor::dos {

struct Registers {
  uint32_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
  bool carry = false;
};

inline Registers Int21(Registers r) {
  bool carry;
  asm volatile("int $0x21"
               : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
               :
               : "memory");
  r.carry = carry;
  return r;
}

inline uint32_t Offset(const void* near) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(near)); }

inline void Out(uint16_t port, uint8_t value) { asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory"); }
inline uint8_t In(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

}  // namespace zandor::dos
