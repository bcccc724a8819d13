#include "sound/dc_high_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ZANDOR_PLAIN_PATHS)
#include <immintrin.h>

#include "sound/chips/cpu_features.h"
#define ZANDOR_HIGH_PASS_AVX 1
#endif

namespace zandor::sound {

DcHighPass::DcHighPass(double pole) {
  power[0] = pole;
  power[1] = pole * pole;
  power[2] = power[1] * pole;
  power[3] = power[1] * power[1];
  pairPower = power[3] * power[3];
}

namespace {

constexpr double kFullScale = 32767.0;
constexpr std::size_t kGroup = DcHighPass::kGroup;
constexpr std::size_t kPair = DcHighPass::kPair;

// What the output of one channel at place k of its group has of its own (y
// less p^(k+1) times the group's start), from the difference d of its input
// there, as the table at the top of dc_high_pass.h has it.
double GroupOwn(const DcHighPass& s, std::size_t k, int channel, double d) {
  const std::array<double, kGroup>& p = s.power;
  const double d0 = s.difference[0][channel];
  const double d1 = s.difference[1][channel];
  const double d2 = s.difference[2][channel];
  switch (k) {
    case 0: return d;
    case 1: return d + p[0] * d0;
    case 2: return (d + p[0] * d1) + p[1] * d0;
    default: return (d + p[0] * d2) + p[1] * (d1 + p[0] * d0);
  }
}

double Flush(double start) { return std::fabs(start) < DcHighPass::kFlushBelow ? 0.0 : start; }

// The 16-bit sample of output y: clamped, then rounded to the nearest, halves
// to even (adding 1.5 x 2^52 leaves no fraction bits, and taking it away again
// is exact). The bounds are whole, so this is the rounded value clamped.
int16_t Sample(double y) {
  constexpr double kRoundShift = 6755399441055744.0;
  const double scaled = std::min(std::max(y * kFullScale, -32768.0), kFullScale);
  return static_cast<int16_t>((scaled + kRoundShift) - kRoundShift);
}

}  // namespace

namespace {

// Frames one at a time, from any place in a pair.
bool OneByOne(std::span<const StereoFrame> mix, int16_t* out, DcHighPass& s) {
  int any = 0;
  for (const StereoFrame& frame : mix) {
    const float sample[2] = {frame.left, frame.right};
    const std::size_t k = s.inPair % kGroup;
    const bool second = s.inPair >= kGroup;
    for (int c = 0; c < 2; ++c) {
      const double x = std::isfinite(sample[c]) ? sample[c] : 0.0;
      const double d = x - s.lastIn[c];
      s.lastIn[c] = x;
      const double z = GroupOwn(s, k, c, d);
      const double y = z + s.power[k] * s.before[c];
      if (k + 1 < kGroup) {
        s.difference[k][c] = d;
      } else if (!second) {
        s.pairStart[c] = s.before[c];
        s.firstZ3[c] = z;
        s.before[c] = Flush(y);
      } else {
        s.before[c] = Flush((z + s.power[3] * s.firstZ3[c]) + s.pairPower * s.pairStart[c]);
      }
      *out = Sample(y);
      any |= *out++;
    }
    s.inPair = (s.inPair + 1) % kPair;
  }
  return any != 0;
}

// `pairs` whole pairs of groups of frames from `in` (left, right, left,
// ...), the first one starting a pair.
bool GroupsPlain(const float* in, std::size_t pairs, int16_t* out, DcHighPass& s) {
  const std::array<double, kGroup>& p = s.power;
  int any = 0;
  for (int c = 0; c < 2; ++c) {
    double last = s.lastIn[c];
    double before = s.before[c];
    for (std::size_t g = 0; g < 2 * pairs; ++g) {
      double x[kGroup];
      for (std::size_t k = 0; k < kGroup; ++k) {
        const float sample = in[2 * (kGroup * g + k) + c];
        x[k] = std::isfinite(sample) ? sample : 0.0;
      }
      const double d0 = x[0] - last, d1 = x[1] - x[0], d2 = x[2] - x[1], d3 = x[3] - x[2];
      const double a1 = d1 + p[0] * d0;
      const double z3 = (d3 + p[0] * d2) + p[1] * a1;
      const double y[kGroup] = {d0 + p[0] * before, a1 + p[1] * before, ((d2 + p[0] * d1) + p[1] * d0) + p[2] * before,
                                z3 + p[3] * before};
      last = x[3];
      if (g % 2 == 0) {
        s.pairStart[c] = before;
        s.firstZ3[c] = z3;
        before = Flush(y[3]);
      } else {
        before = Flush((z3 + p[3] * s.firstZ3[c]) + s.pairPower * s.pairStart[c]);
      }
      int16_t* samples = out + 2 * kGroup * g + c;
      for (std::size_t k = 0; k < kGroup; ++k) {
        samples[2 * k] = Sample(y[k]);
        any |= samples[2 * k];
      }
    }
    s.lastIn[c] = last;
    s.before[c] = before;
  }
  return any != 0;
}

using Groups = bool (*)(const float* in, std::size_t pairs, int16_t* out, DcHighPass& s);

// The frames that finish a pair begun in an earlier call and those that
// begin the next one go one by one; the whole pairs between them through
// `groups`.
template <Groups groups>
bool HighPass(std::span<const StereoFrame> mix, int16_t* out, DcHighPass& s) {
  const std::size_t lead = s.inPair == 0 ? 0 : std::min(mix.size(), kPair - s.inPair);
  bool any = OneByOne(mix.first(lead), out, s);
  const std::size_t whole = (mix.size() - lead) / kPair;
  if (whole != 0) any = groups(&mix[lead].left, whole, out + 2 * lead, s) || any;
  const std::size_t done = lead + whole * kPair;
  return OneByOne(mix.subspan(done), out + 2 * done, s) || any;
}

#if defined(ZANDOR_HIGH_PASS_AVX)
// Each group as two vectors, frames 0 and 1 and frames 2 and 3, each as
// {left, right}; every lane does what GroupsPlain does, operation for
// operation. Fused multiply-add is left out, as it would round differently.
// Clamping below is left to the saturating pack.
__attribute__((target("avx2,no-fma"))) bool GroupsAvx2(const float* in, std::size_t pairs, int16_t* out,
                                                       DcHighPass& s) {
  const __m256d p1 = _mm256_set1_pd(s.power[0]);
  const __m256d p2 = _mm256_set1_pd(s.power[1]);
  const __m256d p4 = _mm256_set1_pd(s.power[3]);
  const __m256d p8 = _mm256_set1_pd(s.pairPower);
  const __m256d firstPowers = _mm256_setr_pd(s.power[0], s.power[0], s.power[1], s.power[1]);
  const __m256d secondPowers = _mm256_setr_pd(s.power[2], s.power[2], s.power[3], s.power[3]);
  const __m256d flushBelow = _mm256_set1_pd(DcHighPass::kFlushBelow);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d high = _mm256_set1_pd(kFullScale);
  const __m256d zero = _mm256_setzero_pd();
  __m256d previous = _mm256_insertf128_pd(zero, _mm_loadu_pd(s.lastIn.data()), 1);  // {-, -, left, right}
  const __m128d start = _mm_loadu_pd(s.before.data());
  __m256d before = _mm256_set_m128d(start, start);
  __m256d pairStart = before;
  __m256d firstZ3 = zero;
  __m128i heard = _mm_setzero_si128();
  for (std::size_t g = 0; g < 2 * pairs; ++g, in += 2 * kGroup, out += 2 * kGroup) {
    const __m256 frames = _mm256_loadu_ps(in);
    const __m256d x01 = _mm256_cvtps_pd(_mm256_castps256_ps128(frames));
    const __m256d x23 = _mm256_cvtps_pd(_mm256_extractf128_ps(frames, 1));
    const __m256d d01 = _mm256_sub_pd(x01, _mm256_permute2f128_pd(previous, x01, 0x21));
    const __m256d d23 = _mm256_sub_pd(x23, _mm256_permute2f128_pd(x01, x23, 0x21));
    previous = x23;
    // {d0, a1} and {d2 + p d1, d3 + p d2}, then {.., (d2 + p d1) + p^2 d0, (d3 + p d2) + p^2 a1}.
    const __m256d a01 = _mm256_add_pd(d01, _mm256_mul_pd(p1, _mm256_permute2f128_pd(d01, d01, 0x08)));
    const __m256d a23 = _mm256_add_pd(d23, _mm256_mul_pd(p1, _mm256_permute2f128_pd(d01, d23, 0x21)));
    const __m256d z23 = _mm256_add_pd(a23, _mm256_mul_pd(p2, a01));
    const __m256d y01 = _mm256_add_pd(a01, _mm256_mul_pd(firstPowers, before));
    const __m256d y23 = _mm256_add_pd(z23, _mm256_mul_pd(secondPowers, before));
    // The next group's start: y3 as y23 has it after a pair's first group,
    // from the pair's start after its second.
    const __m256d z3 = _mm256_permute2f128_pd(z23, z23, 0x11);
    if (g % 2 == 0) {
      pairStart = before;
      firstZ3 = z3;
      before = _mm256_add_pd(z3, _mm256_mul_pd(p4, before));
    } else {
      before = _mm256_add_pd(_mm256_add_pd(z3, _mm256_mul_pd(p4, firstZ3)), _mm256_mul_pd(p8, pairStart));
    }
    const __m256d tiny = _mm256_cmp_pd(_mm256_andnot_pd(sign, before), flushBelow, _CMP_LT_OQ);
    if (_mm256_movemask_pd(tiny) != 0) before = _mm256_andnot_pd(tiny, before);
    const __m128i s01 = _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_mul_pd(y01, high), high));
    const __m128i s23 = _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_mul_pd(y23, high), high));
    const __m128i samples = _mm_packs_epi32(s01, s23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), samples);
    heard = _mm_or_si128(heard, samples);
  }
  _mm_storeu_pd(s.lastIn.data(), _mm256_extractf128_pd(previous, 1));
  _mm_storeu_pd(s.before.data(), _mm256_castpd256_pd128(before));
  return !_mm_testz_si128(heard, heard);
}

// Each group of a mono mix (left and right the same, in the state too) as
// one vector of its four frames' left channels: the same operations on the
// same values as the two lanes of GroupsAvx2, so that the samples are the
// same, each put out on both sides. Up to 128 pairs go in two passes: first
// what each group has of its own (y less the powers of its start), then the
// chain of the pairs' starts and the samples, so that the chain does not wait
// behind the arithmetic that feeds it. The first pass also looks whether
// every frame is mono (left and right the same, bit for bit) and finite; at
// a part that is not, it stops before that part, and returns the pairs done
// (`heard`: whether any of their samples is not 0).
__attribute__((target("avx2,no-fma"))) std::size_t GroupsMonoAvx2(const float* in, std::size_t pairs, int16_t* out,
                                                                  DcHighPass& s, bool& heard) {
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  const __m256d p1 = _mm256_set1_pd(s.power[0]);
  const __m256d p2 = _mm256_set1_pd(s.power[1]);
  const __m256d p4 = _mm256_set1_pd(s.power[3]);
  const __m256d p8 = _mm256_set1_pd(s.pairPower);
  const __m256d powers = _mm256_loadu_pd(s.power.data());
  const __m256d flushBelow = _mm256_set1_pd(DcHighPass::kFlushBelow);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d high = _mm256_set1_pd(kFullScale);
  const __m256d zero = _mm256_setzero_pd();
  constexpr int kRotate = _MM_SHUFFLE(2, 1, 0, 3);
  const auto flushed = [&](__m256d start) __attribute__((target("avx2,no-fma"))) {
    const __m256d tiny = _mm256_cmp_pd(_mm256_andnot_pd(sign, start), flushBelow, _CMP_LT_OQ);
    return _mm256_movemask_pd(tiny) == 0 ? start : _mm256_andnot_pd(tiny, start);
  };
  __m256d rotated = _mm256_set1_pd(s.lastIn[0]);
  __m256d before = _mm256_set1_pd(s.before[0]);
  __m128i nonZero = _mm_setzero_si128();
  constexpr std::size_t kChunk = 128;  // pairs
  alignas(32) double z[kChunk * kPair];
  std::size_t done = 0;
  while (done < pairs) {
    const std::size_t n = std::min(pairs - done, kChunk);
    const __m256d rotatedBefore = rotated;
    __m256i odd = _mm256_setzero_si256();  // not mono or not finite
    for (std::size_t g = 0; g < 2 * n; ++g) {
      const __m256 frames = _mm256_loadu_ps(in + 8 * g);
      const __m256i bits = _mm256_castps_si256(frames);
      odd = _mm256_or_si256(odd, _mm256_xor_si256(bits, _mm256_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1))));
      odd = _mm256_or_si256(odd, _mm256_cmpeq_epi32(_mm256_and_si256(bits, exponent), exponent));
      const __m128 left = _mm_shuffle_ps(_mm256_castps256_ps128(frames), _mm256_extractf128_ps(frames, 1),
                                         _MM_SHUFFLE(2, 0, 2, 0));
      const __m256d x = _mm256_cvtps_pd(left);
      const __m256d last = rotated;
      rotated = _mm256_permute4x64_pd(x, kRotate);
      const __m256d d = _mm256_sub_pd(x, _mm256_blend_pd(rotated, last, 0b0001));
      const __m256d a = _mm256_add_pd(
          d, _mm256_mul_pd(p1, _mm256_blend_pd(_mm256_permute4x64_pd(d, kRotate), zero, 0b0001)));
      _mm256_store_pd(z + 4 * g, _mm256_add_pd(a, _mm256_mul_pd(p2, _mm256_permute2f128_pd(a, a, 0x08))));
    }
    if (!_mm256_testz_si256(odd, odd)) {
      rotated = rotatedBefore;
      break;
    }
    for (std::size_t g = 0; g < n; ++g) {
      const double* own = z + kPair * g;
      const __m256d firstZ3 = _mm256_broadcast_sd(own + 3);
      const __m256d second = flushed(_mm256_add_pd(firstZ3, _mm256_mul_pd(p4, before)));
      const __m256d y0 = _mm256_add_pd(_mm256_load_pd(own), _mm256_mul_pd(powers, before));
      const __m256d y1 = _mm256_add_pd(_mm256_load_pd(own + 4), _mm256_mul_pd(powers, second));
      before = flushed(_mm256_add_pd(_mm256_add_pd(_mm256_broadcast_sd(own + 7), _mm256_mul_pd(p4, firstZ3)),
                                     _mm256_mul_pd(p8, before)));
      const __m128i words0 = _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_mul_pd(y0, high), high));
      const __m128i words1 = _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_mul_pd(y1, high), high));
      const __m128i packed = _mm_packs_epi32(words0, words1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g), _mm_unpacklo_epi16(packed, packed));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g + 8), _mm_unpackhi_epi16(packed, packed));
      nonZero = _mm_or_si128(nonZero, packed);
    }
    in += 16 * n;
    out += 16 * n;
    done += n;
  }
  s.lastIn[0] = s.lastIn[1] = _mm256_cvtsd_f64(rotated);
  s.before[0] = s.before[1] = _mm256_cvtsd_f64(before);
  heard = heard || !_mm_testz_si128(nonZero, nonZero);
  return done;
}

// GCC 12's AVX-512 intrinsics start some results from an undefined vector,
// which its own warnings take for a variable used before it is set.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// A group's start below kFlushBelow as 0.
__attribute__((target("avx512f"))) inline __m512d Flushed(__m512d start) {
  const __mmask8 tiny = _mm512_cmp_pd_mask(_mm512_abs_pd(start), _mm512_set1_pd(DcHighPass::kFlushBelow), _CMP_LT_OQ);
  return tiny == 0 ? start : _mm512_maskz_mov_pd(static_cast<__mmask8>(~tiny), start);
}

// GroupsMonoAvx2 a pair to a vector of eight lanes, where the processor
// has AVX-512: the same operations on the same values, lane for lane (FMA
// comes with AVX-512; -ffp-contract=off keeps it out), and the same look at
// the frames.
__attribute__((target("avx512f"))) std::size_t GroupsMonoAvx512(const float* in, std::size_t pairs, int16_t* out,
                                                                DcHighPass& s, bool& heard) {
  const __m512i exponent = _mm512_set1_epi32(0x7F800000);
  const __m512d p1 = _mm512_set1_pd(s.power[0]);
  const __m512d p2 = _mm512_set1_pd(s.power[1]);
  const __m512d p4 = _mm512_set1_pd(s.power[3]);
  const __m512d p8 = _mm512_set1_pd(s.pairPower);
  const __m512d powers = _mm512_broadcast_f64x4(_mm256_loadu_pd(s.power.data()));
  const __m512d high = _mm512_set1_pd(kFullScale);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lefts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 2, 4, 6, 8, 10, 12, 14);
  __m512i previous = _mm512_castpd_si512(_mm512_set1_pd(s.lastIn[0]));  // its lane 7: the input before
  __m512d before = _mm512_set1_pd(s.before[0]);
  __m256i nonZero = _mm256_setzero_si256();
  constexpr std::size_t kChunk = 128;  // pairs
  alignas(64) double z[kChunk * kPair];
  std::size_t done = 0;
  while (done < pairs) {
    const std::size_t n = std::min(pairs - done, kChunk);
    const __m512i previousBefore = previous;
    __mmask16 odd = 0;  // not mono or not finite
    for (std::size_t g = 0; g < n; ++g) {
      const __m512 frames = _mm512_loadu_ps(in + 16 * g);
      const __m512i bits = _mm512_castps_si512(frames);
      odd |= _mm512_cmpneq_epi32_mask(bits, _mm512_shuffle_epi32(bits, _MM_PERM_CDAB));
      odd |= _mm512_cmpeq_epi32_mask(_mm512_and_si512(bits, exponent), exponent);
      const __m512i x = _mm512_castpd_si512(
          _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutexvar_ps(lefts, frames))));
      const __m512d d = _mm512_sub_pd(_mm512_castsi512_pd(x), _mm512_castsi512_pd(_mm512_alignr_epi64(x, previous, 7)));
      previous = x;
      const __m512i di = _mm512_castpd_si512(d);
      const __m512d a = _mm512_add_pd(
          d, _mm512_mul_pd(p1, _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(0xEE, di, zero, 7))));
      const __m512i ai = _mm512_castpd_si512(a);
      _mm512_store_pd(
          z + 8 * g,
          _mm512_add_pd(a, _mm512_mul_pd(p2, _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(0xCC, ai, zero, 6)))));
    }
    if (odd != 0) {
      previous = previousBefore;
      break;
    }
    for (std::size_t g = 0; g < n; ++g) {
      const __m512d firstZ3 = _mm512_set1_pd(z[8 * g + 3]);
      const __m512d second = Flushed(_mm512_add_pd(firstZ3, _mm512_mul_pd(p4, before)));
      const __m512d starts = _mm512_mask_mov_pd(before, 0xF0, second);
      const __m512d y = _mm512_add_pd(_mm512_load_pd(z + 8 * g), _mm512_mul_pd(powers, starts));
      before = Flushed(_mm512_add_pd(_mm512_add_pd(_mm512_set1_pd(z[8 * g + 7]), _mm512_mul_pd(p4, firstZ3)),
                                     _mm512_mul_pd(p8, before)));
      const __m256i words = _mm512_cvtpd_epi32(_mm512_min_pd(_mm512_mul_pd(y, high), high));
      const __m256i packed = _mm256_packs_epi32(words, words);
      const __m256i samples = _mm256_unpacklo_epi16(packed, packed);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * g), samples);
      nonZero = _mm256_or_si256(nonZero, samples);
    }
    in += 16 * n;
    out += 16 * n;
    done += n;
  }
  if (done != 0) {
    s.lastIn[0] = s.lastIn[1] = _mm512_cvtsd_f64(
        _mm512_permutexvar_pd(_mm512_set1_epi64(7), _mm512_castsi512_pd(previous)));
    s.before[0] = s.before[1] = _mm512_cvtsd_f64(before);
  }
  heard = heard || !_mm256_testz_si256(nonZero, nonZero);
  return done;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Whether every frame from `in` is finite (an exponent of all ones is an
// infinity or NaN).
__attribute__((target("avx2"))) bool AllFinite(const float* in, std::size_t frames) {
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  __m256i infinite = _mm256_setzero_si256();
  for (std::size_t f = 0; f + 4 <= frames; f += 4) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * f));
    infinite = _mm256_or_si256(infinite, _mm256_cmpeq_epi32(_mm256_and_si256(bits, exponent), exponent));
  }
  return _mm256_testz_si256(infinite, infinite) != 0;
}

bool MonoState(const DcHighPass& s) {
  return std::memcmp(&s.lastIn[0], &s.lastIn[1], sizeof(double)) == 0 &&
         std::memcmp(&s.before[0], &s.before[1], sizeof(double)) == 0;
}

using MonoGroups = std::size_t (*)(const float* in, std::size_t pairs, int16_t* out, DcHighPass& s, bool& heard);

// Whole groups of finite frames in vectors, a mono mix one channel at a time
// as far as it stays mono; anything that is not finite the plain way.
template <MonoGroups mono>
bool GroupsBest(const float* in, std::size_t pairs, int16_t* out, DcHighPass& s) {
  bool heard = false;
  if (MonoState(s)) {
    const std::size_t done = mono(in, pairs, out, s, heard);
    if (done == pairs) return heard;
    in += 2 * kPair * done;
    out += 2 * kPair * done;
    pairs -= done;
  }
  if (!AllFinite(in, pairs * kPair)) return GroupsPlain(in, pairs, out, s) || heard;
  return GroupsAvx2(in, pairs, out, s) || heard;
}
#endif

}  // namespace

bool HighPassToPcmPortable(std::span<const StereoFrame> mix, int16_t* out, DcHighPass& s) {
  return HighPass<GroupsPlain>(mix, out, s);
}

namespace {

DcHighPassFunction ChooseHighPass() {
#if defined(ZANDOR_HIGH_PASS_AVX)
  if (CpuHasAvx512f()) return HighPass<GroupsBest<GroupsMonoAvx512>>;
  if (CpuHasAvx2()) return HighPass<GroupsBest<GroupsMonoAvx2>>;
#endif
  return HighPassToPcmPortable;
}

}  // namespace

const DcHighPassFunction HighPassToPcm = ChooseHighPass();

}  // namespace zandor::sound
