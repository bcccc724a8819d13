// How near the YM2612 and YM2151 come on the OPL3, mapped: the built zandor
// plays tunes made from the chips' register layouts (tests/support/fm_tunes)
// on its sb16 into a WAV, and libgme (Game_Music_Emu, which emulates the
// YM2612 but not the YM2151) renders the YM2612's tunes into another. For
// each note of a melody that visits every channel and algorithm, one note at
// a time, from C2 to C7:
//   pitch   the fundamental in each WAV (PeakFrequency) against the chip's
//           own frequency from its F-number and block or key code, in cents
//   onset   the time from the melody's first note to each note's onset
//           (a third of that note's peak), zandor against libgme, in ms
// and for a piece of chords under a melody, the pitch-class profile (Chroma)
// of each 100 ms of both WAVs, aligned at their first onsets: their cosine
// similarity, its mean and the share of windows at 0.9 or more.
//
// And the envelope: a tone rising at the attack rates 4 to 16 (the time from
// 30 dB to 6 dB below the level it holds), falling at the first decay rates 6
// to 22 and the release rates 3 to 11 (the time to fall 24 dB) in each WAV;
// faster ones end within one 5 ms window on both.
//
// Run: build/bench/sound/fm_map_bench (it prints its tables; exit status 1
// when a pitch is off by 3 cents or more, against the chip or libgme, or an
// onset by a 60 Hz frame).
#include <gme/gme.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sound/sound_bench_support.h"
#include "support/audio_measure.h"
#include "support/fm_tunes.h"
#include "support/test_support.h"

namespace zandor::bench {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FmTune;
using test::FmTuneChip;

constexpr double kRate = 44100.0;
constexpr double kFrame = 1.0 / 60.0;

// libgme's render of `file`: the left channel of `frames` stereo frames at 44,100 Hz.
std::vector<float> RenderWithGme(const std::string& file, std::size_t frames) {
  Music_Emu* emu = nullptr;
  if (gme_open_file(file.c_str(), &emu, 44100) != nullptr) throw std::runtime_error("libgme cannot open " + file);
  gme_set_autoload_playback_limit(emu, 0);
  gme_ignore_silence(emu, 1);
  if (gme_start_track(emu, 0) != nullptr) throw std::runtime_error("libgme cannot start " + file);
  std::vector<short> stereo(2 * frames);
  if (gme_play(emu, static_cast<int>(stereo.size()), stereo.data()) != nullptr)
    throw std::runtime_error("libgme failed");
  gme_delete(emu);
  std::vector<float> left(frames);
  for (std::size_t i = 0; i < frames; ++i) left[i] = stereo[2 * i] / 32768.0f;
  return left;
}

std::vector<float> RenderWithZandor(const std::string& file) {
  const ChildRun run = RunZandorToWav(file, file + ".wav", {{"ZANDOR_CARDS", "sb16"}});
  if (run.exitStatus != 0) throw std::runtime_error("zandor failed on " + file);
  const test::Wav wav = test::ReadWav(file + ".wav");
  if (!wav.ok) throw std::runtime_error(wav.error);
  return wav.Channel(0);
}

std::span<const float> Stretch(const std::vector<float>& signal, double from, double seconds) {
  const auto start = static_cast<std::size_t>(std::max(0.0, from) * kRate);
  const auto count = static_cast<std::size_t>(seconds * kRate);
  if (start >= signal.size()) return {};
  return std::span<const float>(signal).subspan(start, std::min(count, signal.size() - start));
}

// The first frame at or after `from` seconds that reaches a third of the peak
// of the `seconds` that follow, in seconds.
double NoteOnset(const std::vector<float>& signal, double from, double seconds) {
  const std::span<const float> part = Stretch(signal, from, seconds);
  const std::size_t at = test::Onset(part, static_cast<float>(0.33 * test::Peak(part)));
  return std::max(0.0, from) + at / kRate;
}

struct Figures {
  double worstPitch = 0;        // cents, against the chip
  double worstOnset = 0;        // seconds, against libgme
  double worstAgainstPeer = 0;  // cents, zandor's pitch against libgme's
};

// A melody: every note's pitch and onset.
Figures MeasureMelody(const char* name, FmTune tune) {
  const std::string file = std::string(name) + ".vgm";
  WriteFile(file, test::FmTuneFile(tune));
  const std::vector<float> zandor = RenderWithZandor(file);
  const bool peer = tune.chip == FmTuneChip::YM2612;
  const std::vector<float> gme = peer ? RenderWithGme(file, zandor.size()) : std::vector<float>{};
  std::printf("\n%s: note, algorithm, chip's Hz, zandor's cents%s, onset from the first (ms)%s\n", name,
              peer ? ", libgme's cents, zandor against libgme" : "", peer ? ": zandor, libgme" : "");
  const double firstZandor = NoteOnset(zandor, 0.0, zandor.size() / kRate);
  const double firstGme = peer ? NoteOnset(gme, 0.0, gme.size() / kRate) : 0.0;
  Figures figures;
  for (const test::FmTuneNote& note : tune.notes) {
    const double start = (note.start - tune.notes[0].start) / kRate;
    const double length = note.length / kRate;
    // Past the attack, before the release.
    const auto pitchOf = [&](const std::vector<float>& signal, double first) {
      return test::PeakFrequency(Stretch(signal, first + start + 0.04, length - 0.06), kRate, note.frequency);
    };
    const double ourHz = pitchOf(zandor, firstZandor);
    const double ours = test::Cents(ourHz, note.frequency);
    const double onset = NoteOnset(zandor, firstZandor + start - 0.005, length) - firstZandor;
    figures.worstPitch = std::max(figures.worstPitch, std::abs(ours));
    std::printf("  %3d  %d  %8.2f  %+6.2f", note.key, tune.algorithms[note.channel], note.frequency, ours);
    if (peer) {
      const double theirHz = pitchOf(gme, firstGme);
      const double theirOnset = NoteOnset(gme, firstGme + start - 0.005, length) - firstGme;
      figures.worstOnset = std::max(figures.worstOnset, std::abs(onset - theirOnset));
      figures.worstAgainstPeer = std::max(figures.worstAgainstPeer, std::abs(test::Cents(ourHz, theirHz)));
      std::printf("  %+6.2f  %+6.2f  %8.2f %8.2f", test::Cents(theirHz, note.frequency), test::Cents(ourHz, theirHz),
                  1e3 * onset, 1e3 * theirOnset);
    } else {
      std::printf("  %8.2f (due %8.2f)", 1e3 * onset, 1e3 * start);
      figures.worstOnset = std::max(figures.worstOnset, std::abs(onset - start));
    }
    std::printf("\n");
  }
  std::printf("  worst pitch %.2f cents", figures.worstPitch);
  if (peer) std::printf(" (against libgme's %.2f)", figures.worstAgainstPeer);
  std::printf(", worst onset difference %.2f ms\n", 1e3 * figures.worstOnset);
  return figures;
}

// The piece: the similarity of the two WAVs' pitch classes over time.
void MeasureChroma(const char* name, FmTune tune) {
  const std::string file = std::string(name) + ".vgm";
  WriteFile(file, test::FmTuneFile(tune));
  const std::vector<float> zandor = RenderWithZandor(file);
  const std::vector<float> gme = RenderWithGme(file, zandor.size());
  const double a = NoteOnset(zandor, 0.0, zandor.size() / kRate);
  const double b = NoteOnset(gme, 0.0, gme.size() / kRate);
  const double seconds = tune.samples / kRate;
  double sum = 0;
  int windows = 0, near = 0;
  double lowest = 1.0;
  for (double t = 0; t + 0.1 <= seconds; t += 0.1) {
    const double s = test::Similarity(test::Chroma(Stretch(zandor, a + t, 4096 / kRate), kRate),
                                      test::Chroma(Stretch(gme, b + t, 4096 / kRate), kRate));
    sum += s;
    ++windows;
    near += s >= 0.9 ? 1 : 0;
    lowest = std::min(lowest, s);
  }
  std::printf("\n%s: chroma similarity over %d windows of 100 ms: mean %.3f, lowest %.3f, %d%% at 0.9 or more\n", name,
              windows, sum / windows, lowest, 100 * near / windows);
}

enum class Stage { Attack, Decay, Release };

// A YM2612 tone whose envelope moves at source rate `rate` (0 to 31): the
// attack at AR = rate to a level held (D1R 0) for 2 s; the first decay at D1R =
// rate to the bottom (sustain level 15); the release at RR = rate / 2 after a
// key-on of 0.3 s. Channel 0, algorithm 7, operator 4 alone at full level,
// multiple 1, A4.
Bytes EnvelopeFile(int rate, Stage stage) {
  const bool release = stage == Stage::Release;
  Bytes c;
  const auto w = [&](uint8_t reg, uint8_t value) { c.insert(c.end(), {0x52, reg, value}); };
  const auto wait = [&](uint32_t samples) {
    for (; samples > 0; samples -= std::min<uint32_t>(samples, 65535)) {
      const uint32_t part = std::min<uint32_t>(samples, 65535);
      c.insert(c.end(), {0x61, static_cast<uint8_t>(part), static_cast<uint8_t>(part >> 8)});
    }
  };
  for (int slot = 0; slot < 4; ++slot) {
    const auto at = static_cast<uint8_t>(4 * slot);
    w(0x30 + at, 0x01);
    w(0x40 + at, slot == 3 ? 0x00 : 0x7F);
    w(0x50 + at, static_cast<uint8_t>(stage == Stage::Attack ? rate : 0x1F));
    w(0x60 + at, static_cast<uint8_t>(stage == Stage::Decay ? rate : 0));
    w(0x70 + at, 0x00);
    w(0x80 + at, static_cast<uint8_t>(release ? 0x00 | rate / 2 : 0xF0 | 0x0F));
  }
  w(0xB0, 0x07);
  w(0xB4, 0xC0);
  w(0xA4, 0x22);  // block 4, F-number 1083: 440 Hz
  w(0xA0, 0x3B);
  wait(4410);
  w(0x28, 0xF0);
  wait(release ? 13230 : stage == Stage::Attack ? 2 * 44100 : 10 * 44100);
  w(0x28, 0x00);
  wait(release ? 10 * 44100 : 4410);
  c.push_back(0x66);
  Bytes file(0x40, 0);
  const auto put = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0x00, 0x206D6756);
  put(0x08, 0x150);
  put(0x2C, test::kYm2612Clock);
  put(0x34, 0x0C);
  file.resize(0x40 + c.size());
  std::copy(c.begin(), c.end(), file.begin() + 0x40);
  put(0x04, static_cast<uint32_t>(file.size() - 4));
  return file;
}

// Seconds from `from` until the level (in 5 ms windows) is 24 dB below the
// level of the 5 ms at `reference`.
double FallTime(const std::vector<float>& signal, double reference, double from) {
  const double level = test::Rms(Stretch(signal, reference, 0.005));
  if (level == 0) return 0;
  double t = from;
  while (t + 0.005 <= signal.size() / kRate && test::Decibels(test::Rms(Stretch(signal, t, 0.005)), level) > -24.0) {
    t += 0.005;
  }
  return t - from;
}

// Seconds for the level (in 5 ms windows) to rise from 30 dB to 6 dB below
// the level held 1.5 s after the first frame above a thousandth.
double RiseTime(const std::vector<float>& signal) {
  const std::size_t start = test::Onset(signal, 0.001f);
  const double first = start / kRate;
  const double held = test::Rms(Stretch(signal, first + 1.5, 0.05));
  double low = -1, high = -1;
  for (double t = first; t < first + 1.5 && high < 0; t += 0.005) {
    const double db = test::Decibels(test::Rms(Stretch(signal, t, 0.005)), held);
    if (low < 0 && db > -30.0) low = t;
    if (db > -6.0) high = t;
  }
  return low < 0 || high < 0 ? 0 : high - low;
}

void MeasureEnvelopes() {
  std::printf("\nYM2612 attack: AR, time to rise from 30 dB to 6 dB below the held level (s): zandor, libgme, ratio\n");
  for (int rate = 4; rate <= 16; rate += 2) {
    WriteFile("envelope.vgm", EnvelopeFile(rate, Stage::Attack));
    const std::vector<float> zandor = RenderWithZandor("envelope.vgm");
    const std::vector<float> gme = RenderWithGme("envelope.vgm", zandor.size());
    const double a = RiseTime(zandor), b = RiseTime(gme);
    std::printf("  AR  %2d  %7.3f  %7.3f  %5.2f\n", rate, a, b, b > 0 ? a / b : 0.0);
  }
  std::printf(
      "\nYM2612 envelope: source rate, time to fall 24 dB (s): zandor, libgme, ratio; first decay, then release\n");
  for (const bool release : {false, true}) {
    for (int rate = 6; rate <= 22; rate += 4) {
      WriteFile("envelope.vgm", EnvelopeFile(rate, release ? Stage::Release : Stage::Decay));
      const std::vector<float> zandor = RenderWithZandor("envelope.vgm");
      const std::vector<float> gme = RenderWithGme("envelope.vgm", zandor.size());
      // From the onset, or from the key-off 0.3 s later, against the level after the attack.
      const double a0 = NoteOnset(zandor, 0.0, 1.0), b0 = NoteOnset(gme, 0.0, 1.0);
      const double from = release ? 0.3 : 0.002;
      const double a = FallTime(zandor, a0 + 0.002, a0 + from);
      const double b = FallTime(gme, b0 + 0.002, b0 + from);
      std::printf("  %s %2d  %7.3f  %7.3f  %5.2f\n", release ? "RR " : "D1R", release ? rate / 2 : rate, a, b,
                  b > 0 ? a / b : 0.0);
    }
  }
}

}  // namespace
}  // namespace zandor::bench

int main() {
  using namespace zandor;
  using namespace zandor::bench;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zandor-fm-map-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  std::vector<int> keys;
  for (int key = 36; key <= 96; key += 5) keys.push_back(key);
  Figures worst;
  const auto take = [&](const Figures& f) {
    worst.worstPitch = std::max(worst.worstPitch, f.worstPitch);
    worst.worstOnset = std::max(worst.worstOnset, f.worstOnset);
    worst.worstAgainstPeer = std::max(worst.worstAgainstPeer, f.worstAgainstPeer);
  };
  try {
    take(MeasureMelody("ym2612-a", test::MelodyTune(test::FmTuneChip::YM2612, {0, 1, 2, 3, 4, 5}, keys)));
    take(MeasureMelody("ym2612-b", test::MelodyTune(test::FmTuneChip::YM2612, {6, 7, 6, 7, 6, 7}, keys)));
    take(MeasureMelody("ym2151", test::MelodyTune(test::FmTuneChip::YM2151, {0, 1, 2, 3, 4, 5, 6, 7}, keys)));
    MeasureChroma("ym2612-piece", test::DemoTune(test::FmTuneChip::YM2612));
    MeasureEnvelopes();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fm_map_bench: %s\n", e.what());
    return 2;
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  std::printf(
      "\nworst pitch %.2f cents against the chips, %.2f against libgme (limit 3), worst onset %.2f ms (limit one 60 Hz "
      "frame, %.2f ms)\n",
      worst.worstPitch, worst.worstAgainstPeer, 1e3 * worst.worstOnset, 1e3 * kFrame);
  return worst.worstPitch < 3.0 && worst.worstAgainstPeer < 3.0 && worst.worstOnset < kFrame ? 0 : 1;
}
