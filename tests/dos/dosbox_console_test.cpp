// ZANDOR.EXE on a PC that nobody here wrote: DOSBox. Each DOSBox run takes a
// second or more, so one run carries every console case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "dos/dosbox_run.h"
#include "e2e/e2e_support.h"
#include "stream/stream_format.h"
#include "support/ym2413_tune.h"
#include "support/gzip_files.h"
#include "support/smf_builder.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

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

// Short MIDI files whose distances fall just below a whole timer tick in exact
// arithmetic but reach it in single precision (or the other way round, through
// the tick factor's own rounding): an x87 that keeps a wider product, or that
// ignores its precision control as DOSBox's does, truncates them one tick off.
// At tempo 500,000 and division 960, 49 MIDI ticks are 30,451 timer ticks, not
// 30,450; 98 are 60,902. At 428,571 and 960, 100 are 53,267; at 545,454, 71 are
// 48,133; at 428,571 and 96 the factor itself rounds up (10 ticks: 53,266).
Bytes Notes(std::initializer_list<uint32_t> deltas) {
  Bytes out;
  uint8_t key = 60;
  for (uint32_t delta : deltas) out = Cat({out, VarLen(delta), Bytes{0x90, key++, 64}});
  return out;
}

Bytes TempoAfter(uint32_t delta, uint32_t microseconds) {
  const Bytes tempo = SetTempo(microseconds);
  return Cat({VarLen(delta), Bytes(tempo.begin() + 1, tempo.end())});
}

Bytes TempoSweepMid() {  // one track: each tempo with the distances it rounds
  // clang-format off
  return BuildSmf(Smf{0, 960,
                      {Cat({SetTempo(500000), Notes({0, 49, 98}), SetTempo(428571), Notes({100, 100}),
                            SetTempo(545454), Notes({71, 142}), EndOfTrack()})}});
  // clang-format on
}

Bytes TempoUnderwayMid() {  // the conductor changes the tempo while the notes' distances run
  const Bytes conductor = Cat({SetTempo(600000), TempoAfter(4, 428571), TempoAfter(12, 500000), EndOfTrack()});
  return BuildSmf(Smf{1, 96, {conductor, Cat({Notes({0, 14, 10, 1, 2}), EndOfTrack()})}});
}

// 450 tracks, each a note on its own channel and key at tick 0 and its
// release a quarter later: a frame of 1,350 MIDI bytes at the start, and a
// track table of 9,000 bytes in working memory.
Bytes ManyTracksMid() {
  std::vector<Bytes> tracks;
  for (int i = 0; i < 450; ++i) {
    const auto status = static_cast<uint8_t>(i % 16);
    const auto key = static_cast<uint8_t>(36 + i % 48);
    tracks.push_back(Cat(
        {Bytes{0x00, static_cast<uint8_t>(0x90 | status), key, 100, 0x60, static_cast<uint8_t>(0x80 | status), key, 0},
         EndOfTrack()}));
  }
  return BuildSmf(Smf{1, 96, tracks});
}

// A preprocessed stream for one SN76489: three frames about 14 ms apart.
Bytes StreamPre() {
  const Bytes body{0x00, 0x40,                    // W0
                   0x02, 0x9F, 0xBF, 0x00, 0x40,  // frame 0, W1
                   0x02, 0x8E, 0x0F, 0x00, 0x40,  // frame 1, W2
                   0x01, 0x90, 0x00, 0x00};       // frame 2, the final delay word
  return PrevFile({.sn76489 = 1}, body);
}

struct ConsoleCase {
  const char* name;
  std::vector<std::string> args;
  const char* output;                // what DOS's standard output went to
  const char* keptStream = nullptr;  // "out.pre" is copied to this name after the run
  bool tuneAsOutPre = false;         // the example tune is copied to "out.pre" first
};

// "TUNE.TXT" gives "TUNE.E1" for level 1.
std::string ErrorLevelFile(const ConsoleCase& c, int level) {
  const std::string output = c.output;
  return output.substr(0, output.find('.')) + ".E" + std::to_string(level);
}

const ConsoleCase kConsoleCases[] = {
    {"ExampleTune", {"TUNE.VGM"}, "TUNE.TXT", "TUNE.PRE"},
    {"MidiFile", {"SONG.MID"}, "SONG.TXT", "SONG.PRE"},
    {"MidiTempoSweep", {"SWEEP.MID"}, "SWEEP.TXT", "SWEEP.PRE"},
    {"MidiTempoUnderway", {"UNDERWAY.MID"}, "UNDERWAY.TXT", "UNDERWAY.PRE"},
    {"StreamFile", {"STREAM.PRE"}, "STREAM.TXT"},
    {"MissingFile", {"MISSING.VGM"}, "MISSING.TXT"},
    {"TextFile", {"NOTES.TXT"}, "TEXT.TXT"},
    {"NoArgument", {}, "NOARG.TXT"},
    // A VGM file named "out.pre" would be overwritten by its own stream.
    {"InputIsOutPre", {"out.pre"}, "SELF.TXT", nullptr, true},
    // gzip-compressed files, decompressed by ZANDOR.EXE's own reader.
    {"CompressedTune", {"TUNE.VGZ"}, "TUNEZ.TXT", "TUNEZ.PRE"},
    {"CompressedInMembers", {"VARIED.VGM"}, "VARIED.TXT", "VARIED.PRE"},
    {"CompressedMidi", {"SONGZ.MID"}, "SONGZ.TXT", "SONGZ.PRE"},
    {"CompressedStream", {"STREAMZ.PRE"}, "STREAMZ.TXT"},
    {"CompressedCutShort", {"CUT.VGZ"}, "CUT.TXT", "CUT.PRE"},
    {"CompressedCrcMismatch", {"CRC.MID"}, "CRC.TXT", "CRC.PRE"},
    // Each pass of a loop goes back into the compressed content.
    {"CompressedLongLoop", {"LONGLOOP.VGZ"}, "LONGLOOP.TXT", "LONGLOOP.PRE"},
    {"ManyTracks", {"MANY.MID"}, "MANY.TXT", "MANY.PRE"},
    // Skipped commands across the ends of the read-ahead.
    {"SkippedCommands", {"GENESIS.VGM"}, "GENESIS.TXT", "GENESIS.PRE"},
    {"CompressedSkippedCommands", {"GENESIS.VGZ"}, "GENESISZ.TXT", "GENESISZ.PRE"},
    // A YM2413 on the OPL2 and a YM2203's SSG on the AY8930.
    {"MappedChips", {"MAPPED.VGM"}, "MAPPED.TXT", "MAPPED.PRE"},
    {"Ym2413Tune", {"FM.VGM"}, "FM.TXT", "FM.PRE"},
    // A frame of 600 writes, in pieces that keep the frame's time.
    {"OversizedFrame", {"WIDE.VGM"}, "WIDE.TXT", "WIDE.PRE"},
    // An extra header, and a GD3 tag among the commands (the last case).
    {"PublishedShapes", {"SHAPES.VGM"}, "SHAPES.TXT", "SHAPES.PRE"},
};

// SN76489 writes that vary from frame to frame, about 60 bytes a frame.
void AddVariedFrames(VgmFile& vgm, int frames) {
  for (int frame = 0; frame < frames; ++frame) {
    for (int i = 0; i < 24 + frame % 5; ++i) {
      vgm.Command({0x50, static_cast<uint8_t>(0x80 | ((frame * 7 + i * 3) & 0x7F))});
    }
    vgm.WaitSamples(static_cast<uint16_t>(18 + frame % 5));
  }
}

// About 60 KB of them, so that matches reach back across the whole 32 KB
// window, in half a second.
Bytes VariedVgm() {
  VgmFile vgm;
  AddVariedFrames(vgm, 1000);
  vgm.Command({0x66});
  return vgm.Build();
}

// An intro of about 60 KB, then a loop of about 19 KB of writes that deflate
// cannot squeeze (more than the read-ahead and the compressed input held),
// that the header's loop modifier (the byte at 0x7F, 0x40: 64 / 16 of the
// two loops) plays 8 times, each pass seeking back into the compressed
// content.
Bytes LongLoopVgm() {
  VgmFile vgm;
  AddVariedFrames(vgm, 1000);
  vgm.loopStart = 0x100 + static_cast<uint32_t>(vgm.commands.size());
  uint32_t x = 1;
  for (int frame = 0; frame < 400; ++frame) {
    for (int i = 0; i < 24; ++i) {
      x = x * 1103515245u + 12345u;
      vgm.Command({0x50, static_cast<uint8_t>(0x80 | (x >> 25))});
    }
    vgm.WaitSamples(20);
  }
  vgm.loopSamples = 400 * 20;
  vgm.fields.push_back({0x7C, 0x40000000});
  vgm.Command({0x66});
  return vgm.Build();
}

// A Mega Drive log: SN76489 writes that vary from frame to frame among the
// commands the converter skips, YM2612 writes, Game Gear stereo, data-bank
// seeks and data blocks of 200 to 1,800 bytes, so that skips land just past
// the end of ZANDOR.EXE's read-ahead of 1 KB, and far past it, in every way.
Bytes SkippingVgm() {
  VgmFile vgm;
  for (int frame = 0; frame < 300; ++frame) {
    const auto f = static_cast<uint8_t>(frame);
    vgm.Command({0x52, 0x28, f, 0x53, 0x30, 0x71, 0x4F, f});
    if (frame % 2 == 0) vgm.Command({0x52, 0xA4, f, 0x52, 0xA0, 0x44});
    vgm.Command({0x50, static_cast<uint8_t>(0x80 | ((frame * 5) & 0x7F))});
    if (frame % 5 == 0) vgm.Command({0xE0, f, 0x00, 0x00, 0x00});
    if (frame % 40 == 13) {
      const uint32_t size = 200 + static_cast<uint32_t>(frame) * 37 % 1600;
      vgm.Command({0x67, 0x66, 0x00, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 0x00, 0x00});
      vgm.commands.insert(vgm.commands.end(), size, 0x66);
    }
    vgm.WaitSamples(60);
  }
  vgm.Command({0x66});
  return vgm.Build();
}

// Two members, the first of level 1 and the second of level 9.
Bytes InTwoMembers(const Bytes& content) {
  const auto half = content.begin() + static_cast<std::ptrdiff_t>(content.size() / 2);
  return Cat({Gzip(Bytes(content.begin(), half), 1), Gzip(Bytes(half, content.end()), 9)});
}

// One frame of 65000 SN76489 writes: more than a 64 KB DOS data segment has room for.
Bytes BigFrameVgm() {
  VgmFile vgm;
  for (int i = 0; i < 65000; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x80 | (i & 0x0F))});
  vgm.WaitSamples(4410).Command({0x50, 0x9F, 0x66});
  return vgm.Build();
}

// A frame of 600 SN76489 writes, then one of a single write.
Bytes WideFrameVgm() {
  VgmFile vgm;
  for (int i = 0; i < 600; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x80 | (i & 0x7F))});
  vgm.WaitSamples(735).Command({0x50, 0x9F}).WaitSamples(735).Command({0x66});
  return vgm.Build();
}

// A VGM file whose tag has characters beyond ASCII: code page 437 has é, ß,
// ½ and █ (82h, E1h, ABh, DBh), not 日本 or the euro sign.
Bytes TaggedVgm() {
  VgmFile vgm;
  vgm.Command({0x50, 0x9F}).WaitSamples(735).Command({0x66});
  vgm.tag = Gd3Tag({u"Caf\u00E9 Stra\u00DFe \u00BD \u2588", u"", u"", u"\u65E5\u672C", u"", u"", u"Someone \u20AC", u"",
                    u"", u"", u"not printed"});
  return vgm.Build();
}

// A looped tune for the SN76489 and the YM3812: an intro, then half a second
// of notes that loops, for the passes and the fade.
Bytes LoopedVgm() {
  VgmFile vgm;
  vgm.ym3812Clock = 3579545;
  vgm.Command({0x5A, 0x20, 0x21, 0x5A, 0x23, 0x21, 0x5A, 0x40, 0x1A, 0x5A, 0x43, 0x00, 0x5A, 0x60, 0xF0,
               0x5A, 0x63, 0xF0, 0x5A, 0x80, 0x00, 0x5A, 0x83, 0x00, 0x5A, 0xA0, 0x44, 0x5A, 0xB0, 0x32});
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x92}).WaitSamples(4410);
  vgm.loopStart = 0x100 + static_cast<uint32_t>(vgm.commands.size());
  vgm.loopSamples = 22050;
  for (int i = 0; i < 5; ++i) {
    vgm.Command({0x50, static_cast<uint8_t>(0x80 | (i * 3)), 0x50, 0x0A, 0x5A, 0xB0, 0x12, 0x5A, 0xB0, 0x32});
    vgm.WaitSamples(4410);
  }
  vgm.Command({0x66});
  return vgm.Build();
}

// A YM2413 playing a note on its user instrument and a rhythm beat, and a
// YM2203 whose SSG plays a tone, a tenth of a second each.
Bytes MappedVgm() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.fields = {{0x10, 3579545}, {0x44, 3993600}};
  // clang-format off
  vgm.Command({0x51, 0x00, 0x21, 0x51, 0x01, 0x21, 0x51, 0x02, 0x3F, 0x51, 0x04, 0xF0, 0x51, 0x05, 0xF0,
               0x51, 0x30, 0x00, 0x51, 0x10, 0x22, 0x51, 0x20, 0x19});
  vgm.WaitSamples(4410);
  vgm.Command({0x51, 0x20, 0x09, 0x51, 0x0E, 0x20, 0x51, 0x36, 0x02, 0x51, 0x16, 0x20, 0x51, 0x26, 0x05,
               0x51, 0x0E, 0x30});
  vgm.WaitSamples(4410);
  vgm.Command({0x51, 0x0E, 0x20, 0x55, 0x00, 0xFE, 0x55, 0x07, 0x3E, 0x55, 0x08, 0x0F});
  vgm.WaitSamples(4410);
  vgm.Command({0x55, 0x08, 0x00, 0x66});
  // clang-format on
  return vgm.Build();
}

// Version 1.70 for two SN76489s: an extra header at 0xC0 whose volume offset
// lies where the SAA1099's clock would, the data at 0xE0, and a GD3 tag, its
// title behind a byte-order mark, among the commands, the end command after it.
Bytes PublishedShapesVgm() {
  Bytes file(0xE0, 0);
  const auto put = [&](std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x00, 0x206D6756);  // "Vgm "
  put(0x08, 0x170);
  put(0x0C, 3579545 | 0x40000000);
  put(0x34, 0xE0 - 0x34);
  put(0xBC, 0xC0 - 0xBC);
  put(0xC0, 0x0C);
  put(0xC8, 4);
  const Bytes before{0x50, 0x9F, 0x30, 0xBF, 0x62};
  put(0x14, static_cast<uint32_t>(0xE0 + before.size() - 0x14));
  file = file + before + Gd3Tag({u"\uFEFFShapes"}) + Bytes{0x50, 0x8F, 0x62, 0x66};
  put(0x04, static_cast<uint32_t>(file.size() - 4));
  return file;
}

void WriteInputs(const fs::path& folder) {
  fs::copy_file(EXAMPLE_TUNE, folder / "TUNE.VGM");
  WriteBytes(folder / "SONG.MID", SongMid());
  WriteBytes(folder / "SWEEP.MID", TempoSweepMid());
  WriteBytes(folder / "UNDERWAY.MID", TempoUnderwayMid());
  WriteBytes(folder / "MANY.MID", ManyTracksMid());
  WriteBytes(folder / "STREAM.PRE", StreamPre());
  const std::string text = "A few words, and no music.\r\n";
  WriteBytes(folder / "NOTES.TXT", Bytes(text.begin(), text.end()));
  WriteBytes(folder / "TUNE.VGZ", Gzip(ReadBytes(EXAMPLE_TUNE)));
  WriteBytes(folder / "VARIED.VGM", InTwoMembers(VariedVgm()));
  WriteBytes(folder / "SONGZ.MID", Gzip(SongMid(), 6, 4 /* fixed codes */));
  WriteBytes(folder / "STREAMZ.PRE", Gzip(StreamPre()));
  const Bytes varied = Gzip(VariedVgm());
  WriteBytes(folder / "CUT.VGZ",
             Bytes(varied.begin(), varied.begin() + static_cast<std::ptrdiff_t>(varied.size() / 2)));
  Bytes crc = Gzip(SongMid());
  crc[crc.size() - 6] ^= 0x10;
  WriteBytes(folder / "CRC.MID", crc);
  WriteBytes(folder / "LOOPED.VGM", LoopedVgm());
  WriteBytes(folder / "LONGLOOP.VGZ", Gzip(LongLoopVgm()));
  WriteBytes(folder / "GENESIS.VGM", SkippingVgm());
  WriteBytes(folder / "GENESIS.VGZ", Gzip(SkippingVgm()));
  WriteBytes(folder / "MAPPED.VGM", MappedVgm());
  WriteBytes(folder / "FM.VGM", Ym2413Tune(false));
  WriteBytes(folder / "SHAPES.VGM", PublishedShapesVgm());
  WriteBytes(folder / "WIDE.VGM", WideFrameVgm());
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

double SecondsBetween(const ClockReading& before, const ClockReading& after) {
  double elapsed = after.seconds - before.seconds;
  if (elapsed < 0) elapsed += 24 * 3600;
  return elapsed;
}

// One DOSBox run carries every case (DOSBox takes a second or more to start),
// with the simulated PC's runs of the same commands beside it.
TEST(DosBox, ConsoleOutPreAndClockAgreeWithTheSimulatedPc) {
  ScratchDir sim;
  WriteInputs(sim.path());
  std::vector<std::string> simOutputs;
  std::vector<int> simStatuses;
  for (const ConsoleCase& c : kConsoleCases) {
    if (c.tuneAsOutPre) fs::copy_file("TUNE.VGM", "out.pre", fs::copy_options::overwrite_existing);
    const RunResult run = RunZandor(c.args, {}, 60);
    simOutputs.push_back(run.out);
    simStatuses.push_back(run.exitStatus);
    if (c.keptStream) fs::copy_file("out.pre", c.keptStream);
  }
  // Two passes and a fade of a second; ZANDOR.EXE gets a bad ZANDOR_LOOPS too,
  // which it reports and plays on with the default.
  const RunResult simLooped = RunZandor({"LOOPED.VGM"}, {{"ZANDOR_FADE", "1"}}, 60);
  ASSERT_EQ(simLooped.exitStatus, 0) << simLooped.err;
  fs::copy_file("out.pre", "LOOPED.PRE");
  ASSERT_EQ(RunZandor({"MAPPED.VGM"}, {{"ZANDOR_MAP", "off"}}, 60).exitStatus, 0);
  fs::copy_file("out.pre", "MAPOFF.PRE");

  ScratchDir dos;
  WriteInputs(dos.path());
  std::vector<std::string> commands{"CLOCK.COM > CLOCK1.TXT"};
  for (const ConsoleCase& c : kConsoleCases) {
    if (c.tuneAsOutPre) commands.push_back("COPY TUNE.VGM OUT.PRE > NUL");
    commands.push_back("ZANDOR.EXE" + Join(c.args) + " > " + c.output);
    // The errorlevel: a line in the output's .E1 when it is 1 or more, in .E2
    // when 2 or more (DOS makes the file, empty, either way).
    for (const int level : {1, 2}) {
      const std::string n = std::to_string(level);
      commands.push_back("IF ERRORLEVEL " + n + " ECHO " + n + " > " + ErrorLevelFile(c, level));
    }
    if (c.keptStream) commands.push_back(std::string("COPY OUT.PRE ") + c.keptStream + " > NUL");
    if (&c == &kConsoleCases[0]) commands.push_back("CLOCK.COM > CLOCK3.TXT");  // after the example tune
  }
  WriteBytes(dos.path() / "BIG.VGM", BigFrameVgm());
  commands.push_back("ZANDOR.EXE BIG.VGM > BIG.TXT");
  commands.push_back("IF ERRORLEVEL 1 ECHO 1 > BIG.E1");
  WriteBytes(dos.path() / "TAGGED.VGM", TaggedVgm());
  commands.push_back("ZANDOR.EXE TAGGED.VGM > TAGGED.TXT");
  for (const char* line : {"SET ZANDOR_FADE=1", "SET ZANDOR_LOOPS=X1", "ZANDOR.EXE LOOPED.VGM > LOOPED.TXT",
                           "COPY OUT.PRE LOOPED.PRE > NUL", "SET ZANDOR_LOOPS=", "SET ZANDOR_FADE="}) {
    commands.push_back(line);
  }
  // A bad ZANDOR_MAP gets its line and maps; off maps nothing.
  for (const char* line : {"SET ZANDOR_MAP=MAYBE", "ZANDOR.EXE MAPPED.VGM > MAPBAD.TXT",
                           "COPY OUT.PRE MAPBAD.PRE > NUL", "SET ZANDOR_MAP=OFF", "ZANDOR.EXE MAPPED.VGM > MAPOFF.TXT",
                           "COPY OUT.PRE MAPOFF.PRE > NUL", "SET ZANDOR_MAP="}) {
    commands.push_back(line);
  }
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
    SCOPED_TRACE("the exit status as the errorlevel");
    for (std::size_t i = 0; i < std::size(kConsoleCases); ++i) {
      const ConsoleCase& c = kConsoleCases[i];
      SCOPED_TRACE(c.name);
      int errorLevel = 0;
      for (const int level : {1, 2}) {
        if (!ReadText(dos.path() / ErrorLevelFile(c, level)).empty()) errorLevel = level;
      }
      EXPECT_EQ(errorLevel, simStatuses[i]);
    }
    EXPECT_EQ(simStatuses[0], 0);
    EXPECT_EQ(simStatuses[5], 1) << "the missing file";
  }
  {
    SCOPED_TRACE("the published shapes: no phantom SAA1099, the tag not read as commands");
    const std::string& shapes = simOutputs.back();
    EXPECT_THAT(shapes, HasSubstr("# SN76479: 2\n# SAA1099: 0\n"));
    EXPECT_THAT(shapes, HasSubstr("PreProcessVGM(): Unexpected end of data!\nDone preprocessing VGM\nTitle: Shapes\n"));
    EXPECT_THAT(shapes, Not(HasSubstr("Invalid")));
  }
  {
    SCOPED_TRACE("out.pre, byte for byte");
    for (const ConsoleCase& c : kConsoleCases) {
      if (!c.keptStream) continue;
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(fs::exists(dos.path() / c.keptStream));
      EXPECT_EQ(ReadBytes(dos.path() / c.keptStream), ReadBytes(sim.path() / c.keptStream));
    }
  }
  {
    SCOPED_TRACE("600 writes in one frame: pieces of 255, 2 ticks apart, the last 19,882 ticks before the next frame");
    const Bytes wide = ReadBytes(dos.path() / "WIDE.PRE");
    const auto word = [&](std::size_t at) { return at + 1 < wide.size() ? wide[at] | wide[at + 1] << 8 : -1; };
    const std::size_t piece = 2 + 1 + 255;  // delay word, count, writes
    EXPECT_EQ(word(kPrevHeaderSize), 2);
    EXPECT_EQ(word(kPrevHeaderSize + piece), 2);
    EXPECT_EQ(word(kPrevHeaderSize + 2 * piece), 19882);
  }
  {
    SCOPED_TRACE("a looped tune with its fade, and a bad ZANDOR_LOOPS");
    const std::string text = WithoutCarriageReturns(ReadText(dos.path() / "LOOPED.TXT"));
    EXPECT_THAT(text, HasSubstr("ZANDOR_LOOPS: \"X1\" is not a number from 0 to 99!\n"));
    EXPECT_THAT(text, HasSubstr("Done preprocessing VGM\n"));
    ASSERT_TRUE(fs::exists(dos.path() / "LOOPED.PRE"));
    EXPECT_EQ(ReadBytes(dos.path() / "LOOPED.PRE"), ReadBytes(sim.path() / "LOOPED.PRE"));
    EXPECT_GT(ReadBytes(sim.path() / "LOOPED.PRE").size(), 300u) << "the passes and the fade are in it";
  }
  {
    SCOPED_TRACE("chips played mapped, a bad ZANDOR_MAP, and ZANDOR_MAP=OFF");
    const Bytes mapped = ReadBytes(sim.path() / "MAPPED.PRE");
    EXPECT_EQ(mapped[kChipCountsOffset + 2], 1) << "the AY8930";
    EXPECT_EQ(mapped[kChipCountsOffset + 3], 1) << "the YM3812";
    const std::string text = WithoutCarriageReturns(ReadText(dos.path() / "MAPBAD.TXT"));
    EXPECT_THAT(text, HasSubstr("ZANDOR_MAP: \"MAYBE\" is neither on nor off!\n"));
    ASSERT_TRUE(fs::exists(dos.path() / "MAPBAD.PRE"));
    EXPECT_EQ(ReadBytes(dos.path() / "MAPBAD.PRE"), mapped);
    ASSERT_TRUE(fs::exists(dos.path() / "MAPOFF.PRE"));
    EXPECT_EQ(ReadBytes(dos.path() / "MAPOFF.PRE"), ReadBytes(sim.path() / "MAPOFF.PRE"));
    const Bytes off = ReadBytes(sim.path() / "MAPOFF.PRE");
    ASSERT_GE(off.size(), kPrevHeaderSize);
    EXPECT_EQ(Bytes(off.begin() + kChipCountsOffset, off.begin() + kPrevHeaderSize), Bytes(6, 0)) << "no chip counted";
  }
  {
    SCOPED_TRACE("a frame larger than the data segment holds");
    // The writes that fit are kept, in pieces of 255, and played.
    const std::string text = WithoutCarriageReturns(ReadText(dos.path() / "BIG.TXT"));
    EXPECT_THAT(text, testing::HasSubstr("Not enough memory for "));
    EXPECT_THAT(text, testing::ContainsRegex("Too many SN76489 commands: [0-9]+!\nDone preprocessing VGM\n"));
    EXPECT_THAT(text, testing::EndsWith("# MIDI: 0\n"));
    EXPECT_FALSE(ReadText(dos.path() / "BIG.E1").empty()) << "errorlevel 1: writes were lost";
  }
  {
    SCOPED_TRACE("the GD3 tag in code page 437");
    const std::string text = WithoutCarriageReturns(ReadText(dos.path() / "TAGGED.TXT"));
    EXPECT_THAT(text, testing::HasSubstr("Done preprocessing VGM\nTitle: Caf\x82 Stra\xE1"
                                         "e \xAB \xDB\nGame: ??\n"
                                         "Composer: Someone ?\nPreprocessed size: "));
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
    EXPECT_GE(SecondsBetween(before, after), 0.9);
  }
  {
    SCOPED_TRACE("the time of day kept through playback");
    const ClockReading before = ReadClock(dos.path() / "CLOCK1.TXT");
    const ClockReading after = ReadClock(dos.path() / "CLOCK3.TXT");
    ASSERT_TRUE(before.ok);
    ASSERT_TRUE(after.ok);
    // The first reading's watch of 18 ticks (0.99 s), the example tune's
    // 266217 samples (6.04 s) and its conversion; DOS's clock reads in steps
    // of a tick (0.055 s).
    const double elapsed = SecondsBetween(before, after);
    EXPECT_GE(elapsed, 0.99 + 6.04 - 0.11);
    EXPECT_LE(elapsed, 0.99 + 6.04 + 1.5);
  }
}

// The current drive a CD-ROM, as when the music is on one: the stream goes
// to the folder of TEMP, or of TMP, which one line names; with neither, with
// a TEMP that names no folder (named in its line), or with a TEMP on the
// CD-ROM itself, it is made in DOS
// memory, which one line says, and plays; a stream larger than the memory
// left is refused with a line and errorlevel 1. Nothing is written but in
// the folder for temporary files.
TEST(DosBox, AReadOnlyDriveWritesTheStreamToTheTemporaryFolderOrToMemory) {
  ScratchDir dos;
  fs::create_directories(dos.path() / "CD");
  fs::create_directories(dos.path() / "TEMP");
  VgmFile vgm;
  vgm.Command({0x50, 0x9F}).WaitSamples(441).Command({0x66});
  WriteBytes(dos.path() / "CD" / "TUNE.VGM", vgm.Build());
  // 8,000 waits of 65,535 samples: 27 frames of 65,536 ticks (3 bytes) each,
  // a stream of 648 KB, more than conventional memory holds.
  VgmFile huge;
  for (int i = 0; i < 8000; ++i) huge.WaitSamples(65535);
  huge.Command({0x66});
  WriteBytes(dos.path() / "CD" / "HUGE.VGM", huge.Build());
  // 50,000 frames of one write a sample apart: a stream of 200 KB, which DOS
  // memory holds once, not twice; played twice, each in memory.
  VgmFile dense;
  for (int i = 0; i < 50000; ++i) dense.Command({0x50, static_cast<uint8_t>(0x90 | (i & 15)), 0x70});
  dense.Command({0x66});
  WriteBytes(dos.path() / "CD" / "DENSE.VGM", dense.Build());
  const DosBoxResult run = RunDosBox(dos.path(), {"mount d \"" + (dos.path() / "CD").string() + "\" -t cdrom > NUL",
                                                  "d:",
                                                  "SET TEMP=C:\\TEMP",
                                                  "C:\\ZANDOR.EXE TUNE.VGM > C:\\TEMP.TXT",
                                                  "SET TEMP=",
                                                  "SET TMP=C:\\TEMP\\",
                                                  "C:\\ZANDOR.EXE TUNE.VGM > C:\\TMP.TXT",
                                                  "SET TMP=",
                                                  "C:\\ZANDOR.EXE TUNE.VGM > C:\\NONE.TXT",
                                                  "IF ERRORLEVEL 1 ECHO 1 > C:\\NONE.E1",
                                                  "SET TEMP=C:\\NOPE",
                                                  "C:\\ZANDOR.EXE TUNE.VGM > C:\\NOPE.TXT",
                                                  "SET TEMP=D:\\",
                                                  "C:\\ZANDOR.EXE TUNE.VGM > C:\\CDTEMP.TXT",
                                                  "SET TEMP=",
                                                  "C:\\ZANDOR.EXE HUGE.VGM > C:\\HUGE.TXT",
                                                  "IF ERRORLEVEL 1 ECHO 1 > C:\\HUGE.E1",
                                                  "C:\\ZANDOR.EXE DENSE.VGM DENSE.VGM > C:\\TWICE.TXT",
                                                  "IF ERRORLEVEL 1 ECHO 1 > C:\\TWICE.E1",
                                                  "c:"});
  ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
  for (const char* output : {"TEMP.TXT", "TMP.TXT"}) {
    const std::string text = WithoutCarriageReturns(ReadText(dos.path() / output));
    EXPECT_THAT(text, HasSubstr("Using SN76489 at port C0h\nCannot create out.pre here, writing C:\\TEMP\\out.pre!\n"))
        << output;
    // The write's frame (delay word, count, byte), the final frame, the final delay word.
    EXPECT_THAT(text, HasSubstr("Preprocessed size: 9\n")) << output;
  }
  EXPECT_EQ(ReadBytes(dos.path() / "TEMP" / "OUT.PRE").size(), 23u + 9u);
  const std::string none = WithoutCarriageReturns(ReadText(dos.path() / "NONE.TXT"));
  EXPECT_THAT(none, HasSubstr("Using SN76489 at port C0h\nCannot create out.pre here, converting into memory!\nVGM"));
  EXPECT_THAT(none, HasSubstr("Done preprocessing VGM\nPreprocessed size: 9\n"));
  EXPECT_TRUE(ReadText(dos.path() / "NONE.E1").empty()) << "errorlevel 0: it played";
  // A TEMP that names no folder is named.
  const std::string nope = WithoutCarriageReturns(ReadText(dos.path() / "NOPE.TXT"));
  EXPECT_THAT(nope, HasSubstr("Using SN76489 at port C0h\nNo folder C:\\NOPE\\ for out.pre!\n"
                              "Cannot create out.pre here, converting into memory!\n"));
  EXPECT_THAT(nope, HasSubstr("Preprocessed size: 9\n"));
  // A TEMP on the CD-ROM itself is there, and takes no file either.
  const std::string cdTemp = WithoutCarriageReturns(ReadText(dos.path() / "CDTEMP.TXT"));
  EXPECT_THAT(cdTemp, HasSubstr("Using SN76489 at port C0h\nCannot create out.pre here, converting into memory!\n"));
  EXPECT_THAT(cdTemp, HasSubstr("Preprocessed size: 9\n"));
  const std::string hugeRun = WithoutCarriageReturns(ReadText(dos.path() / "HUGE.TXT"));
  EXPECT_THAT(hugeRun, HasSubstr("Cannot create out.pre here, converting into memory!\n"));
  EXPECT_THAT(hugeRun, testing::EndsWith("# MIDI: 0\nNot enough memory for the stream!\n"));
  EXPECT_FALSE(ReadText(dos.path() / "HUGE.E1").empty()) << "errorlevel 1";
  const std::string twice = WithoutCarriageReturns(ReadText(dos.path() / "TWICE.TXT"));
  const std::string track = "Cannot create out.pre here, converting into memory!\n";
  const std::string played = "Done preprocessing VGM\nPreprocessed size: 200005\n";
  EXPECT_THAT(twice, testing::ContainsRegex("Track 1/2: DENSE.VGM\n" + track + "(.|\n)*" + played +
                                            "(.|\n)*Track 2/2: DENSE.VGM\n" + track + "(.|\n)*" + played))
      << twice;
  EXPECT_TRUE(ReadText(dos.path() / "TWICE.E1").empty()) << "errorlevel 0";
  // The runs in memory wrote nothing: C:\TEMP holds the first two runs' stream alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dos.path() / "TEMP"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dos.path() / "OUT.PRE"));
  EXPECT_EQ(ReadBytes(dos.path() / "CD" / "TUNE.VGM"), vgm.Build());
}

// While it converts, ZANDOR.EXE shows how far it has got on the screen's
// last row when its output is the console ("Converting: 45%"), and takes it
// away before each line it prints and at the end: the screen then holds the
// lines of a redirected run, and a redirected run holds nothing more.
TEST(DosBox, TheConversionsProgressLeavesTheConsoleAsARedirectedRunHasIt) {
  ScratchDir dos;
  // 3,000 writes, a sample apart: 9 KB of commands, shown at 0, 4 and 8 KB.
  VgmFile vgm;
  for (int i = 0; i < 3000; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x90 | (i & 15))}).Command({0x70});
  vgm.Command({0x66});
  WriteBytes(dos.path() / "DENSE.VGM", vgm.Build());
  const DosBoxResult run = RunDosBox(dos.path(),
                                     {"CLS", "ZANDOR.EXE DENSE.VGM", "SCREEN.COM", "ZANDOR.EXE DENSE.VGM > OUT.TXT"});
  ASSERT_EQ(run.process.exitStatus, 0) << run.process.err;
  const std::string redirected = WithoutCarriageReturns(ReadText(dos.path() / "OUT.TXT"));
  EXPECT_THAT(redirected, Not(HasSubstr("Converting")));
  // The screen's rows but the prompt's, in order, are lines of the redirected run.
  std::string shown;
  int rows = 0;
  for (std::string row : ScreenRows(dos.path() / "SCREEN.BIN")) {
    row.erase(row.find_last_not_of(' ') + 1);
    if (row.empty() || row.starts_with("C:\\>")) continue;
    shown += row + "\n";
    ++rows;
  }
  EXPECT_GE(rows, 20) << shown;
  EXPECT_THAT(redirected, HasSubstr(shown));
  EXPECT_THAT(shown, HasSubstr("Done preprocessing VGM\nPreprocessed size: "));
}

}  // namespace
}  // namespace zandor::test
