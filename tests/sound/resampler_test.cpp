// The OPL cores' resampler, from the chip's 49,716 Hz to the output rate:
// output frame k is the band-limited input at time k / rate, frames come out
// as soon as their input is in, and what lies above the output's half rate
// is taken out rather than folded down.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sound/chips/resampler.h"
#include "support/audio_measure.h"

namespace zandor::sound {
namespace {

constexpr uint32_t kChipRate = 49716;
constexpr double kPi = 3.14159265358979323846;

// `seconds` of a sine of `hz` and amplitude 0.5 at the chip's rate, resampled
// to `rate`; the left channel carries it, the right its negation.
std::vector<float> Resample(uint32_t rate, double hz, double seconds) {
  Resampler resampler(kChipRate, rate, 2);
  std::vector<float> out;
  const auto frames = static_cast<uint32_t>(seconds * kChipRate);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto x = static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / kChipRate));
    resampler.Push(x, -x);
    if (i % 64 == 63) resampler.Pull(out);
  }
  resampler.Pull(out);
  return out;
}

struct RateCase {
  const char* name;
  uint32_t rate;
  double hz;  // well inside the pass band
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class ResamplerRates : public testing::TestWithParam<RateCase> {};

// Frame k of the output is the sine at time k / rate, with no delay.
TEST_P(ResamplerRates, OutputFrameIsTheSignalAtItsOwnTime) {
  const RateCase& c = GetParam();
  const std::vector<float> out = Resample(c.rate, c.hz, 0.5);
  ASSERT_GT(out.size(), 2 * static_cast<std::size_t>(c.rate / 4));
  double worst = 0.0;
  for (std::size_t k = c.rate / 20; k < out.size() / 2; ++k) {
    const double want = 0.5 * std::sin(2 * kPi * c.hz * static_cast<double>(k) / c.rate);
    worst = std::max({worst, std::fabs(out[2 * k] - want), std::fabs(out[2 * k + 1] + want)});
  }
  EXPECT_LT(worst, 0.5e-3) << "-60 dB of the sine";
}

// Frame k comes out as soon as floor(k x 49,716 / rate) + Lookahead() input
// frames are in, never later: the OPL cores count on it for their latency.
TEST_P(ResamplerRates, FrameComesOutOnceItsLookaheadIsIn) {
  const RateCase& c = GetParam();
  Resampler resampler(kChipRate, c.rate, 1);
  std::vector<float> out;
  uint64_t pushed = 0;
  for (uint64_t k = 0; k < 3000; ++k) {
    const uint64_t needed = k * kChipRate / c.rate + resampler.Lookahead();
    if (pushed < needed) {
      while (pushed + 1 < needed) {
        resampler.Push(0.0f, 0.0f);
        ++pushed;
        resampler.Pull(out);
      }
      ASSERT_LE(out.size(), k) << "frame " << k << " out with " << pushed << " frames in";
      resampler.Push(0.0f, 0.0f);
      ++pushed;
      resampler.Pull(out);
    }
    ASSERT_GE(out.size(), k + 1) << "frame " << k << " not out with " << pushed << " frames in";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         testing::Values(RateCase{"At8000", 8000, 700.0}, RateCase{"At22050", 22050, 3000.0},
                                         RateCase{"At44100", 44100, 5000.0}, RateCase{"At44101", 44101, 5000.0},
                                         RateCase{"At48000", 48000, 5000.0}, RateCase{"At96000", 96000, 5000.0},
                                         RateCase{"At192000", 192000, 5000.0}),
                         [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// The level of a sine after resampling, against its own: flat well below the
// output's half rate, and more than 70 dB down above it.
struct BandCase {
  const char* name;
  uint32_t rate;
  double hz;
  bool passes;
};
void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

class ResamplerBand : public testing::TestWithParam<BandCase> {};

TEST_P(ResamplerBand, PassesTheAudioBandAndStopsWhatWouldFoldDown) {
  const BandCase& c = GetParam();
  const std::vector<float> out = Resample(c.rate, c.hz, 0.5);
  std::vector<float> left;
  for (std::size_t k = c.rate / 20; k < out.size() / 2 - c.rate / 20; ++k) left.push_back(out[2 * k]);
  const double level = test::Decibels(test::Rms(left), 0.5 / std::sqrt(2.0));
  if (c.passes) {
    EXPECT_NEAR(level, 0.0, 0.1);
  } else {
    EXPECT_LT(level, -70.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, ResamplerBand,
                         testing::Values(BandCase{"Low", 44100, 100.0, true}, BandCase{"Middle", 44100, 4000.0, true},
                                         BandCase{"High", 44100, 16000.0, true},
                                         BandCase{"HighUpsampled", 96000, 16000.0, true},
                                         BandCase{"AboveHalfOf22050", 22050, 14000.0, false},
                                         BandCase{"FarAboveHalfOf22050", 22050, 20000.0, false},
                                         BandCase{"AboveHalfOf8000", 8000, 6000.0, false},
                                         BandCase{"JustAboveHalfOf44100", 44100, 23000.0, false},
                                         BandCase{"JustAboveHalfOf48000", 48000, 24500.0, false}),
                         [](const testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::sound
