// The Yamaha YM3812 (OPL2) and YMF262 (OPL3) FM synthesizers, on the Nuked
// OPL3 core. The chip runs at its own sample rate, 49,716 Hz (its master
// clock over 72 for the YM3812 at 3,579,545 Hz, over 288 for the YMF262 at
// 14,318,180 Hz), and its output is resampled to the output rate.
//
// Ports, as the YMF262's A1 A0 number them:
//   0  address, register bank 0        1  data
//   2  address, register bank 1        3  data
// A data write goes to the register that the last address write chose, bank
// included. Reading port 0 gives the status register: bit 7 IRQ, bit 6 timer 1
// overflow, bit 5 timer 2 overflow; the YM3812 also drives bits 2 and 1 high,
// which is how software tells the two chips apart. The timers count as the chip
// renders: timer 1 in steps of 4 chip samples (80 us), timer 2 of 16.
//
// OplMode::Opl2 is the YM3812 of an AdLib card: bank 1 is not there (ports 2
// and 3 do nothing), register 01h bit 5 must be set before the waveform select
// registers E0h-F5h take effect, and the output is mono. OplMode::Opl3 is the
// YMF262: once register 105h bit 0 is set, registers C0h-C8h of either bank send
// each channel to the left, the right or both outputs.
//
// Full scale 1.0 is the chip's digital output at its limit.
//
// The chip and the resampler with its table are made at the first write or
// read: a card that a file never uses costs nothing to fit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "sound/chips/chip_core.h"

namespace zandor::sound {

enum class OplMode { Opl2, Opl3 };

class OplCore final : public ChipCore {
 public:
  // rateHz is the output rate, 8000 Hz and up.
  OplCore(OplMode mode, uint32_t rateHz);
  ~OplCore() override;
  OplCore(const OplCore&) = delete;
  OplCore& operator=(const OplCore&) = delete;

  void Write(uint8_t port, uint8_t value) override;
  uint8_t Read(uint8_t port) override;
  void Render(std::span<StereoFrame> frames) override;
  uint32_t LatencyFrames() const override { return latency_; }

  // The chip's own sample rate.
  static constexpr uint32_t kChipRate = 49716;

 private:
  struct State;
  State& Built();

  OplMode mode_;
  uint32_t rateHz_;
  uint32_t latency_;
  std::unique_ptr<State> state_;
};

}  // namespace zandor::sound
