// Chips that no card carries, played mapped, as a user hears them: the line
// that says so, the cards that `auto` fits, ZANDOR_MAP's refusal of a bad
// value, and the pitch in the WAV.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/port_events.h"
#include "support/sound_run.h"
#include "support/ym2413_tune.h"

namespace zandor::test {
namespace {

class MappedRun : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// A YM2203 at 3,993,600 Hz whose SSG plays tone A at period 254 for a second:
// 3,993,600 x 2 / 4 / (16 x 254) = 491.34 Hz.
Bytes Ym2203Tone() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.fields = {{0x44, 3993600}};
  vgm.Command({0x55, 0x00, 0xFE, 0x55, 0x01, 0x00, 0x55, 0x07, 0x3E, 0x55, 0x08, 0x0F});
  vgm.WaitSamples(44100).Command({0x66});
  return vgm.Build();
}

// Its FM's OPL3 takes 220h on `auto` (below): the SSG plays on an ay8930 given.
TEST_F(MappedRun, TheSsgOfAYm2203PlaysInTuneOnTheAy8930) {
  const WavRun run = PlayToWav("opn.vgm", Ym2203Tone(), "ay8930");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.result.err,
            "zandor: the YM2203's SSG plays on the AY8930, mapped: an approximation\n"
            "zandor: not played: the file's YM2203's FM (no card plays it)\n");
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  ASSERT_GT(left.size(), 39690u);
  const auto body = std::span<const float>(left).subspan(4410, 35280);
  EXPECT_GT(Rms(body), 0.05);
  // The card plays period 228: 1,789,773 / (16 x 228) = 490.62 Hz, 2.5 cents low.
  EXPECT_LT(std::abs(Cents(CrossingFrequency(body, run.wav.rate), 491.34)), 3.0);
}

// Off, the file plays as if its YM2203 were not there: nothing is heard,
// and nothing says it is mapped.
TEST_F(MappedRun, OffPlaysNothingOfTheMappedChips) {
  const WavRun run = PlayToWav("opn.vgm", Ym2203Tone(), "", {{"ZANDOR_MAP", "off"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "zandor: the run is silent: no card plays the file's YM2203\n");
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  EXPECT_LT(Peak(run.wav.Channel(0)), 1e-4);
}

// Only a target that has a card is named: with the cards given, and no
// AY8930 among them, the run is silent.
TEST_F(MappedRun, TheLineNamesOnlyWhatACardPlays) {
  WriteBytes("opn.vgm", Ym2203Tone());
  const RunResult ay = RunZandor({"opn.vgm"}, {{"ZANDOR_CLOCK", "virtual"}, {"ZANDOR_CARDS", "tandy,ay8930"}});
  EXPECT_EQ(ay.err,
            "zandor: the YM2203's SSG plays on the AY8930, mapped: an approximation\n"
            "zandor: not played: the file's YM2203's FM (no card plays it)\n");
  // Two chips mapped: one line names both.
  VgmFile both;
  both.sn76489Clock = 0;
  both.fields = {{0x10, 3579545}, {0x44, 3993600}};
  both.Command({0x51, 0x30, 0x10, 0x55, 0x08, 0x0F}).WaitSamples(441).Command({0x66});
  WriteBytes("both.vgm", both.Build());
  const RunResult two = RunZandor({"both.vgm"}, {{"ZANDOR_CLOCK", "virtual"}});
  EXPECT_EQ(two.err,
            "zandor: the YM2413 plays on the OPL2, the YM2203's SSG on the AY8930, mapped: an approximation\n"
            "zandor: not played: the file's YM2203's FM (no card plays it)\n");
  const RunResult none = RunZandor({"opn.vgm"}, {{"ZANDOR_CLOCK", "virtual"}, {"ZANDOR_CARDS", "adlib"}});
  EXPECT_EQ(none.err, "zandor: the run is silent: no card plays the file's YM2203\n");
}

// A YM2413 whose user instrument is a sine (the modulator at its lowest
// level, both operators held at the sustain level of 0 dB and released at
// the fastest rate), channel 1 keyed
// at F-number 290, block 4: 290 x 3,579,545 / 72 / 2^15 = 440.0 Hz.
Bytes Ym2413Sine() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.fields = {{0x10, 3579545}};
  // clang-format off
  vgm.Command({0x51, 0x00, 0x21, 0x51, 0x01, 0x21, 0x51, 0x02, 0x3F, 0x51, 0x04, 0xF0, 0x51, 0x05, 0xF0,
               0x51, 0x06, 0x0F, 0x51, 0x07, 0x0F, 0x51, 0x30, 0x00, 0x51, 0x10, 0x22, 0x51, 0x20, 0x19});
  // clang-format on
  vgm.WaitSamples(44100).Command({0x51, 0x20, 0x09}).WaitSamples(4410).Command({0x66});
  return vgm.Build();
}

TEST_F(MappedRun, TheYm2413PlaysInTuneOnTheOpl2OrTheOpl3) {
  const std::pair<const char*, const char*> runs[] = {
      {"", "zandor: the YM2413 plays on the OPL2, mapped: an approximation\n"},
      {"adlib", "zandor: the YM2413 plays on the OPL2, mapped: an approximation\n"},
      {"sb16", "zandor: the YM2413 plays on the OPL3, mapped: an approximation\n"},
  };
  for (const auto& [cards, line] : runs) {
    const WavRun run = PlayToWav("opll.vgm", Ym2413Sine(), cards);
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_EQ(run.result.err, line);
    ASSERT_TRUE(run.wav.ok) << run.wav.error;
    const std::vector<float> left = run.wav.Channel(0);
    ASSERT_GT(left.size(), 39690u);
    const auto body = std::span<const float>(left).subspan(4410, 35280);
    EXPECT_GT(Rms(body), 0.05) << cards;
    EXPECT_LT(std::abs(Cents(CrossingFrequency(body, run.wav.rate), 440.0)), 3.0) << cards;
    // It starts at the first frame's time and ends at key off, a second in.
    EXPECT_LT(Onset(left, 0.01f), 441u) << cards;
    EXPECT_LT(Peak(std::span<const float>(left).subspan(44100 + 2205)), 0.01) << cards;
  }
}

// ---- A tune ------------------------------------------------------------------------

double Seconds(double frames) { return frames / 60.0; }

std::span<const float> Stretch(const std::vector<float>& signal, double from, double length, uint32_t rate) {
  const auto start = static_cast<std::size_t>(from * rate);
  const auto count = static_cast<std::size_t>(length * rate);
  return start + count <= signal.size() ? std::span<const float>(signal).subspan(start, count)
                                        : std::span<const float>();
}

// Silent before the mapping, heard with it: the melody's first note at its
// pitch, louder than the semitones beside it.
TEST_F(MappedRun, AYm2413TuneIsHeardWhereItWasSilent) {
  using Notes = Ym2413TuneNotes;
  const WavRun run = PlayToWav("fm.vgm", Ym2413Tune(false), "");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "zandor: the YM2413 plays on the OPL2, mapped: an approximation\n");
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  const double pass = Seconds(Notes::kBeats * Notes::kFramesPerBeat);
  const auto loop = Stretch(left, Seconds(Notes::kIntroFrames), pass, run.wav.rate);
  ASSERT_FALSE(loop.empty());
  EXPECT_GT(Rms(loop), 0.02);
  const auto note = Stretch(left, Seconds(Notes::kIntroFrames + 3), Seconds(10), run.wav.rate);
  const double level = ToneLevel(note, run.wav.rate, Notes::kFirstNoteHz);
  for (const double semitone : {-1.0, 1.0}) {
    EXPECT_LT(Decibels(ToneLevel(note, run.wav.rate, Notes::kFirstNoteHz * std::exp2(semitone / 12)), level), -10.0);
  }

  const WavRun off = PlayToWav("fm.vgm", Ym2413Tune(false), "", {{"ZANDOR_MAP", "off"}});
  ASSERT_TRUE(off.wav.ok) << off.wav.error;
  EXPECT_EQ(off.result.err, "zandor: the run is silent: no card plays the file's YM2413\n");
  EXPECT_LT(Peak(off.wav.Channel(0)), 1e-4);
}

// The fade after the last pass lowers the mapped voices through the OPL2's
// levels: near its end the tune is more than 30 dB below the pass.
TEST_F(MappedRun, TheFadeLowersTheMappedVoices) {
  using Notes = Ym2413TuneNotes;
  const WavRun run = PlayToWav("fm.vgm", Ym2413Tune(), "", {{"ZANDOR_LOOPS", "1"}, {"ZANDOR_FADE", "2"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  const double start = Seconds(Notes::kIntroFrames);
  const double pass = Seconds(Notes::kBeats * Notes::kFramesPerBeat);
  // The fade (2 s, from the loop's start again) ends with its seventh and
  // eighth beats, as the pass did.
  const double seventh = Seconds(6 * Notes::kFramesPerBeat);
  const auto played = Stretch(left, start + seventh, 0.45, run.wav.rate);
  const auto faded = Stretch(left, start + pass + seventh, 0.45, run.wav.rate);
  ASSERT_FALSE(faded.empty());
  EXPECT_LT(Decibels(Rms(faded), Rms(played)), -30.0);
  EXPECT_GT(Rms(faded), 0.0) << "still playing, not cut";
}

// Escape stops the mapped voices as any: the OPL2 is silenced, and nothing
// sounds after it.
TEST_F(MappedRun, EscapeSilencesTheMappedVoices) {
  const WavRun run = PlayToWav("fm.vgm", Ym2413Tune(), "", {{"ZANDOR_KEYS", "1.2:01"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  EXPECT_GT(Rms(Stretch(left, 0.6, 0.5, run.wav.rate)), 0.02);
  EXPECT_LT(LastAbove(left, 0.01f), static_cast<std::size_t>(1.25 * run.wav.rate));

  const TracedRun traced = RunTraced({"fm.vgm"}, {{"ZANDOR_KEYS", "1.2:01"}, {"ZANDOR_CLOCK", "virtual"}});
  std::vector<Event> end = CountedChipSilencing({.ym3812 = 1});
  Append(end, ClosingAccesses(0xC0));
  ASSERT_GE(traced.trace.size(), end.size());
  const std::vector<Event> tail(traced.trace.end() - static_cast<std::ptrdiff_t>(end.size()), traced.trace.end());
  EXPECT_EQ(WithoutReadValues(tail), WithoutReadValues(end));
}

// The AY8930 and the Sound Blaster 16 both sit at 220h: an AY8930 that only
// a mapped SSG needs is left out for the file's YMF262.
TEST_F(MappedRun, AMappedSsgYieldsTheCardsPortsToAYmf262) {
  VgmFile vgm = [] {
    VgmFile file;
    file.sn76489Clock = 0;
    file.ymf262Clock = 14318180;
    file.fields = {{0x44, 3993600}};
    return file;
  }();
  vgm.Command({0x5E, 0x20, 0x21, 0x55, 0x08, 0x0F}).WaitSamples(441).Command({0x66});
  WriteBytes("both.vgm", vgm.Build());
  const RunResult run = RunZandor({"both.vgm"}, {{"ZANDOR_CLOCK", "virtual"}});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err,
            "zandor: ZANDOR_CARDS=auto: the AY8930 of the file left out, for its card would need the ports of sb16\n"
            "zandor: not played: the file's YM2203 (no card plays it)\n");
  // The file's own AY8910 keeps its card, as before.
  vgm.ay8910Clock = 1789773;
  WriteBytes("own.vgm", vgm.Build());
  const RunResult own = RunZandor({"own.vgm"}, {{"ZANDOR_CLOCK", "virtual"}});
  EXPECT_EQ(own.err,
            "zandor: ZANDOR_CARDS=auto: the YMF262 of the file left out, for its card would need the ports of ay8930\n"
            "zandor: the YM2203's SSG plays on the AY8930, mapped: an approximation\n"
            "zandor: not played: the file's YM2203's FM, YMF262 (no card plays them)\n");
}

// A bad value ends the run before it starts, with status 2, as every
// setting of the simulated PC does; ZANDOR.EXE plays on with the default.
TEST_F(MappedRun, ABadValueIsRefused) {
  WriteBytes("opn.vgm", Ym2203Tone());
  for (const char* value : {"yes", "0", "on "}) {
    const RunResult run = RunZandor({"opn.vgm"}, {{"ZANDOR_CLOCK", "virtual"}, {"ZANDOR_MAP", value}});
    EXPECT_EQ(run.exitStatus, 2) << value;
    EXPECT_EQ(run.err, std::string("zandor: ZANDOR_MAP: \"") + value + "\" is neither on nor off\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists("out.pre"));
  }
}

}  // namespace
}  // namespace zandor::test
