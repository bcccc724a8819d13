// The running sums that the sound runs in vectors where the processor has
// them, the mixer's DC high-pass and a mono chip's sum of its steps (in float
// and in fixed point), and the fixed-point step taps: each gives the same
// samples as its plain form, bit for bit, however the frames are cut into
// calls, and follows its own definition: the high-pass's step response decays
// as e^(-2 pi 5 Hz t), and the sum of exact binary fractions is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "sound/chips/band_limited_step.h"
#include "sound/chips/cpu_features.h"
#include "sound/dc_high_pass.h"
#include "sound/mixer.h"

namespace zandor::sound {
namespace {

const double kPole = std::exp(-2.0 * std::numbers::pi * kDcCutoffHz / 44100.0);

// Signals that take every way through the vector paths: stereo, mono (left
// and right the same), mono turning stereo and back, silence decaying to
// nothing, samples beyond full scale, and samples that are not numbers.
std::vector<std::vector<StereoFrame>> Signals() {
  std::mt19937 random(28);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<std::vector<StereoFrame>> signals;
  std::vector<StereoFrame> stereo(20000), mono(20000), mixed(20000), fading(300000), loud(5000), broken(5000);
  for (StereoFrame& f : stereo) f = {noise(random), noise(random)};
  for (StereoFrame& f : mono) f.left = f.right = noise(random);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    mixed[i].left = mixed[i].right = noise(random);
    if (i >= 7001 && i < 9000) mixed[i].right = noise(random);
  }
  for (std::size_t i = 0; i < 1000; ++i) fading[i].left = fading[i].right = i % 100 < 50 ? 0.5f : -0.5f;
  for (StereoFrame& f : loud) f = {3.0f * noise(random), -3.0f * noise(random)};
  for (StereoFrame& f : broken) f.left = f.right = noise(random);
  broken[100].left = std::numeric_limits<float>::infinity();
  broken[2001].right = std::numeric_limits<float>::quiet_NaN();
  broken[3002] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (auto* s : {&stereo, &mono, &mixed, &fading, &loud, &broken}) signals.push_back(*s);
  return signals;
}

// Cuts [0, total) into pieces of 0 to 40 frames and whole mixer blocks.
std::vector<std::size_t> Pieces(std::size_t total, std::mt19937& random) {
  std::vector<std::size_t> pieces;
  for (std::size_t done = 0; done < total;) {
    std::size_t n = random() % 3 == 0 ? 1024 : random() % 41;
    n = std::min(n, total - done);
    pieces.push_back(n);
    done += n;
  }
  return pieces;
}

#if defined(__x86_64__)
// The paths are chosen by what the processor and the system allow, as the
// compiler's own look at the processor finds it: a path the processor lacks
// would stop the program at its first instruction, and one it has and the
// choice passes by would cost its speed.
TEST(VectorPaths, TheVectorsChosenAreThoseTheCompilerFinds) {
  __builtin_cpu_init();
  EXPECT_EQ(CpuHasAvx2(), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(CpuHasAvx512f(), __builtin_cpu_supports("avx512f") != 0);
}
#endif

TEST(VectorPaths, TheHighPassGivesThePlainSamplesHoweverTheFramesAreCut) {
  std::mt19937 random(5);
  for (const std::vector<StereoFrame>& signal : Signals()) {
    // In pieces, and whole (where a mono signal turns stereo after many
    // mono frames of the same call).
    for (const std::vector<std::size_t>& pieces : {Pieces(signal.size(), random), std::vector{signal.size()}}) {
      std::vector<int16_t> plain(2 * signal.size()), chosen(2 * signal.size());
      DcHighPass plainState(kPole), chosenState(kPole);
      std::size_t at = 0;
      for (const std::size_t n : pieces) {
        const std::span<const StereoFrame> piece(signal.data() + at, n);
        const bool plainHeard = HighPassToPcmPortable(piece, plain.data() + 2 * at, plainState);
        ASSERT_EQ(HighPassToPcm(piece, chosen.data() + 2 * at, chosenState), plainHeard) << "at frame " << at;
        at += n;
      }
      for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(chosen[i], plain[i]) << "sample " << i;
    }
  }
}

TEST(VectorPaths, TheHighPassDecaysAStepAtFiveHertzAndClamps) {
  // Half of full scale from frame 0 on: sample n is 16383.5 e^(-2 pi 5 n / 44100).
  std::vector<StereoFrame> step(44100, StereoFrame{0.5f, -0.5f});
  std::vector<int16_t> out(2 * step.size());
  DcHighPass state(kPole);
  ASSERT_TRUE(HighPassToPcm(step, out.data(), state));
  for (std::size_t n = 0; n < step.size(); n += 441) {
    const double expected = 16383.5 * std::exp(-2.0 * std::numbers::pi * 5.0 * static_cast<double>(n) / 44100.0);
    EXPECT_NEAR(out[2 * n], expected, 1.0) << n;
    EXPECT_NEAR(out[2 * n + 1], -expected, 1.0) << n;
  }
  // Twice full scale either way is held at the 16-bit limits.
  const std::vector<StereoFrame> loud = {{2.0f, -2.0f}, {2.0f, -2.0f}, {2.0f, -2.0f}, {2.0f, -2.0f}, {2.0f, -2.0f}};
  DcHighPass fresh(kPole);
  std::vector<int16_t> clamped(2 * loud.size());
  HighPassToPcm(loud, clamped.data(), fresh);
  EXPECT_EQ(clamped[0], 32767);
  EXPECT_EQ(clamped[1], -32768);
  // Silence after a sound falls to exactly 0, and is told as silence.
  std::vector<StereoFrame> quiet(2'000'000);
  std::vector<int16_t> tail(2 * quiet.size());
  HighPassToPcm(quiet, tail.data(), state);
  EXPECT_FALSE(HighPassToPcm(std::span(quiet).first(1024), tail.data(), state));
  EXPECT_EQ(state.before[0], 0.0);
}

TEST(VectorPaths, TheMonoSumGivesThePlainFramesHoweverTheyAreCut) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> adds(50000);
  for (float& a : adds) a = random() % 4 == 0 ? noise(random) : 0.0f;
  std::vector<StereoFrame> plain(adds.size()), chosen(adds.size());
  MonoSum plainSum, chosenSum;
  std::size_t at = 0;
  for (const std::size_t n : Pieces(adds.size(), random)) {
    SumToFramesPortable(adds.data() + at, std::span(plain.data() + at, n), plainSum);
    SumToFrames(adds.data() + at, std::span(chosen.data() + at, n), chosenSum);
    at += n;
  }
  for (std::size_t i = 0; i < adds.size(); ++i) {
    ASSERT_EQ(chosen[i].left, plain[i].left) << "frame " << i;
    ASSERT_EQ(chosen[i].right, plain[i].left) << "frame " << i;
  }
}

TEST(VectorPaths, TheMonoSumOfBinaryFractionsIsExact) {
  // clang-format off
  const float adds[] = {0.5f, 0.25f, -0.125f, 0.0f, 0.0625f, -1.0f, 0.5f, 0.25f, 0.125f, 0.0f, -0.5f};
  const float levels[] = {0.5f, 0.75f, 0.625f, 0.625f, 0.6875f, -0.3125f, 0.1875f, 0.4375f, 0.5625f, 0.5625f, 0.0625f};
  // clang-format on
  for (const std::size_t cut : {0u, 1u, 2u, 3u, 5u, 11u}) {
    std::vector<StereoFrame> frames(std::size(adds));
    MonoSum sum;
    SumToFrames(adds, std::span(frames).first(cut), sum);
    SumToFrames(adds + cut, std::span(frames).subspan(cut), sum);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].left, levels[i]) << "frame " << i << ", cut at " << cut;
      EXPECT_EQ(frames[i].right, levels[i]) << "frame " << i << ", cut at " << cut;
    }
  }
}

TEST(VectorPaths, TheFixedTapsAddThePlainUnitsWhereverAStepStarts) {
  // Steps of every row of the kernel, at every place of a 64-byte line, into
  // a lane that starts on one, as a core's lane does.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> height(-0.5f, 0.5f);
  const float* kernel = StepKernel();
  alignas(64) std::array<int32_t, 256> plain{}, chosen{};
  for (int n = 0; n < 2000; ++n) {
    const std::size_t at = 16 + random() % 160;
    const float* step = kernel + std::size_t{random() % kStepRows} * 2 * kStepTaps;
    const float delta = height(random);
    const float toNext = delta * static_cast<float>(random() % 1024) / 1024.0f;
    AddFixedTapsPortable(plain.data() + at, step, step + kStepTaps, delta, toNext);
    AddFixedTaps(chosen.data() + at, step, step + kStepTaps, delta, toNext);
    ASSERT_EQ(chosen, plain) << "step " << n << " at " << at;
  }
}

TEST(VectorPaths, TheFixedSumIsExactAndThePlainOneHoweverTheFramesAreCut) {
  // Whole units of 2^-26 of full scale: the frames stand at their sums
  // exactly, as the binary fractions above.
  // clang-format off
  const int32_t adds[] = {1 << 25, 1 << 24, -(1 << 23), 0, 1 << 22, -(1 << 26), 1 << 25, 1 << 24, 1 << 23, 0, -(1 << 25),
                          3, -3, 1 << 20, 0, 0, -(1 << 20), 7};
  const float levels[] = {0.5f, 0.75f, 0.625f, 0.625f, 0.6875f, -0.3125f, 0.1875f, 0.4375f, 0.5625f, 0.5625f, 0.0625f,
                          0.0625f + 3.0f / 67108864.0f, 0.0625f, 0.078125f, 0.078125f, 0.078125f, 0.0625f,
                          0.0625f + 7.0f / 67108864.0f};
  // clang-format on
  for (std::size_t cut = 0; cut <= std::size(adds); ++cut) {
    std::vector<StereoFrame> frames(std::size(adds));
    int64_t level = 0;
    SumFixedToFrames(adds, std::span(frames).first(cut), level);
    SumFixedToFrames(adds + cut, std::span(frames).subspan(cut), level);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].left, levels[i]) << "frame " << i << ", cut at " << cut;
      EXPECT_EQ(frames[i].right, levels[i]) << "frame " << i << ", cut at " << cut;
    }
  }
  std::mt19937 random(13);
  std::vector<int32_t> many(50000);
  for (int32_t& a : many) a = random() % 4 == 0 ? static_cast<int32_t>(random() % 200001) - 100000 : 0;
  std::vector<StereoFrame> plain(many.size()), chosen(many.size());
  int64_t plainLevel = 0, chosenLevel = 0;
  std::size_t at = 0;
  for (const std::size_t n : Pieces(many.size(), random)) {
    SumFixedToFramesPortable(many.data() + at, std::span(plain.data() + at, n), plainLevel);
    SumFixedToFrames(many.data() + at, std::span(chosen.data() + at, n), chosenLevel);
    at += n;
  }
  for (std::size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(chosen[i].left, plain[i].left) << "frame " << i;
    ASSERT_EQ(chosen[i].right, plain[i].left) << "frame " << i;
  }
}

TEST(VectorPaths, TheFixedSumHoldsAnOutputThatDriftsFarBeyondFullScale) {
  // 2 of full scale a frame for 40 frames, to 80, and back down: the sum
  // passes 2^31 units and stays exact.
  std::vector<int32_t> adds(80, 1 << 27);
  std::fill(adds.begin() + 40, adds.end(), -(1 << 27));
  std::vector<StereoFrame> plain(adds.size()), chosen(adds.size());
  int64_t plainLevel = 0, chosenLevel = 0;
  SumFixedToFramesPortable(adds.data(), plain, plainLevel);
  SumFixedToFrames(adds.data(), chosen, chosenLevel);
  for (std::size_t i = 0; i < adds.size(); ++i) {
    const float level = 2.0f * static_cast<float>(i < 40 ? i + 1 : 79 - i);
    ASSERT_EQ(plain[i].left, level) << "frame " << i;
    ASSERT_EQ(chosen[i].left, level) << "frame " << i;
  }
  EXPECT_EQ(chosenLevel, 0);
}

}  // namespace
}  // namespace zandor::sound
