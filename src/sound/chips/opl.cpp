#include "sound/chips/opl.h"

#include <samplerate.h>

#include <algorithm>
#include <array>
#include <vector>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace zandor::sound {
namespace {

// The band-limited converter of libsamplerate that costs least. Its output
// frame k stands at input position k / ratio exactly; it only needs a few
// input frames beyond that position before it gives the frame out.
constexpr int kConverter = SRC_SINC_FASTEST;

constexpr uint16_t kTimerStatusBit[2] = {0x40, 0x20};
constexpr uint32_t kTimerStepSamples[2] = {4, 16};  // 80 us and 320 us at 49,716 Hz

// How many input frames a fresh converter takes before it gives out its first
// frame, found by feeding a spare one silence frame by frame.
uint32_t ConverterLookahead(int channels, double ratio) {
  int error = 0;
  SRC_STATE* probe = src_new(kConverter, channels, &error);
  if (probe == nullptr) return 0;
  const std::array<float, 2> silence{};
  std::array<float, 16> out{};
  uint32_t fed = 0;
  while (fed < 100000) {
    SRC_DATA data{};
    data.data_in = silence.data();
    data.input_frames = 1;
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size()) / channels;
    data.src_ratio = ratio;
    if (src_process(probe, &data) != 0) break;
    fed += static_cast<uint32_t>(data.input_frames_used);
    if (data.output_frames_gen > 0) break;
  }
  src_delete(probe);
  return fed;
}

}  // namespace

struct OplCore::State {
  OplMode mode;
  uint32_t rate;
  int channels;  // 1 for the YM3812, 2 for the YMF262
  double ratio;
  opl3_chip chip;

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

  SRC_STATE* converter = nullptr;
  uint32_t latency = 0;
  uint64_t rendered = 0;   // output frames handed out
  uint64_t generated = 0;  // chip samples made
  std::vector<float> input;   // chip samples not yet converted, interleaved
  std::vector<float> output;  // converted frames not yet handed out, interleaved
  std::size_t outputRead = 0;

  // The chip sample at which a write lands once `frames` output frames are
  // out: the first one at or after the time of output frame frames + latency.
  uint64_t ChipSampleAt(uint64_t frames) const {
    return ((frames + latency) * kChipRate + rate - 1) / rate;
  }

  void StepTimers() {
    for (int t = 0; t < 2; ++t) {
      if (!timerRunning[t] || generated % kTimerStepSamples[t] != 0) continue;
      if (++timerCount[t] > 0xFF) {
        timerCount[t] = timerReload[t];
        if (!timerMasked[t]) timerFlags |= kTimerStatusBit[t];
      }
    }
  }

  void GenerateTo(uint64_t target) {
    if (target <= generated) return;
    input.reserve(input.size() + static_cast<std::size_t>(target - generated) * channels);
    const bool timers = timerRunning[0] || timerRunning[1];
    Bit16s sample[2];
    while (generated < target) {
      OPL3_Generate(&chip, sample);
      input.push_back(sample[0] * (1.0f / 32768.0f));
      if (channels == 2) input.push_back(sample[1] * (1.0f / 32768.0f));
      ++generated;
      if (timers) StepTimers();
    }
  }

  std::size_t OutputFrames() const { return (output.size() - outputRead) / channels; }

  // Converts every chip sample made so far, as far as the converter can go.
  void Convert() {
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(outputRead));
    outputRead = 0;
    std::size_t inputRead = 0;
    while (inputRead < input.size()) {
      const long inFrames = static_cast<long>((input.size() - inputRead) / channels);
      const long room = static_cast<long>(static_cast<double>(inFrames) * ratio) + 16;
      const std::size_t at = output.size();
      output.resize(at + static_cast<std::size_t>(room) * channels);
      SRC_DATA data{};
      data.data_in = input.data() + inputRead;
      data.input_frames = inFrames;
      data.data_out = output.data() + at;
      data.output_frames = room;
      data.src_ratio = ratio;
      const bool failed = src_process(converter, &data) != 0;
      output.resize(at + static_cast<std::size_t>(data.output_frames_gen) * channels);
      inputRead += static_cast<std::size_t>(data.input_frames_used) * channels;
      if (failed || (data.input_frames_used == 0 && data.output_frames_gen == 0)) break;
    }
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(inputRead));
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
      for (uint16_t c = 0; c < 9; ++c)
        OPL3_WriteReg(&chip, bank * 0x100 + 0xC0 + c, channelControl[bank * 9 + c]);
  }

  uint8_t EffectiveWaveform(uint8_t value) const {
    return mode == OplMode::Opl2 && !waveSelect ? 0 : value;
  }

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

OplCore::OplCore(OplMode mode, uint32_t rateHz) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.mode = mode;
  s.rate = rateHz;
  s.channels = mode == OplMode::Opl2 ? 1 : 2;
  s.ratio = static_cast<double>(rateHz) / kChipRate;
  OPL3_Reset(&s.chip, kChipRate);
  int error = 0;
  s.converter = src_new(kConverter, s.channels, &error);
  // The converter gives out frame k once it holds chip samples up to k / ratio
  // plus its lookahead; writes land that many output frames ahead of the
  // frames handed out, so the frames asked for are always there.
  const uint64_t lookahead = ConverterLookahead(s.channels, s.ratio);
  s.latency = static_cast<uint32_t>((lookahead * rateHz + kChipRate - 1) / kChipRate);
}

OplCore::~OplCore() {
  if (state_->converter != nullptr) src_delete(state_->converter);
}

void OplCore::Write(uint8_t port, uint8_t value) {
  State& s = *state_;
  if (port > 3 || (s.mode == OplMode::Opl2 && port > 1)) return;
  if ((port & 1) == 0) {
    s.address = static_cast<uint16_t>((port == 2 ? 0x100 : 0) | value);
    return;
  }
  s.GenerateTo(s.ChipSampleAt(s.rendered));
  s.WriteRegister(s.address, value);
}

uint8_t OplCore::Read(uint8_t port) {
  State& s = *state_;
  if (port != 0) return 0xFF;
  s.GenerateTo(s.ChipSampleAt(s.rendered));
  uint8_t status = s.timerFlags;
  if (status != 0) status |= 0x80;
  if (s.mode == OplMode::Opl2) status |= 0x06;
  return status;
}

void OplCore::Render(std::span<StereoFrame> frames) {
  State& s = *state_;
  if (frames.empty()) return;
  s.GenerateTo(s.ChipSampleAt(s.rendered + frames.size()));
  s.Convert();
  while (s.converter != nullptr && s.OutputFrames() < frames.size()) {
    // Never needed with the latency found at start-up; kept so that a
    // converter that wants more never leaves a frame unwritten.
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

uint32_t OplCore::LatencyFrames() const { return state_->latency; }

}  // namespace zandor::sound
