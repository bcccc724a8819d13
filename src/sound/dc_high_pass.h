// The mixer's DC high-pass, y[n] = x[n] - x[n-1] + p y[n-1] on each channel,
// and the 16-bit samples it gives: y x 32767, rounded to the nearest (halves
// to even) and clamped. An input sample that is not finite counts as 0.
//
// The frames go in groups of four, counted from the start of the sound, and
// within a group the recurrence is unrolled: with d[k] = x[k] - x[k-1] and c
// the output before the group,
//
//   y0 = d0 + p c
//   y1 = (d1 + p d0) + p^2 c
//   y2 = ((d2 + p d1) + p^2 d0) + p^3 c
//   y3 = ((d3 + p d2) + p^2 (d1 + p d0)) + p^4 c
//
// and the four frames of a group are computed side by side. The groups go in
// pairs, and a pair depends on the one before through its start alone: with
// z3 = y3 - p^4 c (the part of y3 that the group has of its own), the second
// group starts at c1 = y3 of the first, and the next pair at
//
//   c2 = (z3' + p^4 z3) + p^8 c
//
// (z3 the first group's, z3' the second's), one multiply and one add from the
// pair's start. These are the operations, in this order, on every code path
// (no fused multiply-add), so that every processor gives the same samples,
// however the frames are handed in: a pair cut between two calls carries what
// it has so far. A group's start below kFlushBelow counts as 0 (no denormals
// on the way down to silence).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sound/chips/chip_core.h"

namespace zandor::sound {

struct DcHighPass {
  static constexpr double kFlushBelow = 1e-20;
  static constexpr std::size_t kGroup = 4;
  static constexpr std::size_t kPair = 2 * kGroup;

  explicit DcHighPass(double pole);

  // p, p^2, p^3 and p^4; p^8.
  std::array<double, kGroup> power;
  double pairPower;
  // Per channel: the input before the next frame, the output before the
  // current group, the differences of the group's frames so far, and the
  // start of the current pair and the z3 of its first group.
  std::array<double, 2> lastIn{};
  std::array<double, 2> before{};
  std::array<std::array<double, 2>, kGroup - 1> difference{};
  std::array<double, 2> pairStart{};
  std::array<double, 2> firstZ3{};
  std::size_t inPair = 0;  // frames of the current pair done
};

// Filters `mix` into interleaved 16-bit frames at `out`; true when any sample
// is not 0.
using DcHighPassFunction = bool (*)(std::span<const StereoFrame> mix, int16_t* out, DcHighPass& state);
// The one this processor runs best; every choice gives the same samples.
extern const DcHighPassFunction HighPassToPcm;
// The plain one, for any processor.
bool HighPassToPcmPortable(std::span<const StereoFrame> mix, int16_t* out, DcHighPass& state);

}  // namespace zandor::sound
