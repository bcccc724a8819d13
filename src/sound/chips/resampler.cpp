#include "sound/chips/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <utility>

#include "sound/chips/bessel.h"

namespace zandor::sound {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kZeroCrossings = 16;  // of the sinc, on either side
constexpr double kKaiserBeta = 8.0;      // about 80 dB of stopband
// The cut-off, as a share of half the lower rate: low enough that the whole
// transition band lies below that half rate, so nothing folds back into the
// top octave.
constexpr double kCutoff = 0.88;
constexpr std::size_t kMostTableEntries = std::size_t{1} << 19;
constexpr uint32_t kLanes = 4;  // partial sums of a dot product; a row's taps are a multiple of it
using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

Lanes LoadLanes(const float* from) {
  Lanes lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  return lanes;
}

// The rows of taps for a pair of rates: `phases` rows of `taps`, the sinc cut
// at `scale` of the input's half rate.
std::vector<float> MakeTable(uint32_t phases, uint32_t taps, uint32_t half, double scale) {
  std::vector<float> table(static_cast<std::size_t>(phases) * taps, 0.0f);
  const double window = BesselI0(kKaiserBeta);
  for (uint32_t phase = 0; phase < phases; ++phase) {
    const double fraction = static_cast<double>(phase) / phases;
    float* row = &table[static_cast<std::size_t>(phase) * taps];
    double sum = 0.0;
    for (uint32_t j = 0; j < 2 * half; ++j) {
      // Tap j is input frame whole - half + 1 + j; t is its distance from the position.
      const double t = static_cast<double>(j) - half + 1 - fraction;
      const double w = t / half;
      if (std::fabs(w) >= 1.0) continue;
      const double x = kPi * t * scale;
      const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
      const double value = sinc * BesselI0(kKaiserBeta * std::sqrt(1.0 - w * w)) / window;
      row[j] = static_cast<float>(value);
      sum += value;
    }
    for (uint32_t j = 0; j < taps; ++j) row[j] = static_cast<float>(row[j] / sum);  // unity gain at DC
  }
  return table;
}

// The table depends on the two rates alone, and making it (up to half a
// million taps, each a Bessel series) costs more than rendering a second of
// sound: each pair's is made once and shared by every resampler between them.
std::shared_ptr<const std::vector<float>> SharedTable(uint32_t inRate, uint32_t outRate, uint32_t phases, uint32_t taps,
                                                      uint32_t half, double scale) {
  static std::mutex mutex;
  static std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const std::vector<float>>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  auto& table = tables[{inRate, outRate}];
  if (!table) table = std::make_shared<const std::vector<float>>(MakeTable(phases, taps, half, scale));
  return table;
}

}  // namespace

Resampler::Width Resampler::WidthFor(uint32_t inRate, uint32_t outRate) {
  // Below the input rate, the cut-off moves down with the output's half rate
  // and the sinc widens to match.
  const double scale = kCutoff * std::min(1.0, static_cast<double>(outRate) / inRate);
  const auto half = static_cast<uint32_t>(std::ceil(kZeroCrossings / scale));
  return {half, (2 * half + kLanes - 1) / kLanes * kLanes, scale};
}

uint32_t Resampler::LookaheadFor(uint32_t inRate, uint32_t outRate) {
  const Width width = WidthFor(inRate, outRate);
  return width.taps - width.half + 1;
}

Resampler::Resampler(uint32_t inRate, uint32_t outRate, int channels) : channels_(channels == 2 ? 2 : 1) {
  const uint64_t g = std::gcd(inRate, outRate);
  positions_ = outRate / g;
  step_ = inRate / g;
  const Width width = WidthFor(inRate, outRate);
  const double scale = width.scale;
  half_ = width.half;
  taps_ = width.taps;
  phases_ = static_cast<uint32_t>(std::min<uint64_t>(positions_, kMostTableEntries / taps_));
  table_ = SharedTable(inRate, outRate, phases_, taps_, half_, scale);
  for (uint32_t c = 0; c < channels_; ++c) input_[c].assign(half_ - 1, 0.0f);
}

void Resampler::Pull(std::vector<float>& out) {
  const uint64_t stepWhole = step_ / positions_, stepPart = step_ % positions_;
  const std::size_t size = input_[0].size();
  while (whole_ - dropped_ + taps_ <= size) {
    const std::size_t start = whole_ - dropped_;
    const uint64_t phase = phases_ == positions_ ? part_ : part_ * phases_ / positions_;
    const float* c = table_->data() + phase * taps_;
    // Both channels in one pass over the row (for one channel, its own
    // pass). Tap j goes into partial sum j % 4 of its channel and the four
    // are added in turn at the end: the order of the additions is fixed, and
    // the four partial sums are one vector register.
    const float* left = input_[0].data() + start;
    Lanes l{};
    if (channels_ == 2) {
      const float* right = input_[1].data() + start;
      Lanes r{};
      for (uint32_t j = 0; j < taps_; j += kLanes) {
        const Lanes taps = LoadLanes(c + j);
        l += taps * LoadLanes(left + j);
        r += taps * LoadLanes(right + j);
      }
      out.push_back(l[0] + l[1] + l[2] + l[3]);
      out.push_back(r[0] + r[1] + r[2] + r[3]);
    } else {
      for (uint32_t j = 0; j < taps_; j += kLanes) l += LoadLanes(c + j) * LoadLanes(left + j);
      out.push_back(l[0] + l[1] + l[2] + l[3]);
    }
    whole_ += stepWhole;
    part_ += stepPart;
    if (part_ >= positions_) {
      part_ -= positions_;
      ++whole_;
    }
  }
  // Input before the next output frame's first tap is not needed again.
  const uint64_t unused = std::min<uint64_t>(whole_ - dropped_, size);
  if (unused >= 4096) {
    for (uint32_t ch = 0; ch < channels_; ++ch)
      input_[ch].erase(input_[ch].begin(), input_[ch].begin() + static_cast<std::ptrdiff_t>(unused));
    dropped_ += unused;
  }
}

}  // namespace zandor::sound
