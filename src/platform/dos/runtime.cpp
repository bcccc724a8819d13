// What the compiler expects of a C runtime, for a program that has none: the
// block moves, the 64-bit division and shift helpers of a 32-bit target, and
// the few C++ ABI entries that virtual classes refer to.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  void* d = to;
  asm volatile("cld\n\trep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  if (to <= from || static_cast<const uint8_t*>(from) + count <= to) return memcpy(to, from, count);
  uint8_t* d = static_cast<uint8_t*>(to) + count - 1;
  const uint8_t* s = static_cast<const uint8_t*>(from) + count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return to;
}

void* memset(void* to, int value, size_t count) {
  void* d = to;
  asm volatile("cld\n\trep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Unsigned 64-bit division by shift and subtract.
static uint64_t DivideUnsigned(uint64_t n, uint64_t d, uint64_t* remainder) {
  if (d == 0) {
    if (remainder) *remainder = n;
    return ~0ull;
  }
  if ((n >> 32) == 0 && (d >> 32) == 0) {
    const auto q = static_cast<uint32_t>(n) / static_cast<uint32_t>(d);
    if (remainder) *remainder = static_cast<uint32_t>(n) - q * static_cast<uint32_t>(d);
    return q;
  }
  uint64_t q = 0;
  uint64_t r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = (r << 1) | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= 1ull << bit;
    }
  }
  if (remainder) *remainder = r;
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return DivideUnsigned(n, d, nullptr); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  DivideUnsigned(n, d, &r);
  return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
  const bool negative = (n < 0) != (d < 0);
  const uint64_t q = DivideUnsigned(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                                    d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d), nullptr);
  return static_cast<int64_t>(negative ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t r;
  DivideUnsigned(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                 d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d), &r);
  return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

// 64-bit shifts, worked on the two 32-bit halves.
struct Halves {
  uint32_t low;
  uint32_t high;
};

static uint64_t Join(Halves h) {
  uint64_t value;
  __builtin_memcpy(&value, &h, sizeof value);
  return value;
}

static Halves Split(uint64_t value) {
  Halves h;
  __builtin_memcpy(&h, &value, sizeof h);
  return h;
}

uint64_t __ashldi3(uint64_t value, int shift) {
  const Halves in = Split(value);
  if (shift == 0) return value;
  if (shift >= 32) return Join({0, in.low << (shift - 32)});
  return Join({in.low << shift, (in.high << shift) | (in.low >> (32 - shift))});
}

uint64_t __lshrdi3(uint64_t value, int shift) {
  const Halves in = Split(value);
  if (shift == 0) return value;
  if (shift >= 32) return Join({in.high >> (shift - 32), 0});
  return Join({(in.low >> shift) | (in.high << (32 - shift)), in.high >> shift});
}

int64_t __ashrdi3(int64_t value, int shift) {
  const Halves in = Split(static_cast<uint64_t>(value));
  const auto high = static_cast<int32_t>(in.high);
  if (shift == 0) return value;
  if (shift >= 32) {
    return static_cast<int64_t>(Join({static_cast<uint32_t>(high >> (shift - 32)), static_cast<uint32_t>(high >> 31)}));
  }
  return static_cast<int64_t>(
      Join({(in.low >> shift) | (in.high << (32 - shift)), static_cast<uint32_t>(high >> shift)}));
}

// A pure virtual call cannot happen in a finished object; stop there.
void __cxa_pure_virtual() {
  for (;;) asm volatile("hlt");
}

}  // extern "C"

// Deleting destructors of classes with virtual destructors refer to these;
// nothing is ever allocated with new.
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
