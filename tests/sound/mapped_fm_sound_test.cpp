// A YM2612 and a YM2151 tune played by the built zandor on the OPL3 of an
// sb16 that `auto` fits, as a user hears them: the line that says so, every
// note at the chip's own frequency (within 3 cents) and at its time, both
// outputs, and silence after the last key-off.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/fm_tunes.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

struct TuneCase {
  const char* name;
  FmTuneChip chip;
  std::vector<uint8_t> algorithms;
  const char* line;
};
void PrintTo(const TuneCase& c, std::ostream* os) { *os << c.name; }

class MappedFmSound : public ::testing::TestWithParam<TuneCase> {
 protected:
  ScratchDir dir_;
};

// One note at a time, each channel (and its algorithm) in turn, A1 to A6 and
// the notes between.
TEST_P(MappedFmSound, EveryNoteAtTheChipsFrequencyAndOnTime) {
  const TuneCase& c = GetParam();
  FmTune tune = MelodyTune(c.chip, c.algorithms, {33, 40, 47, 54, 61, 68, 75, 82, 89});
  const WavRun run = PlayToWav("fm.vgm", FmTuneFile(tune), "");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.result.err, c.line);
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const double rate = run.wav.rate;
  const std::vector<float> left = run.wav.Channel(0), right = run.wav.Channel(1);
  const float threshold = static_cast<float>(0.3 * Peak(left));
  ASSERT_GT(threshold, 0.01f) << "heard";
  const std::size_t first = Onset(left, threshold);
  for (const FmTuneNote& note : tune.notes) {
    SCOPED_TRACE("key " + std::to_string(note.key) + ", algorithm " + std::to_string(tune.algorithms[note.channel]));
    const auto due = first + static_cast<std::size_t>((note.start - tune.notes[0].start) * rate / 44100.0);
    const auto length = static_cast<std::size_t>(note.length * rate / 44100.0);
    ASSERT_LT(due + length, left.size());
    const std::span<const float> heard = std::span<const float>(left).subspan(due, length);
    const std::size_t onset = Onset(heard, static_cast<float>(0.3 * Peak(heard)));
    EXPECT_LT(onset, static_cast<std::size_t>(0.002 * rate)) << "within 2 ms of its time";
    const auto body = heard.subspan(static_cast<std::size_t>(0.04 * rate),
                                    length - static_cast<std::size_t>(0.06 * rate));
    EXPECT_NEAR(Cents(PeakFrequency(body, rate, note.frequency), note.frequency), 0.0, 3.0) << note.frequency << " Hz";
    const auto both = std::span<const float>(right).subspan(due, length);
    EXPECT_NEAR(Decibels(Rms(both), Rms(heard)), 0.0, 0.5) << "left and right alike";
  }
  // The releases end: the last second is silent.
  const auto tail = std::span<const float>(left).subspan(left.size() - static_cast<std::size_t>(0.2 * rate));
  EXPECT_LT(Peak(tail), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Chips, MappedFmSound,
                         ::testing::Values(TuneCase{"Ym2612",
                                                    FmTuneChip::YM2612,
                                                    {0, 1, 2, 3, 4, 5},
                                                    "zandor: the YM2612 plays on the OPL3, mapped: an approximation\n"},
                                           TuneCase{"Ym2612Algorithms6And7",
                                                    FmTuneChip::YM2612,
                                                    {6, 7, 6, 7, 6, 7},
                                                    "zandor: the YM2612 plays on the OPL3, mapped: an approximation\n"},
                                           TuneCase{
                                               "Ym2151",
                                               FmTuneChip::YM2151,
                                               {0, 1, 2, 3, 4, 5, 6, 7},
                                               "zandor: the YM2151 plays on the OPL3, mapped: an approximation\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A piece of chords under a melody, the channels' notes overlapping: at the
// middle of each beat the pitch classes of the notes sounding then hold most
// of what is heard (the chips' notes are near sines: modulators 21 dB below
// the carriers).
TEST_P(MappedFmSound, ChordsHeardAsTheirPitchClasses) {
  const TuneCase& c = GetParam();
  FmTune tune = DemoTune(c.chip);
  const WavRun run = PlayToWav("piece.vgm", FmTuneFile(tune), "");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  const double rate = run.wav.rate;
  const std::size_t first = Onset(left, static_cast<float>(0.1 * Peak(left)));
  for (uint32_t beat = 0; beat < 16; ++beat) {
    SCOPED_TRACE("beat " + std::to_string(beat));
    const uint32_t middle = beat * 11025 + 5512;  // samples of 44,100 Hz from the first note
    std::array<bool, 12> sounding{};
    for (const FmTuneNote& note : tune.notes) {
      if (note.start <= middle && middle < note.start + note.length) sounding[note.key % 12] = true;
    }
    const auto at = first + static_cast<std::size_t>((middle - 4096) * rate / 44100.0);
    ASSERT_LT(at + 8192, left.size());
    const std::array<double, 12> profile = Chroma(std::span<const float>(left).subspan(at, 8192), rate);
    double all = 0, heard = 0;
    for (int pc = 0; pc < 12; ++pc) {
      all += profile[pc];
      if (sounding[pc]) heard += profile[pc];
    }
    EXPECT_GT(heard / all, 0.8);
  }
}

// Escape 0.8 s into a YM2612 note of 2 s: the OPL3's voices silenced at once.
TEST(MappedFmEscape, SilencesTheOpl3sVoices) {
  ScratchDir dir;
  FmTune tune = MelodyTune(FmTuneChip::YM2612, {4}, {69}, 88200);
  const WavRun run = PlayToWav("fm.vgm", FmTuneFile(tune), "", {{"ZANDOR_KEYS", "0.8:01"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  const auto rate = static_cast<std::size_t>(run.wav.rate);
  ASSERT_GT(left.size(), rate * 3 / 4);
  EXPECT_GT(Rms(std::span<const float>(left).subspan(rate / 2, rate / 10)), 0.02) << "heard before";
  EXPECT_LT(LastAbove(left, 0.01f), rate * 85 / 100) << "and not after";
}

// A YM2203 at 3,993,600 Hz (a PC-88's): its FM on the sb16 that `auto` fits,
// before the AY8930 that only its SSG would need. Channel 0, algorithm 7,
// operator 4 alone; F-number 1040 at block 4: 1040 x 8 x 3,993,600 / (72 x
// 2^20) = 440.13 Hz.
TEST(MappedFmYm2203, ItsFmTakesTheSb16OnAuto) {
  ScratchDir dir;
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.fields = {{0x44, 3993600}};
  vgm.Command({0x55, 0xB0, 0x07, 0x55, 0x40, 0x7F, 0x55, 0x44, 0x7F, 0x55, 0x48, 0x7F, 0x55, 0x4C, 0x00, 0x55, 0x3C,
               0x01, 0x55, 0x5C, 0x1F, 0x55, 0x8C, 0x0F, 0x55, 0xA4, 0x24, 0x55, 0xA0, 0x10, 0x55, 0x28, 0xF0});
  vgm.WaitSamples(44100).Command({0x55, 0x28, 0x00, 0x66});
  const WavRun run = PlayToWav("opn.vgm", vgm.Build(), "");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.result.err,
            "zandor: ZANDOR_CARDS=auto: the AY8930 of the file left out, for its card would need the ports of sb16\n"
            "zandor: the YM2203's FM plays on the OPL3, mapped: an approximation\n"
            "zandor: not played: the file's YM2203's SSG (no card plays it)\n");
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  ASSERT_GT(left.size(), 39690u);
  const auto body = std::span<const float>(left).subspan(4410, 35280);
  EXPECT_GT(Rms(body), 0.05);
  EXPECT_NEAR(Cents(PeakFrequency(body, run.wav.rate, 440.13), 440.13), 0.0, 3.0);
}

}  // namespace
}  // namespace zandor::test
