// The `ay8930` card as a user hears it: VGM files with AY8910 writes played by
// the built zandor, its WAV measured against the AY8930's documented numbers
// (clock 1,789,773 Hz; tone f = clock / (16 TP), envelope cycle clock / (256 EP),
// noise clock / (16 NP); volumes in 1.5 dB steps).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/ay8930_shapes.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

constexpr uint32_t kRate = 44100;

// A VGM file for one AY chip: its writes (0xA0) and waits.
class AyTune {
 public:
  AyTune() {
    vgm_.sn76489Clock = 0;
    vgm_.ay8910Clock = 1789773;
  }
  AyTune& Set(uint8_t reg, uint8_t value) {
    vgm_.Command({0xA0, reg, value});
    return *this;
  }
  AyTune& Period(uint8_t channel, uint16_t period) {
    Set(static_cast<uint8_t>(2 * channel), static_cast<uint8_t>(period));
    return Set(static_cast<uint8_t>(2 * channel + 1), static_cast<uint8_t>(period >> 8));
  }
  // Waits of whole VGM samples (1/44100 s).
  AyTune& Wait(double seconds) {
    auto samples = static_cast<uint32_t>(std::lround(seconds * 44100));
    while (samples > 0) {
      const auto piece = static_cast<uint16_t>(std::min<uint32_t>(samples, 60000));
      vgm_.WaitSamples(piece);
      samples -= piece;
    }
    return *this;
  }
  AyTune& End() {
    vgm_.Command({0x66});
    return *this;
  }
  const VgmFile& vgm() const { return vgm_; }

 private:
  VgmFile vgm_;
};

struct Heard {
  WavRun run;
  std::vector<float> mono;
};

// Plays the tune on the ay8930 card (or on what `cards` names; empty: auto).
Heard Play(const AyTune& tune, const std::string& cards = "ay8930",
           std::map<std::string, std::string> environment = {}) {
  ScratchDir dir;
  Heard h{PlayToWav("tune.vgm", tune.vgm().Build(), cards, std::move(environment)), {}};
  EXPECT_EQ(h.run.result.exitStatus, 0) << h.run.result.err;
  if (h.run.wav.ok && h.run.wav.channels == 2) {
    const auto left = h.run.wav.Channel(0), right = h.run.wav.Channel(1);
    EXPECT_EQ(left, right) << "the AY8930 is mono";
    h.mono = left;
  }
  return h;
}

std::span<const float> Span(const std::vector<float>& v, std::size_t first, std::size_t count) {
  first = std::min(first, v.size());
  return std::span<const float>(v).subspan(first, std::min(count, v.size() - first));
}

std::size_t Frames(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

// ---------------------------------------------------------------- pitch

struct PitchCase {
  const char* name;
  bool expanded;
  uint8_t channel;
  uint16_t period;
  double hz;
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class AyCardPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(AyCardPitch, ToneAtClockOver16TimesThePeriod) {
  const PitchCase& c = GetParam();
  AyTune tune;
  if (c.expanded) tune.Set(13, 0xB0).Set(static_cast<uint8_t>(6 + c.channel), 4).Set(13, 0xA0);
  tune.Period(c.channel, c.period)
      .Set(7, static_cast<uint8_t>(0x3F & ~(1u << c.channel)))
      .Set(static_cast<uint8_t>(8 + c.channel), c.expanded ? 0x1F : 0x0F)
      .Wait(1.5)
      .End();
  const Heard h = Play(tune);
  ASSERT_TRUE(h.run.wav.ok) << h.run.wav.error << h.run.result.err;
  const std::size_t onset = Onset(h.mono, 0.01f);
  const double hz = CrossingFrequency(Span(h.mono, onset + Frames(0.2), Frames(1.2)), kRate);
  EXPECT_NEAR(hz / c.hz, 1.0, 0.001) << hz << " Hz";
}

// 1,789,773 / (16 x TP); the compatible mode keeps 12 bits of the period.
INSTANTIATE_TEST_SUITE_P(Periods, AyCardPitch,
                         ::testing::Values(PitchCase{"Compatible_A_254", false, 0, 254, 440.397},
                                           PitchCase{"Compatible_B_FFFFIsFFF", false, 1, 0xFFFF, 27.3164},
                                           PitchCase{"Compatible_C_100", false, 2, 100, 1118.608},
                                           PitchCase{"Expanded_A_254", true, 0, 254, 440.397},
                                           PitchCase{"Expanded_B_16Bit1234", true, 1, 0x1234, 24.0045},
                                           PitchCase{"Expanded_C_16Bit2000", true, 2, 0x2000, 13.6549}),
                         [](const auto& info) { return std::string(info.param.name); });

// With ZANDOR_CARDS unset, a file with AY8930 writes gets the ay8930 card:
// a VGM file by its AY8910 clock, a stream by its AY8930 count.
TEST(AyCardAuto, FittedForAVgmFileAndForAStream) {
  AyTune tune;
  tune.Period(0, 254).Set(7, 0x3E).Set(8, 0x0F).Wait(0.5).End();
  const Heard vgm = Play(tune, "");
  ASSERT_TRUE(vgm.run.wav.ok) << vgm.run.wav.error << vgm.run.result.err;
  EXPECT_EQ(vgm.run.result.err, "");
  EXPECT_NEAR(CrossingFrequency(Span(vgm.mono, Onset(vgm.mono, 0.01f) + Frames(0.1), Frames(0.3)), kRate) / 440.397,
              1.0, 0.001);

  // One frame with the four writes, then nine empty frames of 65536 ticks
  // (delay word 0, count 0) and the final delay word: all zero bytes.
  Bytes body(2 + 9 + 9 * 3 + 2, 0x00);
  const std::array<uint8_t, 9> group{4, 0x00, 0xFE, 0x01, 0x00, 0x07, 0x3E, 0x08, 0x0F};
  std::copy(group.begin(), group.end(), body.begin() + 2);
  ScratchDir dir;
  const WavRun stream = PlayToWav("tone.pre", PrevFile({.ay8930 = 1}, body), "");
  ASSERT_TRUE(stream.wav.ok) << stream.wav.error << stream.result.err;
  const std::vector<float> left = stream.wav.Channel(0);
  EXPECT_NEAR(CrossingFrequency(Span(left, Onset(left, 0.01f) + Frames(0.1), Frames(0.3)), kRate) / 440.397, 1.0,
              0.001);
}

// ---------------------------------------------------------------- envelopes

class AyCardEnvelope : public ::testing::TestWithParam<AyShapeCase> {};

// A tone of 1,789,773 / (16 x 16) = 6991.3 Hz under the envelope: 0.1 s at
// the loudest fixed level to mark the start, then the envelope, EP = 600. Its
// steps last 16 x 600 clocks (compatible, 16 steps of 3 dB) or 8 x 600
// (expanded, 32 steps of 1.5 dB). Each step's level, read off the tone's
// amplitude in the middle of the step, as a step number: 0 silent, top 15 or 31.
TEST_P(AyCardEnvelope, ShapeOverThreeCycles) {
  const AyShapeCase& c = GetParam();
  const auto ch = static_cast<uint8_t>(c.channel);
  constexpr uint16_t kEnvelopePeriod = 600;
  AyTune tune;
  if (c.expanded && ch > 0) {
    tune.Set(13, 0xB0)
        .Set(static_cast<uint8_t>(2 * ch - 2), kEnvelopePeriod & 0xFF)
        .Set(static_cast<uint8_t>(2 * ch - 1), kEnvelopePeriod >> 8)
        .Set(13, 0xA0);
  } else {
    tune.Set(11, kEnvelopePeriod & 0xFF).Set(12, kEnvelopePeriod >> 8);
    if (c.expanded) tune.Set(13, 0xA0);
  }
  tune.Period(ch, 16).Set(7, static_cast<uint8_t>(0x3F & ~(1u << ch)));
  tune.Set(static_cast<uint8_t>(8 + ch), c.expanded ? 0x1F : 0x0F).Wait(0.1);
  if (c.expanded && ch > 0) tune.Set(13, 0xB0).Set(static_cast<uint8_t>(3 + ch), c.shape).Set(13, 0xA0);
  else tune.Set(13, static_cast<uint8_t>(c.expanded ? 0xA0 | c.shape : c.shape));
  tune.Set(static_cast<uint8_t>(8 + ch), c.expanded ? 0x20 : 0x10).Wait(0.4).End();

  const Heard h = Play(tune);
  ASSERT_TRUE(h.run.wav.ok) << h.run.wav.error << h.run.result.err;
  const AyEnvelopeSteps steps = EnvelopeSteps(c.expanded);
  const double top = steps.count - 1;
  const double stepFrames = steps.clocksPerPeriod * kEnvelopePeriod / 1789773.0 * kRate;
  const double start = static_cast<double>(Onset(h.mono, 0.01f)) + 0.1 * kRate;
  const double loudest = ToneLevel(Span(h.mono, Frames(0.02) + Onset(h.mono, 0.01f), Frames(0.06)), kRate, 6991.27);
  std::vector<int> got;
  for (unsigned k = 0; k < 3 * steps.count; ++k) {
    const auto first = static_cast<std::size_t>(start + (k + 0.2) * stepFrames);
    const double level = ToneLevel(Span(h.mono, first, static_cast<std::size_t>(0.6 * stepFrames)), kRate, 6991.27);
    const long step = std::lround(top + Decibels(level, loudest) / steps.dbPerStep);
    got.push_back(step < 1 ? 0 : static_cast<int>(step));
  }
  EXPECT_EQ(got, ExpectedSteps(c));
}

INSTANTIATE_TEST_SUITE_P(Shapes, AyCardEnvelope,
                         ::testing::ValuesIn(Join({{"Compatible0_DecayThenSilent", false, 0, 0x0, "d00"},
                                                   {"Compatible4_AttackThenSilent", false, 1, 0x4, "u00"},
                                                   {"Compatible8_SawDown", false, 2, 0x8, "ddd"},
                                                   {"Compatible9_DecayThenSilent", false, 0, 0x9, "d00"},
                                                   {"Compatible10_Triangle", false, 1, 0xA, "dud"},
                                                   {"Compatible11_DecayThenTop", false, 2, 0xB, "dTT"},
                                                   {"Compatible12_SawUp", false, 0, 0xC, "uuu"},
                                                   {"Compatible13_AttackThenTop", false, 1, 0xD, "uTT"},
                                                   {"Compatible14_Triangle", false, 2, 0xE, "udu"},
                                                   {"Compatible15_AttackThenSilent", false, 0, 0xF, "u00"}},
                                                  kAyExpandedShapes)),
                         [](const auto& info) { return std::string(info.param.name); });

// The envelope as a tone of its own: shape 8 repeats every 256 x EP clocks,
// 1,789,773 / (256 x 16) = 436.956 Hz, in both modes.
TEST(AyCardEnvelope, CycleAtClockOver256TimesThePeriod) {
  for (bool expanded : {false, true}) {
    AyTune tune;
    if (expanded) tune.Set(13, 0xB0).Set(0, 16).Set(1, 0).Set(4, 0x08).Set(13, 0xA0).Set(9, 0x20);  // channel B's own
    else tune.Set(11, 16).Set(12, 0).Set(13, 0x08).Set(9, 0x10);
    tune.Set(7, 0x3F).Wait(1.0).End();
    const Heard h = Play(tune);
    ASSERT_TRUE(h.run.wav.ok) << h.run.wav.error << h.run.result.err;
    const double hz = CrossingFrequency(Span(h.mono, Onset(h.mono, 0.01f) + Frames(0.2), Frames(0.7)), kRate, 0.1);
    EXPECT_NEAR(hz / 436.956, 1.0, 0.001) << (expanded ? "expanded " : "compatible ") << hz << " Hz";
  }
}

// ---------------------------------------------------------------- levels

// Expanded mode: one tone of 6991.3 Hz (TP = 16) at volumes 31, 30, 29, 16
// and 1 in turn, 0.3 s each: 1.5 dB a step below 31.
TEST(AyCardLevels, ExpandedVolumeStepsOf1_5Db) {
  const std::vector<std::pair<uint8_t, double>> steps = {{31, 0.0}, {30, -1.5}, {29, -3.0}, {16, -22.5}, {1, -45.0}};
  AyTune tune;
  tune.Set(13, 0xB0).Set(6, 4).Set(13, 0xA0).Period(0, 16).Set(7, 0x3E);
  for (const auto& [volume, db] : steps) tune.Set(8, volume).Wait(0.3);
  tune.End();
  const Heard h = Play(tune);
  ASSERT_TRUE(h.run.wav.ok) << h.run.wav.error << h.run.result.err;
  const std::size_t onset = Onset(h.mono, 0.01f);
  const double loudest = ToneLevel(Span(h.mono, onset + Frames(0.1), Frames(0.15)), kRate, 6991.27);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double level = ToneLevel(Span(h.mono, onset + Frames(0.3 * i + 0.1), Frames(0.15)), kRate, 6991.27);
    EXPECT_NEAR(Decibels(level, loudest), steps[i].second, 0.1) << "volume " << int(steps[i].first);
  }
}

// Expanded-mode duty cycles on a tone of 279.65 Hz (TP = 400): 12.5 % (2),
// then 75 % (5), 0.5 s each; the share of each period above the middle.
TEST(AyCardLevels, ExpandedDutyCycles) {
  const std::vector<std::pair<uint8_t, double>> duties = {{2, 0.125}, {5, 0.75}};
  AyTune tune;
  tune.Period(2, 400).Set(7, 0x3B).Set(13, 0xA0).Set(10, 0x1F);
  for (const auto& [duty, share] : duties) tune.Set(13, 0xB0).Set(8, duty).Set(13, 0xA0).Wait(0.5);
  tune.End();
  const Heard h = Play(tune);
  ASSERT_TRUE(h.run.wav.ok) << h.run.wav.error << h.run.result.err;
  const std::size_t onset = Onset(h.mono, 0.01f);
  for (std::size_t i = 0; i < duties.size(); ++i) {
    // Ten whole periods, late in the half second, where the DC filter has settled.
    const auto window = Span(h.mono, onset + Frames(0.5 * i + 0.3), static_cast<std::size_t>(10 * kRate / 279.652));
    const auto [low, high] = std::minmax_element(window.begin(), window.end());
    const float middle = (*low + *high) / 2;
    const auto above = std::count_if(window.begin(), window.end(), [middle](float s) { return s > middle; });
    EXPECT_NEAR(static_cast<double>(above) / static_cast<double>(window.size()), duties[i].second, 0.01)
        << "duty " << int(duties[i].first);
    EXPECT_NEAR(CrossingFrequency(window, kRate, 0.1) / 279.652, 1.0, 0.002);
  }
}

// ---------------------------------------------------------------- noise

// Compatible mode: the shift register steps at 1,789,773 / (16 x NP) and the
// output changes on half of the steps, so NP = 31 (written as FF: five bits
// count) gives 902.1 rising edges a second. Expanded mode with both masks 0: the output toggles every noise
// period, a square of 1,789,773 / (32 x 128) = 436.956 Hz for NP = 128, which
// the compatible mode's five bits could not hold.
TEST(AyCardNoise, RatesFromTheNoisePeriod) {
  struct Case {
    bool expanded;
    uint8_t period;
    double rising, tolerance;
  };
  for (const Case& c : {Case{false, 0xFF, 902.103, 0.05}, Case{true, 128, 436.956, 0.001}}) {
    AyTune tune;
    if (c.expanded) tune.Set(13, 0xA0);
    tune.Set(6, c.period).Set(7, 0x37).Set(8, c.expanded ? 0x1F : 0x0F).Wait(2.0).End();
    const Heard h = Play(tune);
    ASSERT_TRUE(h.run.wav.ok) << h.run.wav.error << h.run.result.err;
    const double rising = CrossingFrequency(Span(h.mono, Onset(h.mono, 0.01f) + Frames(0.2), Frames(1.7)), kRate);
    EXPECT_NEAR(rising / c.rising, 1.0, c.tolerance) << (c.expanded ? "expanded" : "compatible");
  }
}

// ---------------------------------------------------------------- the end

// A tune that ends with a tone still on: the program silences the chip, so
// the sound stops with the stream, in either mode, even with bank B selected.
TEST(AyCardSilencing, ToneStopsAtTheEndOfTheStream) {
  struct Case {
    const char* name;
    bool expanded, bankB;
  };
  for (const Case& c :
       {Case{"compatible", false, false}, Case{"expanded", true, false}, Case{"expanded, bank B", true, true}}) {
    AyTune tune;
    if (c.expanded) tune.Set(13, 0xA0);
    const uint8_t loudest = c.expanded ? 0x1F : 0x0F;
    tune.Period(0, 254).Period(1, 200).Set(6, 5).Set(7, 0x30).Set(8, loudest).Set(9, loudest).Set(10, loudest);
    if (c.bankB) tune.Set(13, 0xB0).Set(6, 4);
    tune.Wait(1.0).End();
    const Heard h = Play(tune);
    ASSERT_TRUE(h.run.wav.ok) << h.run.wav.error << h.run.result.err;
    const std::size_t onset = Onset(h.mono, 0.01f);
    ASSERT_LT(onset + Frames(1.1), h.mono.size()) << c.name;
    // Sounding to the end of the stream, 1 s after its start; silent 50 ms later.
    const double before = PeakStep(Span(h.mono, onset + Frames(0.9), Frames(0.09)));
    ASSERT_GT(before, 0.05) << c.name;
    const double after = PeakStep(Span(h.mono, onset + Frames(1.05), h.mono.size()));
    EXPECT_LT(Decibels(after, before), -50.0) << c.name << ": still sounding after the end";
  }
}

}  // namespace
}  // namespace zandor::test
