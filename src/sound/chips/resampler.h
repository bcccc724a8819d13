// A fixed-ratio band-limited resampler: a Kaiser-windowed sinc, held as a
// table of one row of taps per position between two input samples.
//
// Output frame k stands at input position k x inRate / outRate exactly (the
// first output frame at the first input frame), so a change at input frame i
// is heard from output frame i x outRate / inRate. The low-pass cuts at 0.88
// of half the lower of the two rates, 16 zero crossings of the sinc on either
// side, so that what lies above that half rate is stopped, not folded down.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zandor::sound {

class Resampler {
  struct Width {
    uint32_t half;  // taps on either side of the position
    uint32_t taps;  // 2 x half, rounded up to a multiple of the dot product's partial sums (4)
    double scale;   // the cut-off, as a share of half the input rate
  };
  static Width WidthFor(uint32_t inRate, uint32_t outRate);

 public:
  // channels is 1 or 2.
  Resampler(uint32_t inRate, uint32_t outRate, int channels);

  // Output frame k can be made once floor(k x inRate / outRate) +
  // Lookahead() input frames are in.
  uint32_t Lookahead() const { return taps_ - half_ + 1; }
  // The same, without building a resampler and its table.
  static uint32_t LookaheadFor(uint32_t inRate, uint32_t outRate);

  // One input frame (the right sample is ignored for one channel).
  void Push(float left, float right) {
    input_[0].push_back(left);
    if (channels_ == 2) input_[1].push_back(right);
  }
  // A run of input frames, one span a channel of the same length.
  void Push(std::span<const float> left, std::span<const float> right) {
    input_[0].insert(input_[0].end(), left.begin(), left.end());
    if (channels_ == 2) input_[1].insert(input_[1].end(), right.begin(), right.end());
  }

  // Appends every output frame whose input is all in to `out`, interleaved.
  void Pull(std::vector<float>& out);

 private:
  uint32_t channels_;
  uint32_t half_;       // taps on either side of the position
  uint32_t taps_;       // 2 x half_, rounded up to a multiple of 4
  uint32_t phases_;     // rows of the table
  uint64_t positions_;  // distinct positions between two input frames: outRate / gcd
  uint64_t step_;       // inRate / gcd: how far one output frame moves, in 1/positions_ of a frame
  std::shared_ptr<const std::vector<float>> table_;  // shared by every resampler between the same rates

  // The next output frame's position: input frame `whole_` plus `part_` / positions_.
  uint64_t whole_ = 0;
  uint64_t part_ = 0;
  // Input frames, channel by channel, behind half_ - 1 frames of silence;
  // input frame i is at input_[c][i + half_ - 1 - dropped_].
  std::vector<float> input_[2];
  uint64_t dropped_ = 0;
};

}  // namespace zandor::sound
