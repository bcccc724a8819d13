// The SN76496, the programmable sound generator of the Tandy 1000 and the
// IBM PCjr: three square-wave tone channels and one noise channel, each with
// a 4-bit attenuator in 2 dB steps.
//
// Port 0 is the chip's one data port. A byte with bit 7 set latches a
// register (bits 6-5 the channel, bit 4 attenuation rather than tone or
// noise control) and writes its low four bits; a byte with bit 7 clear writes
// the latched register again: bits 5-0 become the upper six bits of a tone
// divider, or bits 3-0 the attenuation or noise control.
//
// The tone counters run at clock / 16 and flip their output each time they
// count a 10-bit divider down, so divider N sounds at clock / (32 N); a
// divider of 0 counts 1024. The noise channel shifts a 15-bit register, the
// output at bit 0 and the feedback from bits 0 and 1 (white noise) or bit 0
// alone (periodic noise, one pulse every 15 shifts), at clock / 512, 1024 or
// 2048, or at the rate of tone channel 2. Writing the noise control reloads
// the register with its single top bit.
//
// Each channel's output swings its level either side of zero, as it is heard
// behind the AC coupling of the card's output: a channel sounds from the
// moment its attenuation is written, and is silent at once when turned off.
// The core puts every switch in as a band-limited step (band_limited_step.h),
// so tones far above the output's range do not alias. A step passes its
// midpoint kLatencyFrames after the write that causes it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sound/chips/band_limited_step.h"
#include "sound/chips/chip_core.h"

namespace zandor::sound {

class Sn76496 final : public ChipCore {
 public:
  static constexpr uint32_t kLatencyFrames = kStepLatency;

  Sn76496(uint32_t clockHz, uint32_t rateHz);

  void Write(uint8_t port, uint8_t value) override;
  void Render(std::span<StereoFrame> frames) override;
  uint32_t LatencyFrames() const override { return kLatencyFrames; }

 private:
  static constexpr int kNoise = 3;

  // A change of the chip's output by `delta` at `place`, or at chip tick `tick`.
  void Step(const FixedDivisor::Place& place, double delta);
  void Step(uint64_t tick, double delta) { Step(PlaceOfTick(tick), delta); }
  FixedDivisor::Place PlaceOfTick(uint64_t tick) const;
  // The frame of `place`, counted from frame_.
  std::size_t FrameOf(const FixedDivisor::Place& place) const;
  void SetLevel(int channel, uint8_t attenuation);
  // Runs the counters over the ticks before `endTick`.
  void RunTicks(uint64_t endTick);
  void ShiftNoise(const FixedDivisor::Place& place);
  // Shifts the noise register without a change of the output.
  void ShiftNoiseSilently(uint64_t shifts);

  uint32_t clockHz_;
  uint32_t rateHz_;
  FixedDivisor byClock_;

  // The chip's registers.
  std::array<uint16_t, 3> divider_{};
  std::array<uint8_t, 4> attenuation_{15, 15, 15, 15};
  uint8_t noiseControl_ = 0;
  int latched_ = 0;  // register 0..7: channel * 2 + (1 for attenuation)

  // The counters, in chip ticks (clock / 16).
  std::array<uint32_t, 4> count_{1, 1, 1, 1};
  std::array<bool, 3> toneHigh_{};
  bool noiseToggle_ = false;
  uint16_t shift_ = 0x4000;
  std::array<double, 4> level_{};

  // Time: chip ticks run so far; output frames rendered so far.
  uint64_t tick_ = 0;
  uint64_t frame_ = 0;

  // Places in the output that RunTicks keeps from one run to the next, each
  // with the ticks it was worked out for (UINT64_MAX: none).
  struct KeptPlaces {
    std::array<uint64_t, 4> of{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
    std::array<FixedDivisor::Place, 4> place{};
  };
  KeptPlaces next_;    // each counter's next expiry, at tick `of`
  KeptPlaces stride_;  // from one expiry to the next, `of` ticks on

  BandLimitedSteps<1, int32_t> steps_;  // the output from frame_ on
};

}  // namespace zandor::sound
