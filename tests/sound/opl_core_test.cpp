// The YM3812 and YMF262 cores rendered directly: pitch from the F-number and
// block, the waveform select enable, stereo, the timers, and where a write is
// heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sound/chips/opl.h"
#include "support/audio_measure.h"

namespace zandor::sound {
namespace {

using test::CrossingFrequency;
using test::Onset;
using test::Peak;
using test::Rms;

struct Rendered {
  std::vector<float> left, right;
};

Rendered RenderFrames(ChipCore& core, std::size_t count) {
  std::vector<StereoFrame> frames(count);
  core.Render(frames);
  Rendered out;
  for (const StereoFrame& f : frames) {
    out.left.push_back(f.left);
    out.right.push_back(f.right);
  }
  return out;
}

void Reg(OplCore& chip, int bank, uint8_t reg, uint8_t value) {
  chip.Write(bank == 0 ? 0 : 2, reg);
  chip.Write(bank == 0 ? 1 : 3, value);
}

// Channel 0 of a bank as one carrier operator (the modulator never attacks):
// multiplier 1, total level 0, attack at once, sustained. Keys the note on.
void KeyOn(OplCore& chip, int bank, uint16_t fnumber, uint8_t block, uint8_t waveform = 0,
           uint8_t feedbackConnection = 0x30) {
  Reg(chip, bank, 0x23, 0x21);
  Reg(chip, bank, 0x43, 0x00);
  Reg(chip, bank, 0x63, 0xF0);
  Reg(chip, bank, 0x83, 0x00);
  Reg(chip, bank, 0xE3, waveform);
  Reg(chip, bank, 0xC0, feedbackConnection);
  Reg(chip, bank, 0xA0, fnumber & 0xFF);
  Reg(chip, bank, 0xB0, static_cast<uint8_t>(0x20 | block << 2 | fnumber >> 8));
}

void EnableOpl3(OplCore& chip) { Reg(chip, 1, 0x05, 0x01); }

struct PitchCase {
  const char* name;
  OplMode mode;
  int bank;
  uint16_t fnumber;
  uint8_t block;
  double hz;  // F-number x 49,716 / 2^(20 - block)
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class OplPitch : public testing::TestWithParam<PitchCase> {};

TEST_P(OplPitch, NoteSoundsAtItsFnumberAndBlockFrequency) {
  const PitchCase& c = GetParam();
  constexpr uint32_t kRate = 44100;
  OplCore chip(c.mode, kRate);
  if (c.mode == OplMode::Opl3) EnableOpl3(chip);
  KeyOn(chip, c.bank, c.fnumber, c.block);
  const Rendered sound = RenderFrames(chip, kRate * 3 / 2);
  const std::span<const float> steady = std::span<const float>(sound.left).subspan(kRate / 10);
  EXPECT_NEAR(CrossingFrequency(steady, kRate), c.hz, c.hz * 0.001);
  EXPECT_GT(Peak(steady), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Notes, OplPitch,
                         testing::Values(PitchCase{"Opl2A440", OplMode::Opl2, 0, 0x244, 4, 439.991455},
                                         PitchCase{"Opl2Low", OplMode::Opl2, 0, 0x157, 2, 65.050461},
                                         PitchCase{"Opl2High", OplMode::Opl2, 0, 0x3FF, 7, 6208.431152},
                                         PitchCase{"Opl3Bank0", OplMode::Opl3, 0, 0x2AE, 5, 1040.807373},
                                         PitchCase{"Opl3Bank1", OplMode::Opl3, 1, 0x181, 3, 146.031647},
                                         PitchCase{"Opl3Bank1High", OplMode::Opl3, 1, 0x200, 6, 1553.625}),
                         [](const testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.name); });

// Waveform 1 is the half sine: the negative half waves are silent.
struct WaveformCase {
  const char* name;
  OplMode mode;
  uint8_t test01;  // register 01h
  bool halfSine;
};
void PrintTo(const WaveformCase& c, std::ostream* os) { *os << c.name; }

class OplWaveformSelect : public testing::TestWithParam<WaveformCase> {};

TEST_P(OplWaveformSelect, HalfSineOnlyWhereTheChipAllowsIt) {
  const WaveformCase& c = GetParam();
  OplCore chip(c.mode, 44100);
  Reg(chip, 0, 0x01, c.test01);
  KeyOn(chip, 0, 0x244, 4, /*waveform=*/1);
  const Rendered sound = RenderFrames(chip, 22050);
  float lowest = 0.0f;
  for (std::size_t i = 4410; i < sound.left.size(); ++i) lowest = std::min(lowest, sound.left[i]);
  const double peak = Peak(std::span<const float>(sound.left).subspan(4410));
  if (c.halfSine) {
    EXPECT_GT(lowest, -0.05 * peak);
  } else {
    EXPECT_LT(lowest, -0.9 * peak);
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, OplWaveformSelect,
                         testing::Values(WaveformCase{"Ym3812WithoutEnable", OplMode::Opl2, 0x00, false},
                                         WaveformCase{"Ym3812WithEnable", OplMode::Opl2, 0x20, true},
                                         WaveformCase{"Ymf262NeedsNoEnable", OplMode::Opl3, 0x00, true}),
                         [](const testing::TestParamInfo<WaveformCase>& info) { return std::string(info.param.name); });

TEST(OplWaveformSelect, ClearingTheEnableBringsBackTheSine) {
  OplCore chip(OplMode::Opl2, 44100);
  Reg(chip, 0, 0x01, 0x20);
  KeyOn(chip, 0, 0x244, 4, 1);
  RenderFrames(chip, 4410);
  Reg(chip, 0, 0x01, 0x00);
  const Rendered sound = RenderFrames(chip, 4410);
  const std::span<const float> later = std::span<const float>(sound.left).subspan(441);
  float lowest = 0.0f;
  for (float s : later) lowest = std::min(lowest, s);
  EXPECT_LT(lowest, -0.9 * Peak(later));
}

// Register C0h bits 4 and 5 send a channel left and right on the YMF262 once
// it is in OPL3 mode; the YM3812 has one output.
struct StereoCase {
  const char* name;
  OplMode mode;
  bool opl3Enabled;
  int bank;
  uint8_t c0;
  bool left, right;
};
void PrintTo(const StereoCase& c, std::ostream* os) { *os << c.name; }

class OplStereo : public testing::TestWithParam<StereoCase> {};

TEST_P(OplStereo, ChannelGoesWhereItsOutputBitsSay) {
  const StereoCase& c = GetParam();
  OplCore chip(c.mode, 44100);
  if (c.opl3Enabled) EnableOpl3(chip);
  KeyOn(chip, c.bank, 0x244, 4, 0, c.c0);
  const Rendered sound = RenderFrames(chip, 8820);
  const double left = Rms(std::span<const float>(sound.left).subspan(2205));
  const double right = Rms(std::span<const float>(sound.right).subspan(2205));
  const double on = 0.05;  // a full-level sine of one operator is about 0.088 RMS
  EXPECT_EQ(left > on, c.left) << left;
  EXPECT_EQ(right > on, c.right) << right;
  if (!c.left) {
    EXPECT_LT(left, 1e-4);
  }
  if (!c.right) {
    EXPECT_LT(right, 1e-4);
  }
  if (c.left && c.right) {
    EXPECT_NEAR(left, right, 1e-6);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Outputs, OplStereo,
    testing::Values(StereoCase{"Opl3Left", OplMode::Opl3, true, 0, 0x10, true, false},
                    StereoCase{"Opl3Right", OplMode::Opl3, true, 0, 0x20, false, true},
                    StereoCase{"Opl3Both", OplMode::Opl3, true, 0, 0x30, true, true},
                    StereoCase{"Opl3Bank1Left", OplMode::Opl3, true, 1, 0x10, true, false},
                    StereoCase{"Opl3Neither", OplMode::Opl3, true, 0, 0x00, false, false},
                    StereoCase{"Opl3CompatibleModeIsCentred", OplMode::Opl3, false, 0, 0x10, true, true},
                    StereoCase{"Ym3812IsMono", OplMode::Opl2, false, 0, 0x10, true, true}),
    [](const testing::TestParamInfo<StereoCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(OplStereo, SwitchingToOpl3ModeAppliesTheOutputBitsAlreadyWritten) {
  OplCore chip(OplMode::Opl3, 44100);
  KeyOn(chip, 0, 0x244, 4, 0, 0x10);
  RenderFrames(chip, 441);
  EnableOpl3(chip);
  const Rendered sound = RenderFrames(chip, 4410);
  EXPECT_GT(Rms(std::span<const float>(sound.left).subspan(441)), 0.05);
  EXPECT_LT(Rms(std::span<const float>(sound.right).subspan(441)), 1e-4);
}

// Waveform 6, the square, needs OPL3 mode; written before it, it takes
// effect when the mode is set.
TEST(OplWaveformSelect, SwitchingToOpl3ModeAppliesTheWaveformAlreadyWritten) {
  OplCore chip(OplMode::Opl3, 44100);
  KeyOn(chip, 0, 0x244, 4, 6);
  EnableOpl3(chip);
  const Rendered sound = RenderFrames(chip, 8820);
  const std::span<const float> steady = std::span<const float>(sound.left).subspan(4410);
  float lowest = 0.0f;
  for (float s : steady) lowest = std::min(lowest, s);
  EXPECT_LT(lowest, -0.9 * Peak(steady));
  // One operator at full level swings about 1/8 of full scale: a square of
  // that height has an RMS of 0.125, a sine 0.088.
  EXPECT_GT(Rms(steady), 0.11) << "not a square";
}

TEST(Ym3812, SecondRegisterBankIsNotThere) {
  OplCore chip(OplMode::Opl2, 44100);
  Reg(chip, 0, 0x01, 0x20);
  chip.Write(0, 0x23);  // bank 0 address, then writes to ports 2 and 3 in between
  chip.Write(2, 0x43);
  chip.Write(3, 0x3F);
  chip.Write(1, 0x21);  // still lands on 23h
  KeyOn(chip, 1, 0x244, 4);
  EXPECT_EQ(Peak(RenderFrames(chip, 4410).left), 0.0);
  // The same note through bank 0 sounds: 23h took 21h, not 3Fh.
  KeyOn(chip, 0, 0x244, 4);
  EXPECT_GT(Peak(RenderFrames(chip, 4410).left), 0.1);
}

// A write is heard LatencyFrames() after the frames rendered before it: the
// card hands each write that much early, and the sound starts on its frame.
struct OnsetCase {
  const char* name;
  OplMode mode;
  uint32_t rate;
};
void PrintTo(const OnsetCase& c, std::ostream* os) { *os << c.name; }

class OplOnset : public testing::TestWithParam<OnsetCase> {};

TEST_P(OplOnset, KeyOnIsHeardLatencyFramesAfterItsWrite) {
  const OnsetCase& c = GetParam();
  OplCore chip(c.mode, c.rate);
  EXPECT_LE(chip.LatencyFrames(), c.rate / 200) << "more than 5 ms";
  // A square wave (OPL3) or a high sine (YM3812): loud from its first samples.
  const bool square = c.mode == OplMode::Opl3;
  if (square) EnableOpl3(chip);
  const std::size_t before = c.rate / 10 + 17;
  // The chip takes a write at its next sample: at rates above its own, up to
  // one chip sample's worth of frames later.
  const std::size_t late = std::max<std::size_t>(1, (c.rate + OplCore::kChipRate - 1) / OplCore::kChipRate);
  for (int round = 0; round < 3; ++round) {
    const Rendered silence = RenderFrames(chip, before);
    EXPECT_LT(Peak(silence.left), 1e-3);
    if (square) {
      KeyOn(chip, 0, 0x244, 4, 6);
    } else {
      KeyOn(chip, 0, 0x3FF, 7, 0);
    }
    const Rendered note = RenderFrames(chip, c.rate / 20);
    const std::size_t onset = Onset(note.left, 0.05f);
    EXPECT_GE(onset + 1, chip.LatencyFrames()) << "round " << round;
    EXPECT_LE(onset, chip.LatencyFrames() + late) << "round " << round;
    Reg(chip, 0, 0xB0, 0x00);  // key off, release rate 0 would hold: silence it outright
    Reg(chip, 0, 0x83, 0x0F);
    RenderFrames(chip, c.rate / 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, OplOnset,
                         testing::Values(OnsetCase{"Ym3812At44100", OplMode::Opl2, 44100},
                                         OnsetCase{"Ymf262At8000", OplMode::Opl3, 8000},
                                         OnsetCase{"Ymf262At44100", OplMode::Opl3, 44100},
                                         OnsetCase{"Ymf262At48000", OplMode::Opl3, 48000},
                                         OnsetCase{"Ymf262At96000", OplMode::Opl3, 96000},
                                         OnsetCase{"Ymf262At192000", OplMode::Opl3, 192000}),
                         [](const testing::TestParamInfo<OnsetCase>& info) { return std::string(info.param.name); });

// Status register: the AdLib detection sequence, and the timers' own periods
// (timer 1 counts in 80 us steps, timer 2 in 320 us steps, to 256).
TEST(OplStatus, AnswersTheAdlibDetectionSequence) {
  for (const OplMode mode : {OplMode::Opl2, OplMode::Opl3}) {
    const uint8_t idBits = mode == OplMode::Opl2 ? 0x06 : 0x00;
    OplCore chip(mode, 44100);
    Reg(chip, 0, 0x04, 0x60);
    Reg(chip, 0, 0x04, 0x80);
    EXPECT_EQ(chip.Read(0), idBits);
    Reg(chip, 0, 0x02, 0xFF);
    Reg(chip, 0, 0x04, 0x21);
    RenderFrames(chip, 5);  // 113 us
    EXPECT_EQ(chip.Read(0), 0xC0 | idBits);
    Reg(chip, 0, 0x04, 0x60);
    Reg(chip, 0, 0x04, 0x80);
    EXPECT_EQ(chip.Read(0), idBits);
    EXPECT_EQ(chip.Read(1), 0xFF);
  }
}

struct TimerCase {
  const char* name;
  uint8_t reg;      // 02h or 03h
  uint8_t control;  // written to 04h
  uint8_t reload;
  uint32_t quietFrames, flaggedFrames;  // at 48,000 Hz, just short of and past the period
  uint8_t status;
};
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class OplTimer : public testing::TestWithParam<TimerCase> {};

TEST_P(OplTimer, FlagRisesAfterItsPeriod) {
  const TimerCase& c = GetParam();
  OplCore chip(OplMode::Opl3, 48000);
  Reg(chip, 0, c.reg, c.reload);
  Reg(chip, 0, 0x04, c.control);
  RenderFrames(chip, c.quietFrames);
  EXPECT_EQ(chip.Read(0), 0x00);
  RenderFrames(chip, c.flaggedFrames - c.quietFrames);
  EXPECT_EQ(chip.Read(0), c.status);
}

INSTANTIATE_TEST_SUITE_P(Timers, OplTimer,
                         testing::Values(
                             // 256 x 80.46 us = 20.597 ms = 988.7 frames
                             TimerCase{"Timer1Full", 0x02, 0x01, 0x00, 980, 997, 0xC0},
                             // 16 x 80.46 us = 1.287 ms = 61.8 frames
                             TimerCase{"Timer1Short", 0x02, 0x01, 0xF0, 58, 66, 0xC0},
                             // 16 x 321.8 us = 5.149 ms = 247.2 frames, less up to one step of
                             // the free-running prescaler; timer 1 is masked
                             TimerCase{"Timer2", 0x03, 0x42, 0xF0, 232, 252, 0xA0},
                             TimerCase{"Timer2MaskedRaisesNothing", 0x03, 0x22, 0xFF, 10, 400, 0x00}),
                         [](const testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST(OplRobustness, RandomWritesGiveBoundedFiniteSound) {
  for (const OplMode mode : {OplMode::Opl2, OplMode::Opl3}) {
    std::mt19937 random(12345);
    OplCore chip(mode, 44100);
    std::vector<StereoFrame> frames;
    for (int step = 0; step < 2000; ++step) {
      chip.Write(static_cast<uint8_t>(random() % 6), static_cast<uint8_t>(random()));
      chip.Read(static_cast<uint8_t>(random() % 4));
      frames.resize(random() % 64);
      chip.Render(frames);
      for (const StereoFrame& f : frames) {
        ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right));
        ASSERT_LE(std::fabs(f.left), 1.2f);
        ASSERT_LE(std::fabs(f.right), 1.2f);
      }
    }
  }
}

}  // namespace
}  // namespace zandor::sound
