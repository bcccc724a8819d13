// The Bessel function behind the Kaiser window, shared by the band-limited
// steps of the PSG cores and the OPL cores' resampler.
#pragma once

namespace zandor::sound {

// The modified Bessel function of the first kind, order 0, by its series.
inline double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace zandor::sound
