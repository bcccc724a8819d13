// The fade-out of a looped track as it sounds: in the WAV of the built
// zandor, each chip kind's loudness falls evenly in decibels over the fade
// and ends below -40 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

// One pass of 1 s, then a fade of 2 s: 48 dB, 24 dB a second.
constexpr double kPass = 1.0;
constexpr double kFade = 2.0;
constexpr double kDecibelsPerSecond = 48.0 / kFade;
constexpr double kWindow = 0.05;

struct FadeCase {
  const char* name;
  const char* cards;
  void (*tone)(VgmFile&);  // one channel sounding at its loudest, steadily
  double step;             // dB of one step of the chip's volume near its loudest
  double range;            // dB down to the chip's quietest step
};
void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

// 440 Hz on each chip (SAA1099: 394 Hz).
void Sn76489Tone(VgmFile& vgm) { vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}); }
void Ay8930Tone(VgmFile& vgm) {
  vgm.ay8910Clock = 1789773;
  vgm.sn76489Clock = 0;
  vgm.Command({0xA0, 0, 0xFE, 0xA0, 1, 0x00, 0xA0, 7, 0x3E, 0xA0, 8, 0x0F});
}
void Saa1099Tone(VgmFile& vgm) {
  vgm.saa1099Clock = 7159090;
  vgm.sn76489Clock = 0;
  vgm.Command({0xBD, 0x08, 0xE3, 0xBD, 0x10, 0x03, 0xBD, 0x00, 0xFF, 0xBD, 0x14, 0x01, 0xBD, 0x1C, 0x01});
}
// A sine on channel 0: the modulator at its quietest, the carrier at its
// loudest, both sustained at full level; F-number 580 in block 4.
void OplTone(VgmFile& vgm, uint8_t command) {
  vgm.sn76489Clock = 0;
  const uint8_t writes[][2] = {{0x20, 0x21}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xF0}, {0x63, 0xF0},
                               {0x80, 0x00}, {0x83, 0x00}, {0xC0, 0x30}, {0xA0, 0x44}, {0xB0, 0x32}};
  for (const auto& w : writes) vgm.Command({command, w[0], w[1]});
}
void Ym3812Tone(VgmFile& vgm) {
  vgm.ym3812Clock = 3579545;
  OplTone(vgm, 0x5A);
}
void Ymf262Tone(VgmFile& vgm) {
  vgm.ymf262Clock = 14318180;
  OplTone(vgm, 0x5E);
}

class FadeSound : public ::testing::TestWithParam<FadeCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(FadeSound, FallsEvenlyInDecibelsToBelowMinus40) {
  const FadeCase& c = GetParam();
  VgmFile vgm;
  c.tone(vgm);
  vgm.loopStart = 0x100 + static_cast<uint32_t>(vgm.commands.size());
  vgm.loopSamples = 44100;
  vgm.WaitSamples(22050).WaitSamples(22050).Command({0x66});
  const WavRun run = PlayToWav("tune.vgm", vgm.Build(), c.cards, {{"ZANDOR_LOOPS", "1"}, {"ZANDOR_FADE", "2"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  const auto level = [&](double from, double length) {
    const auto start = static_cast<std::size_t>(from * run.wav.rate);
    const auto count = static_cast<std::size_t>(length * run.wav.rate);
    if (start + count > left.size()) return 0.0;
    return AcRms(std::span<const float>(left).subspan(start, count));
  };
  const double full = level(0.4, 0.5);
  ASSERT_GT(full, 0.01) << "the tone is not heard";

  // Each 50 ms window of the fade against the straight line of 24 dB a
  // second through its middle: never quieter, and louder by at most one of
  // the chip's steps, down to the chip's quietest steps.
  double last = 0;
  for (double t = 0; t + kWindow <= kFade; t += kWindow) {
    const double ideal = -kDecibelsPerSecond * (t + kWindow / 2);
    const double measured = Decibels(level(kPass + t, kWindow), full);
    if (ideal > -(c.range - 2 * c.step)) {
      EXPECT_GT(measured, ideal - 1.0) << "at " << t << " s into the fade";
      EXPECT_LT(measured, ideal + c.step + 1.0) << "at " << t << " s into the fade";
    }
    if (t > 0) {
      EXPECT_LE(measured, last + 0.5) << "at " << t << " s: the level never rises";
    }
    last = measured;
  }
  EXPECT_LT(Decibels(level(kPass + kFade - 0.1, 0.1), full), -40.0) << "the end of the fade";
}

// The steps: SN76489 2 dB (28 dB to its quietest), AY8930 3 dB (42 dB), SAA1099
// 0.6 dB at 15 (23.5 dB to 1, by then 6 dB a step), the OPLs 0.75 dB (47.25 dB).
INSTANTIATE_TEST_SUITE_P(Cards, FadeSound,
                         ::testing::Values(FadeCase{"Tandy", "tandy", Sn76489Tone, 2.0, 28.0},
                                           FadeCase{"Ay8930", "ay8930", Ay8930Tone, 3.0, 42.0},
                                           FadeCase{"Cms", "cms", Saa1099Tone, 3.0, 23.5},
                                           FadeCase{"Adlib", "adlib", Ym3812Tone, 0.75, 47.25},
                                           FadeCase{"Sb16", "sb16", Ymf262Tone, 0.75, 47.25}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
