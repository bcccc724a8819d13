// Philips SAA1099 stereo noise/sound generator, as on the Creative Music System
// and the Game Blaster. Port 0 is the data port, port 1 the address port (the
// chip's A0 line): the program writes a register number to port 1, then its
// value to port 0. The chip cannot be read.
//
// Registers (address masked to five bits; the others do nothing):
//   00-05  amplitude of channel 0-5: bits 0-3 left, bits 4-7 right
//   08-0D  frequency of tone generator 0-5, N = 0-255
//   10-12  octaves: bits 0-2 the even generator of the pair, bits 4-6 the odd
//          one (10: 0 and 1, 11: 2 and 3, 12: 4 and 5)
//   14     frequency enable, bit n for channel n
//   15     noise enable, bit n for channel n
//   16     noise clocks: bits 0-1 noise 0 (channels 0-2), bits 4-5 noise 1
//          (channels 3-5): 0 clock/256, 1 clock/512, 2 clock/1024,
//          3 the frequency of tone generator 0 (noise 0) or 3 (noise 1)
//   18, 19 envelope generator 0 (channel 2, clocked by tone generator 1) and
//          1 (channel 5, clocked by tone generator 4): bit 0 right side
//          inverted, bits 1-3 mode, bit 4 3-bit resolution, bit 5 external
//          clock (each write to the address port), bit 7 enable
//   1C     bit 0 sound enable, bit 1 all generators held in reset
//
// A tone generator at octave O and frequency N gives a square wave of
// clock / 512 * 2^O / (511 - N) Hz. Each sounding channel swings about 0 by
// its amplitude, as the card's coupling leaves it; six channels at amplitude
// 15 swing from -1 to 1. The output is built from band-limited steps
// (band_limited_step.h), so high tones and noise do not alias; every step is
// heard LatencyFrames() frames after the chip makes it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sound/chips/band_limited_step.h"
#include "sound/chips/chip_core.h"

namespace zandor::sound {

class Saa1099 final : public ChipCore {
 public:
  Saa1099(uint32_t clockHz, uint32_t rateHz);

  void Write(uint8_t port, uint8_t value) override;
  void Render(std::span<StereoFrame> frames) override;
  uint32_t LatencyFrames() const override;

 private:
  struct Envelope {
    uint8_t control = 0;  // the register in force
    uint8_t pending = 0;  // a write waiting for the end of the running cycle
    bool hasPending = false;
    uint8_t step = 0;    // 0-15 within the current ramp
    uint8_t ramp = 0;    // which ramp of the mode's cycle
    bool ended = false;  // a single-shot mode that has run out
  };
  struct Level {
    int32_t left = 0;
    int32_t right = 0;
    friend bool operator==(const Level&, const Level&) = default;
  };
  // Within the stretch being rendered: a noise generator's bit changing, or
  // the envelope channel's gain changing, at time `at`.
  struct NoiseChange {
    int64_t at;
    bool bit;
  };
  struct GainChange {
    int64_t at;
    Level gain;
  };

  void WriteRegister(uint8_t reg, uint8_t value);
  void WriteEnvelope(unsigned which, uint8_t value);
  void ClockEnvelope(unsigned which);
  static uint8_t EnvelopeLevel(const Envelope& env);
  void UpdateTonePeriod(unsigned generator);
  void UpdateGains(unsigned group);
  unsigned MixerMode(unsigned channel) const;
  static Level Output(unsigned mode, bool on, Level gain);
  void Step(int64_t at, int32_t deltaLeft, int32_t deltaRight);
  void Emit(int64_t at, unsigned channel, Level level);
  void AdvanceTo(int64_t end);
  void AdvanceGroup(unsigned group, int64_t end);
  // `startGain`: the envelope channel's gain at the start of the stretch.
  void AdvanceChannel(unsigned channel, int64_t end, bool noiseBit, Level startGain);
  int64_t NoisePeriod(unsigned clock) const;

  // Time is counted in units of 1 / (clock * rate) seconds: one output frame
  // is clockHz units, one cycle of the chip's clock is rateHz units. Times are
  // kept relative to the start of the next frame to render.
  const int64_t frameUnits_;
  const int64_t clockUnits_;
  const double phasesPerUnit_;

  // The next toggle of each tone generator, kNever while they are held.
  std::array<int64_t, 6> next_{};
  std::array<int64_t, 6> period_{};  // half a cycle, taken at each toggle
  std::array<uint8_t, 6> octave_{};
  std::array<uint8_t, 6> frequency_{};
  uint8_t toneHigh_ = 0;  // bit n: the output of tone generator n
  // The next shift of each noise generator at a fixed rate, kNever when it
  // follows tone generator 0 or 3.
  std::array<int64_t, 2> noiseNext_{};
  std::array<uint32_t, 2> noise_{1, 1};  // 17-bit shift registers, never 0
  std::array<uint8_t, 2> noiseClock_{};  // 0-2 fixed rates, 3 tone generator 0 or 3
  std::array<Envelope, 2> envelopes_{};
  std::array<uint8_t, 6> amplitude_{};
  uint8_t frequencyEnable_ = 0;
  uint8_t noiseEnable_ = 0;
  uint8_t control_ = 0;  // register 1C
  uint8_t address_ = 0;

  // Level units: a channel's gain is its amplitude times 15, or under the
  // envelope its amplitude without bit 0 times the envelope level.
  std::array<Level, 6> gain_{};
  std::array<Level, 6> out_{};  // what each channel puts out now

  std::vector<NoiseChange> noiseChanges_;
  std::vector<GainChange> gainChanges_;

  // The output in level units, in three lanes: what is alike on both sides,
  // and what only the left or only the right has.
  static constexpr std::size_t kBoth = 0, kLeftOnly = 1, kRightOnly = 2;
  BandLimitedSteps<3> steps_;
};

}  // namespace zandor::sound
