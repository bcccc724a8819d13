#include "sound/chips/opl.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sound/chips/resampler.h"

extern "C" {
#include <adplug/nukedopl.h>
}

namespace zandor::sound {
namespace {

constexpr uint16_t kTimerStatusBit[2] = {0x40, 0x20};
constexpr uint32_t kTimerStepSamples[2] = {4, 16};  // 80 us and 320 us at 49,716 Hz
constexpr std::size_t kBlock = 256;                 // chip samples made in one run of the core

}  // namespace

struct OplCore::State {
  OplMode mode;
  uint32_t rate;
  int channels;  // 1 for the YM3812, 2 for the YMF262
  alignas(64) opl3_chip chip;
  Resampler resampler;

  uint16_t address = 0;
  // What the program wrote to E0h-F5h and C0h-C8h of both banks. The chip
  // keeps every bit; which of them count depends on register 01h bit 5 on
  // the YM3812 (waveform select enable) and on register 105h bit 0 on the
  // YMF262 (OPL3 mode: waveforms 4 to 7, the output bits, four operators).
  std::array<uint8_t, 2 * 0x16> waveform{};
  std::array<uint8_t, 2 * 9> channelControl{};
  bool waveSelect = false;
  bool opl3Mode = false;

  // Timers 1 and 2.
  std::array<uint8_t, 2> timerReload{};
  std::array<uint16_t, 2> timerCount{};
  std::array<bool, 2> timerRunning{};
  std::array<bool, 2> timerMasked{};
  uint8_t timerFlags = 0;

  uint32_t latency;
  uint64_t rendered = 0;      // output frames handed out
  uint64_t generated = 0;     // chip samples made
  std::vector<float> output;  // resampled frames not yet handed out, interleaved
  std::size_t outputRead = 0;

  State(OplMode m, uint32_t rateHz, uint32_t latencyFrames)
      : mode(m),
        rate(rateHz),
        channels(m == OplMode::Opl2 ? 1 : 2),
        resampler(kChipRate, rateHz, channels),
        latency(latencyFrames) {
    OPL3_Reset(&chip, kChipRate);
  }

  // The chip sample at which a write lands once `frames` output frames are
  // out: the first one at or after the time of output frame frames + latency.
  uint64_t ChipSampleAt(uint64_t frames) const { return ((frames + latency) * kChipRate + rate - 1) / rate; }

  void StepTimers() {
    for (int t = 0; t < 2; ++t) {
      if (!timerRunning[t] || generated % kTimerStepSamples[t] != 0) continue;
      if (++timerCount[t] > 0xFF) {
        timerCount[t] = timerReload[t];
        if (!timerMasked[t]) timerFlags |= kTimerStatusBit[t];
      }
    }
  }

  // The core runs alone over a block of samples, then the block goes to the
  // resampler and the timers: the core's loop stays small and its state
  // stays in the cache, and the timers count chip samples, not what the
  // core made of them.
  void GenerateTo(uint64_t target) {
    const bool timers = timerRunning[0] || timerRunning[1];
    std::array<Bit16s[2], kBlock> made;
    std::array<float, kBlock> left, right;
    while (generated < target) {
      const auto count = static_cast<std::size_t>(std::min<uint64_t>(kBlock, target - generated));
      for (std::size_t i = 0; i < count; ++i) OPL3_Generate(&chip, made[i]);
      for (std::size_t i = 0; i < count; ++i) {
        left[i] = made[i][0] * (1.0f / 32768.0f);
        right[i] = made[i][1] * (1.0f / 32768.0f);
      }
      resampler.Push(std::span(left.data(), count), std::span(right.data(), count));
      if (!timers) {
        generated += count;
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        ++generated;
        StepTimers();
      }
    }
  }

  std::size_t OutputFrames() const { return (output.size() - outputRead) / channels; }

  // Resamples every chip sample made so far, as far as the resampler can go.
  void Convert() {
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(outputRead));
    outputRead = 0;
    resampler.Pull(output);
  }

  // The Nuked core drops at the time of the write what the mode does not use:
  // the stored registers are written again when the mode changes.
  void WriteWaveforms() {
    for (uint16_t bank = 0; bank < 2; ++bank)
      for (uint16_t r = 0; r < 0x16; ++r)
        OPL3_WriteReg(&chip, bank * 0x100 + 0xE0 + r, EffectiveWaveform(waveform[bank * 0x16 + r]));
  }

  void WriteChannelControls() {
    for (uint16_t bank = 0; bank < 2; ++bank)
      for (uint16_t c = 0; c < 9; ++c) OPL3_WriteReg(&chip, bank * 0x100 + 0xC0 + c, channelControl[bank * 9 + c]);
  }

  uint8_t EffectiveWaveform(uint8_t value) const { return mode == OplMode::Opl2 && !waveSelect ? 0 : value; }

  void WriteTimerControl(uint8_t value) {
    if (value & 0x80) {  // IRQ reset: clears the flags, the rest of the byte is ignored
      timerFlags = 0;
      return;
    }
    for (int t = 0; t < 2; ++t) {
      timerMasked[t] = (value & kTimerStatusBit[t]) != 0;
      if (timerMasked[t]) timerFlags &= static_cast<uint8_t>(~kTimerStatusBit[t]);
      const bool start = (value >> t) & 1;
      if (start && !timerRunning[t]) timerCount[t] = timerReload[t];
      timerRunning[t] = start;
    }
  }

  void WriteRegister(uint16_t reg, uint8_t value) {
    const uint8_t low = reg & 0xFF;
    if (reg < 0x100) {
      if (low == 0x02 || low == 0x03) timerReload[low - 0x02] = value;
      if (low == 0x04) WriteTimerControl(value);
    }
    const uint16_t bank = reg >> 8;
    if (low >= 0xE0 && low <= 0xF5) {
      waveform[bank * 0x16 + (low - 0xE0)] = value;
      OPL3_WriteReg(&chip, reg, EffectiveWaveform(value));
      return;
    }
    if (low >= 0xC0 && low <= 0xC8) channelControl[bank * 9 + (low - 0xC0)] = value;
    OPL3_WriteReg(&chip, reg, value);
    if (mode == OplMode::Opl2 && reg == 0x01 && ((value & 0x20) != 0) != waveSelect) {
      waveSelect = (value & 0x20) != 0;
      WriteWaveforms();
    }
    if (reg == 0x105 && ((value & 1) != 0) != opl3Mode) {
      opl3Mode = (value & 1) != 0;
      WriteWaveforms();
      WriteChannelControls();
    }
  }
};

// Output frame k stands at chip sample k x 49,716 / rate and can be made once
// the resampler's lookahead beyond it is in; writes land that many output
// frames ahead of the frames handed out, so the frames asked for are always
// there.
OplCore::OplCore(OplMode mode, uint32_t rateHz)
    : mode_(mode),
      rateHz_(rateHz),
      latency_(static_cast<uint32_t>((uint64_t{Resampler::LookaheadFor(kChipRate, rateHz)} * rateHz + kChipRate - 1) /
                                     kChipRate)) {}

OplCore::State& OplCore::Built() {
  if (!state_) state_ = std::make_unique<State>(mode_, rateHz_, latency_);
  return *state_;
}

OplCore::~OplCore() = default;

void OplCore::Write(uint8_t port, uint8_t value) {
  State& s = Built();
  if (port > 3 || (s.mode == OplMode::Opl2 && port > 1)) return;
  if ((port & 1) == 0) {
    s.address = static_cast<uint16_t>((port == 2 ? 0x100 : 0) | value);
    return;
  }
  s.GenerateTo(s.ChipSampleAt(s.rendered));
  s.WriteRegister(s.address, value);
}

uint8_t OplCore::Read(uint8_t port) {
  State& s = Built();
  if (port != 0) return 0xFF;
  s.GenerateTo(s.ChipSampleAt(s.rendered));
  uint8_t status = s.timerFlags;
  if (status != 0) status |= 0x80;
  if (s.mode == OplMode::Opl2) status |= 0x06;
  return status;
}

void OplCore::Render(std::span<StereoFrame> frames) {
  State& s = Built();
  if (frames.empty()) return;
  s.GenerateTo(s.ChipSampleAt(s.rendered + frames.size()));
  s.Convert();
  while (s.OutputFrames() < frames.size()) {
    // Never needed with the latency above; kept so that no frame is ever
    // left unwritten.
    s.GenerateTo(s.generated + 1);
    s.Convert();
  }
  const float* from = s.output.data() + s.outputRead;
  const std::size_t have = std::min(frames.size(), s.OutputFrames());
  for (std::size_t i = 0; i < have; ++i) {
    if (s.channels == 2) {
      frames[i] = {from[2 * i], from[2 * i + 1]};
    } else {
      frames[i] = {from[i], from[i]};
    }
  }
  for (std::size_t i = have; i < frames.size(); ++i) frames[i] = {};
  s.outputRead += have * s.channels;
  s.rendered += frames.size();
}

}  // namespace zandor::sound
