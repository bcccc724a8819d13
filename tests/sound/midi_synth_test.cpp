// The General MIDI synthesizer behind the parallel-port MIDI interface, heard
// in the WAV of a run of the built zandor with the TimGM6mb soundfont.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "midi/smf_builder.h"
#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

// One track at one MIDI tick per 8254 tick: a program change, then a note-on
// `delay` ticks later (velocity 65h, which nothing else sends), and its note-off.
Bytes OneNote(uint8_t program, uint8_t note, uint32_t delay) {
  return BuildSmf({1, kUnitDivision,
                   {Cat({UnitTempo(), VarLen(0), {0xC0, program}, VarLen(delay), {0x90, note, 0x65}, VarLen(600000),
                         {0x80, note, 0x40}, VarLen(10000), EndOfTrack()})}});
}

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

// When each data byte that the run wrote to `port` reached the synthesizer:
// at once from the parallel port; from the MPU-401 once it has crossed the
// 31,250-baud line, ten bits or 381.8 clocks a byte, back to back behind the
// bytes still on their way.
MidiBytes Received(const std::string& trace, uint16_t port) {
  constexpr double kByteClocks = 10 * 1193182.0 / 31250;
  MidiBytes received;
  double lineFree = 0;
  for (const Event& e : ReadTrace(trace)) {
    if (e.kind != Event::Kind::Out || e.port != port) continue;
    uint64_t at = e.time;
    if (port != 0x378) {
      lineFree = std::max(lineFree, static_cast<double>(e.time)) + kByteClocks;
      at = static_cast<uint64_t>(std::ceil(lineFree));
    }
    received.times.push_back(at);
    received.bytes.push_back(e.value);
  }
  return received;
}

// The same note through the MPU-401 sounds the same, later by its bytes' time
// on the line.
TEST(MidiSynth, ThroughTheMpuTheNoteIsTheSameLaterByItsBytesOnTheLine) {
  ScratchDir dir;
  const Bytes song = OneNote(80, 69, 30000);
  struct Heard {
    WavRun run;
    std::vector<float> left;
    int64_t start = 0;  // the WAV's first frame, at the first channel message
    int64_t onset = 0;  // the note's first frame in the WAV
  };
  const auto play = [&](const char* trace, uint16_t port, std::map<std::string, std::string> environment) {
    environment.emplace("ZANDOR_TRACE", trace);
    Heard h{PlayToWav("note.mid", song, port == 0x378 ? "adlib" : "adlib,mpu401", environment), {}};
    EXPECT_EQ(h.run.result.exitStatus, 0) << h.run.result.err;
    EXPECT_TRUE(h.run.wav.ok) << h.run.wav.error;
    const MidiBytes got = Received(trace, port);
    const auto program = std::find(got.bytes.begin(), got.bytes.end(), 0xC0);
    const auto velocity = std::find(got.bytes.begin(), got.bytes.end(), 0x65);
    EXPECT_NE(velocity, got.bytes.end());
    if (velocity == got.bytes.end()) return h;
    const uint32_t rate = h.run.wav.rate;
    h.start = OutputFrame(got.times[static_cast<std::size_t>(program - got.bytes.begin())], rate);
    const int64_t expected = OutputFrame(got.times[static_cast<std::size_t>(velocity - got.bytes.begin())], rate) - h.start;
    h.left = h.run.wav.Channel(0);
    h.onset = static_cast<int64_t>(Onset(h.left, 1.0f / 65536));
    EXPECT_GE(h.onset, expected);
    EXPECT_LE(h.onset, expected + 64);  // FluidSynth starts a note at its next block of 64 frames
    return h;
  };
  const Heard lpt = play("lpt.txt", 0x378, {});
  const Heard mpu = play("mpu.txt", 0x330, {{"ZANDOR_MIDI", "mpu401"}});
  ASSERT_FALSE(lpt.left.empty());
  ASSERT_FALSE(mpu.left.empty());

  // In the machine's time, the MPU's note starts no earlier, and later by no
  // more than its three bytes (1146 clocks, 42 frames) and one block.
  const int64_t later = (mpu.start + mpu.onset) - (lpt.start + lpt.onset);
  RecordProperty("OnsetFramesAfterTheParallelPorts", std::to_string(later));
  EXPECT_GE(later, 0);
  EXPECT_LE(later, 42 + 64);
  const auto steady = [](const Heard& h) {
    return std::span<const float>(h.left).subspan(static_cast<std::size_t>(h.onset) + 4410, 8820);
  };
  const double rate = lpt.run.wav.rate;
  EXPECT_NEAR(CrossingFrequency(steady(mpu), rate), CrossingFrequency(steady(lpt), rate), 0.5);
  EXPECT_NEAR(Decibels(Rms(steady(mpu)), Rms(steady(lpt))), 0.0, 0.2);
}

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

TEST(MidiSynth, SoundfontThatCannotBeLoadedSaysSoOnceAndTheRunGoesOn) {
  ScratchDir dir;
  const WavRun run = PlayToWav("a4.mid", OneNote(79, 69, 1000), "adlib", {{"ZANDOR_SOUNDFONT", "missing.sf2"}});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1) << run.result.err;
  EXPECT_NE(run.result.err.find("missing.sf2"), std::string::npos) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  EXPECT_EQ(Peak(run.wav.Channel(0)), 0.0);
}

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
  WriteBytes("tune.vgm", VgmFile{}.Command({0x50, 0x90}).WaitSamples(4410).Build());
  std::map<std::string, std::string> environment = c.environment;
  environment.emplace("ZANDOR_CARDS", "adlib");
  environment.emplace("ZANDOR_SOUNDFONT", "missing.sf2");
  const RunResult run = RunZandor({c.file}, environment, 60);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(Occurrences(run.err, "missing.sf2"), c.lines) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.lines) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MidiSynthSoundfont,
    testing::Values(SoundfontCase{"MidiToWav", "silent.mid", {{"ZANDOR_WAV", "run.wav"}}, 1},
                    SoundfontCase{"MidiInRealTime", "silent.mid", {{"ZANDOR_CLOCK", "real"}}, 1},
                    SoundfontCase{"MidiUnheard", "silent.mid", {{"ZANDOR_CLOCK", "virtual"}}, 0},
                    SoundfontCase{"VgmToWav", "tune.vgm", {{"ZANDOR_WAV", "run.wav"}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
