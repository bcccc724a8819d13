// The SAA1099 core rendered on its own and measured: its clock, full scale,
// every envelope mode, the noise and tone mix, the control register,
// band-limiting and the delay of its filter. The pitches, amplitudes, noise
// rates and some envelopes of the cms card are measured through the built
// program in cms_card_test.cpp.
// Expected values are the chip's own numbers, worked out by hand from the
// data sheet's formulas for a 7,159,090 Hz clock (the CMS card's).
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "sound/chips/saa1099.h"
#include "saa1099_shapes.h"
#include "support/audio_measure.h"

namespace zandor::sound {
namespace {

using test::AcRms;
using test::CrossingFrequency;
using test::ToneLevel;
using test::TransitionRate;

constexpr uint32_t kCmsClock = 7159090;

class Chip {
 public:
  Chip(uint32_t rate, uint32_t clock = kCmsClock) : core_(clock, rate), rate_(rate) {}

  Chip& Set(uint8_t reg, uint8_t value) {
    core_.Write(1, reg);
    core_.Write(0, value);
    return *this;
  }
  Chip& Address(uint8_t reg) {
    core_.Write(1, reg);
    return *this;
  }
  // Renders `seconds` more and appends them.
  Chip& Run(double seconds) {
    std::vector<StereoFrame> frames(static_cast<std::size_t>(seconds * rate_ + 0.5));
    core_.Render(frames);
    for (const StereoFrame& f : frames) {
      left_.push_back(f.left);
      right_.push_back(f.right);
    }
    return *this;
  }
  // Frames [from, to) seconds into the render, of one side.
  std::vector<float> Left(double from, double to) const { return Slice(left_, from, to); }
  std::vector<float> Right(double from, double to) const { return Slice(right_, from, to); }
  const std::vector<float>& Left() const { return left_; }
  const std::vector<float>& Right() const { return right_; }
  double Rate() const { return rate_; }
  const Saa1099& Core() const { return core_; }

 private:
  std::vector<float> Slice(const std::vector<float>& side, double from, double to) const {
    const auto a = static_cast<std::size_t>(from * rate_), b = static_cast<std::size_t>(to * rate_);
    return {side.begin() + static_cast<long>(std::min(a, side.size())),
            side.begin() + static_cast<long>(std::min(b, side.size()))};
  }
  Saa1099 core_;
  double rate_;
  std::vector<float> left_, right_;
};

// One square channel: amplitude 15 on both sides, tone only, sound on.
void PlayTone(Chip& chip, unsigned channel, uint8_t octave, uint8_t frequency) {
  chip.Set(static_cast<uint8_t>(channel), 0xFF)
      .Set(static_cast<uint8_t>(0x08 + channel), frequency)
      .Set(static_cast<uint8_t>(0x10 + channel / 2), static_cast<uint8_t>(channel % 2 ? octave << 4 : octave))
      .Set(0x14, static_cast<uint8_t>(1u << channel))
      .Set(0x1C, 0x01);
}

// The cms card's pitches are measured through the built program; here the
// core's own clock: 8,000,000 / 512 * 2^4 / 511 = 489.2368 Hz.
TEST(Saa1099Pitch, ToneFollowsTheClockGiven) {
  Chip chip(48000, 8000000);
  PlayTone(chip, 0, 4, 0);
  chip.Run(1.1);
  EXPECT_NEAR(CrossingFrequency(chip.Left(0.1, 1.1), chip.Rate()) / 489.2368, 1.0, 0.001);
}

TEST(Saa1099Pitch, NewFrequencyTakesOverAtTheNextHalfCycle) {
  Chip chip(48000);
  PlayTone(chip, 0, 3, 0);  // 218.9 Hz
  chip.Run(0.5);
  chip.Set(0x08, 255).Set(0x10, 4);  // 873.9 Hz
  chip.Run(1.0);
  EXPECT_NEAR(CrossingFrequency(chip.Left(0.6, 1.5), chip.Rate()) / 873.9124, 1.0, 0.001);
}

TEST(Saa1099Level, SixChannelsAtFifteenInStepReachFullScale) {
  Chip chip(48000);
  for (uint8_t c = 0; c < 6; ++c) chip.Set(c, 0xFF).Set(static_cast<uint8_t>(0x08 + c), 0);
  chip.Set(0x10, 0x33).Set(0x11, 0x33).Set(0x12, 0x33).Set(0x14, 0x3F).Set(0x1C, 0x03).Set(0x1C, 0x01);
  chip.Run(0.5);
  // A square from -1 to 1.
  const std::vector<float> left = chip.Left(0.05, 0.5);
  EXPECT_NEAR(std::accumulate(left.begin(), left.end(), 0.0) / static_cast<double>(left.size()), 0.0, 0.01);
  EXPECT_NEAR(AcRms(left), 1.0, 0.01);
}

// Envelope: generator 1 at octave 0, N 0 clocks one step per cycle, every
// 511 * 512 / 7,159,090 s = 36.545 ms. Channel 2 carries a 1,751.2 Hz tone
// (octave 6, N 0) at amplitude 14 on both sides; a step at level L gives an
// RMS of 14 * L / 1350.
constexpr double kStep = 0.036545;

std::vector<double> EnvelopeLevels(Chip& chip, double (*side)(const Chip&, double, double), int steps) {
  // Released from reset at time 0, generator 1 first rises half a cycle
  // later, so step k runs from (k - 0.5) to (k + 0.5) cycles.
  std::vector<double> levels;
  for (int k = 0; k < steps; ++k) {
    const double from = k == 0 ? 0.05 * kStep : (k - 0.4) * kStep, to = k == 0 ? 0.45 * kStep : (k + 0.4) * kStep;
    levels.push_back(side(chip, from, to) / (14.0 / 1350.0));
  }
  return levels;
}
double LeftAc(const Chip& chip, double from, double to) { return AcRms(chip.Left(from, to)); }
double RightAc(const Chip& chip, double from, double to) { return AcRms(chip.Right(from, to)); }

struct EnvelopeCase {
  const char* name;
  uint8_t control;
  std::vector<int> left, right;  // envelope level of each step from the start
};
void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class Saa1099Envelope : public testing::TestWithParam<EnvelopeCase> {};

TEST_P(Saa1099Envelope, StepsOncePerCycleOfGeneratorOne) {
  const EnvelopeCase& c = GetParam();
  Chip chip(48000);
  chip.Set(0x02, 0xEE).Set(0x0A, 0).Set(0x09, 0).Set(0x10, 0x00).Set(0x11, 0x06).Set(0x14, 0x04);
  chip.Set(0x1C, 0x03).Set(0x18, c.control).Set(0x1C, 0x01);
  chip.Run(kStep * (static_cast<double>(c.left.size()) + 1));
  const std::vector<double> left = EnvelopeLevels(chip, LeftAc, static_cast<int>(c.left.size()));
  const std::vector<double> right = EnvelopeLevels(chip, RightAc, static_cast<int>(c.right.size()));
  for (std::size_t k = 0; k < c.left.size(); ++k) {
    EXPECT_NEAR(left[k], c.left[k], 0.35) << "left, step " << k;
    EXPECT_NEAR(right[k], c.right[k], 0.35) << "right, step " << k;
  }
}

using test::Join;
using test::kSaaAttack;
using test::kSaaDecay;
const std::vector<int> kZeros(8, 0);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Modes, Saa1099Envelope,
    testing::Values(
        EnvelopeCase{"Zero", 0x80, {0, 0, 0, 0}, {0, 0, 0, 0}},
        EnvelopeCase{"Maximum", 0x82, {15, 15, 15, 15}, {15, 15, 15, 15}},
        EnvelopeCase{"SingleDecay", 0x84, Join({kSaaDecay, kZeros}), Join({kSaaDecay, kZeros})},
        EnvelopeCase{"RepeatedDecay", 0x86, Join({kSaaDecay, kSaaDecay}), Join({kSaaDecay, kSaaDecay})},
        EnvelopeCase{"SingleTriangle", 0x88, Join({kSaaAttack, kSaaDecay, kZeros}), Join({kSaaAttack, kSaaDecay, kZeros})},
        EnvelopeCase{"RepeatedTriangle", 0x8A, Join({kSaaAttack, kSaaDecay, kSaaAttack}), Join({kSaaAttack, kSaaDecay, kSaaAttack})},
        EnvelopeCase{"SingleAttack", 0x8C, Join({kSaaAttack, kZeros}), Join({kSaaAttack, kZeros})},
        EnvelopeCase{"RepeatedAttack", 0x8E, Join({kSaaAttack, kSaaAttack}), Join({kSaaAttack, kSaaAttack})},
        EnvelopeCase{"RepeatedDecayThreeBits", 0x96, {14, 12, 10, 8, 6, 4, 2, 0, 14, 12, 10, 8, 6, 4, 2, 0},
                     {14, 12, 10, 8, 6, 4, 2, 0, 14, 12, 10, 8, 6, 4, 2, 0}},
        EnvelopeCase{"RepeatedAttackRightInverted", 0x8F, kSaaAttack, kSaaDecay},
        EnvelopeCase{"ThreeBitTriangleRightInverted", 0x9B, {0, 2, 4, 6, 8, 10, 12, 14, 14, 12, 10, 8, 6, 4, 2, 0},
                     {14, 12, 10, 8, 6, 4, 2, 0, 0, 2, 4, 6, 8, 10, 12, 14}},
        EnvelopeCase{"Off", 0x06, {15, 15, 15, 15}, {15, 15, 15, 15}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Level of channel 2 under envelope 0, clocked by hand through the address port.
double ExternalLevel(Chip& chip) {
  const std::size_t from = chip.Left().size();
  chip.Run(0.03);
  return AcRms(std::span<const float>(chip.Left()).subspan(from + 200)) / (14.0 / 1350.0);
}

TEST(Saa1099Envelope, ExternalClockStepsOnEachAddressWrite) {
  Chip chip(48000);
  chip.Set(0x02, 0x0E).Set(0x0A, 0).Set(0x11, 0x06).Set(0x14, 0x04).Set(0x1C, 0x01);
  // Generator 1 runs fast; with the external clock it must not matter.
  chip.Set(0x09, 255).Set(0x10, 0x70).Run(0.03);  // generator 2 leaves its power-on period
  chip.Set(0x18, 0xA6);                           // repeated decay, external clock
  EXPECT_NEAR(ExternalLevel(chip), 15, 0.35);
  chip.Address(0x1F);
  EXPECT_NEAR(ExternalLevel(chip), 14, 0.35);
  chip.Address(0x1F).Address(0x1F).Address(0x1F);
  EXPECT_NEAR(ExternalLevel(chip), 11, 0.35);
}

TEST(Saa1099Envelope, NewModeWaitsForTheEndOfTheRunningCycle) {
  Chip chip(48000);
  chip.Set(0x02, 0x0E).Set(0x0A, 0).Set(0x11, 0x06).Set(0x14, 0x04).Set(0x1C, 0x01).Run(0.03);
  chip.Set(0x18, 0xA6);                            // repeated decay from 15
  for (int i = 0; i < 5; ++i) chip.Address(0x1F);  // down to 10
  chip.Set(0x18, 0xAC);                            // single attack; its own address write steps to 9
  EXPECT_NEAR(ExternalLevel(chip), 9, 0.35);
  for (int i = 0; i < 9; ++i) chip.Address(0x1F);  // the decay reaches 0
  EXPECT_NEAR(ExternalLevel(chip), 0, 0.35);
  chip.Address(0x1F);  // the cycle ends: the attack starts
  EXPECT_NEAR(ExternalLevel(chip), 0, 0.35);
  chip.Address(0x1F).Address(0x1F);
  EXPECT_NEAR(ExternalLevel(chip), 2, 0.35);
  // Clearing the enable bit takes effect at once: the plain amplitude 14,
  // which is 14 * 15 level units against 14 * 15 for envelope level 15.
  chip.Set(0x18, 0x00);
  EXPECT_NEAR(ExternalLevel(chip), 15, 0.35);
}

TEST(Saa1099Noise, WithTheToneEnabledTooItSoundsOnlyWhileTheToneIsHigh) {
  Chip chip(48000);
  // Tone 0 at octave 0, N 0: low for the first 18.27 ms after the release,
  // then high for 18.27 ms.
  chip.Set(0x00, 0xFF).Set(0x08, 0).Set(0x10, 0).Set(0x14, 0x01).Set(0x15, 0x01).Set(0x16, 0x00);
  chip.Set(0x1C, 0x03).Set(0x1C, 0x01).Run(0.04);
  EXPECT_LT(AcRms(chip.Left(0.001, 0.0175)), 0.002);
  EXPECT_GT(TransitionRate(chip.Left(0.019, 0.036), chip.Rate()), 5000.0);
}

TEST(Saa1099Control, SoundEnableBitMutesEverything) {
  Chip chip(48000);
  PlayTone(chip, 0, 4, 0);
  chip.Set(0x01, 0xFF).Set(0x15, 0x02).Run(0.2);
  ASSERT_GT(AcRms(chip.Left(0.1, 0.2)), 0.05);
  chip.Set(0x1C, 0x00).Run(0.2);
  EXPECT_LT(test::Peak(chip.Left(0.21, 0.4)), 1e-4);
  EXPECT_LT(test::Peak(chip.Right(0.21, 0.4)), 1e-4);
}

double Difference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::fabs(double{a[i]} - b[i]));
  return worst;
}

TEST(Saa1099Control, ResetHoldsTheTonesAndReleasesThemInStep) {
  Chip chip(48000);
  // Channel 0 on the left and channel 3 on the right end up on the same
  // tone, out of step: channel 3 ran another tone first.
  chip.Set(0x00, 0x0F).Set(0x08, 77).Set(0x10, 0x04).Set(0x14, 0x09).Set(0x1C, 0x01);
  chip.Set(0x03, 0xF0).Set(0x0B, 10).Set(0x11, 0x50).Run(0.0223);
  chip.Set(0x0B, 77).Set(0x11, 0x40).Run(0.09);
  ASSERT_GT(AcRms(chip.Left(0.05, 0.1)), 0.05);
  ASSERT_GT(AcRms(chip.Right(0.05, 0.1)), 0.05);
  chip.Set(0x1C, 0x03).Run(0.1);
  EXPECT_LT(test::Peak(chip.Left(0.125, 0.2123)), 1e-4) << "held tones are silent";
  chip.Set(0x1C, 0x01).Run(0.2);
  EXPECT_GT(Difference(chip.Left(0.05, 0.1), chip.Right(0.05, 0.1)), 0.1) << "out of step before";
  const std::vector<float> left = chip.Left(0.22, 0.41);
  ASSERT_GT(AcRms(left), 0.05);
  EXPECT_LT(Difference(left, chip.Right(0.22, 0.41)), 1e-4);
}

TEST(Saa1099Output, HighToneHasNoAliases) {
  // 6,991.3 Hz (octave 7, N 255) at 44,100 Hz: a plain square's harmonics 5,
  // 7 and 9 would fold back to 9,143.5, 4,839.1 and 18,821.7 Hz at 1/5, 1/7
  // and 1/9 of the fundamental.
  Chip chip(44100);
  PlayTone(chip, 0, 7, 255);
  chip.Run(1.1);
  const std::vector<float> left = chip.Left(0.1, 1.1);
  const double fundamental = ToneLevel(left, 44100, 6991.2988);
  // A square of +-15 / 90 of full scale: fundamental 4 / pi of that.
  EXPECT_NEAR(fundamental, 0.2122, 0.005);
  for (double alias : {9143.51, 4839.09, 18821.69})
    EXPECT_LT(test::Decibels(ToneLevel(left, 44100, alias), fundamental), -70.0) << alias << " Hz";
}

TEST(Saa1099Output, StepIsHeardAfterTheReportedLatency) {
  // A write at a frame boundary while tone 0 is high (from 18.27 ms to
  // 36.55 ms after the release): the step passes its midpoint exactly
  // LatencyFrames() frames later.
  Chip chip(48000);
  chip.Set(0x08, 0).Set(0x10, 0).Set(0x14, 0x01).Set(0x1C, 0x03).Set(0x1C, 0x01).Run(0.025);
  const std::size_t at = chip.Left().size();
  chip.Set(0x00, 0x0F).Run(0.005);
  const std::size_t latency = chip.Core().LatencyFrames();
  EXPECT_EQ(latency, 16u);
  const float half = 15.0f / 90.0f / 2.0f;
  EXPECT_NEAR(chip.Left()[at + latency], half, 0.01 * half);
  EXPECT_LT(chip.Left()[at + latency - 1], half);
  EXPECT_GT(chip.Left()[at + latency + 1], half);
  EXPECT_LT(std::fabs(chip.Left()[at + latency - 12]), 0.01 * half) << "nothing long before";
}

}  // namespace
}  // namespace zandor::sound

namespace zandor::sound {
namespace {

TEST(Saa1099Output, AnyWritesStayFiniteAndWithinTheStepsOvershoot) {
  // Random bytes to both ports between renders of random length: whatever
  // the program writes, the output is a number, and no more than full scale
  // plus the ringing of a band-limited step (under 12 %).
  Saa1099 chip(kCmsClock, 44100);
  uint32_t x = 12345;
  const auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  std::vector<StereoFrame> frames;
  float worst = 0.0f;
  bool finite = true;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t r = next();
    chip.Write(r & 1, static_cast<uint8_t>(r >> 8));
    if ((r >> 16 & 7) == 0) {
      frames.resize(next() % 600);
      chip.Render(frames);
      for (const StereoFrame& f : frames) {
        finite = finite && std::isfinite(f.left) && std::isfinite(f.right);
        worst = std::max({worst, std::fabs(f.left), std::fabs(f.right)});
      }
    }
  }
  EXPECT_TRUE(finite);
  EXPECT_LT(worst, 1.12f);
  EXPECT_GT(worst, 0.05f) << "the writes made some sound";
}

}  // namespace
}  // namespace zandor::sound

namespace zandor::sound {
namespace {

TEST(Saa1099Output, SoundDoesNotDependOnHowRendersAreSliced) {
  // The same writes at the same frames, rendered in one piece and in pieces
  // of every size: noise, envelope and tones run on across the pieces.
  const auto play = [](const std::vector<std::size_t>& pieces) {
    Saa1099 chip(kCmsClock, 44100);
    const auto set = [&](uint8_t reg, uint8_t value) {
      chip.Write(1, reg);
      chip.Write(0, value);
    };
    for (uint8_t c = 0; c < 6; ++c) set(c, static_cast<uint8_t>(0x9F + 16 * c));
    set(0x08, 200), set(0x09, 10), set(0x0A, 90), set(0x0B, 250), set(0x0C, 30), set(0x0D, 140);
    set(0x10, 0x35), set(0x11, 0x62), set(0x12, 0x47);
    set(0x14, 0x37), set(0x15, 0x19), set(0x16, 0x31), set(0x18, 0x8A), set(0x19, 0x9D), set(0x1C, 0x01);
    std::vector<float> out;
    for (std::size_t n : pieces) {
      std::vector<StereoFrame> frames(n);
      chip.Render(frames);
      for (const StereoFrame& f : frames) out.insert(out.end(), {f.left, f.right});
    }
    return out;
  };
  const std::vector<float> whole = play({30000});
  std::vector<std::size_t> pieces;
  for (std::size_t n = 0, total = 0; total < 30000; ++n) {
    pieces.push_back(std::min<std::size_t>(n % 1500, 30000 - total));
    total += pieces.back();
  }
  const std::vector<float> sliced = play(pieces);
  ASSERT_EQ(sliced.size(), whole.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, std::fabs(double{whole[i]} - sliced[i]));
  EXPECT_LT(worst, 1e-4);
  EXPECT_GT(AcRms(whole), 0.1);
}

}  // namespace
}  // namespace zandor::sound
