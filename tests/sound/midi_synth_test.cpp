// The General MIDI synthesizer behind the parallel-port MIDI interface, heard
// in the WAV of a run of the built zandor with the TimGM6mb soundfont.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/midi_files.h"
#include "support/smf_builder.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

struct MidiBytes {
  std::vector<uint64_t> times;
  std::vector<uint8_t> bytes;
};

// The data bytes the run sent through the MIDI interface, with their times.
MidiBytes SentMidi(const std::string& trace) {
  MidiBytes sent;
  for (const Event& e : ReadTrace(trace)) {
    if (e.kind != Event::Kind::Out || e.port != 0x378) continue;
    sent.times.push_back(e.time);
    sent.bytes.push_back(e.value);
  }
  return sent;
}

class MidiSynthTiming : public testing::TestWithParam<uint32_t> {
 protected:
  ScratchDir dir_;
};

// FluidSynth starts a note at its next block of 64 frames; the square lead
// (program 80) is heard from the block's first frames.
TEST_P(MidiSynthTiming, NoteOnIsHeardWithinSixtyFourFramesOfItsFrame) {
  const WavRun run = PlayToWav("note.mid", OneNote(80, 69, GetParam()), "adlib", {{"ZANDOR_TRACE", "trace.txt"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const MidiBytes sent = SentMidi("trace.txt");
  // The synthesizer's sound starts with the first channel message, the
  // program change; the note-on is complete with its velocity byte.
  const auto program = std::find(sent.bytes.begin(), sent.bytes.end(), 0xC0);
  const auto velocity = std::find(sent.bytes.begin(), sent.bytes.end(), 0x65);
  ASSERT_NE(program, sent.bytes.end());
  ASSERT_NE(velocity, sent.bytes.end());
  const uint64_t first = sent.times[static_cast<std::size_t>(program - sent.bytes.begin())];
  const uint64_t noteOn = sent.times[static_cast<std::size_t>(velocity - sent.bytes.begin())];
  const int64_t expected = OutputFrame(noteOn, run.wav.rate) - OutputFrame(first, run.wav.rate);
  const std::vector<float> left = run.wav.Channel(0);
  const auto heard = static_cast<int64_t>(Onset(left, 1.0f / 65536));  // the first sample that is not 0
  EXPECT_GE(heard, expected);
  EXPECT_LE(heard, expected + 64);
}

// Note-ons 16 frames apart in the phase of the 64-frame blocks.
INSTANTIATE_TEST_SUITE_P(Delays, MidiSynthTiming, testing::Values(30000u, 30433u, 30866u, 31299u),
                         [](const auto& info) { return std::to_string(info.param) + "Ticks"; });

TEST(MidiSynth, NoteSoundsAtItsPitch) {
  ScratchDir dir;
  // Program 79, ocarina: A4 = note 69 = 440 Hz, the soundfont tuned within a few cents.
  const WavRun run = PlayToWav("a4.mid", OneNote(79, 69, 1000), "adlib");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  ASSERT_GT(left.size(), 20000u);
  EXPECT_NEAR(CrossingFrequency(std::span<const float>(left).subspan(8820, 13230), run.wav.rate), 440.0, 2.2);
}

// The synthesizer's sound starts with the first channel message; the last
// 4,096 bytes sent before it reach it first, in their order, and older ones
// are let go. Before the file's bytes the program's start-up sends the 6 of
// General MIDI System On; the tuning message is 21 bytes.
TEST(MidiSynth, LastSetUpBeforeTheFirstChannelMessageIsHeard) {
  const std::vector<MidiCase> files = TunedA4s();
  const double hertz[] = {452.9, 452.9, 440.0};  // in that order: tuned, tuned, in tune
  ASSERT_EQ(files.size(), std::size(hertz));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    ScratchDir dir;
    const WavRun run = PlayToWav("tuned.mid", files[i].file, "adlib");
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    ASSERT_TRUE(run.wav.ok) << run.wav.error;
    const std::vector<float> left = run.wav.Channel(0);
    ASSERT_GT(left.size(), 20000u);
    EXPECT_NEAR(CrossingFrequency(std::span<const float>(left).subspan(8820, 13230), run.wav.rate), hertz[i], 2.2);
  }
}

// A soundfont that is missing, or no file at all: a FIFO that no one writes
// (the loader would wait on it for ever), a folder.
class UnloadableSoundfont : public testing::TestWithParam<const char*> {};

TEST_P(UnloadableSoundfont, SaysSoOnceAndTheRunGoesOnSilent) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo("waiting.sf2", 0600), 0);
  std::filesystem::create_directory("folder.sf2");
  const auto start = std::chrono::steady_clock::now();
  const WavRun run = PlayToWav("a4.mid", OneNote(79, 69, 1000), "adlib", {{"ZANDOR_SOUNDFONT", GetParam()}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.err, std::string("zandor: ZANDOR_SOUNDFONT: cannot load the soundfont \"") + GetParam() +
                                "\"; MIDI stays silent\n");
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  EXPECT_EQ(Peak(run.wav.Channel(0)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Soundfonts, UnloadableSoundfont, testing::Values("missing.sf2", "waiting.sf2", "folder.sf2"),
                         [](const auto& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

// A file that sends MIDI gets its synthesizer, and so its soundfont, before
// the music. A MIDI file that ends within its header is never played (the
// program sends only the General MIDI System On of its start-up), yet its
// soundfont is tried when the run is heard, by WAV or in real time. When
// nothing listens it is never loaded, nor for a file without MIDI.
struct SoundfontCase {
  const char* name;
  const char* file;
  std::map<std::string, std::string> environment;
  int lines;  // on standard error, naming the soundfont
};
void PrintTo(const SoundfontCase& c, std::ostream* os) { *os << c.name; }

class MidiSynthSoundfont : public testing::TestWithParam<SoundfontCase> {};

TEST_P(MidiSynthSoundfont, LoadedBeforeTheMusicOnlyWhenHeard) {
  const SoundfontCase& c = GetParam();
  ScratchDir dir;
  Bytes header = BuildSmf({1, kUnitDivision, {Cat({UnitTempo(), EndOfTrack()})}});
  header.resize(14);  // MThd and its six bytes
  WriteBytes("silent.mid", header);
  VgmFile opl;  // played by the adlib card of every run here
  opl.sn76489Clock = 0;
  opl.ym3812Clock = 3579545;
  WriteBytes("tune.vgm", opl.Command({0x5A, 0x20, 0x01}).WaitSamples(4410).Build());
  std::map<std::string, std::string> environment = c.environment;
  environment.emplace("ZANDOR_CARDS", "adlib");
  environment.emplace("ZANDOR_SOUNDFONT", "missing.sf2");
  const RunResult run = RunZandor({c.file}, environment, 60);
  const bool refused = std::string(c.file) == "silent.mid";
  EXPECT_EQ(run.exitStatus, refused ? 1 : 0) << run.err;
  EXPECT_EQ(Occurrences(run.err, "missing.sf2"), c.lines) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.lines) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, MidiSynthSoundfont,
                         testing::Values(SoundfontCase{"MidiToWav", "silent.mid", {{"ZANDOR_WAV", "run.wav"}}, 1},
                                         SoundfontCase{"MidiInRealTime", "silent.mid", {{"ZANDOR_CLOCK", "real"}}, 1},
                                         SoundfontCase{"MidiUnheard", "silent.mid", {{"ZANDOR_CLOCK", "virtual"}}, 0},
                                         SoundfontCase{"VgmToWav", "tune.vgm", {{"ZANDOR_WAV", "run.wav"}}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
