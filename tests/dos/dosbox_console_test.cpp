// ZANDOR.EXE on a PC that nobody here wrote: DOSBox. Each DOSBox run takes a
// second or more, so one run carries every console case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dosbox_run.h"
#include "e2e/e2e_support.h"
#include "midi/smf_builder.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;

// ---- The console, "out.pre" and the clock --------------------------------------

// A MIDI file of two tracks: a tempo, a text, a System Exclusive message and a few notes.
Bytes SongMid() {
  const Bytes conductor = Cat({SetTempo(400000), Bytes{0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'}, EndOfTrack()});
  const Bytes notes = Cat({Bytes{0x00, 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7},  // SysEx
                           Bytes{0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0},    // a note, Note Off
                           Bytes{0x00, 0x90, 64, 90, 0x30, 64, 0},           // running status
                           Bytes{0x10, 0xC0, 5}, EndOfTrack()});
  return BuildSmf(Smf{1, 96, {conductor, notes}});
}

// A preprocessed stream for one SN76489: three frames about 14 ms apart.
Bytes StreamPre() {
  const Bytes body{0x00, 0x40,                  // W0
                   0x02, 0x9F, 0xBF, 0x00, 0x40,  // frame 0, W1
                   0x02, 0x8E, 0x0F, 0x00, 0x40,  // frame 1, W2
                   0x01, 0x90, 0x00, 0x00};       // frame 2, the final delay word
  return PrevFile({1, 0, 0, 0, 0, 0}, body);
}

struct ConsoleCase {
  const char* name;
  std::vector<std::string> args;
  const char* output;  // what DOS's standard output went to
  bool tuneAsOutPre = false;  // the example tune is copied to "out.pre" first
};

const ConsoleCase kConsoleCases[] = {
    {"ExampleTune", {"TUNE.VGM"}, "TUNE.TXT"},
    {"MidiFile", {"SONG.MID"}, "SONG.TXT"},
    {"StreamFile", {"STREAM.PRE"}, "STREAM.TXT"},
    {"MissingFile", {"MISSING.VGM"}, "MISSING.TXT"},
    {"TextFile", {"NOTES.TXT"}, "TEXT.TXT"},
    {"NoArgument", {}, "NOARG.TXT"},
    // A VGM file named "out.pre" would be overwritten by its own stream.
    {"InputIsOutPre", {"out.pre"}, "SELF.TXT", true},
};

// One frame of 6000 SN76489 writes: more than the DOS data segment has room for.
Bytes BigFrameVgm() {
  VgmFile vgm;
  for (int i = 0; i < 6000; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x80 | (i & 0x0F))});
  vgm.WaitSamples(4410).Command({0x50, 0x9F, 0x66});
  return vgm.Build();
}

void WriteInputs(const fs::path& folder) {
  fs::copy_file(EXAMPLE_TUNE, folder / "TUNE.VGM");
  WriteBytes(folder / "SONG.MID", SongMid());
  WriteBytes(folder / "STREAM.PRE", StreamPre());
  const std::string text = "A few words, and no music.\r\n";
  WriteBytes(folder / "NOTES.TXT", Bytes(text.begin(), text.end()));
}

std::string Join(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

// CLOCK.COM's line: "HH:MM:SS.CC TICKS T MAX XXXX".
struct ClockReading {
  bool ok = false;
  double seconds = 0;  // time of day
  unsigned ticks = 0;
  unsigned largestCount = 0;
};

ClockReading ReadClock(const fs::path& path) {
  ClockReading r;
  if (!fs::exists(path)) return r;
  unsigned h = 0, m = 0, s = 0, c = 0;
  r.ok = std::sscanf(ReadText(path).c_str(), "%u:%u:%u.%u TICKS %u MAX %x", &h, &m, &s, &c, &r.ticks,
                     &r.largestCount) == 6;
  r.seconds = h * 3600.0 + m * 60.0 + s + c / 100.0;
  return r;
}

// One DOSBox run carries every case (DOSBox takes a second or more to start),
// with the simulated PC's runs of the same commands beside it.
TEST(DosBox, ConsoleOutPreAndClockAgreeWithTheSimulatedPc) {
  ScratchDir sim;
  WriteInputs(sim.path());
  std::vector<std::string> simOutputs;
  for (const ConsoleCase& c : kConsoleCases) {
    if (c.tuneAsOutPre) fs::copy_file("TUNE.VGM", "out.pre", fs::copy_options::overwrite_existing);
    simOutputs.push_back(RunZandor(c.args, {}, 60).out);
    if (c.args == std::vector<std::string>{"TUNE.VGM"}) fs::copy_file("out.pre", "tune.pre");
    if (c.args == std::vector<std::string>{"SONG.MID"}) fs::copy_file("out.pre", "song.pre");
  }

  ScratchDir dos;
  WriteInputs(dos.path());
  std::vector<std::string> commands{"CLOCK.COM > CLOCK1.TXT"};
  for (const ConsoleCase& c : kConsoleCases) {
    if (c.tuneAsOutPre) commands.push_back("COPY TUNE.VGM OUT.PRE > NUL");
    commands.push_back("ZANDOR.EXE" + Join(c.args) + " > " + c.output);
    if (c.args == std::vector<std::string>{"TUNE.VGM"}) commands.push_back("COPY OUT.PRE TUNE.PRE > NUL");
    if (c.args == std::vector<std::string>{"SONG.MID"}) commands.push_back("COPY OUT.PRE SONG.PRE > NUL");
  }
  WriteBytes(dos.path() / "BIG.VGM", BigFrameVgm());
  commands.push_back("ZANDOR.EXE BIG.VGM > BIG.TXT");
  commands.push_back("CLOCK.COM > CLOCK2.TXT");
  const DosBoxResult run = RunDosBox(dos.path(), commands);
  ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;

  {
    SCOPED_TRACE("standard output, up to CR LF");
    for (std::size_t i = 0; i < std::size(kConsoleCases); ++i) {
      const ConsoleCase& c = kConsoleCases[i];
      SCOPED_TRACE(c.name);
      const fs::path output = dos.path() / c.output;
      ASSERT_TRUE(fs::exists(output));
      const std::string text = ReadText(output);
      EXPECT_EQ(WithoutCarriageReturns(text), simOutputs[i]);
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'))
          << "every line ends in CR LF";
    }
  }
  {
    SCOPED_TRACE("out.pre, byte for byte");
    ASSERT_TRUE(fs::exists(dos.path() / "TUNE.PRE"));
    ASSERT_TRUE(fs::exists(dos.path() / "SONG.PRE"));
    EXPECT_EQ(ReadBytes(dos.path() / "TUNE.PRE"), ReadBytes(sim.path() / "tune.pre")) << "VGM";
    EXPECT_EQ(ReadBytes(dos.path() / "SONG.PRE"), ReadBytes(sim.path() / "song.pre")) << "MIDI";
  }
  {
    SCOPED_TRACE("a frame larger than the data segment holds");
    // The writes that fit are kept, in pieces of 255, and played.
    const std::string text = WithoutCarriageReturns(ReadText(dos.path() / "BIG.TXT"));
    EXPECT_THAT(text, testing::HasSubstr("Not enough memory for "));
    EXPECT_THAT(text, testing::ContainsRegex("Too many SN76489 commands: [0-9]+!\nDone preprocessing VGM\n"));
    EXPECT_THAT(text, testing::EndsWith("# MIDI: 0\n"));
  }
  {
    SCOPED_TRACE("the timer and the clock after the runs");
    const ClockReading before = ReadClock(dos.path() / "CLOCK1.TXT");
    const ClockReading after = ReadClock(dos.path() / "CLOCK2.TXT");
    ASSERT_TRUE(before.ok);
    ASSERT_TRUE(after.ok) << "the program returned to the prompt, which ran CLOCK.COM";
    // Count 0 (65536) in counter 0: the counter passes FFFE, and 18 BIOS ticks pass.
    EXPECT_EQ(after.ticks, 18u);
    EXPECT_GE(after.largestCount, 0xF000u);
    // The time of day moved on, past the first reading's watch of 18 ticks.
    double elapsed = after.seconds - before.seconds;
    if (elapsed < 0) elapsed += 24 * 3600;
    EXPECT_GE(elapsed, 0.9);
  }
}

}  // namespace
}  // namespace zandor::test
