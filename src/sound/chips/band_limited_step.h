// Band-limited steps, for the cores of chips whose output jumps between
// levels: the SN76496, the AY8930 and the SAA1099.
//
// A core tells the exact time of every change of its output, and the change
// goes into the output as a band-limited step: the integral of a
// Kaiser-windowed sinc, cut off at 0.43 of the output rate, so that tones far
// above the output's range do not fold back into it. Each frame takes the step
// as it stands at the frame (each tap is the difference of the integral
// between two frames, not the sinc sampled at one point: a sampled sinc summed
// frame by frame would lift a tone by 1 / sinc(f / rate), 19 % at 14 kHz at
// 44,100 Hz).
//
// A change within frame i passes half its height kStepLatency frames later;
// the frames from i + 1 to i + kStepTaps carry it, and after them the output
// stays on the new level.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "sound/chips/chip_core.h"

namespace zandor::sound {

inline constexpr uint32_t kStepTaps = 32;
inline constexpr uint32_t kStepLatency = 16;
// A change's place within its frame, in 1/65536 of a frame; the step is
// interpolated between kStepRows steps computed at even spacings.
inline constexpr uint32_t kStepPhaseBits = 16;
inline constexpr uint32_t kStepRowBits = 6;
inline constexpr uint32_t kStepRows = 1u << kStepRowBits;

// kStepRows rows of 2 x kStepTaps: row r holds the step of a change at r /
// kStepRows into a frame, on the frames after it, and then how much each tap
// changes to the next row. Each step sums to 1, so that it settles on exactly
// its height.
const float* StepKernel();

// The phase of a change at `remainder` / `whole` of the way into a frame
// (remainder < whole < 2^48).
constexpr uint32_t StepPhase(uint64_t remainder, uint64_t whole) {
  return static_cast<uint32_t>((remainder << kStepPhaseBits) / whole);
}

// Division by a fixed whole `d` (0 < d < 2^32), as a core divides every
// change's time: the quotient is estimated by the reciprocal in double and
// put right by its remainder, so that it is exactly the integer quotient.
class FixedDivisor {
 public:
  explicit FixedDivisor(uint32_t d) : d_(d), inverse_(1.0 / static_cast<double>(d)) {}

  // n / d, and n % d in `remainder`.

  uint64_t Quotient(uint64_t n, uint64_t& remainder) const {
    const double estimate = static_cast<double>(n) * inverse_;
    if (n >= kTopBit || estimate >= kEstimateBelow) {
      remainder = n % static_cast<uint64_t>(d_);
      return n / static_cast<uint64_t>(d_);
    }
    // The estimate is within a unit of the quotient; the remainder puts it right.
    auto q = static_cast<uint64_t>(static_cast<int64_t>(estimate));
    auto r = static_cast<int64_t>(n - q * static_cast<uint64_t>(d_));
    while (r < 0) {
      --q;
      r += d_;
    }
    while (r >= d_) {
      ++q;
      r -= d_;
    }
    remainder = static_cast<uint64_t>(r);
    return q;
  }

  // The place of a change `position` / d frames into the output:
  // floor(position 2^16 / d), its frame above the low kStepPhaseBits bits and
  // its StepPhase in them, and what that division leaves, so that the place
  // of a later change follows from it by Advance. The frame must be below
  // 2^48 (the output's first 200 years at 44,100 Hz).
  struct Place {
    uint64_t at = 0;
    uint64_t remainder = 0;  // below d
    uint64_t Frame() const { return at >> kStepPhaseBits; }
    uint32_t Phase() const { return static_cast<uint32_t>(at & ((1u << kStepPhaseBits) - 1)); }
  };
  Place PlaceOf(uint64_t position) const {
    uint64_t remainder = 0;
    const uint64_t frame = Quotient(position, remainder);
    Place place;
    place.at = frame << kStepPhaseBits | Quotient(remainder << kStepPhaseBits, place.remainder);
    return place;
  }
  // Moves `place` on by `distance`, the PlaceOf a distance in position.
  // Without a branch, as whether the remainder carries is as good as random.
  void Advance(Place& place, const Place& distance) const {
    const uint64_t remainder = place.remainder + distance.remainder;
    const uint64_t carry = remainder >= static_cast<uint64_t>(d_) ? 1 : 0;
    place.at += distance.at + carry;
    place.remainder = remainder - carry * static_cast<uint64_t>(d_);
  }

 private:
  static constexpr uint64_t kTopBit = uint64_t{1} << 63;
  // Below 2^50 the double's error (three roundings of 2^-53) is under a unit.
  static constexpr double kEstimateBelow = 1125899906842624.0;
  int64_t d_;
  double inverse_;
};

// into[j] += delta * step[j] + toNext * slope[j] for the kStepTaps taps, in
// that order of operations for every tap (no fused multiply-add), so that
// any vector width gives the same sums. A path may add 0 to the floats
// around the taps, from `into` rounded down to kStepTapsAlign floats up to
// kStepTapsAlign floats past the last tap: the buffer must start on such a
// boundary and have that room at its end.
inline constexpr std::size_t kStepTapsAlign = 16;
using AddStepTapsFunction = void (*)(float* into, const float* step, const float* slope, float delta, float toNext);
extern const AddStepTapsFunction AddStepTaps;

// The running sum of a mono output, frame by frame, in groups of four frames
// counted from the start: with q[k] what frame k of a group adds and B the
// output before the group, its frames stand at
//
//   B + q0,  B + (q1 + q0),  B + ((q2 + q1) + q0),  B + ((q3 + q2) + (q1 + q0))
//
// and its four sums are made side by side. The groups go in pairs: with S
// and S' the last sums of a pair's two groups (the ones B is added to), the
// second group starts at B + S and the next pair at B + (S + S'), so that a
// pair depends on the one before through one add. These are the operations,
// in this order, on every code path, so that every processor gives the same
// output, however the frames are taken: a pair cut between two takes carries
// what it has.
struct MonoSum {
  double before = 0.0;  // B of the current group
  std::array<double, 3> group{};
  double pairStart = 0.0;  // B of the current pair's first group
  double firstSum = 0.0;   // its S
  std::size_t inPair = 0;  // frames of the current pair done
};

// The next frames of a mono output, from what each adds (`adds[i]`, one for
// each of `frames`): each frame's sum, rounded to float, on both sides.
using SumToFramesFunction = void (*)(const float* adds, std::span<StereoFrame> frames, MonoSum& sum);
// The one this processor runs best; every choice gives the same frames.
extern const SumToFramesFunction SumToFrames;
// The plain one, for any processor.
void SumToFramesPortable(const float* adds, std::span<StereoFrame> frames, MonoSum& sum);

// A mono output in fixed point, for a core whose generators each add their
// changes in a loop of their own: a lane of whole numbers in units of
// 2^-kFixedBits of full scale, so that its sums are exact and the same in any
// order. Each tap is made as AddStepTaps makes it, in float, and rounded to
// the nearest unit (halves to even); a frame's output is its running sum,
// exact too, rounded to float. What one frame adds stays well inside +-32 of
// full scale, which 32 bits hold (a change is at most 1 of full scale, an
// SN76496's at most 0.5); the running sum has 64 bits, so that however far
// the rounding of the taps lets it drift over a long run it never wraps.
inline constexpr int kFixedBits = 26;
inline constexpr float kFixedUnit = 1.0f / static_cast<float>(1 << kFixedBits);
using AddFixedTapsFunction = void (*)(int32_t* into, const float* step, const float* slope, float delta, float toNext);
extern const AddFixedTapsFunction AddFixedTaps;
// The next frames from what each adds (`adds[i]`, one for each of `frames`)
// and the output before them (`level`, carried on): each frame's sum times
// kFixedUnit, on both sides.
using SumFixedFunction = void (*)(const int32_t* adds, std::span<StereoFrame> frames, int64_t& level);
extern const SumFixedFunction SumFixedToFrames;
// The plain ones, for any processor.
void AddFixedTapsPortable(int32_t* into, const float* step, const float* slope, float delta, float toNext);
void SumFixedToFramesPortable(const int32_t* adds, std::span<StereoFrame> frames, int64_t& level);

// The output of a chip as the sum of its changes, in `Lanes` outputs that
// move on the same frames (a mono chip has one), each a lane of float or,
// for a mono output, of fixed point (Sample int32_t). A core renders in
// blocks of at most kBlock frames: it adds the changes that fall within the
// next block, then takes the block.
template <std::size_t Lanes = 1, class Sample = float>
class BandLimitedSteps {
 public:
  static constexpr std::size_t kBlock = 1024;
  static constexpr bool kFixed = std::is_same_v<Sample, int32_t>;
  static_assert(kFixed ? Lanes == 1 : std::is_same_v<Sample, float>);

  BandLimitedSteps() {
    for (std::size_t l = 0; l < Lanes; ++l) {
      // Room for the whole buffer after its start is put on a boundary.
      storage_[l].assign(kRoom + 2 * kStepTapsAlign, Sample{});
      void* start = storage_[l].data();
      std::size_t space = storage_[l].size() * sizeof(Sample);
      pending_[l] = static_cast<Sample*>(
          std::align(kStepTapsAlign * sizeof(Sample), kRoom * sizeof(Sample), start, space));
    }
  }
  // The lanes point into the storage.
  BandLimitedSteps(const BandLimitedSteps&) = delete;
  BandLimitedSteps& operator=(const BandLimitedSteps&) = delete;

  // A change of output `lane` by `delta`, `frame` frames (less than kBlock)
  // after the next frame that Take hands out, at (phase + 0.5) / 2^16 into
  // that frame.
  void Add(std::size_t frame, uint32_t phase, float delta, std::size_t lane = 0) {
    Reach(frame);
    AddBeforeReach(frame, phase, delta, lane);
  }
  // The same in two parts, for a core that adds many changes in a row: each
  // change, and then, before the next Take, Reach with the latest frame of
  // them (so that the frames they reach are not taken for silence).
  void Reach(std::size_t frame) { used_ = std::max(used_, start_ + frame + 1 + kStepTaps); }
  void AddBeforeReach(std::size_t frame, uint32_t phase, float delta, std::size_t lane = 0) {
    constexpr uint32_t kFractionBits = kStepPhaseBits - kStepRowBits;
    const std::size_t at = start_ + frame + 1;
    const float* step = kernel_ + std::size_t{phase >> kFractionBits} * 2 * kStepTaps;
    const float* slope = step + kStepTaps;
    const float toNext = delta * ((static_cast<float>(phase & ((1u << kFractionBits) - 1)) + 0.5f) /
                                  static_cast<float>(1u << kFractionBits));
    if constexpr (kFixed) {
      AddFixedTaps(pending_[lane] + at, step, slope, delta, toNext);
    } else {
      AddStepTaps(pending_[lane] + at, step, slope, delta, toNext);
    }
  }

  // The next `count` frames (at most kBlock): sink(i, levels) for i from 0
  // to count - 1, with the output of each lane at that frame (the sum of
  // every change so far, each as far as its step has come).
  template <class Sink>
  void Take(std::size_t count, Sink&& sink) {
    static_assert(!kFixed);
    const std::size_t held = used_ > start_ ? std::min(count, used_ - start_) : 0;
    std::array<const float*, Lanes> pending;
    for (std::size_t l = 0; l < Lanes; ++l) pending[l] = pending_[l] + start_;
    std::array<double, Lanes> level = level_;
    for (std::size_t i = 0; i < held; ++i) {
      for (std::size_t l = 0; l < Lanes; ++l) level[l] += pending[l][i];
      sink(i, level);
    }
    for (std::size_t i = held; i < count; ++i) sink(i, level);
    level_ = level;
    Taken(count);
  }

  // For a mono output (one lane): the next frames.size() frames (at most
  // kBlock), summed as MonoSum has it, each on both sides. A core takes its
  // frames either this way or through Take, never both.
  void TakeMono(std::span<StereoFrame> frames) {
    static_assert(Lanes == 1);
    // What lies beyond used_ adds 0, and the room holds the whole block.
    if constexpr (kFixed) {
      SumFixedToFrames(pending_[0] + start_, frames, fixedLevel_);
    } else {
      SumToFrames(pending_[0] + start_, frames, monoSum_);
    }
    Taken(frames.size());
  }

 private:
  // Up to a block taken, the next block, the tails of its steps, and what
  // AddStepTaps may touch beyond them.
  static constexpr std::size_t kRoom = 2 * kBlock + kStepTaps + 1 + kStepTapsAlign;

  void Taken(std::size_t count) {
    start_ += count;
    // Once a block has been taken, what is still pending moves to the front
    // and the frames behind it are cleared, so that the next block and the
    // tails of its steps fit.
    if (start_ >= kBlock || start_ >= used_) {
      const std::size_t live = used_ > start_ ? used_ - start_ : 0;
      for (Sample* p : pending_) {
        const Sample* from = p + std::min(start_, used_);
        std::copy(from, from + live, p);
        std::fill(p + live, p + used_, Sample{});
      }
      start_ = 0;
      used_ = live;
    }
  }

  const float* kernel_ = StepKernel();
  std::array<std::vector<Sample>, Lanes> storage_;
  std::array<Sample*, Lanes> pending_{};  // what each frame adds, the next one at start_
  std::size_t start_ = 0;
  std::size_t used_ = 0;               // from here on every lane is 0
  std::array<double, Lanes> level_{};  // the outputs at the last frame taken (Take)
  MonoSum monoSum_;                    // the output so far (TakeMono)
  int64_t fixedLevel_ = 0;             // the same, in fixed point
};

}  // namespace zandor::sound
