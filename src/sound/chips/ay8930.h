// Microchip AY8930, the enhanced AY-3-8910. Port 0 latches a register number,
// port 1 writes (and reads back) the addressed register.
//
// Register bank A in the compatible mode is an AY-3-8910:
//   R0-R5   tone periods of A, B, C, 12 bits (fine, coarse), f = clock / (16 TP)
//   R6      noise period, 5 bits, the noise shifts at clock / (16 NP)
//   R7      mixer: bits 0-2 tone off, bits 3-5 noise off, bits 6-7 I/O direction
//   R8-R10  4-bit volume, bit 4 selects the envelope
//   R11-R12 envelope period, 16 bits; one step every 16 EP clocks, 16 steps
//   R13     envelope shape (continue, attack, alternate, hold); restarts it
//   R14-R15 I/O ports A and B
// Writing 101x to the top nibble of R13 enters the expanded mode, x selecting
// bank A or B. There the tone periods take all 16 bits, R6 all 8, the volumes
// 5 bits (31 steps of 1.5 dB, bit 5 selects the envelope), and each channel has
// an envelope of its own with 32 steps of 8 EP clocks: A in R11-R13, B and C in
// bank B (B0-B1, B2-B3 periods, B4, B5 shapes). Bank B also holds the duty
// cycles (B6-B8: 3.125 % to 96.875 %) and the noise AND and OR masks (B9,
// B10). In the expanded mode the noise output toggles after a random number of
// noise periods: the low byte of the shift register, ANDed with B9 and ORed
// with B10 (0 counts as 1). R13 to R15 are the same registers in both banks.
//
// Register numbers of 10h and above deselect the chip, as on the AY-3-8910:
// data writes are then ignored and reads float (FF).
//
// The output is the sum of the three channels, band-limited: every level
// change goes in as a band-limited step (band_limited_step.h) at its exact
// time, so tones above the output band do not fold back into it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sound/chips/band_limited_step.h"
#include "sound/chips/chip_core.h"

namespace zandor::sound {

class Ay8930 final : public ChipCore {
 public:
  Ay8930(uint32_t clockHz, uint32_t rateHz);

  void Write(uint8_t port, uint8_t value) override;
  uint8_t Read(uint8_t port) override;
  void Render(std::span<StereoFrame> frames) override;
  uint32_t LatencyFrames() const override;

 private:
  // Times are counted in half periods of the chip's clock, so that every duty
  // cycle of every period falls on a whole unit.
  using Time = int64_t;

  struct Tone {
    Time segStart = 0;  // start of the current high or low part
    Time next = 0;      // next toggle, or kNever while nobody can hear it
    Time high = 16;     // length of the high part
    Time low = 16;      // length of the low part
    bool up = true;
    bool ultrasonic = false;  // faster than the output rate: heard as its mean
    float mean = 0.5f;
  };
  struct Envelope {
    Time stepStart = 0;
    Time next = 0;
    Time step = 32;  // length of one step
    uint8_t steps = 16;
    uint8_t shape = 0;
    uint8_t pos = 0;  // step within the current ramp
    bool attack = false;
    bool holding = true;
    bool holdTop = false;
    uint8_t Level() const;
    void Restart(uint8_t newShape, Time now);
    void StepOnce();
    void Advance(Time count);
    void Settle(Time now);
  };
  struct Noise {
    Time last = 0;  // the last shift
    Time next = 0;
    uint32_t lfsr = 1;
    uint8_t threshold = 0;
    bool bit = false;
  };

  bool Expanded() const { return expanded_; }
  Time Now() const;
  void WriteRegister(uint8_t reg, uint8_t value);
  uint8_t ReadRegister(uint8_t reg) const;
  void SettleAll(Time now);
  void UpdateTone(unsigned ch, Time now);
  void UpdateEnvelope(unsigned e, Time now);
  void Reschedule(Time now);
  Time NoiseInterval() const;
  bool EnvelopeMode(unsigned ch) const;
  bool Audible(unsigned ch) const;
  double Output() const;
  void Emit(Time t);
  void RunUntil(Time limit);

  uint64_t clockHz_;
  uint64_t rateHz_;
  uint64_t unitsPerSecond_;  // 2 x clock
  uint64_t frame_ = 0;       // frames rendered so far

  std::array<uint8_t, 16> bankA_{};
  std::array<uint8_t, 16> bankB_{};
  uint8_t address_ = 0;
  bool expanded_ = false;
  bool bankBSelected_ = false;

  std::array<Tone, 3> tones_{};
  std::array<Envelope, 3> envelopes_{};
  Noise noise_{};

  double lastOutput_ = 0.0;   // the chip's output after the latest change
  BandLimitedSteps<> steps_;  // the output from frame_ on
};

}  // namespace zandor::sound
