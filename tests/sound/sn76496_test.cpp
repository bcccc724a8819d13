// The SN76496 on the tandy card, measured in the WAV of a run: pitch,
// attenuation steps, noise periods, and no aliasing of tones above the
// output's range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

constexpr uint32_t kRate = 44100;

// Latch and data bytes that set tone channel `channel` to `divider`.
void Tone(VgmFile& vgm, int channel, uint16_t divider) {
  vgm.Command({0x50, static_cast<uint8_t>(0x80 | channel << 5 | (divider & 0x0F))});
  vgm.Command({0x50, static_cast<uint8_t>(divider >> 4)});
}
void Attenuation(VgmFile& vgm, int channel, uint8_t attenuation) {
  vgm.Command({0x50, static_cast<uint8_t>(0x90 | channel << 5 | attenuation)});
}
void Hold(VgmFile& vgm, double seconds) {
  auto samples = static_cast<uint32_t>(seconds * 44100);
  while (samples > 0) {
    const uint32_t step = std::min<uint32_t>(samples, 60000);
    vgm.WaitSamples(static_cast<uint16_t>(step));
    samples -= step;
  }
}

std::vector<float> Stretch(const Wav& wav, double from, double to) {
  const std::vector<float> left = wav.Channel(0);
  const auto a = std::min(left.size(), static_cast<std::size_t>(from * wav.rate));
  const auto b = std::min(left.size(), static_cast<std::size_t>(to * wav.rate));
  return {left.begin() + static_cast<std::ptrdiff_t>(a), left.begin() + static_cast<std::ptrdiff_t>(b)};
}

class Sn76496Test : public ::testing::Test {
 protected:
  Wav Play(VgmFile& vgm) {
    vgm.Command({0x66});
    WavRun run = PlayToWav("tune.vgm", vgm.Build(), "tandy");
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_TRUE(run.wav.ok) << run.wav.error;
    return run.wav;
  }
  ScratchDir dir_;
};

struct PitchCase {
  const char* name;
  uint16_t divider;
  double hz;  // 3,579,545 / (32 N)
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class Sn76496Pitch : public Sn76496Test, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(Sn76496Pitch, DividerGivesClockOver32N) {
  VgmFile vgm;
  Tone(vgm, 1, GetParam().divider);
  Attenuation(vgm, 1, 0);
  Hold(vgm, 1.0);
  const Wav wav = Play(vgm);
  EXPECT_EQ(wav.rate, kRate);
  EXPECT_EQ(wav.channels, 2);
  const double hz = CrossingFrequency(Stretch(wav, 0.1, 0.95), wav.rate);
  EXPECT_NEAR(hz, GetParam().hz, GetParam().hz * 0.001);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Dividers, Sn76496Pitch,
                         ::testing::Values(PitchCase{"A4_254", 254, 440.397}, PitchCase{"A5_127", 127, 880.794},
                                           PitchCase{"A2_1016", 1016, 110.099}, PitchCase{"Top_1023", 1023, 109.346},
                                           PitchCase{"ZeroCounts1024", 0, 109.239},
                                           PitchCase{"High_16", 16, 6991.299}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Sn76496Test, AttenuationFallsInStepsOfTwoDecibelsToSilence) {
  VgmFile vgm;
  Tone(vgm, 0, 254);
  for (uint8_t a = 0; a < 16; ++a) {
    Attenuation(vgm, 0, a);
    Hold(vgm, 0.3);
  }
  const Wav wav = Play(vgm);
  const double full = Rms(Stretch(wav, 0.1, 0.28));
  ASSERT_GT(full, 0.05);
  for (int a = 1; a < 15; ++a) {
    const double level = Rms(Stretch(wav, a * 0.3 + 0.1, a * 0.3 + 0.28));
    EXPECT_NEAR(Decibels(level, full), -2.0 * a, 0.1) << "attenuation " << a;
  }
  EXPECT_LT(Decibels(Rms(Stretch(wav, 15 * 0.3 + 0.1, 15 * 0.3 + 0.28)), full), -60.0);
}

struct NoiseCase {
  const char* name;
  uint8_t control;  // periodic noise (bit 2 clear) and its rate
  double hz;        // one pulse every 15 shifts
};
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class Sn76496PeriodicNoise : public Sn76496Test, public ::testing::WithParamInterface<NoiseCase> {};

// The pulses of periodic noise alone: what lies above halfway between the
// signal's mean and its peak, so that the ringing of the band-limited edges
// does not count as pulses of its own.
std::vector<float> Pulses(std::vector<float> signal) {
  double mean = 0.0;
  for (const float v : signal) mean += v;
  mean /= static_cast<double>(signal.size());
  const double top = *std::max_element(signal.begin(), signal.end());
  const auto half = static_cast<float>((mean + top) / 2.0);
  for (float& v : signal) v = std::max(v - half, 0.0f);
  return signal;
}

TEST_P(Sn76496PeriodicNoise, RepeatsEveryFifteenShifts) {
  VgmFile vgm;
  Tone(vgm, 2, 100);  // the rate of control 3; tone 2 itself stays silent
  vgm.Command({0x50, static_cast<uint8_t>(0xE0 | GetParam().control)});
  Attenuation(vgm, 3, 0);
  Hold(vgm, 1.5);
  const Wav wav = Play(vgm);
  const double hz = CrossingFrequency(Pulses(Stretch(wav, 0.2, 1.45)), wav.rate, 0.02);
  EXPECT_NEAR(hz, GetParam().hz, GetParam().hz * 0.001);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rates, Sn76496PeriodicNoise,
                         ::testing::Values(NoiseCase{"ClockOver512", 0, 466.087}, NoiseCase{"ClockOver1024", 1, 233.043},
                                           NoiseCase{"ClockOver2048", 2, 116.522},
                                           NoiseCase{"Tone2Divider100", 3, 74.574}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Sn76496Test, WhiteNoiseIsNotPeriodicNoise) {
  VgmFile vgm;
  vgm.Command({0x50, 0xE4});  // white, clock / 512
  Attenuation(vgm, 3, 0);
  Hold(vgm, 1.0);
  const Wav wav = Play(vgm);
  const std::vector<float> noise = Stretch(wav, 0.2, 0.95);
  EXPECT_GT(Rms(noise), 0.05);
  // About a quarter of the 6991 shifts a second start a run of ones.
  const double rising = CrossingFrequency(noise, wav.rate, 0.05);
  EXPECT_GT(rising, 1200.0);
  EXPECT_LT(rising, 2400.0);
}

// Tones above half the output rate must not fold back into the audible range.
TEST_F(Sn76496Test, TonesAboveTheOutputRangeDoNotAlias) {
  VgmFile vgm;
  Tone(vgm, 0, 254);
  Attenuation(vgm, 0, 0);
  Hold(vgm, 0.5);
  for (const uint16_t divider : {3, 2}) {  // 37.3 kHz and 55.9 kHz
    Tone(vgm, 0, divider);
    Hold(vgm, 0.5);
  }
  const Wav wav = Play(vgm);
  const double audible = Rms(Stretch(wav, 0.1, 0.45));
  EXPECT_LT(Decibels(Rms(Stretch(wav, 0.75, 0.95)), audible), -40.0) << "37.3 kHz";
  EXPECT_LT(Decibels(Rms(Stretch(wav, 1.25, 1.45)), audible), -40.0) << "55.9 kHz";
}

// The counters run whatever the attenuation: a channel that was silent comes
// back in step with the clock. Two channels given one divider between the
// same two reloads run in lockstep, so when the second one is turned on the
// two add up to twice the swing (+6.02 dB); a counter that had stopped or lost
// its phase would cancel the first one in part or in whole. The chip's
// counters start together at its first write (the noise turned off here), a
// divider of 0 counting 1024 (4.6 ms); the tones come 10 ms later, their four
// bytes a few microseconds apart as the handler writes them, well between two
// reloads.
struct SilentCase {
  const char* name;
  uint16_t divider;
  double silentSeconds;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class Sn76496SilentChannel : public Sn76496Test, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(Sn76496SilentChannel, ComesBackInStepWithTheClock) {
  VgmFile vgm;
  Attenuation(vgm, 3, 15);
  Hold(vgm, 0.01);
  Tone(vgm, 0, GetParam().divider);
  Tone(vgm, 1, GetParam().divider);
  Attenuation(vgm, 0, 0);
  Hold(vgm, GetParam().silentSeconds);
  Attenuation(vgm, 1, 0);
  Hold(vgm, 0.4);
  const Wav wav = Play(vgm);
  const double t = GetParam().silentSeconds;
  const double one = Rms(Stretch(wav, 0.05, t - 0.05));
  const double both = Rms(Stretch(wav, t + 0.1, t + 0.35));
  ASSERT_GT(one, 0.05);
  EXPECT_NEAR(Decibels(both, one), 6.02, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Spans, Sn76496SilentChannel,
                         ::testing::Values(SilentCase{"A4_Half", 254, 0.5}, SilentCase{"A4_Third", 254, 0.37},
                                           SilentCase{"Odd_97", 97, 0.61}, SilentCase{"ZeroCounts1024", 0, 0.45}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
