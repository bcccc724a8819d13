// The division by a core's clock that places every change of the output:
// the same quotient, remainder and phase as integer division gives, at
// exact multiples, either side of them, and across the limits where the
// double estimate gives way to the integer divide; and a place moved on by
// addition, as a counter's expiries are, where the division puts it.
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

__extension__ using Unsigned128 = unsigned __int128;

// floor(n 2^16 / d) and its remainder, in 128 bits.
FixedDivisor::Place Exact(uint64_t n, uint32_t d) {
  const Unsigned128 scaled = static_cast<Unsigned128>(n) << kStepPhaseBits;
  return {static_cast<uint64_t>(scaled / d), static_cast<uint64_t>(scaled % d)};
}

TEST(FixedDivisor, PlacesAChangeAtItsFrameAndPhase) {
  for (const uint32_t d : {1u, 3u, 3579545u, 7159090u, 0xFFFFFFFFu}) {
    const FixedDivisor divisor(d);
    for (const uint64_t position : Numerators(d)) {
      if (position / d >= uint64_t{1} << 48) continue;  // the frame must fit above the phase bits
      const FixedDivisor::Place place = divisor.PlaceOf(position);
      ASSERT_EQ(place.Frame(), position / d) << position << " / " << d;
      ASSERT_EQ(place.Phase(), StepPhase(position % d, d)) << position << " / " << d;
      ASSERT_EQ(place.at, Exact(position, d).at) << position << " / " << d;
      ASSERT_EQ(place.remainder, Exact(position, d).remainder) << position << " / " << d;
    }
  }
}

// A counter's expiries a fixed distance apart, placed by adding the distance
// over and over: each lands where its own division puts it, remainder too.
TEST(FixedDivisor, AdvancesAPlaceByAFixedDistance) {
  // clang-format off
  struct Case { uint32_t d; uint64_t start; uint64_t distance; };
  const Case cases[] = {
      {3579545, 0, 16 * 44100},              // one tick of the SN76489's counters at 44,100 Hz
      {3579545, 12345ull * 705600, 254 * 705600},  // a tone's half periods
      {3579545, 7, 1024 * 705600},           // a divider of 0
      {3546894, 99, 16 * 48000 * 3},
      {3, 1, 2},                             // a remainder that wraps on every step
      {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu},
  };
  // clang-format on
  for (const Case& c : cases) {
    const FixedDivisor divisor(c.d);
    FixedDivisor::Place place = divisor.PlaceOf(c.start);
    const FixedDivisor::Place distance = divisor.PlaceOf(c.distance);
    for (uint64_t k = 1; k <= 100000; ++k) {
      divisor.Advance(place, distance);
      const FixedDivisor::Place expected = Exact(c.start + k * c.distance, c.d);
      ASSERT_EQ(place.at, expected.at) << c.d << " after " << k;
      ASSERT_EQ(place.remainder, expected.remainder) << c.d << " after " << k;
    }
  }
}

}  // namespace
}  // namespace zandor::sound
