// Reading a WAV file that a run wrote, and measuring the sound in it: pitch,
// level, onset. Tests check sound against the chips' own numbers through these,
// never against a render of our own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zandor::test {

// A PCM WAV file of 16-bit samples. `ok` is false, with `error` saying why,
// when the file is missing or not a well-formed 16-bit PCM WAV.
struct Wav {
  bool ok = false;
  std::string error;
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved

  std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
  // One channel as floats in [-1, 1).
  std::vector<float> Channel(unsigned channel) const;
};

Wav ReadWav(const std::filesystem::path& path);

// Frequency in Hz of a periodic signal, from its rising crossings of its own
// mean, with a hysteresis of `hysteresis` times its peak deviation so that
// small ripple does not count: (crossings - 1) periods over the time between
// the first and the last crossing, each crossing interpolated between frames.
// 0 when fewer than two crossings are found.
double CrossingFrequency(std::span<const float> signal, double rate, double hysteresis = 0.25);

// Root mean square and largest magnitude of a stretch of signal.
double Rms(std::span<const float> signal);
double Peak(std::span<const float> signal);

// Level ratio in decibels, 20 log10(a / b).
double Decibels(double a, double b);

// The first frame at or after `from` whose magnitude exceeds `threshold`;
// signal.size() when there is none.
std::size_t Onset(std::span<const float> signal, float threshold, std::size_t from = 0);

// The last frame whose magnitude exceeds `threshold`, plus one; 0 when none does.
std::size_t LastAbove(std::span<const float> signal, float threshold);

// Amplitude of the sinusoid at `frequency` Hz in a stretch of signal, from a
// Hann-windowed DFT at that frequency (a full-scale sine gives 1.0).
double ToneLevel(std::span<const float> signal, double rate, double frequency);

// The frequency within `cents` of `around` at which ToneLevel is largest, to a
// hundredth of a cent: the pitch of a note whose fundamental lies there, even
// under strong harmonics (a search over 1-cent steps, then a golden-section
// search between the neighbours of the best).
double PeakFrequency(std::span<const float> signal, double rate, double around, double cents = 60.0);

// Cents from b to a, 1200 log2(a / b).
double Cents(double a, double b);

// The pitch-class profile of a stretch of signal: for each of the 12 pitch
// classes (0 for C) the summed energy of the Hann-windowed tones of MIDI keys
// 36 to 95 (C2 to B6) in it.
std::array<double, 12> Chroma(std::span<const float> signal, double rate);

// Cosine similarity of two profiles, 1 for the same shape; 1 when both are silent.
double Similarity(const std::array<double, 12>& a, const std::array<double, 12>& b);

// Root mean square about the stretch's own mean: the level of what changes.
double AcRms(std::span<const float> signal);

// Changes per second of a two-level signal (a square wave, a noise generator's
// bit): passes through the middle of its range, with a hysteresis of a fifth
// of the range on either side so that ringing does not count.
double TransitionRate(std::span<const float> signal, double rate);

// The largest change from one frame to the next: how much is still sounding
// once a chip has stopped, unmoved by the slow settling of the output's DC
// filter after a chip whose output never goes below zero.
double PeakStep(std::span<const float> signal);

}  // namespace zandor::test
