// A YM2612 and a YM2151 tune played by the built zandor on the OPL3 of an
// sb16 that `auto` fits, as a user hears them: the line that says so, every
// note at the chip's own frequency (within 3 cents) and at its time, both
// outputs, and silence after the last key-off.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace zandor::test
