// The mixer: pulls frames from every card, sums them in floating point,
// takes the DC out with a high-pass of a few hertz and hands 16-bit stereo
// frames to the outputs (WAV file, live device).
//
// The run's sound starts at the frame of the first write to any card; the
// outputs get every frame from there to the end of the run, and then the
// release tail until it falls silent, at most kMaxTailSeconds. While the run
// goes on, the mixer renders only frames whose writes are all known: up to
// the current frame less the largest latency of the cards' cores.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "bus/port_bus.h"
#include "sound/chips/chip_core.h"
#include "sound/dc_high_pass.h"

namespace zandor::sound {

class SoundCard;

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Interleaved left/right 16-bit frames.
  virtual void Write(std::span<const int16_t> frames) = 0;
  // The run is over: what follows is its last frames and the release tail,
  // all at once.
  virtual void Ending() {}
};

inline constexpr double kDcCutoffHz = 5.0;
inline constexpr uint32_t kMaxTailSeconds = 2;

class Mixer {
 public:
  explicit Mixer(uint32_t rateHz);

  uint32_t RateHz() const { return rateHz_; }
  void AddCard(SoundCard& card);
  void AddOutput(AudioOutput& output);
  // Sees every block of the floating-point mix before its DC is taken out
  // (for checks of the cores' output).
  using Inspector = std::function<void(std::span<const StereoFrame> mix)>;
  void SetInspector(Inspector inspector) { inspector_ = std::move(inspector); }

  // A card is being written at `now`: the first such write starts the sound.
  void Starting(Ticks now);
  // After a write: renders what can be rendered once enough has gathered.
  void Written(Ticks now);
  // Renders every frame that is safe at `now`.
  void Advance(Ticks now);
  // The run ends at `now`: every frame up to it, then the release tail.
  void Finish(Ticks now);

  // Without outputs nothing is rendered: the cards hand every write to their
  // cores at once, and what no one hears is never made.
  bool HasOutputs() const { return !outputs_.empty(); }
  bool Started() const { return started_; }
  int64_t StartFrame() const { return startFrame_; }
  int64_t Position() const { return position_; }  // the next frame to mix
  uint64_t FramesOut() const { return static_cast<uint64_t>(position_ - startFrame_); }

 private:
  // Mixes frames [position_, position_ + n) into block_ as 16-bit samples;
  // true when any of them is not 0.
  bool MixBlock(std::size_t n);
  void Emit(std::size_t n);
  void RenderTo(int64_t frame);

  uint32_t rateHz_;
  std::vector<SoundCard*> cards_;
  std::vector<AudioOutput*> outputs_;
  Inspector inspector_;
  uint32_t lookahead_ = 0;
  bool started_ = false;
  int64_t startFrame_ = 0;
  int64_t position_ = 0;

  DcHighPass highPass_;
  std::vector<StereoFrame> mix_;
  std::vector<int16_t> block_;
};

}  // namespace zandor::sound
