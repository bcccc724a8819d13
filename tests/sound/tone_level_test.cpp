// A square wave's fundamental is 4 / pi of its half swing whatever its pitch,
// so a PSG tone keeps its level from a low note up to the top of the output's
// range. Measured in the WAV of the built zandor: the fundamental of a high
// tone against that of a low one at the same volume, on each PSG card.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

constexpr double kHold = 0.6;  // seconds of each tone

struct Pitch {
  uint16_t setting;  // the chip's divider or period (SAA1099: octave << 8 | frequency)
  double hz;
};

struct LevelCase {
  const char* name;
  const char* cards;
  void (*tone)(VgmFile&, uint16_t setting);  // sets the pitch of a sounding channel
  void (*start)(VgmFile&);                   // turns the channel on at its loudest
  Pitch low;
  std::vector<Pitch> high;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

// Each chip: its pitch writes, and one channel on at its loudest (the SN76496
// tone 0, the AY8930 tone A alone, the SAA1099 channel 0 at amplitude 15 on
// both sides).
void Sn76496Tone(VgmFile& vgm, uint16_t d) { vgm.Command({0x50, uint8_t(0x80 | (d & 0x0F)), 0x50, uint8_t(d >> 4)}); }
void Sn76496Start(VgmFile& vgm) { vgm.Command({0x50, 0x90}); }
void Ay8930Tone(VgmFile& vgm, uint16_t period) {
  vgm.Command({0xA0, 0, uint8_t(period), 0xA0, 1, uint8_t(period >> 8)});
}
void Ay8930Start(VgmFile& vgm) {
  vgm.ay8910Clock = 1789773;
  vgm.sn76489Clock = 0;
  vgm.Command({0xA0, 7, 0x3E, 0xA0, 8, 0x0F});
}
void Saa1099Tone(VgmFile& vgm, uint16_t setting) {
  vgm.Command({0xBD, 0x08, uint8_t(setting), 0xBD, 0x10, uint8_t(setting >> 8)});
}
void Saa1099Start(VgmFile& vgm) {
  vgm.saa1099Clock = 7159090;
  vgm.sn76489Clock = 0;
  vgm.Command({0xBD, 0x00, 0xFF, 0xBD, 0x14, 0x01, 0xBD, 0x1C, 0x01});
}

class ToneLevel : public ::testing::TestWithParam<LevelCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(ToneLevel, HighTonesAsLoudAsLowOnes) {
  const LevelCase& c = GetParam();
  VgmFile vgm;
  c.start(vgm);
  std::vector<Pitch> pitches{c.low};
  pitches.insert(pitches.end(), c.high.begin(), c.high.end());
  for (const Pitch& p : pitches) {
    c.tone(vgm, p.setting);
    for (int i = 0; i < 6; ++i) vgm.WaitSamples(static_cast<uint16_t>(kHold * 44100 / 6));
  }
  vgm.Command({0x66});
  const WavRun run = PlayToWav("tune.vgm", vgm.Build(), c.cards);
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  const auto level = [&](std::size_t k) {
    const auto from = static_cast<std::size_t>((k * kHold + 0.1) * run.wav.rate);
    const auto count = static_cast<std::size_t>((kHold - 0.2) * run.wav.rate);
    if (from + count > left.size()) return 0.0;
    return test::ToneLevel(std::span<const float>(left).subspan(from, count), run.wav.rate, pitches[k].hz);
  };
  const double low = level(0);
  ASSERT_GT(low, 0.05) << "the low tone is not heard";
  for (std::size_t k = 1; k < pitches.size(); ++k)
    EXPECT_NEAR(level(k) / low, 1.0, 0.01) << pitches[k].hz << " Hz against " << c.low.hz << " Hz";
}

// At 44,100 Hz. SN76496: 3,579,545 / (32 N); AY8930: 1,789,773 / (16 TP);
// SAA1099: 7,159,090 / 512 * 2^O / (511 - N).
INSTANTIATE_TEST_SUITE_P(
    Cards, ToneLevel,
    ::testing::Values(
        LevelCase{"Tandy", "tandy", Sn76496Tone, Sn76496Start, {254, 440.397}, {{16, 6991.299}, {8, 13982.598}}},
        LevelCase{"Ay8930", "ay8930", Ay8930Tone, Ay8930Start, {254, 440.397}, {{16, 6991.301}, {8, 13982.602}}},
        LevelCase{"Cms", "cms", Saa1099Tone, Saa1099Start, {0x0300, 218.898}, {{0x07FF, 6991.299}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
