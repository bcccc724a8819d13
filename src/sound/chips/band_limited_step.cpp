#include "sound/chips/band_limited_step.h"

#include <array>
#include <cmath>
#include <numbers>

#include "sound/chips/bessel.h"
#include "sound/chips/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ZANDOR_PLAIN_PATHS)
#include <immintrin.h>
#endif

namespace zandor::sound {
namespace {

constexpr uint32_t kTaps = kStepTaps;
constexpr uint32_t kRows = kStepRows;
constexpr int kLatency = static_cast<int>(kStepLatency);

// The impulse: a sinc cut off at 0.43 of the output rate under a Kaiser window
// of 70 dB stop band, 15 frames either side of its centre. What lies above
// 0.57 of the rate is gone, and what is left between half the rate and 0.57
// folds back above 0.43 of it, above hearing at 44.1 kHz.
constexpr double kCutoff = 0.43;
constexpr double kBeta = 6.76;
constexpr int kHalfWidth = 15;

double Impulse(double u, double norm) {
  const double x = u / kHalfWidth;
  if (std::fabs(x) >= 1.0) return 0.0;
  const double a = 2.0 * std::numbers::pi * kCutoff * u;
  return BesselI0(kBeta * std::sqrt(1.0 - x * x)) / norm * (a == 0.0 ? 1.0 : std::sin(a) / a);
}

std::vector<float> BuildKernel() {
  // The step, the impulse's integral, at every even point of a grid of
  // 1 / (2 kRows) frame from -kHalfWidth to kHalfWidth (Simpson's rule from
  // one even point to the next, through the odd point between them).
  constexpr int kGrid = 2 * kRows;
  constexpr int kPoints = 2 * kHalfWidth * kGrid + 1;
  const double norm = BesselI0(kBeta);
  // The impulse is even, to the bit (the window and the sinc are): each point
  // after the centre is the one as far before it, which halves the Bessel
  // functions and sines worked out at the start of a run.
  constexpr int kCentre = kHalfWidth * kGrid;
  std::vector<double> impulse(kPoints);
  for (int q = 0; q <= kCentre; ++q) impulse[q] = Impulse(static_cast<double>(q - kCentre) / kGrid, norm);
  for (int q = kCentre + 1; q < kPoints; ++q) impulse[q] = impulse[2 * kCentre - q];
  std::vector<double> step(kPoints, 0.0);  // at the even points
  for (int q = 2; q < kPoints; q += 2)
    step[q] = step[q - 2] + (impulse[q - 2] + 4.0 * impulse[q - 1] + impulse[q]) / (3.0 * kGrid);
  const double total = step[kPoints - 1];
  // At u = q / kGrid from the centre (q even): before the window 0, after it the whole.
  const auto stepAt = [&](int fromCentre) {
    const int q = fromCentre + kHalfWidth * kGrid;
    return q <= 0 ? 0.0 : q >= kPoints - 1 ? total : step[q];
  };
  // Row r, and row kRows: the step of a change at r / kRows into frame i
  // reaches frame i + 1 + j as the step at j + 1 - kLatency - r / kRows
  // frames from its midpoint, less what the frame before already had.
  std::vector<std::array<float, kTaps>> rows(kRows + 1);
  for (uint32_t r = 0; r <= kRows; ++r) {
    std::array<float, kTaps>& taps = rows[r];
    float sum = 0.0f;
    uint32_t largest = 0;
    for (uint32_t j = 0; j < kTaps; ++j) {
      const int at = (static_cast<int>(j) + 1 - kLatency) * kGrid - 2 * static_cast<int>(r);
      taps[j] = static_cast<float>((stepAt(at) - stepAt(at - kGrid)) / total);
      sum += taps[j];
      if (taps[j] > taps[largest]) largest = j;
    }
    // What rounding left over goes to the largest tap.
    taps[largest] += 1.0f - sum;
  }
  std::vector<float> kernel(std::size_t{kRows} * 2 * kTaps);
  for (uint32_t r = 0; r < kRows; ++r) {
    float* out = &kernel[std::size_t{r} * 2 * kTaps];
    for (uint32_t j = 0; j < kTaps; ++j) {
      out[j] = rows[r][j];
      out[kTaps + j] = rows[r + 1][j] - rows[r][j];
    }
  }
  return kernel;
}

// The taps of one step, as the compiler vectorizes them for the host.
void AddStepTapsPortable(float* __restrict into, const float* __restrict step, const float* __restrict slope,
                         float delta, float toNext) {
  for (uint32_t j = 0; j < kTaps; ++j) into[j] += delta * step[j] + toNext * slope[j];
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ZANDOR_PLAIN_PATHS)
// The same loop eight taps at a time where the processor has AVX2. Fused
// multiply-add is left out, as it would round differently.
__attribute__((target("avx2,no-fma"))) void AddStepTapsAvx2(float* __restrict into, const float* __restrict step,
                                                            const float* __restrict slope, float delta, float toNext) {
  for (uint32_t j = 0; j < kTaps; ++j) into[j] += delta * step[j] + toNext * slope[j];
}

// With AVX-512, the taps' two vectors are shifted into three vectors that
// lie on 64-byte boundaries of the buffer, and zeros added around them: the
// loads of a step then read whole stores of the steps before it, which the
// processor hands on from its store queue, where a load across two of them
// waits until both have reached the cache (the steps of a tone come every
// few frames, their taps overlapping). Each tap gets the same sum as above.
// The three windows of 32-bit lanes that start at the boundary at or before
// `into` (`shift` lanes before it), from the taps' two vectors.
struct Windows {
  __m512i lane[3];
};
__attribute__((target("avx512f"))) inline Windows OnBoundaries(__m512i low, __m512i high, int shift) {
  static_assert(kTaps == 32 && kStepTapsAlign == 16);
  // Lane i of a window takes tap i - shift: from the vector before it (index
  // below 16) where i < shift, from its own (16 up) otherwise.
  const __m512i pick = _mm512_add_epi32(_mm512_set1_epi32(16 - shift),
                                        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m512i zero = _mm512_setzero_si512();
  return {{_mm512_permutex2var_epi32(zero, pick, low), _mm512_permutex2var_epi32(low, pick, high),
           _mm512_permutex2var_epi32(high, pick, zero)}};
}
template <class T>
int LanesPastBoundary(const T* into) {
  return static_cast<int>((reinterpret_cast<uintptr_t>(into) & 63) / sizeof(T));
}

// Sixteen taps from tap `from` on, in float.
__attribute__((target("avx512f"))) inline __m512 Taps16(const float* step, const float* slope, __m512 d, __m512 t,
                                                        int from) {
  return _mm512_add_ps(_mm512_mul_ps(d, _mm512_loadu_ps(step + from)), _mm512_mul_ps(t, _mm512_loadu_ps(slope + from)));
}

__attribute__((target("avx512f"))) void AddStepTapsAvx512(float* into, const float* step, const float* slope,
                                                          float delta, float toNext) {
  const int shift = LanesPastBoundary(into);
  float* base = into - shift;
  const __m512 d = _mm512_set1_ps(delta);
  const __m512 t = _mm512_set1_ps(toNext);
  const Windows windows = OnBoundaries(_mm512_castps_si512(Taps16(step, slope, d, t, 0)),
                                       _mm512_castps_si512(Taps16(step, slope, d, t, 16)), shift);
  for (int w = 0; w < 3; ++w) {
    float* at = base + 16 * w;
    _mm512_store_ps(at, _mm512_add_ps(_mm512_load_ps(at), _mm512_castsi512_ps(windows.lane[w])));
  }
}

AddStepTapsFunction ChooseAddStepTaps() {
  if (CpuHasAvx512f()) return AddStepTapsAvx512;
  return CpuHasAvx2() ? AddStepTapsAvx2 : AddStepTapsPortable;
}

// AddFixedTapsPortable eight taps at a time: each tap rounded to the unit as
// the processor rounds (to the nearest, halves to even), as nearbyint does.
__attribute__((target("avx2,no-fma"))) void AddFixedTapsAvx2(int32_t* into, const float* step, const float* slope,
                                                             float delta, float toNext) {
  const __m256 d = _mm256_set1_ps(delta);
  const __m256 t = _mm256_set1_ps(toNext);
  const __m256 scale = _mm256_set1_ps(static_cast<float>(1 << kFixedBits));
  for (uint32_t j = 0; j < kTaps; j += 8) {
    const __m256 tap = _mm256_add_ps(_mm256_mul_ps(d, _mm256_loadu_ps(step + j)),
                                     _mm256_mul_ps(t, _mm256_loadu_ps(slope + j)));
    auto* at = reinterpret_cast<__m256i*>(into + j);
    _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_cvtps_epi32(_mm256_mul_ps(tap, scale))));
  }
}

// GCC 12's AVX-512 intrinsics start some results from an undefined vector,
// which its own warnings take for a variable used before it is set.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The same with AVX-512, on 64-byte boundaries as AddStepTapsAvx512 adds.
__attribute__((target("avx512f"))) void AddFixedTapsAvx512(int32_t* into, const float* step, const float* slope,
                                                           float delta, float toNext) {
  const int shift = LanesPastBoundary(into);
  int32_t* base = into - shift;
  const __m512 d = _mm512_set1_ps(delta);
  const __m512 t = _mm512_set1_ps(toNext);
  const __m512 scale = _mm512_set1_ps(static_cast<float>(1 << kFixedBits));
  const Windows windows = OnBoundaries(_mm512_cvtps_epi32(_mm512_mul_ps(Taps16(step, slope, d, t, 0), scale)),
                                       _mm512_cvtps_epi32(_mm512_mul_ps(Taps16(step, slope, d, t, 16), scale)), shift);
  auto* window = reinterpret_cast<__m512i*>(base);
  for (int w = 0; w < 3; ++w) window[w] = _mm512_add_epi32(window[w], windows.lane[w]);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

AddFixedTapsFunction ChooseAddFixedTaps() {
  if (CpuHasAvx512f()) return AddFixedTapsAvx512;
  return CpuHasAvx2() ? AddFixedTapsAvx2 : AddFixedTapsPortable;
}

// SumFixedToFramesPortable eight frames at a time: the sums within the eight
// side by side (in 32 bits, which hold the change of the output over eight
// frames exactly), then in double the output before them added, and the
// unit; whole numbers below 2^53, so the same sums.
__attribute__((target("avx2,no-fma"))) void SumFixedToFramesAvx2(const int32_t* adds, std::span<StereoFrame> frames,
                                                                 int64_t& level) {
  const std::size_t whole = frames.size() / 8;
  const __m256i zero = _mm256_setzero_si256();
  const __m256d unit = _mm256_set1_pd(kFixedUnit);
  __m256d before = _mm256_set1_pd(static_cast<double>(level));
  float* out = &frames.data()->left;
  for (std::size_t g = 0; g < whole; ++g, adds += 8, out += 16) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(adds));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    x = _mm256_add_epi32(x, _mm256_blend_epi32(zero, _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(3)), 0xF0));
    const __m256d first = _mm256_add_pd(before, _mm256_cvtepi32_pd(_mm256_castsi256_si128(x)));
    const __m256d second = _mm256_add_pd(before, _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)));
    before = _mm256_permute4x64_pd(second, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 values = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(second, unit)),
                                          _mm256_cvtpd_ps(_mm256_mul_pd(first, unit)));
    const __m256 low = _mm256_unpacklo_ps(values, values);
    const __m256 high = _mm256_unpackhi_ps(values, values);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
  }
  level = static_cast<int64_t>(_mm256_cvtsd_f64(before));
  SumFixedToFramesPortable(adds, frames.subspan(8 * whole), level);
}

SumFixedFunction ChooseSumFixed() { return CpuHasAvx2() ? SumFixedToFramesAvx2 : SumFixedToFramesPortable; }
#else
AddStepTapsFunction ChooseAddStepTaps() { return AddStepTapsPortable; }
AddFixedTapsFunction ChooseAddFixedTaps() { return AddFixedTapsPortable; }
SumFixedFunction ChooseSumFixed() { return SumFixedToFramesPortable; }
#endif

// One frame of a mono sum, at any place in its pair.
double SumOne(double add, MonoSum& sum) {
  const std::size_t k = sum.inPair % 4;
  double own = 0.0;
  switch (k) {
    case 0: own = add; break;
    case 1: own = add + sum.group[0]; break;
    case 2: own = (add + sum.group[1]) + sum.group[0]; break;
    default: own = (add + sum.group[2]) + (sum.group[1] + sum.group[0]); break;
  }
  const double level = sum.before + own;
  if (k < 3) {
    sum.group[k] = add;
  } else if (sum.inPair < 4) {
    sum.pairStart = sum.before;
    sum.firstSum = own;
    sum.before = level;
  } else {
    sum.before = sum.pairStart + (sum.firstSum + own);
  }
  sum.inPair = (sum.inPair + 1) % 8;
  return level;
}

void SumOneByOne(const float* adds, std::span<StereoFrame> frames, MonoSum& sum) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto value = static_cast<float>(SumOne(adds[i], sum));
    frames[i] = StereoFrame{value, value};
  }
}

using SumGroupsFunction = void (*)(const float* adds, std::size_t pairs, StereoFrame* out, MonoSum& sum);

// The frames that finish a pair begun in an earlier take and those that
// begin the next one go one by one; the whole pairs between them through
// `groups`.
template <SumGroupsFunction groups>
void SumInGroups(const float* adds, std::span<StereoFrame> frames, MonoSum& sum) {
  const std::size_t lead = sum.inPair == 0 ? 0 : std::min(frames.size(), 8 - sum.inPair);
  SumOneByOne(adds, frames.first(lead), sum);
  const std::size_t whole = (frames.size() - lead) / 8;
  if (whole != 0) groups(adds + lead, whole, frames.data() + lead, sum);
  const std::size_t done = lead + 8 * whole;
  SumOneByOne(adds + done, frames.subspan(done), sum);
}

void SumGroupsPlain(const float* adds, std::size_t pairs, StereoFrame* out, MonoSum& sum) {
  double before = sum.before;
  for (std::size_t p = 0; p < pairs; ++p) {
    const double pairStart = before;
    double firstSum = 0.0;
    for (int half = 0; half < 2; ++half, adds += 4, out += 4) {
      const double q0 = adds[0], q1 = adds[1], q2 = adds[2], q3 = adds[3];
      const double own[4] = {q0, q1 + q0, (q2 + q1) + q0, (q3 + q2) + (q1 + q0)};
      for (int k = 0; k < 4; ++k) {
        const auto value = static_cast<float>(before + own[k]);
        out[k] = StereoFrame{value, value};
      }
      if (half == 0) {
        firstSum = own[3];
        before = before + own[3];
      } else {
        before = pairStart + (firstSum + own[3]);
      }
    }
  }
  sum.before = before;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ZANDOR_PLAIN_PATHS)
// Each group as one vector of its four sums: {q0, q1 + q0, q2 + q1, q3 + q2},
// then each lane plus the one two before it, then B; the same operations on
// the same values as SumGroupsPlain.
__attribute__((target("avx2,no-fma"))) void SumGroupsAvx2(const float* adds, std::size_t pairs, StereoFrame* out,
                                                          MonoSum& sum) {
  const __m256d zero = _mm256_setzero_pd();
  // A group's four sums, as SumGroupsPlain's `own`.
  const auto own = [zero](const float* q4) __attribute__((target("avx2,no-fma"))) {
    const __m256d q = _mm256_cvtps_pd(_mm_loadu_ps(q4));
    const __m256d t = _mm256_add_pd(q, _mm256_blend_pd(_mm256_permute4x64_pd(q, _MM_SHUFFLE(2, 1, 0, 3)), zero, 1));
    return _mm256_add_pd(t, _mm256_permute2f128_pd(t, t, 0x08));
  };
  const auto put = [](__m256d levels, StereoFrame * into) __attribute__((target("avx2,no-fma"))) {
    const __m128 values = _mm256_cvtpd_ps(levels);
    _mm_storeu_ps(&into->left, _mm_unpacklo_ps(values, values));
    _mm_storeu_ps(&into->left + 4, _mm_unpackhi_ps(values, values));
  };
  __m256d before = _mm256_set1_pd(sum.before);
  for (std::size_t p = 0; p < pairs; ++p, adds += 8, out += 8) {
    const __m256d first = own(adds);
    const __m256d second = own(adds + 4);
    const __m256d firstSum = _mm256_permute4x64_pd(first, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256d secondSum = _mm256_permute4x64_pd(second, _MM_SHUFFLE(3, 3, 3, 3));
    put(_mm256_add_pd(before, first), out);
    put(_mm256_add_pd(_mm256_add_pd(before, firstSum), second), out + 4);
    before = _mm256_add_pd(before, _mm256_add_pd(firstSum, secondSum));
  }
  sum.before = _mm256_cvtsd_f64(before);
}

SumToFramesFunction ChooseSumToFrames() {
  return CpuHasAvx2() ? SumInGroups<SumGroupsAvx2> : SumInGroups<SumGroupsPlain>;
}
#else
SumToFramesFunction ChooseSumToFrames() { return SumInGroups<SumGroupsPlain>; }
#endif

}  // namespace

namespace {

// Whole numbers added as unsigned ones, which wrap instead of overflowing
// (the sums stay in range; this only keeps a wild input defined).
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void AddFixedTapsPortable(int32_t* into, const float* step, const float* slope, float delta, float toNext) {
  constexpr auto kScale = static_cast<float>(1 << kFixedBits);
  for (uint32_t j = 0; j < kTaps; ++j) {
    const float tap = delta * step[j] + toNext * slope[j];
    into[j] = WrappingAdd(into[j], static_cast<int32_t>(std::nearbyint(tap * kScale)));
  }
}

void SumFixedToFramesPortable(const int32_t* adds, std::span<StereoFrame> frames, int64_t& level) {
  int64_t sum = level;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    sum += adds[i];
    const auto value = static_cast<float>(static_cast<double>(sum) * kFixedUnit);
    frames[i] = StereoFrame{value, value};
  }
  level = sum;
}

void SumToFramesPortable(const float* adds, std::span<StereoFrame> frames, MonoSum& sum) {
  SumInGroups<SumGroupsPlain>(adds, frames, sum);
}

const SumToFramesFunction SumToFrames = ChooseSumToFrames();

const AddStepTapsFunction AddStepTaps = ChooseAddStepTaps();
const AddFixedTapsFunction AddFixedTaps = ChooseAddFixedTaps();
const SumFixedFunction SumFixedToFrames = ChooseSumFixed();

const float* StepKernel() {
  static const std::vector<float> kernel = BuildKernel();
  return kernel.data();
}

}  // namespace zandor::sound
