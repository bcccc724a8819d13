/*
 * Turns the cards' frames into 16-bit blocks for the outputs. RenderTo splits the way to a target
 * frame into blocks; for each, MixBlock fills block_ and moves position_ on, and Emit must follow
 * before the next block overwrites it. While the run goes on, targets stay lookahead_ frames
 * behind the present; Finish drops that margin, then adds the tail.
 */
#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound/card.h"

namespace zandor::sound {

namespace {

constexpr std::size_t kBlockFrames = 1024;
constexpr int64_t kCatchUpFrames = 2048;  // how far a run may get ahead of the mix between writes

}  // namespace

Mixer::Mixer(uint32_t rateHz) : rateHz_(rateHz), highPass_(std::exp(-2.0 * std::numbers::pi * kDcCutoffHz / rateHz)) {
  mix_.resize(kBlockFrames);
  block_.resize(2 * kBlockFrames);
}

void Mixer::AddCard(SoundCard& card) {
  cards_.push_back(&card);
  lookahead_ = std::max(lookahead_, card.LatencyFrames());
  // A late card joins at the next frame to be mixed, the first that MixInto will ask of it.
  if (started_) card.Start(position_);
}

void Mixer::AddOutput(AudioOutput& output) { outputs_.push_back(&output); }

void Mixer::Starting(Ticks now) {
  if (started_) return;
  started_ = true;
  startFrame_ = position_ = FrameAt(now, rateHz_);
  for (SoundCard* card : cards_) card->Start(startFrame_);
}

// Relies on Starting having set position_, as started_ is not checked here. With position_ at
// 1000, a safe frame of 3047 renders nothing; 3048 renders two blocks of 1024.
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
    // The last block may be shorter: at 22050 Hz, 200 blocks of 220 leave 100 of the 44100 frames.
    const std::size_t n = static_cast<std::size_t>(
        std::min<uint64_t>(tailBlock, uint64_t{kMaxTailSeconds} * rateHz_ - tail));
    // Above 102400 Hz, 10 ms can outgrow kBlockFrames: 192000 Hz needs 1920 frames.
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
  const std::span<StereoFrame> mix(mix_.data(), n);
  // The first card puts its frames in place of the 0 it would add to.
  if (cards_.empty()) std::fill(mix.begin(), mix.end(), StereoFrame{});
  for (std::size_t c = 0; c < cards_.size(); ++c) cards_[c]->MixInto(position_, mix, c == 0);
  if (inspector_) inspector_(std::span<const StereoFrame>(mix_.data(), n));
  const bool sound = HighPassToPcm(std::span<const StereoFrame>(mix_.data(), n), block_.data(), highPass_);
  position_ += static_cast<int64_t>(n);
  return sound;
}

void Mixer::Emit(std::size_t n) {
  // Only the first n frames are fresh; block_ may be longer.
  for (AudioOutput* output : outputs_) output->Write(std::span<const int16_t>(block_.data(), 2 * n));
}

}  // namespace zandor::sound
