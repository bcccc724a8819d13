// ZANDOR.EXE's notes on DOSBox's own Tandy sound, OPL3 and Game Blaster, one
// DOSBox run each. DOSBox's sound keeps to the wall clock: a run that does
// not get the processor in time loses sound, so ctest runs these alone, and
// a run that lost sound is made again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "dos/dosbox_run.h"
#include "e2e/e2e_support.h"
#include "support/audio_measure.h"
#include "support/fm_tunes.h"
#include "support/sound_run.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;
// ---- Sound ----------------------------------------------------------------------

// Each tune plays three notes of 300 ms, 400 ms apart, after a short silence.
constexpr uint16_t kLead = 11025;    // 250 ms of samples at 44,100 Hz
constexpr uint16_t kNoteOn = 13230;  // 300 ms
constexpr uint16_t kNoteOff = 4410;  // 100 ms
constexpr double kSpacing = 0.400;

struct Note {
  double frequency;          // Hz, from the chip's clock and divider
  std::vector<uint8_t> on;   // VGM commands that start it
  std::vector<uint8_t> off;  // and end it
};

struct SoundCase {
  const char* name;
  DosSound sound;
  VgmFile chips;
  std::vector<uint8_t> setUp;
  std::vector<Note> notes;
};
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

// SN76489 tone channel 0, divider N: 3,579,545 / (32 N) Hz.
Note TandyNote(uint16_t divider, double frequency) {
  return {frequency,
          {0x50, static_cast<uint8_t>(0x80 | (divider & 0x0F)), 0x50, static_cast<uint8_t>(divider >> 4), 0x50, 0x90},
          {0x50, 0x9F}};
}

// YMF262 channel 0, F-number F and block B: F x 49,716 / 2^(20 - B) Hz.
Note Opl3Note(uint16_t fnumber, uint8_t block, double frequency) {
  const auto high = static_cast<uint8_t>(block << 2 | fnumber >> 8);
  return {frequency,
          {0x5E, 0xA0, static_cast<uint8_t>(fnumber), 0x5E, 0xB0, static_cast<uint8_t>(0x20 | high)},
          {0x5E, 0xB0, high}};
}

// SAA1099 channel 0 of the first chip, octave O and value N on the Game
// Blaster's clock of 7,159,090 Hz: 7,159,090 x 2^O / (512 (511 - N)) Hz.
Note GameBlasterNote(uint8_t octave, uint8_t value, double frequency) {
  return {frequency, {0xBD, 0x10, octave, 0xBD, 0x08, value, 0xBD, 0x14, 0x01}, {0xBD, 0x14, 0x00}};
}

// YM2413 channel 1, F-number F and block B, played on the OPL2 at 388h
// (the Sound Blaster 16's OPL3 in its OPL2 mode): F x 3,579,545 / 72 / 2^(19 - B) Hz.
Note Ym2413Note(uint16_t fnumber, uint8_t block, double frequency) {
  const auto high = static_cast<uint8_t>(block << 1 | fnumber >> 8);
  return {frequency,
          {0x51, 0x10, static_cast<uint8_t>(fnumber), 0x51, 0x20, static_cast<uint8_t>(0x10 | high)},
          {0x51, 0x20, high}};
}

std::vector<SoundCase> SoundCases() {
  VgmFile tandy;
  tandy.sn76489Clock = 3579545;
  VgmFile opl3;
  opl3.sn76489Clock = 0;
  opl3.ymf262Clock = 14318180;
  VgmFile ym2413;
  ym2413.sn76489Clock = 0;
  ym2413.fields = {{0x10, 3579545}};
  VgmFile gameBlaster;
  gameBlaster.sn76489Clock = 0;
  gameBlaster.saa1099Clock = 7159090;
  // clang-format off
  return {
      {"Tandy", DosSound::Tandy, tandy,
       {0x50, 0x9F, 0x50, 0xBF, 0x50, 0xDF, 0x50, 0xFF},
       {TandyNote(254, 3579545.0 / (32 * 254)), TandyNote(170, 3579545.0 / (32 * 170)),
        TandyNote(127, 3579545.0 / (32 * 127))}},
      {"Opl3", DosSound::Opl3, opl3,
       {0x5F, 0x05, 0x01,                            // OPL3 mode
        0x5E, 0x20, 0x21, 0x5E, 0x23, 0x21,          // sustained, multiple 1
        0x5E, 0x40, 0x3F, 0x5E, 0x43, 0x00,          // modulator silent, carrier loud
        0x5E, 0x60, 0xF0, 0x5E, 0x63, 0xF0,          // fastest attack, no decay
        0x5E, 0x80, 0x0F, 0x5E, 0x83, 0x0F,          // sustain at the top, fastest release
        0x5E, 0xE0, 0x00, 0x5E, 0xE3, 0x00,          // sine
        0x5E, 0xC0, 0x31},                           // left and right, additive
       {Opl3Note(580, 4, 580 * 49716.0 / 65536), Opl3Note(870, 4, 870 * 49716.0 / 65536),
        Opl3Note(580, 5, 580 * 49716.0 / 32768)}},
      {"Ym2413", DosSound::Opl3, ym2413,
       {0x51, 0x00, 0x21, 0x51, 0x01, 0x21,          // sustained, multiple 1
        0x51, 0x02, 0x3F,                            // modulator silent
        0x51, 0x04, 0xF0, 0x51, 0x05, 0xF0,          // fastest attack, no decay
        0x51, 0x06, 0x0F, 0x51, 0x07, 0x0F,          // sustain at the top, fastest release
        0x51, 0x30, 0x00},                           // the user instrument at full volume
       {Ym2413Note(290, 4, 290 * 3579545.0 / 72 / 32768), Ym2413Note(435, 4, 435 * 3579545.0 / 72 / 32768),
        Ym2413Note(290, 5, 290 * 3579545.0 / 72 / 16384)}},
      {"GameBlaster", DosSound::GameBlaster, gameBlaster,
       {0xBD, 0x1C, 0x02, 0xBD, 0x1C, 0x01,          // reset, then sound on
        0xBD, 0x00, 0xFF, 0xBD, 0x15, 0x00, 0xBD, 0x16, 0x00, 0xBD, 0x18, 0x00},
       {GameBlasterNote(4, 3, 7159090.0 * 16 / (512 * (511 - 3))),
        GameBlasterNote(4, 172, 7159090.0 * 16 / (512 * (511 - 172))),
        GameBlasterNote(5, 3, 7159090.0 * 32 / (512 * (511 - 3)))}},
  };
  // clang-format on
}

// DOSBox wakes a sound device on its first note some milliseconds late, so
// the tune opens with its last note once, which is not measured.
Bytes Tune(const SoundCase& c) {
  VgmFile vgm = c.chips;
  vgm.commands.insert(vgm.commands.end(), c.setUp.begin(), c.setUp.end());
  vgm.commands.insert(vgm.commands.end(), c.notes.back().on.begin(), c.notes.back().on.end());
  vgm.WaitSamples(kNoteOn);
  vgm.commands.insert(vgm.commands.end(), c.notes.back().off.begin(), c.notes.back().off.end());
  vgm.WaitSamples(kLead);
  for (const Note& note : c.notes) {
    vgm.commands.insert(vgm.commands.end(), note.on.begin(), note.on.end());
    vgm.WaitSamples(kNoteOn);
    vgm.commands.insert(vgm.commands.end(), note.off.begin(), note.off.end());
    vgm.WaitSamples(kNoteOff);
  }
  vgm.Command({0x66});
  return vgm.Build();
}

// The notes of a tune as heard: each one's frequency and onset in seconds.
struct HeardNotes {
  std::vector<double> frequencies;
  std::vector<double> onsets;
};

HeardNotes Listen(const Wav& wav, std::size_t notes) {
  HeardNotes heard;
  const std::vector<float> left = wav.Channel(0);
  const double rate = wav.rate;
  const float threshold = static_cast<float>(0.2 * Peak(left));
  if (threshold <= 0.0f) return heard;
  // Past the opening note and its release.
  std::size_t from = Onset(left, threshold) + static_cast<std::size_t>(0.350 * rate);
  for (std::size_t i = 0; i < notes; ++i) {
    const std::size_t onset = Onset(left, threshold, from);
    const auto start = onset + static_cast<std::size_t>(0.030 * rate);
    const auto length = static_cast<std::size_t>(0.220 * rate);
    if (onset >= left.size() || start + length > left.size()) break;
    heard.frequencies.push_back(CrossingFrequency(std::span<const float>(left).subspan(start, length), rate));
    heard.onsets.push_back(onset / rate);
    from = onset + static_cast<std::size_t>(0.350 * rate);  // past the note and its release
  }
  return heard;
}

void ExpectNotes(const HeardNotes& heard, const std::vector<Note>& notes) {
  ASSERT_EQ(heard.frequencies.size(), notes.size()) << "notes missing";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_NEAR(heard.frequencies[i], notes[i].frequency, 0.01 * notes[i].frequency) << "note " << i;
  }
  for (std::size_t i = 1; i < notes.size(); ++i) {
    EXPECT_NEAR(heard.onsets[i] - heard.onsets[i - 1], kSpacing, 0.005) << "between notes " << i - 1 << " and " << i;
  }
}

bool NotesMatch(const HeardNotes& heard, const std::vector<Note>& notes) {
  if (heard.frequencies.size() != notes.size()) return false;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (std::abs(heard.frequencies[i] - notes[i].frequency) > 0.01 * notes[i].frequency) return false;
    if (i > 0 && std::abs(heard.onsets[i] - heard.onsets[i - 1] - kSpacing) > 0.005) return false;
  }
  return true;
}

class DosSoundTest : public ::testing::TestWithParam<SoundCase> {};

// The same tune on DOSBox's card and on the simulated PC's (its card chosen
// from the file): each at the chips' own pitches and times, and both alike.
TEST_P(DosSoundTest, NotesAtTheirFrequenciesInOrderAndOnTime) {
  const SoundCase& c = GetParam();
  ScratchDir dir;
  const Bytes tune = Tune(c);
  WriteBytes(dir.path() / "NOTES.VGM", tune);
  // DOSBox hands its sound out by the wall clock: when it falls behind, the
  // capture loses samples and every pitch and distance in it shrinks by the
  // same factor. Such a run is made again, twice at most.
  HeardNotes dosbox;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DosBoxResult run = RunDosBox(dir.path(), {"ZANDOR.EXE NOTES.VGM > OUT.TXT"}, c.sound);
    ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
    ASSERT_TRUE(run.capture.ok);
    EXPECT_THAT(ReadText(dir.path() / "OUT.TXT"), testing::HasSubstr("Preprocessed size:"));
    dosbox = Listen(run.capture, c.notes.size());
    if (NotesMatch(dosbox, c.notes)) break;
  }
  {
    SCOPED_TRACE("DOSBox");
    ExpectNotes(dosbox, c.notes);
  }

  const WavRun sim = PlayToWav("notes.vgm", tune, "");
  ASSERT_EQ(sim.result.exitStatus, 0) << sim.result.err;
  ASSERT_TRUE(sim.wav.ok) << sim.wav.error;
  const HeardNotes simulated = Listen(sim.wav, c.notes.size());
  {
    SCOPED_TRACE("simulated PC");
    ExpectNotes(simulated, c.notes);
  }
  ASSERT_EQ(dosbox.frequencies.size(), simulated.frequencies.size());
  for (std::size_t i = 0; i < dosbox.frequencies.size(); ++i) {
    EXPECT_NEAR(dosbox.frequencies[i], simulated.frequencies[i], 0.01 * simulated.frequencies[i]) << "note " << i;
    if (i > 0) {
      EXPECT_NEAR(dosbox.onsets[i] - dosbox.onsets[i - 1], simulated.onsets[i] - simulated.onsets[i - 1], 0.005)
          << "between notes " << i - 1 << " and " << i;
    }
  }
}

// A stream of 710,504 bytes, more than DOS has free, played from its file:
// frames of 200 writes 2,000 ticks apart, 5.866 s in all. Channel 0 sounds
// divider 254 (440.4 Hz) from the first frame and divider 127 (880.8 Hz)
// from frame 3,200 (5.364 s) on; every other write sets its volume again.
uint8_t LongToneWrite(uint32_t frame, uint32_t i) {
  if (frame == 0 && i < 2) return i == 0 ? 0x8E : 0x0F;     // divider 0x0FE
  if (frame == 3200 && i < 2) return i == 0 ? 0x8F : 0x07;  // divider 0x07F
  return 0x90;                                              // channel 0 at full volume
}

// What the capture's left channel holds from its onset (a fifth of its peak)
// to its last sample above that: the length, and the pitch of the 0.3 s from
// `firstAt` and from `secondAt` seconds after the onset. Not `whole` when the
// capture is silent or ends before the second window does.
struct HeardTones {
  bool whole = false;
  double length = 0, first = 0, second = 0;
};

HeardTones HearTwoTones(const Wav& capture, double firstAt, double secondAt) {
  const std::vector<float> left = capture.Channel(0);
  const double rate = capture.rate;
  const float threshold = static_cast<float>(0.2 * Peak(left));
  HeardTones heard;
  if (threshold <= 0.0f) return heard;
  const std::size_t onset = Onset(left, threshold);
  const std::size_t end = LastAbove(left, threshold);
  const auto at = [&](double seconds) { return onset + static_cast<std::size_t>(seconds * rate); };
  const auto window = static_cast<std::size_t>(0.3 * rate);
  if (at(secondAt) + window >= left.size()) return heard;
  heard.whole = true;
  heard.length = static_cast<double>(end - onset) / rate;
  heard.first = CrossingFrequency(std::span<const float>(left).subspan(at(firstAt), window), rate);
  heard.second = CrossingFrequency(std::span<const float>(left).subspan(at(secondAt), window), rate);
  return heard;
}

TEST(DosBoxStream, LargerThanFreeMemoryPlaysFromItsFileToItsEnd) {
  ScratchDir dir;
  const Bytes stream = SnWritesStream(3500, 200, 2000, LongToneWrite);
  ASSERT_EQ(stream.size(), 23u + 710502u);
  WriteBytes(dir.path() / "BIG.PRE", stream);
  const double length = 3500 * 2000 / 1193182.0;  // from the first frame to the silencing
  const double second = 3200 * 2000 / 1193182.0;
  double heard = 0, first = 0, last = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {  // DOSBox's capture follows the wall clock
    const DosBoxResult run = RunDosBox(dir.path(), {"ZANDOR.EXE BIG.PRE > OUT.TXT"}, DosSound::Tandy);
    ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
    ASSERT_TRUE(run.capture.ok);
    EXPECT_EQ(WithoutCarriageReturns(ReadText(dir.path() / "OUT.TXT")),
              "Using SN76489 at port C0h\nPreprocessed size: 710502\n" + CountLines({.sn76489 = 1}));
    const HeardTones tones = HearTwoTones(run.capture, second - 0.5, second + 0.1);
    ASSERT_TRUE(tones.whole);
    heard = tones.length;
    first = tones.first;
    last = tones.second;
    if (std::abs(heard - length) < 0.02 * length) break;
  }
  EXPECT_NEAR(heard, length, 0.02 * length);
  EXPECT_NEAR(first, 440.4, 4.4);
  EXPECT_NEAR(last, 880.8, 8.8);
}

// From a CD-ROM, with no folder for temporary files, the stream is made in
// DOS memory and plays: a second of 440.4 Hz (divider 0FEh), then half a
// second of 880.8 Hz (07Fh), heard at their pitches and lengths.
TEST(DosBoxStream, MadeInMemoryOnACdRomPlaysToItsEnd) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "CD");
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(44100);
  // Half a second of silence after them, as the capture loses its last few
  // hundredths of a second when DOSBox quits.
  vgm.Command({0x50, 0x8F, 0x50, 0x07}).WaitSamples(22050).Command({0x50, 0x9F}).WaitSamples(22050).Command({0x66});
  WriteBytes(dir.path() / "CD" / "TONES.VGM", vgm.Build());
  double heard = 0, first = 0, second = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {  // DOSBox's capture follows the wall clock
    const DosBoxResult run = RunDosBox(dir.path(),
                                       {"mount d \"" + (dir.path() / "CD").string() + "\" -t cdrom > NUL",
                                        "d:", "C:\\ZANDOR.EXE TONES.VGM > C:\\OUT.TXT", "c:"},
                                       DosSound::Tandy);
    ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
    ASSERT_TRUE(run.capture.ok);
    EXPECT_THAT(WithoutCarriageReturns(ReadText(dir.path() / "OUT.TXT")),
                testing::HasSubstr("Cannot create out.pre here, converting into memory!\n"));
    const HeardTones tones = HearTwoTones(run.capture, 0.3, 1.1);
    ASSERT_TRUE(tones.whole);
    heard = tones.length;
    first = tones.first;
    second = tones.second;
    if (std::abs(heard - 1.5) < 0.03) break;
  }
  EXPECT_NEAR(heard, 1.5, 0.03);
  EXPECT_NEAR(first, 440.4, 4.4);
  EXPECT_NEAR(second, 880.8, 8.8);
  EXPECT_FALSE(fs::exists(dir.path() / "OUT.PRE"));
}

// A looped tone on DOSBox's Tandy sound: one pass of half a second, then a
// fade of 2 s, 24 dB a second in 2 dB steps, to off at 30 dB.
TEST(DosBoxLoop, ALoopedToneFadesOutEvenly) {
  ScratchDir dir;
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90});  // 440.4 Hz at full volume
  vgm.loopStart = 0x100 + static_cast<uint32_t>(vgm.commands.size());
  vgm.loopSamples = 22050;
  vgm.WaitSamples(22050).Command({0x66});
  WriteBytes(dir.path() / "LOOPED.VGM", vgm.Build());
  std::vector<double> levels;
  const std::vector<double> expected{-6.0, -12.0, -18.0};  // 0.25, 0.5 and 0.75 s into the fade
  for (int attempt = 0; attempt < 3; ++attempt) {          // DOSBox's capture follows the wall clock
    const DosBoxResult run = RunDosBox(
        dir.path(), {"SET ZANDOR_LOOPS=1", "SET ZANDOR_FADE=2", "ZANDOR.EXE LOOPED.VGM > OUT.TXT"}, DosSound::Tandy);
    ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
    ASSERT_TRUE(run.capture.ok);
    EXPECT_THAT(ReadText(dir.path() / "OUT.TXT"), testing::HasSubstr("Preprocessed size:"));
    const std::vector<float> left = run.capture.Channel(0);
    const double rate = run.capture.rate;
    const float threshold = static_cast<float>(0.2 * Peak(left));
    ASSERT_GT(threshold, 0.0f);
    const std::size_t onset = Onset(left, threshold);
    const auto level = [&](double from) {
      const auto start = onset + static_cast<std::size_t>(from * rate);
      const auto count = static_cast<std::size_t>(0.05 * rate);
      return start + count <= left.size() ? AcRms(std::span<const float>(left).subspan(start, count)) : 0.0;
    };
    const double full = level(0.2);
    levels.clear();
    for (const double t : {0.25, 0.5, 0.75}) levels.push_back(Decibels(level(0.5 + t - 0.025), full));
    levels.push_back(Decibels(level(0.5 + 1.5), full));
    bool near = true;
    for (std::size_t i = 0; i < expected.size(); ++i) near &= std::abs(levels[i] - expected[i] - 1.0) < 3.0;
    if (near && levels[3] < -40.0) break;
  }
  ASSERT_EQ(levels.size(), 4u);
  // The SN76489 steps down 2 dB once the fade has fallen that far: up to 2 dB above the line.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(levels[i], expected[i] + 1.0, 3.0) << i;
  EXPECT_LT(levels[3], -40.0) << "1.5 s into the fade the tone is off";
}

// A YM2612 and a YM2151 tune, mapped onto DOSBox's OPL3 (sbtype=sb16): the
// same OUT.PRE as the simulated PC's, and its notes heard at the chips' own
// frequencies (within 1%: DOSBox's capture follows the wall clock).
class DosMappedFm : public ::testing::TestWithParam<FmTuneChip> {};

TEST_P(DosMappedFm, PlaysOnTheOpl3AsOnTheSimulatedPc) {
  FmTune tune = MelodyTune(GetParam(), {0, 4, 7}, {57, 64, 69}, 13230, 4410);
  const Bytes file = FmTuneFile(tune);
  ScratchDir dir;
  WriteBytes("fm.vgm", file);
  const RunResult sim = RunZandor({"fm.vgm"}, {{"ZANDOR_WAV", "sim.wav"}}, 60);
  ASSERT_EQ(sim.exitStatus, 0) << sim.err;
  const Bytes simStream = ReadBytes("out.pre");
  WriteBytes(dir.path() / "FM.VGM", file);
  std::vector<double> heard;
  for (int attempt = 0; attempt < 3; ++attempt) {  // DOSBox's capture follows the wall clock
    const DosBoxResult run = RunDosBox(dir.path(), {"ZANDOR.EXE FM.VGM > OUT.TXT"}, DosSound::Opl3);
    ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
    ASSERT_TRUE(run.capture.ok);
    EXPECT_EQ(ReadBytes(dir.path() / "OUT.PRE"), simStream) << "OUT.PRE as the simulated PC's";
    const std::vector<float> left = run.capture.Channel(0);
    const double rate = run.capture.rate;
    const float threshold = static_cast<float>(0.3 * Peak(left));
    ASSERT_GT(threshold, 0.01f) << "heard";
    heard.clear();
    std::size_t from = 0;
    for (const FmTuneNote& note : tune.notes) {
      const std::size_t onset = Onset(left, threshold, from);
      const auto start = onset + static_cast<std::size_t>(0.04 * rate);
      const auto length = static_cast<std::size_t>(0.2 * rate);
      if (start + length > left.size()) break;
      heard.push_back(PeakFrequency(std::span<const float>(left).subspan(start, length), rate, note.frequency, 100));
      from = onset + static_cast<std::size_t>(0.35 * rate);
    }
    bool near = heard.size() == tune.notes.size();
    for (std::size_t i = 0; near && i < heard.size(); ++i) {
      near = std::abs(heard[i] - tune.notes[i].frequency) < 0.01 * tune.notes[i].frequency;
    }
    if (near) break;
  }
  ASSERT_EQ(heard.size(), tune.notes.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_NEAR(heard[i], tune.notes[i].frequency, 0.01 * tune.notes[i].frequency) << "note " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, DosMappedFm, ::testing::Values(FmTuneChip::YM2612, FmTuneChip::YM2151),
                         [](const auto& info) { return info.param == FmTuneChip::YM2612 ? "Ym2612" : "Ym2151"; });

INSTANTIATE_TEST_SUITE_P(Cards, DosSoundTest, ::testing::ValuesIn(SoundCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
