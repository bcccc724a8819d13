// The AY8930 core on its own: register writes in, frames out, measured against
// the chip's documented numbers (clock 1,789,773 Hz).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sound/chips/ay8930.h"
#include "support/audio_measure.h"
#include "support/ay8930_shapes.h"

namespace zandor::sound {
namespace {

using test::CrossingFrequency;

constexpr uint32_t kClock = 1789773;
constexpr double kOneChannel = 1.0 / 3.0;  // one channel at its loudest

class Chip {
 public:
  explicit Chip(uint32_t rate = 44100) : rate_(rate), core_(kClock, rate) {}
  void Set(uint8_t reg, uint8_t value) {
    core_.Write(0, reg);
    core_.Write(1, value);
  }
  uint8_t Get(uint8_t reg) {
    core_.Write(0, reg);
    return core_.Read(1);
  }
  // Bank A or B of the expanded mode; restarts channel A's envelope with `shape`.
  void Expanded(bool bankB, uint8_t shape = 0) { Set(13, static_cast<uint8_t>(0xA0 | (bankB ? 0x10 : 0) | shape)); }
  std::vector<float> Render(double seconds) { return RenderFrames(static_cast<std::size_t>(seconds * rate_)); }
  std::vector<float> RenderFrames(std::size_t count) {
    std::vector<StereoFrame> frames(count);
    core_.Render(frames);
    std::vector<float> mono(count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(frames[i].left, frames[i].right) << "a mono chip, at frame " << i;
      mono[i] = frames[i].left;
    }
    return mono;
  }
  uint32_t rate() const { return rate_; }
  Ay8930& core() { return core_; }

 private:
  uint32_t rate_;
  Ay8930 core_;
};

std::span<const float> From(const std::vector<float>& v, std::size_t first) {
  return std::span<const float>(v).subspan(std::min(first, v.size()));
}

// Rising crossings of a fixed level, interpolated: for pulses too narrow for
// CrossingFrequency's hysteresis around the mean.
double EdgeFrequency(std::span<const float> v, double rate, double level) {
  double first = -1.0, last = -1.0;
  long edges = 0;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i - 1] < level && v[i] >= level) {
      last = static_cast<double>(i - 1) + (level - v[i - 1]) / (v[i] - v[i - 1]);
      if (edges++ == 0) first = last;
    }
  }
  return edges < 2 ? 0.0 : static_cast<double>(edges - 1) * rate / (last - first);
}

double Mean(std::span<const float> v) {
  double sum = 0.0;
  for (float s : v) sum += s;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// ------------------------------------------------------------------ tones

struct ToneCase {
  const char* name;
  bool expanded;
  bool backToCompatible;  // expanded first, then R13 = 0
  unsigned channel;
  uint16_t period;  // as written to fine and coarse
  double hz;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class AyTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(AyTone, PitchFollowsThePeriod) {
  const ToneCase& c = GetParam();
  Chip chip;
  const auto ch = static_cast<uint8_t>(c.channel);
  if (c.expanded || c.backToCompatible) {
    chip.Expanded(true);
    chip.Set(static_cast<uint8_t>(6 + ch), 4);  // 50 % duty
    chip.Expanded(false);
  }
  chip.Set(static_cast<uint8_t>(2 * ch), c.period & 0xFF);
  chip.Set(static_cast<uint8_t>(2 * ch + 1), c.period >> 8);
  chip.Set(7, static_cast<uint8_t>(0x3F & ~(1u << ch)));
  chip.Set(static_cast<uint8_t>(8 + ch), c.expanded && !c.backToCompatible ? 0x1F : 0x0F);
  if (c.backToCompatible) chip.Set(13, 0x00);
  const auto out = chip.Render(c.hz < 50 ? 2.0 : 1.0);
  const double hz = CrossingFrequency(From(out, 2000), chip.rate());
  EXPECT_NEAR(hz / c.hz, 1.0, 0.001) << hz << " Hz";
  EXPECT_NEAR(Mean(From(out, 2000)), kOneChannel / 2, 0.01) << "a square between 0 and the loudest level";
}

// f = 1,789,773 / (16 x period), in both modes.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Periods, AyTone,
    ::testing::Values(ToneCase{"Compatible_A_254", false, false, 0, 254, 440.397},
                      ToneCase{"Compatible_B_100", false, false, 1, 100, 1118.608},
                      ToneCase{"Compatible_C_TopBitsOfCoarseIgnored", false, false, 2, 0xFFFF, 27.3164},
                      ToneCase{"Expanded_A_254", true, false, 0, 254, 440.397},
                      ToneCase{"Expanded_B_16Bit1234", true, false, 1, 0x1234, 24.0045},
                      ToneCase{"Expanded_C_16Bit2000", true, false, 2, 0x2000, 13.6549},
                      ToneCase{"BackToCompatible_B_1234Is234", false, true, 1, 0x1234, 198.335}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Expanded-mode duty cycles: the share of each period that the output is high.
struct DutyCase {
  const char* name;
  uint8_t reg;
  double high;
};

void PrintTo(const DutyCase& c, std::ostream* os) { *os << c.name; }

class AyDuty : public ::testing::TestWithParam<DutyCase> {};

TEST_P(AyDuty, HighShareOfThePeriod) {
  const DutyCase& c = GetParam();
  Chip chip;
  chip.Expanded(true);
  chip.Set(7, c.reg);  // channel B's duty, bank B R7
  chip.Expanded(false);
  chip.Set(2, 400 & 0xFF);
  chip.Set(3, 400 >> 8);
  chip.Set(7, 0x3D);
  chip.Set(9, 0x1F);
  const auto out = chip.Render(1.0);
  const auto body = From(out, 1000);
  const auto high = std::count_if(body.begin(), body.end(), [](float s) { return s > kOneChannel / 2; });
  EXPECT_NEAR(static_cast<double>(high) / static_cast<double>(body.size()), c.high, 0.005);
  // 1,789,773 / (16 x 400) whatever the duty.
  EXPECT_NEAR(EdgeFrequency(body, chip.rate(), kOneChannel / 2) / 279.652, 1.0, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Duties, AyDuty,
                         ::testing::Values(DutyCase{"D0_3_125", 0, 0.03125}, DutyCase{"D1_6_25", 1, 0.0625},
                                           DutyCase{"D3_25", 3, 0.25}, DutyCase{"D4_50", 4, 0.5},
                                           DutyCase{"D6_87_5", 6, 0.875}, DutyCase{"D8_96_875", 8, 0.96875},
                                           DutyCase{"D15_96_875", 15, 0.96875}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tone above the output band leaves no alias inside it: what is left is its
// mean, not a tone folded down to 6.8 or 16 kHz.
TEST(AyBandLimit, UltrasonicTonesLeaveNoAlias) {
  for (uint16_t period : {1, 2, 3, 4}) {  // 111.9, 55.9, 37.3, 28.0 kHz
    Chip chip;
    chip.Set(0, static_cast<uint8_t>(period));
    chip.Set(7, 0x3E);
    chip.Set(8, 0x0F);
    const auto out = chip.Render(0.5);
    const auto body = From(out, 1000);
    EXPECT_NEAR(Mean(body), kOneChannel / 2, 0.01) << "period " << period;
    // A square of this size inside the band has an RMS of 1/6: 0 dB here.
    EXPECT_LT(test::Decibels(test::AcRms(body), kOneChannel / 2), -60.0) << "period " << period;
  }
}

// ------------------------------------------------------------------ levels

struct VolumeCase {
  const char* name;
  bool expanded;
  uint8_t value;
  double db;  // below the loudest
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class AyVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(AyVolume, StepsBelowTheLoudest) {
  const VolumeCase& c = GetParam();
  Chip chip;
  if (c.expanded) chip.Expanded(false);
  chip.Set(7, 0x3F);  // tone and noise off: the channel holds its level
  chip.Set(10, c.value);
  const double level = Mean(From(chip.Render(0.1), 100));
  EXPECT_NEAR(test::Decibels(level, kOneChannel), c.db, 0.05);
}

// 1.5 dB a step in the expanded mode's 5 bits; the compatible mode's 4 bits take
// every other step, 3 dB.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Steps, AyVolume,
    ::testing::Values(VolumeCase{"Compatible15", false, 0x0F, 0.0}, VolumeCase{"Compatible14", false, 0x0E, -3.0},
                      VolumeCase{"Compatible8", false, 0x08, -21.0}, VolumeCase{"Compatible1", false, 0x01, -42.0},
                      VolumeCase{"CompatibleIgnoresBits5To7", false, 0xEF, 0.0},
                      VolumeCase{"Expanded31", true, 0x1F, 0.0}, VolumeCase{"Expanded30", true, 0x1E, -1.5},
                      VolumeCase{"Expanded29", true, 0x1D, -3.0}, VolumeCase{"Expanded16", true, 0x10, -22.5},
                      VolumeCase{"Expanded1", true, 0x01, -45.0}, VolumeCase{"ExpandedIgnoresBits6To7", true, 0xDE, -1.5}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(AyVolume, ZeroIsSilentInBothModes) {
  for (bool expanded : {false, true}) {
    Chip chip;
    if (expanded) chip.Expanded(false);
    chip.Set(7, 0x3F);
    chip.Set(8, 0x00);
    EXPECT_EQ(test::Peak(chip.Render(0.05)), 0.0) << (expanded ? "expanded" : "compatible");
  }
}

// ------------------------------------------------------------------ envelopes

class AyEnvelope : public ::testing::TestWithParam<test::AyShapeCase> {};

// The envelope level at the middle of each of its steps, for three cycles, as
// step numbers (0 silent, top 15 or 31), read off the level in dB.
TEST_P(AyEnvelope, ShapeOverThreeCycles) {
  const test::AyShapeCase& c = GetParam();
  Chip chip;
  const auto ch = static_cast<uint8_t>(c.channel);
  constexpr uint16_t kPeriod = 200;
  if (c.expanded && ch > 0) {
    chip.Expanded(true);
    chip.Set(static_cast<uint8_t>(2 * ch - 2), kPeriod & 0xFF);
    chip.Set(static_cast<uint8_t>(2 * ch - 1), kPeriod >> 8);
    chip.Set(static_cast<uint8_t>(3 + ch), c.shape);
    chip.Expanded(false, 0x0);
  } else {
    chip.Set(11, kPeriod & 0xFF);
    chip.Set(12, kPeriod >> 8);
    chip.Set(13, static_cast<uint8_t>(c.expanded ? 0xA0 | c.shape : c.shape));
  }
  chip.Set(7, 0x3F);
  chip.Set(static_cast<uint8_t>(8 + ch), c.expanded ? 0x20 : 0x10);

  const test::AyEnvelopeSteps steps = test::EnvelopeSteps(c.expanded);
  const double top = steps.count - 1;
  // One step lasts 16 x 200 clocks (compatible) or 8 x 200 (expanded).
  const double stepFrames = steps.clocksPerPeriod * kPeriod / kClock * chip.rate();
  const auto out = chip.Render(3 * steps.count * stepFrames / chip.rate() + 0.01);
  std::vector<int> got;
  for (unsigned k = 0; k < 3 * steps.count; ++k) {
    const auto frame = static_cast<std::size_t>((k + 0.5) * stepFrames) + chip.core().LatencyFrames();
    const double v = out.at(frame);
    got.push_back(v < 1e-5 ? 0 : static_cast<int>(std::lround(top + test::Decibels(v, kOneChannel) / steps.dbPerStep)));
  }
  EXPECT_EQ(got, test::ExpectedSteps(c));
}

INSTANTIATE_TEST_SUITE_P(Shapes, AyEnvelope,
                         ::testing::ValuesIn(test::Join({{"Compatible0_DecayThenSilent", false, 0, 0x0, "d00"},
                                                         {"Compatible3_DecayThenSilent", false, 1, 0x3, "d00"},
                                                         {"Compatible4_AttackThenSilent", false, 2, 0x4, "u00"},
                                                         {"Compatible7_AttackThenSilent", false, 0, 0x7, "u00"},
                                                         {"Compatible8_SawDown", false, 1, 0x8, "ddd"},
                                                         {"Compatible9_DecayThenSilent", false, 2, 0x9, "d00"},
                                                         {"Compatible10_Triangle", false, 0, 0xA, "dud"},
                                                         {"Compatible11_DecayThenTop", false, 1, 0xB, "dTT"},
                                                         {"Compatible12_SawUp", false, 2, 0xC, "uuu"},
                                                         {"Compatible13_AttackThenTop", false, 0, 0xD, "uTT"},
                                                         {"Compatible14_Triangle", false, 1, 0xE, "udu"},
                                                         {"Compatible15_AttackThenSilent", false, 2, 0xF, "u00"}},
                                                        test::kAyExpandedShapes)),
                         [](const auto& info) { return std::string(info.param.name); });

// A repeating envelope's cycle is 1,789,773 / (256 x 16) = 436.956 Hz in both
// modes; the compatible mode's envelope is shared by every channel.
TEST(AyEnvelope, CycleRateFromThePeriod) {
  for (bool expanded : {false, true}) {
    Chip chip;
    if (expanded) {
      chip.Expanded(true);
      chip.Set(2, 16);  // channel C's envelope period, bank B R2-R3
      chip.Set(3, 0);
      chip.Set(5, 0x0C);
      chip.Expanded(false);
    } else {
      chip.Set(11, 16);
      chip.Set(12, 0);
      chip.Set(13, 0x0C);
    }
    chip.Set(7, 0x3F);
    chip.Set(10, expanded ? 0x20 : 0x10);
    const auto out = chip.Render(1.0);
    // The ramp spends most of its time below its mean: a low hysteresis.
    EXPECT_NEAR(CrossingFrequency(From(out, 1000), chip.rate(), 0.1) / 436.956, 1.0, 0.001)
        << (expanded ? "expanded" : "compatible");
  }
}

// ------------------------------------------------------------------ noise

struct NoiseCase {
  const char* name;
  bool expanded;
  uint8_t period;
  uint8_t andMask, orMask;
  double rising;     // rising crossings a second
  double tolerance;  // relative
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class AyNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(AyNoise, RateFromThePeriod) {
  const NoiseCase& c = GetParam();
  Chip chip(48000);
  if (c.expanded) {
    chip.Expanded(true);
    chip.Set(9, c.andMask);
    chip.Set(10, c.orMask);
    chip.Expanded(false);
  }
  chip.Set(6, c.period);
  chip.Set(7, 0x2F);  // noise on channel B only
  chip.Set(9, c.expanded ? 0x1F : 0x0F);
  const auto out = chip.Render(2.0);
  EXPECT_NEAR(CrossingFrequency(From(out, 1000), chip.rate()) / c.rising, 1.0, c.tolerance);
}

// The compatible mode's shift register steps at 1,789,773 / (16 x NP) and its
// output changes on half of the steps: NP = 31 gives 3608.41 steps, 902.10
// rising edges a second. The expanded mode's output toggles after
// ((register AND mask) OR mask) noise periods, at least one: a square of
// 1,789,773 / (32 x NP) with both masks 0, a third of that with OR = 3, and
// 4 to 7 periods, 5.5 on average, with AND = 3 and OR = 4.
INSTANTIATE_TEST_SUITE_P(Rates, AyNoise,
                         ::testing::Values(NoiseCase{"Compatible31", false, 31, 0, 0, 902.103, 0.05},
                                           NoiseCase{"Compatible20", false, 20, 0, 0, 1398.26, 0.05},
                                           NoiseCase{"CompatibleOnlyFiveBits", false, 0xFF, 0, 0, 902.103, 0.05},
                                           NoiseCase{"ExpandedEightBits128", true, 128, 0x00, 0x00, 436.956, 0.001},
                                           NoiseCase{"ExpandedOrMask3", true, 64, 0x00, 0x03, 291.304, 0.001},
                                           NoiseCase{"ExpandedAndMask3OrMask4", true, 16, 0x03, 0x04, 635.573, 0.02}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ registers

TEST(AyRegisters, ReadBackOnlyTheBitsEachModeHas) {
  Chip chip;
  struct Row {
    uint8_t reg, written, read;
  };
  const std::vector<Row> compatible = {{0, 0xFF, 0xFF},  {1, 0xFF, 0x0F},  {6, 0xFF, 0x1F},  {7, 0xFF, 0xFF},
                                       {8, 0xFF, 0x1F},  {10, 0xFF, 0x1F}, {12, 0xFF, 0xFF}, {13, 0x4D, 0x0D},
                                       {14, 0xA5, 0xA5}, {15, 0x5A, 0x5A}};
  for (const Row& r : compatible) {
    chip.Set(r.reg, r.written);
    EXPECT_EQ(chip.Get(r.reg), r.read) << "compatible R" << int(r.reg);
  }
  chip.Set(7, 0x00);  // I/O ports as inputs: still read back as written
  EXPECT_EQ(chip.Get(14), 0xA5);
  EXPECT_EQ(chip.Get(15), 0x5A);

  chip.Expanded(false, 0x3);
  EXPECT_EQ(chip.Get(13), 0xA3);
  const std::vector<Row> expandedA = {{1, 0xFF, 0xFF}, {6, 0xFF, 0xFF}, {9, 0xFF, 0x3F}};
  for (const Row& r : expandedA) {
    chip.Set(r.reg, r.written);
    EXPECT_EQ(chip.Get(r.reg), r.read) << "expanded bank A R" << int(r.reg);
  }
  chip.Expanded(true, 0x5);
  EXPECT_EQ(chip.Get(13), 0xB5);
  const std::vector<Row> bankB = {{0, 0x12, 0x12}, {3, 0xFE, 0xFE}, {4, 0xFF, 0x0F},
                                  {8, 0xFF, 0x0F}, {9, 0xAB, 0xAB}, {10, 0xCD, 0xCD}};
  for (const Row& r : bankB) {
    chip.Set(r.reg, r.written);
    EXPECT_EQ(chip.Get(r.reg), r.read) << "bank B R" << int(r.reg);
  }
  EXPECT_EQ(chip.Get(14), 0xA5) << "the I/O ports are in both banks";
  chip.Set(15, 0x77);
  chip.Expanded(false);
  EXPECT_EQ(chip.Get(0), 0xFF) << "bank A kept its own R0";
  EXPECT_EQ(chip.Get(15), 0x77);
  chip.Set(13, 0x00);
  EXPECT_EQ(chip.Get(1), 0x0F) << "back in the compatible mode";
}

TEST(AyRegisters, AddressesFrom10hDeselectTheChip) {
  Chip chip;
  chip.Set(14, 0x42);
  chip.core().Write(0, 0x1E);  // R14 with a high address bit
  chip.core().Write(1, 0x99);
  EXPECT_EQ(chip.core().Read(1), 0xFF);
  EXPECT_EQ(chip.Get(14), 0x42);
  EXPECT_EQ(chip.core().Read(0), 0xFF) << "the address latch is write-only";
}

// ------------------------------------------------------------------ time

// A write is heard from the frame it lands on, LatencyFrames() later: the
// band-limited step of a write at the start of a frame passes half its height
// exactly there.
TEST(AyTiming, StepHalfwayAtTheReportedLatency) {
  Chip chip;
  chip.Set(7, 0x3F);
  chip.RenderFrames(100);
  chip.Set(8, 0x0F);
  const auto out = chip.RenderFrames(200);
  const uint32_t latency = chip.core().LatencyFrames();
  EXPECT_LE(latency, 32u);
  const double half = kOneChannel / 2;
  EXPECT_NEAR(out[latency], half, 0.01 * half);
  EXPECT_LT(out[latency - 1], half);
  EXPECT_GT(out[latency + 1], half);
  EXPECT_LT(std::fabs(out[latency - 12]), 0.01 * half) << "nothing long before";
  EXPECT_NEAR(out.back(), kOneChannel, 1e-6);
}

// The same writes at the same frames give the same frames, however the card
// slices its renders: one frame at a time, odd chunks, or all at once.
TEST(AyTiming, ChunkSizeDoesNotChangeTheSound) {
  auto play = [](std::size_t chunk) {
    Chip chip;
    std::vector<float> out;
    for (int tick = 0; tick < 40; ++tick) {
      chip.Set(static_cast<uint8_t>(tick % 3 * 2), static_cast<uint8_t>(37 + 11 * tick));
      chip.Set(6, static_cast<uint8_t>(tick));
      chip.Set(7, static_cast<uint8_t>(tick % 2 ? 0x30 : 0x08));
      chip.Set(8, 0x1F);
      chip.Set(9, static_cast<uint8_t>(tick % 16));
      chip.Set(10, 0x0C);
      chip.Set(11, static_cast<uint8_t>(tick));
      if (tick % 10 == 0) chip.Set(13, static_cast<uint8_t>(tick % 20 ? 0xA0 | tick % 16 : 0x0E));
      for (std::size_t done = 0; done < 441;) {
        const auto part = chip.RenderFrames(std::min(chunk, 441 - done));
        out.insert(out.end(), part.begin(), part.end());
        done += part.size();
      }
    }
    return out;
  };
  const auto whole = play(441);
  EXPECT_EQ(play(1), whole);
  EXPECT_EQ(play(7), whole);
}

// Any write sequence, rendered in chunks of every size, stays finite and
// within full scale with the band-limited overshoot.
TEST(AyRobustness, RandomWritesStayBounded) {
  std::mt19937 random(8930);
  Chip chip(22050);
  double peak = 0.0;
  for (int i = 0; i < 4000; ++i) {
    const auto value = static_cast<uint8_t>(random());
    switch (random() % 4) {
      case 0: chip.core().Write(0, static_cast<uint8_t>(random() % 20)); break;
      case 1: chip.core().Write(1, value); break;
      case 2: chip.core().Read(static_cast<uint8_t>(random() % 2)); break;
      default:
        for (float s : chip.RenderFrames(random() % 300)) {
          ASSERT_TRUE(std::isfinite(s));
          peak = std::max(peak, static_cast<double>(std::fabs(s)));
        }
    }
  }
  EXPECT_LT(peak, 1.2);
}

}  // namespace
}  // namespace zandor::sound
