// The vector instructions that the processor and the system let the sound's
// paths use, for the choice of paths at start-up (x86-64 only): asked of the
// processor once, with two CPUID instructions and XGETBV. The compiler's own
// __builtin_cpu_supports brings a constructor that runs a score of CPUID
// instructions in every run, and under a hypervisor each one traps.
#pragma once

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>

namespace zandor::sound {

struct CpuVectors {
  bool avx2 = false;
  bool avx512f = false;
};

inline CpuVectors AskCpuVectors() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return {};
  // Which register states the system saves on a task switch (XCR0): SSE and
  // AVX (bits 1 and 2) for AVX2; those and the opmask and ZMM states (bits
  // 5 to 7) for AVX-512.
  uint32_t saved = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
  if ((saved & 0x06) != 0x06 || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return {};
  return {(b & bit_AVX2) != 0, (saved & 0xE6) == 0xE6 && (b & bit_AVX512F) != 0};
}

inline const CpuVectors& Cpu() {
  static const CpuVectors vectors = AskCpuVectors();
  return vectors;
}

inline bool CpuHasAvx2() { return Cpu().avx2; }
inline bool CpuHasAvx512f() { return Cpu().avx512f; }

}  // namespace zandor::sound

#endif  // defined(__x86_64__)
