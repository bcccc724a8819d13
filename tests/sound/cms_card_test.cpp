// The cms card, heard through the built zandor: VGM files that write the two
// SAA1099s, played into a WAV and measured. Expected values are the chip's
// own, worked out by hand for the card's 7,159,090 Hz clock: a tone at octave
// O and frequency N is 7,159,090 / 512 * 2^O / (511 - N) Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "saa1099_shapes.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"
#include "support/stream_files.h"

namespace zandor::test {
namespace {

constexpr uint32_t kCmsClock = 7159090;
constexpr uint32_t kSecondChip = 0x40000000;  // VGM clock bit: two of the chip

// A VGM file for SAA1099s only; command BD writes a register, bit 7 of the
// register byte picking the second chip.
class SaaTune {
 public:
  explicit SaaTune(bool twoChips = false) {
    vgm_.sn76489Clock = 0;
    vgm_.saa1099Clock = kCmsClock | (twoChips ? kSecondChip : 0);
  }
  SaaTune& Set(unsigned chip, uint8_t reg, uint8_t value) {
    vgm_.Command({0xBD, static_cast<uint8_t>(reg | chip << 7), value});
    return *this;
  }
  // Channel `channel` of `chip` sounds its tone at `amplitude` (bits 0-3
  // left, 4-7 right), the other channels of the chip as they were.
  SaaTune& Tone(unsigned chip, unsigned channel, uint8_t octave, uint8_t frequency, uint8_t amplitude) {
    octaves_[chip][channel / 2] = static_cast<uint8_t>(channel % 2 ? (octaves_[chip][channel / 2] & 0x0F) | octave << 4
                                                                   : (octaves_[chip][channel / 2] & 0xF0) | octave);
    enabled_[chip] = static_cast<uint8_t>(enabled_[chip] | 1u << channel);
    return Set(chip, static_cast<uint8_t>(channel), amplitude)
        .Set(chip, static_cast<uint8_t>(0x08 + channel), frequency)
        .Set(chip, static_cast<uint8_t>(0x10 + channel / 2), octaves_[chip][channel / 2])
        .Set(chip, 0x14, enabled_[chip])
        .Set(chip, 0x1C, 0x01);
  }
  SaaTune& Wait(double seconds) {
    for (auto samples = static_cast<long>(seconds * 44100 + 0.5); samples > 0; samples -= 65535)
      vgm_.WaitSamples(static_cast<uint16_t>(std::min(samples, 65535L)));
    return *this;
  }
  Bytes Build() {
    vgm_.Command({0x66});
    return vgm_.Build();
  }

 private:
  VgmFile vgm_;
  uint8_t octaves_[2][3] = {};
  uint8_t enabled_[2] = {};
};

// Seconds [from, to) of one side of the WAV.
std::vector<float> Slice(const WavRun& run, unsigned side, double from, double to) {
  const std::vector<float> all = run.wav.Channel(side);
  const auto a = std::min(all.size(), static_cast<std::size_t>(from * run.wav.rate));
  const auto b = std::min(all.size(), static_cast<std::size_t>(to * run.wav.rate));
  return {all.begin() + static_cast<long>(a), all.begin() + static_cast<long>(b)};
}
constexpr unsigned kLeft = 0, kRight = 1;

class CmsCard : public testing::Test {
 protected:
  WavRun Play(SaaTune& tune, std::map<std::string, std::string> environment = {}, const std::string& cards = "cms") {
    environment.emplace("ZANDOR_RATE", "48000");
    WavRun run = PlayToWav("tune.vgm", tune.Build(), cards, environment);
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_TRUE(run.wav.ok) << run.wav.error;
    return run;
  }
  ScratchDir dir_;
};

struct PitchCase {
  const char* name;
  unsigned chip, channel;
  uint8_t octave, frequency;
  double hz;
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class CmsPitch : public CmsCard, public testing::WithParamInterface<PitchCase> {};

TEST_P(CmsPitch, OctaveAndFrequencyGiveTheTone) {
  const PitchCase& c = GetParam();
  SaaTune tune(c.chip == 1);
  tune.Tone(c.chip, c.channel, c.octave, c.frequency, 0xFF).Wait(1.2);
  const WavRun run = Play(tune);
  for (unsigned side : {kLeft, kRight}) {
    const double hz = CrossingFrequency(Slice(run, side, 0.1, 1.1), run.wav.rate);
    EXPECT_NEAR(hz / c.hz, 1.0, 0.001) << hz << " Hz, side " << side;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CmsPitch,
                         testing::Values(PitchCase{"Octave0N0", 0, 0, 0, 0, 27.3632},
                                         PitchCase{"Octave2N100", 0, 1, 2, 100, 136.0837},
                                         PitchCase{"Octave4N255", 0, 2, 4, 255, 873.9124},
                                         PitchCase{"Octave5N200", 0, 5, 5, 200, 1438.7239},
                                         PitchCase{"Octave7N255", 0, 4, 7, 255, 6991.2988},
                                         PitchCase{"SecondChipOctave3N180", 1, 0, 3, 180, 337.948},
                                         PitchCase{"SecondChipOctave6N128", 1, 3, 6, 128, 2336.5176}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LevelCase {
  const char* name;
  unsigned chip, channel;
  uint8_t amplitude;
  double left, right;  // against amplitude 15: the nibble over 15
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class CmsLevel : public CmsCard, public testing::WithParamInterface<LevelCase> {};

TEST_P(CmsLevel, AmplitudeNibblesScaleEachSide) {
  // 218.9 Hz (octave 3, N 0) at amplitude 15 on both sides for 0.4 s, then at
  // the amplitude under test.
  const LevelCase& c = GetParam();
  SaaTune tune(c.chip == 1);
  tune.Tone(c.chip, c.channel, 3, 0, 0xFF)
      .Wait(0.4)
      .Set(c.chip, static_cast<uint8_t>(c.channel), c.amplitude)
      .Wait(0.4);
  const WavRun run = Play(tune);
  const double expected[2] = {c.left, c.right};
  for (unsigned side : {kLeft, kRight}) {
    const double full = ToneLevel(Slice(run, side, 0.1, 0.35), run.wav.rate, 218.8981);
    ASSERT_GT(full, 0.01);
    EXPECT_NEAR(ToneLevel(Slice(run, side, 0.5, 0.75), run.wav.rate, 218.8981) / full, expected[side], 0.01)
        << "side " << side;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CmsLevel,
                         testing::Values(LevelCase{"Left15Right0", 0, 0, 0x0F, 1.0, 0.0},
                                         LevelCase{"Left0Right15", 0, 1, 0xF0, 0.0, 1.0},
                                         LevelCase{"Left8Right4", 1, 4, 0x48, 0.5333, 0.2667},
                                         LevelCase{"Left1Right12", 1, 5, 0xC1, 0.0667, 0.8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Envelope generator 0 on channel 2, clocked by tone generator 1 at octave 0,
// N 0: one step per cycle, 511 * 512 / 7,159,090 s = 36.545 ms. Channel 2
// carries 1,751.2451 Hz (octave 6, N 0) at amplitude 14. After the envelope
// the channel plays on at amplitude 14 without it, which is envelope level 15.
constexpr double kEnvelopeStep = 0.036545;
constexpr double kCarrierHz = 1751.2451;

struct EnvelopeCase {
  const char* name;
  uint8_t control;               // register 18h
  std::vector<int> left, right;  // the level of each step
};
void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class CmsEnvelope : public CmsCard, public testing::WithParamInterface<EnvelopeCase> {};

TEST_P(CmsEnvelope, ShapeAndPeriod) {
  const EnvelopeCase& c = GetParam();
  const double length = kEnvelopeStep * static_cast<double>(c.left.size() + 1);
  SaaTune tune;
  tune.Set(0, 0x02, 0xEE).Set(0, 0x09, 0).Set(0, 0x0A, 0).Set(0, 0x10, 0x00).Set(0, 0x11, 0x06).Set(0, 0x14, 0x04);
  // Held and released together, the generators start in step with the envelope.
  tune.Set(0, 0x1C, 0x03).Set(0, 0x18, c.control).Set(0, 0x1C, 0x01).Wait(length);
  tune.Set(0, 0x18, 0x00).Wait(0.3);
  const WavRun run = Play(tune);
  for (unsigned side : {kLeft, kRight}) {
    const std::vector<int>& levels = side == kLeft ? c.left : c.right;
    const double full = ToneLevel(Slice(run, side, length + 0.05, length + 0.25), run.wav.rate, kCarrierHz);
    ASSERT_GT(full, 0.01);
    for (std::size_t k = 0; k < levels.size(); ++k) {
      // Tone generator 1 first rises half a cycle after the start, so step k
      // runs from k - 0.5 to k + 0.5 cycles.
      const double at = static_cast<double>(k) * kEnvelopeStep;
      const double from = k == 0 ? 0.05 * kEnvelopeStep : at - 0.4 * kEnvelopeStep;
      const double to = k == 0 ? 0.45 * kEnvelopeStep : at + 0.4 * kEnvelopeStep;
      EXPECT_NEAR(15.0 * ToneLevel(Slice(run, side, from, to), run.wav.rate, kCarrierHz) / full, levels[k], 0.4)
          << "side " << side << ", step " << k;
    }
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Modes, CmsEnvelope,
    testing::Values(EnvelopeCase{"RepeatedDecay", 0x86, Join({kSaaDecay, kSaaDecay}), Join({kSaaDecay, kSaaDecay})},
                    EnvelopeCase{"RepeatedTriangle", 0x8A, Join({kSaaAttack, kSaaDecay, kSaaAttack}),
                                 Join({kSaaAttack, kSaaDecay, kSaaAttack})},
                    EnvelopeCase{"SingleAttack", 0x8C, Join({kSaaAttack, {0, 0, 0, 0, 0, 0}}),
                                 Join({kSaaAttack, {0, 0, 0, 0, 0, 0}})},
                    EnvelopeCase{"ThreeBitAttackRightInverted", 0x9F,
                                 {0, 2, 4, 6, 8, 10, 12, 14, 0, 2, 4, 6, 8, 10, 12, 14},
                                 {14, 12, 10, 8, 6, 4, 2, 0, 14, 12, 10, 8, 6, 4, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct NoiseCase {
  const char* name;
  uint8_t clocks;  // register 16h
  unsigned channel;
  double shiftsPerSecond;  // the noise bit changes on half of the shifts
};
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class CmsNoise : public CmsCard, public testing::WithParamInterface<NoiseCase> {};

TEST_P(CmsNoise, ShiftRate) {
  // Fixed rates: clock / 256, / 512, / 1024. Or tone generator 0 (3), here at
  // octave 7, N 0: 3,502.49 Hz.
  const NoiseCase& c = GetParam();
  SaaTune tune;
  tune.Set(0, 0x08, 0).Set(0, 0x0B, 0).Set(0, 0x10, 0x07).Set(0, 0x11, 0x70);
  tune.Set(0, static_cast<uint8_t>(c.channel), 0xFF).Set(0, 0x15, static_cast<uint8_t>(1u << c.channel));
  tune.Set(0, 0x16, c.clocks).Set(0, 0x1C, 0x01).Wait(2.2);
  const WavRun run = Play(tune, {{"ZANDOR_RATE", "192000"}});
  ASSERT_EQ(run.wav.rate, 192000u);
  const double shifts = 2.0 * TransitionRate(Slice(run, kLeft, 0.1, 2.1), run.wav.rate);
  EXPECT_NEAR(shifts / c.shiftsPerSecond, 1.0, 0.03) << shifts;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CmsNoise,
                         testing::Values(NoiseCase{"ClockOver256", 0x00, 0, 27965.2},
                                         NoiseCase{"ClockOver512", 0x01, 1, 13982.6},
                                         NoiseCase{"ClockOver1024", 0x02, 2, 6991.3},
                                         NoiseCase{"ToneGenerator0", 0x03, 0, 3502.49},
                                         NoiseCase{"SecondNoiseOver512", 0x13, 3, 13982.6},
                                         NoiseCase{"ToneGenerator3", 0x30, 4, 3502.49}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(CmsCard, TwoChipsEachOnTheirOwnPortsAndSides) {
  // Chip 0 (220h/221h): channel 0 on the left only, 437.8113 Hz (octave 4,
  // N 0) at 15. Chip 1 (222h/223h): its own channel 0 on the right only,
  // 1,088.6694 Hz (octave 5, N 100) at 15, and channel 1 on the left only,
  // 1,941.1849 Hz (octave 6, N 50) at 8.
  SaaTune tune(true);
  tune.Tone(0, 0, 4, 0, 0x0F).Tone(1, 0, 5, 100, 0xF0).Tone(1, 1, 6, 50, 0x08).Wait(1.2);
  const WavRun run = Play(tune);
  const std::vector<float> left = Slice(run, kLeft, 0.1, 1.1), right = Slice(run, kRight, 0.1, 1.1);
  const double rate = run.wav.rate;
  const double chip0Left = ToneLevel(left, rate, 437.8113), chip1Left = ToneLevel(left, rate, 1941.1849);
  const double chip1Right = ToneLevel(right, rate, 1088.6694);
  ASSERT_GT(chip0Left, 0.01);
  EXPECT_NEAR(chip1Left / chip0Left, 8.0 / 15.0, 0.02);
  EXPECT_NEAR(chip1Right / chip0Left, 1.0, 0.02);
  EXPECT_LT(ToneLevel(left, rate, 1088.6694), 0.01 * chip0Left) << "chip 1's right channel on the left";
  EXPECT_LT(ToneLevel(right, rate, 437.8113), 0.01 * chip0Left) << "chip 0 on the right";
  EXPECT_LT(ToneLevel(right, rate, 1941.1849), 0.01 * chip0Left) << "chip 1's left channel on the right";
  EXPECT_NEAR(CrossingFrequency(right, rate) / 1088.6694, 1.0, 0.001);
}

TEST_F(CmsCard, EndOfPlaybackSilencesBothChips) {
  // Tones on both chips when the stream ends one second in: the program
  // switches each chip's sound off, and the WAV falls silent.
  SaaTune tune(true);
  tune.Tone(0, 0, 4, 0, 0xFF).Tone(1, 5, 5, 100, 0xFF).Wait(1.0);
  const WavRun run = Play(tune);
  const double rate = run.wav.rate;
  for (unsigned side : {kLeft, kRight}) {
    const double before = Peak(Slice(run, side, 0.5, 0.95));
    ASSERT_GT(before, 0.05) << "side " << side;
    EXPECT_LT(Decibels(Peak(Slice(run, side, 1.05, 10.0)), before), -50.0) << "side " << side;
  }
  EXPECT_LT(run.wav.Frames(), static_cast<std::size_t>(1.5 * rate)) << "the tail ends once the chips are silent";
}

// With ZANDOR_CARDS unset, a VGM file with an SAA1099 clock, or a stream
// that counts an SAA1099, gets the cms card: 1,438.7239 Hz (octave 5, N 200).
TEST_F(CmsCard, AutoFitsTheCardForVgmFilesAndStreams) {
  SaaTune tune;
  tune.Tone(0, 0, 5, 200, 0xFF).Wait(0.6);
  const WavRun vgm = Play(tune, {}, "");
  EXPECT_EQ(vgm.result.err, "");
  EXPECT_NEAR(CrossingFrequency(Slice(vgm, kLeft, 0.1, 0.5), vgm.wav.rate) / 1438.7239, 1.0, 0.001);

  // The delay word, one SAA1099 group of five pairs, nine empty frames of
  // 65536 ticks (delay word 0, count 0) and the final delay word.
  Bytes body(2 + 11 + 9 * 3 + 2, 0x00);
  const std::array<uint8_t, 11> group{5, 0x00, 0xFF, 0x08, 200, 0x10, 0x05, 0x14, 0x01, 0x1C, 0x01};
  std::copy(group.begin(), group.end(), body.begin() + 2);
  const WavRun stream = PlayToWav("tone.pre", PrevFile({.saa1099 = 1}, body), "", {{"ZANDOR_RATE", "48000"}});
  ASSERT_TRUE(stream.wav.ok) << stream.wav.error << stream.result.err;
  const std::vector<float> left = stream.wav.Channel(kLeft);
  const std::size_t onset = Onset(left, 0.01f);
  ASSERT_LT(onset, left.size());
  EXPECT_NEAR(CrossingFrequency(std::span(left).subspan(onset + 4800, 14400), stream.wav.rate) / 1438.7239, 1.0, 0.001);
}

}  // namespace
}  // namespace zandor::test
