/*
 * Reads 16-bit PCM WAV files and measures level, pitch and timing in float signals. ReadWav goes
 * through the file chunk by chunk and hands back either interleaved samples or an error text;
 * Wav::Channel then picks out one channel, scaled to the range -1 to 1, in the form that the
 * measuring functions take. PeakFrequency and Chroma both build on ToneLevel, which gives the
 * strength of a single frequency, and Similarity compares two results of Chroma.
 */
#include "support/audio_measure.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>

namespace zandor::test {
namespace {

uint32_t Le32(const std::vector<char>& b, std::size_t at) {
  // The bytes go through uint8_t because a signed char of 0x80 or more would fill the upper bits
  // with ones. The top byte is widened to 32 bits first, as a shift by 24 could overflow an int.
  // Callers must check that the four bytes exist.
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Le16(const std::vector<char>& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

Wav Refuse(std::string why) {
  Wav wav;
  wav.error = std::move(why);
  return wav;
}

}  // namespace

std::vector<float> Wav::Channel(unsigned channel) const {
  std::vector<float> out;
  // This also catches a Wav with zero channels, whose loop step of 0 would never end.
  if (channel >= channels) return out;
  out.reserve(Frames());
  for (std::size_t i = channel; i < samples.size(); i += channels) out.push_back(samples[i] / 32768.0f);
  return out;
}

Wav ReadWav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Refuse("cannot open " + path.string());
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::string(b.data(), 4) != "RIFF" || std::string(b.data() + 8, 4) != "WAVE")
    return Refuse("not a RIFF WAVE file");
  if (Le32(b, 4) != b.size() - 8) return Refuse("RIFF size does not match the file");
  Wav wav;
  bool haveFormat = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.data() + at, 4);
    const uint32_t size = Le32(b, at + 4);
    const std::size_t body = at + 8;
    // The loop condition keeps body within the file, so the subtraction cannot wrap, and a huge
    // size is caught without a sum that might overflow.
    if (size > b.size() - body) return Refuse("chunk " + id + " runs past the end");
    if (id == "fmt ") {
      if (size < 16 || Le16(b, body) != 1 || Le16(b, body + 14) != 16) return Refuse("not 16-bit PCM");
      wav.channels = Le16(b, body + 2);
      wav.rate = Le32(b, body + 4);
      // Zero channels leave haveFormat false, so the data chunk is refused before the modulo below
      // could divide by zero.
      haveFormat = wav.channels != 0;
    } else if (id == "data") {
      if (!haveFormat) return Refuse("data before fmt");
      if (size % (2u * wav.channels) != 0) return Refuse("data is not whole frames");
      wav.samples.resize(size / 2);
      for (std::size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = static_cast<int16_t>(Le16(b, body + 2 * i));
      wav.ok = true;
      return wav;
    }
    // Chunks start at even positions: a chunk of 5 bytes at 12 has its body at 20 and the next
    // chunk at 26.
    at = body + size + (size & 1);
  }
  return Refuse("no data chunk");
}

double CrossingFrequency(std::span<const float> signal, double rate, double hysteresis) {
  if (signal.size() < 2) return 0.0;
  const double mean = std::accumulate(signal.begin(), signal.end(), 0.0) / static_cast<double>(signal.size());
  double peak = 0.0;
  for (float s : signal) peak = std::max(peak, std::fabs(s - mean));
  if (peak == 0.0) return 0.0;
  const double low = -hysteresis * peak;
  bool armed = false;
  double first = -1.0, last = -1.0;
  long crossings = 0;
  for (std::size_t i = 1; i < signal.size(); ++i) {
    const double a = signal[i - 1] - mean, b = signal[i] - mean;
    // A rise counts after the signal has dipped below low, so small wiggles around the mean are
    // not taken for periods.
    if (a < low) armed = true;
    if (armed && a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(i - 1) + (b == a ? 0.0 : -a / (b - a));
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
      armed = false;
    }
  }
  if (crossings < 2 || last <= first) return 0.0;
  // Crossings at samples 10, 110 and 210 are two periods in 200 samples, which is 441 Hz at a rate
  // of 44100.
  return static_cast<double>(crossings - 1) * rate / (last - first);
}

double Rms(std::span<const float> signal) {
  if (signal.empty()) return 0.0;
  double sum = 0.0;
  for (float s : signal) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(signal.size()));
}

double Peak(std::span<const float> signal) {
  double peak = 0.0;
  for (float s : signal) peak = std::max(peak, static_cast<double>(std::fabs(s)));
  return peak;
}

double Decibels(double a, double b) { return 20.0 * std::log10(a / b); }

std::size_t Onset(std::span<const float> signal, float threshold, std::size_t from) {
  for (std::size_t i = from; i < signal.size(); ++i)
    if (std::fabs(signal[i]) > threshold) return i;
  return signal.size();
}

// Gives the position just past the last loud sample, so Onset and LastAbove bound a half-open
// range: for 0, 0.5, 0.2, 0 and a threshold of 0.1 they give 1 and 3. A signal that stays under
// the threshold gives 0.
std::size_t LastAbove(std::span<const float> signal, float threshold) {
  for (std::size_t i = signal.size(); i > 0; --i)
    if (std::fabs(signal[i - 1]) > threshold) return i;
  return 0;
}

double ToneLevel(std::span<const float> signal, double rate, double frequency) {
  if (signal.size() < 2) return 0.0;
  constexpr double kPi = 3.14159265358979323846;
  const double n = static_cast<double>(signal.size());
  double re = 0.0, im = 0.0, windowSum = 0.0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / (n - 1.0));
    const double phase = 2.0 * kPi * frequency * static_cast<double>(i) / rate;
    re += w * signal[i] * std::cos(phase);
    im -= w * signal[i] * std::sin(phase);
    windowSum += w;
  }
  // Dividing by half the sum of the Hann weights undoes the window's loss, so a steady sine of
  // amplitude 0.5 at this frequency reads about 0.5 whatever the length, given a good number of
  // cycles.
  return 2.0 * std::hypot(re, im) / windowSum;
}

double PeakFrequency(std::span<const float> signal, double rate, double around, double cents) {
  const auto at = [&](double c) { return around * std::pow(2.0, c / 1200.0); };
  const auto level = [&](double c) { return ToneLevel(signal, rate, at(c)); };
  double best = -cents, bestLevel = -1.0;
  // Steps of one cent come first, as the level can have several humps over a wide range and the
  // golden section search below could settle on a lower one.
  for (double c = -cents; c <= cents; c += 1.0) {
    const double l = level(c);
    if (l > bestLevel) best = c, bestLevel = l;
  }
  constexpr double kGolden = 0.6180339887498949;
  double low = best - 1.0, high = best + 1.0;
  while (high - low > 0.01) {
    const double a = high - kGolden * (high - low), b = low + kGolden * (high - low);
    if (level(a) > level(b)) {
      high = b;
    } else {
      low = a;
    }
  }
  return at((low + high) / 2.0);
}

double Cents(double a, double b) { return 1200.0 * std::log2(a / b); }

std::array<double, 12> Chroma(std::span<const float> signal, double rate) {
  std::array<double, 12> profile{};
  for (int key = 36; key < 96; ++key) {
    const double level = ToneLevel(signal, rate, 440.0 * std::pow(2.0, (key - 69) / 12.0));
    // Sums power by pitch class over five octaves: key 69 is 440 Hz, and 69 % 12 = 9 collects it
    // with the other A keys.
    profile[key % 12] += level * level;
  }
  return profile;
}

double Similarity(const std::array<double, 12>& a, const std::array<double, 12>& b) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int i = 0; i < 12; ++i) ab += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
  if (aa == 0.0 && bb == 0.0) return 1.0;
  return aa == 0.0 || bb == 0.0 ? 0.0 : ab / std::sqrt(aa * bb);
}

double AcRms(std::span<const float> signal) {
  if (signal.empty()) return 0.0;
  const double mean = std::accumulate(signal.begin(), signal.end(), 0.0) / static_cast<double>(signal.size());
  double sum = 0.0;
  for (float s : signal) sum += (s - mean) * (s - mean);
  return std::sqrt(sum / static_cast<double>(signal.size()));
}

double TransitionRate(std::span<const float> signal, double rate) {
  if (signal.size() < 2) return 0.0;
  const auto [low, high] = std::minmax_element(signal.begin(), signal.end());
  const double range = *high - *low, middle = (*high + *low) / 2.0;
  if (range <= 0.0) return 0.0;
  int state = signal[0] > middle ? 1 : 0;
  long changes = 0;
  for (float s : signal) {
    // A change counts after passing the middle by a fifth of the range, so 0.4 either way for a
    // signal from -1 to 1. Both directions count, so a 100 Hz square wave gives about 200.
    if (state == 0 && s > middle + range / 5.0) {
      state = 1;
      ++changes;
    } else if (state == 1 && s < middle - range / 5.0) {
      state = 0;
      ++changes;
    }
  }
  return static_cast<double>(changes) * rate / static_cast<double>(signal.size());
}

double PeakStep(std::span<const float> signal) {
  double peak = 0.0;
  for (std::size_t i = 1; i < signal.size(); ++i)
    peak = std::max(peak, static_cast<double>(std::fabs(signal[i] - signal[i - 1])));
  return peak;
}

}  // namespace zandor::test
