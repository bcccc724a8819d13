#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/card.h"

namespace zandor::sound {

namespace {

constexpr std::size_t kBlockFrames = 1024;
constexpr int64_t kCatchUpFrames = 2048;  // how far a run may get ahead of the mix between writes
constexpr double kFlushBelow = 1e-20;     // no denormals on the way down to silence

// The high-pass of both channels, y[n] = x[n] - x[n-1] + p y[n-1], over
// `mix` into 16-bit samples at `out`: y x 32767, rounded to the nearest
// (halves to even) and clamped. A sample that is not finite counts as 0, and
// an output below kFlushBelow as 0. Each output depends on the one before
// through one multiply and one add; the state is kept in registers for the
// block. True when any sample is not 0.
bool HighPassToPcm(std::span<const StereoFrame> mix, int16_t* out, double pole, double lastIn[2], double lastOut[2]) {
#if defined(__SSE2__)
  // Both channels as the two lanes of one vector, each lane doing what the
  // portable loop below does, operation for operation.
  const __m128d p = _mm_set1_pd(pole);
  const __m128d flushBelow = _mm_set1_pd(kFlushBelow);
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d high = _mm_set1_pd(32767.0);
  const __m128d low = _mm_set1_pd(-32768.0);
  __m128d in = _mm_loadu_pd(lastIn);
  __m128d y = _mm_loadu_pd(lastOut);
  __m128i any = _mm_setzero_si128();
  for (const StereoFrame& frame : mix) {
    uint64_t pair;
    std::memcpy(&pair, &frame, sizeof pair);
    __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_cvtsi64_si128(static_cast<int64_t>(pair))));
    x = _mm_and_pd(x, _mm_cmpeq_pd(_mm_sub_pd(x, x), _mm_setzero_pd()));  // infinities and NaN to 0
    y = _mm_add_pd(_mm_sub_pd(x, in), _mm_mul_pd(p, y));
    const __m128d tiny = _mm_cmplt_pd(_mm_andnot_pd(sign, y), flushBelow);
    if (_mm_movemask_pd(tiny) != 0) y = _mm_andnot_pd(tiny, y);
    in = x;
    // Clamped, then rounded as the rounding mode says (to nearest, halves to
    // even): the bounds are whole, so this is the rounded value clamped.
    const __m128d scaled = _mm_min_pd(_mm_max_pd(_mm_mul_pd(y, high), low), high);
    const __m128i samples = _mm_packs_epi32(_mm_cvtpd_epi32(scaled), _mm_setzero_si128());
    const auto both = static_cast<uint32_t>(_mm_cvtsi128_si32(samples));
    std::memcpy(out, &both, sizeof both);
    out += 2;
    any = _mm_or_si128(any, samples);
  }
  _mm_storeu_pd(lastIn, in);
  _mm_storeu_pd(lastOut, y);
  return _mm_cvtsi128_si32(any) != 0;
#else
  // Adding 1.5 x 2^52 leaves no fraction bits, so the sum is rounded (to
  // nearest, halves to even), and taking it away again is exact.
  constexpr double kRoundShift = 6755399441055744.0;
  double in[2] = {lastIn[0], lastIn[1]};
  double y[2] = {lastOut[0], lastOut[1]};
  int any = 0;
  for (const StereoFrame& frame : mix) {
    const float sample[2] = {frame.left, frame.right};
    for (int c = 0; c < 2; ++c) {
      const double x = std::isfinite(sample[c]) ? sample[c] : 0.0;
      y[c] = x - in[c] + pole * y[c];
      if (std::fabs(y[c]) < kFlushBelow) y[c] = 0.0;
      in[c] = x;
      const double scaled = std::min(std::max(y[c] * 32767.0, -32768.0), 32767.0);
      *out = static_cast<int16_t>((scaled + kRoundShift) - kRoundShift);
      any |= *out++;
    }
  }
  std::copy_n(in, 2, lastIn);
  std::copy_n(y, 2, lastOut);
  return any != 0;
#endif
}

}  // namespace

Mixer::Mixer(uint32_t rateHz) : rateHz_(rateHz), dcPole_(std::exp(-2.0 * std::numbers::pi * kDcCutoffHz / rateHz)) {
  mix_.resize(kBlockFrames);
  block_.resize(2 * kBlockFrames);
}

void Mixer::AddCard(SoundCard& card) {
  cards_.push_back(&card);
  lookahead_ = std::max(lookahead_, card.LatencyFrames());
  if (started_) card.Start(position_);
}

void Mixer::AddOutput(AudioOutput& output) { outputs_.push_back(&output); }

void Mixer::Starting(Ticks now) {
  if (started_) return;
  started_ = true;
  startFrame_ = position_ = FrameAt(now, rateHz_);
  for (SoundCard* card : cards_) card->Start(startFrame_);
}

void Mixer::Written(Ticks now) {
  const int64_t safe = FrameAt(now, rateHz_) - lookahead_;
  if (safe - position_ >= kCatchUpFrames) RenderTo(safe);
}

void Mixer::Advance(Ticks now) {
  if (started_) RenderTo(FrameAt(now, rateHz_) - lookahead_);
}

void Mixer::Finish(Ticks now) {
  if (!started_) return;
  for (AudioOutput* output : outputs_) output->Ending();
  RenderTo(FrameAt(now, rateHz_));
  // The release tail, in blocks of 10 ms, until a block is silent.
  const auto tailBlock = static_cast<std::size_t>(std::max<uint32_t>(rateHz_ / 100, 1));
  for (uint64_t tail = 0; tail < uint64_t{kMaxTailSeconds} * rateHz_; tail += tailBlock) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<uint64_t>(tailBlock, uint64_t{kMaxTailSeconds} * rateHz_ - tail));
    if (mix_.size() < n) {
      mix_.resize(n);
      block_.resize(2 * n);
    }
    if (!MixBlock(n)) break;
    Emit(n);
  }
}

void Mixer::RenderTo(int64_t frame) {
  while (position_ < frame) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(frame - position_, kBlockFrames));
    MixBlock(n);
    Emit(n);
  }
}

bool Mixer::MixBlock(std::size_t n) {
  std::fill(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(n), StereoFrame{});
  for (SoundCard* card : cards_) card->MixInto(position_, std::span(mix_.data(), n));
  if (inspector_) inspector_(std::span<const StereoFrame>(mix_.data(), n));
  const bool sound = HighPassToPcm(std::span<const StereoFrame>(mix_.data(), n), block_.data(), dcPole_, lastIn_,
                                   lastOut_);
  position_ += static_cast<int64_t>(n);
  return sound;
}

void Mixer::Emit(std::size_t n) {
  for (AudioOutput* output : outputs_) output->Write(std::span<const int16_t>(block_.data(), 2 * n));
}

}  // namespace zandor::sound
