// The division by a core's clock that places every change of the output:
// the same quotient, remainder and phase as integer division gives, at
// exact multiples, either side of them, and across the limits where the
// double estimate gives way to the integer divide.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound/chips/band_limited_step.h"

namespace zandor::sound {
namespace {

std::vector<uint64_t> Numerators(uint64_t d) {
  std::vector<uint64_t> n;
  // clang-format off
  const uint64_t limits[] = {0, 1, d, uint64_t{1} << 32, uint64_t{1} << 48, uint64_t{1} << 50, uint64_t{1} << 53,
                             (uint64_t{1} << 50) * d, uint64_t{1} << 63};
  // clang-format on
  for (const uint64_t at : limits) {
    for (const uint64_t near : {at, at / d * d}) {  // the limit, and the multiple of d below it
      for (uint64_t off = 0; off < 3; ++off) {
        n.push_back(near + off);
        if (near >= off) n.push_back(near - off);
      }
    }
  }
  n.push_back(UINT64_MAX);
  n.push_back(UINT64_MAX / d * d);
  // A three-minute run's change times at 44,100 Hz.
  for (uint64_t tick = 0; tick < 40'000'000; tick += 9'973) n.push_back(tick * 16 * 44100);
  return n;
}

TEST(FixedDivisor, GivesTheIntegerQuotientAndRemainder) {
  for (const uint32_t d : {1u, 2u, 3u, 3579545u, 3579540u, 4000000u, 7159090u, 0xFFFFFFFFu}) {
    const FixedDivisor divisor(d);
    for (const uint64_t n : Numerators(d)) {
      uint64_t remainder = 0;
      ASSERT_EQ(divisor.Quotient(n, remainder), n / d) << n << " / " << d;
      ASSERT_EQ(remainder, n % d) << n << " % " << d;
    }
  }
}

TEST(FixedDivisor, PlacesAChangeAtItsFrameAndPhase) {
  for (const uint32_t d : {1u, 3u, 3579545u, 7159090u, 0xFFFFFFFFu}) {
    const FixedDivisor divisor(d);
    for (const uint64_t position : Numerators(d)) {
      uint32_t phase = 0;
      ASSERT_EQ(divisor.FrameAndPhase(position, phase), position / d) << position << " / " << d;
      ASSERT_EQ(phase, StepPhase(position % d, d)) << position << " / " << d;
    }
  }
}

}  // namespace
}  // namespace zandor::sound
