// The program as the user starts it: its messages, its exit status and what it
// does to the machine for each kind of command line and input file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>

#include "e2e_support.h"
#include "support/midi_files.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kCountLines = CountLines({.sn76489 = 1});

// Counts only port reads and writes, so a trace holding nothing but BIOS calls or interrupts still
// passes as untouched ports.
bool TouchesPorts(const std::vector<Event>& trace) {
  return std::any_of(trace.begin(), trace.end(),
                     [](const Event& e) { return e.kind == Event::Kind::Out || e.kind == Event::Kind::In; });
}

// Looks for the write of 0x34 to port 0x43, the PC timer's control port, which a run makes when
// playback sets up the timer. RunWithoutPlayback is the exact counterpart for runs that must not
// reach this point.
bool Plays(const std::vector<Event>& trace) {
  return std::find(trace.begin(), trace.end(), Out(0x43, 0x34)) != trace.end();
}

// Start-up and closing with nothing played in between.
std::vector<Event> RunWithoutPlayback(uint16_t port = 0xC0) {
  // The events are listed in the order the run must make them, because the tests compare with
  // ElementsAreArray, which checks order and length too. An extra access anywhere therefore fails
  // the test.
  std::vector<Event> events{Bios(0x1A, 0x80, 0x03)};
  Append(events, LptMidiInitAccesses());
  // The SN76489 port matters only here; the BIOS call and the parallel port start-up are the same
  // whatever port is given.
  Append(events, ClosingAccesses(port));
  return events;
}

// GoogleTest builds a new fixture for every test, so each has its own scratch folder. The tests
// rely on it being the current folder, since they name files such as "out.pre" without a path.
class DriverRun : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// The exit status tells a script whether the file played: 0 when it did
// (stopped by Escape, or heard by no card, included), 1 when it could not,
// 2 for a setting that cannot be used.
TEST_F(DriverRun, TheExitStatusSaysWhetherTheFilePlayed) {
  VgmFile vgm;
  WriteBytes("tune.vgm", vgm.Command({0x50, 0x9F}).WaitSamples(44100).Command({0x66}).Build());
  WriteBytes("text.txt", Bytes{'t', 'e', 'x', 't'});
  WriteBytes("count3.pre", PrevFile({.sn76489 = 3}, Bytes{0x00, 0x00, 0, 0x00, 0x00}));
  WriteBytes("cut.mid", Bytes{'M', 'T', 'h', 'd', 0, 0});
  Bytes body{0x00, 0x00};  // 120,002 bytes, more than 15 KB holds
  for (int i = 0; i < 40000; ++i) body.insert(body.end(), {0, 0x00, 0x00});
  WriteBytes("big.pre", PrevFile({.sn76489 = 1}, body));
  std::filesystem::create_directories("closed/out.pre");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    const char* line;  // on standard output or standard error
    int status;
    bool outPreIsAFolder = false;  // and no folder for temporary files takes one
  };
  const std::map<std::string, std::string> noOutPre{{"TEMP", ""}, {"TMP", ""}, {"TMPDIR", "closed"}};
  std::map<std::string, std::string> memoryOnly = noOutPre;
  memoryOnly["ZANDOR_MEMORY"] = "0";
  // clang-format off
  const Case cases[] = {
      {"Played", {"tune.vgm"}, {}, "Preprocessed size", 0},
      {"StoppedByEscape", {"tune.vgm"}, {{"ZANDOR_KEYS", "0.1:01,0.11:81"}}, "Preprocessed size", 0},
      {"HeardByNoCard", {"tune.vgm"}, {{"ZANDOR_CARDS", "adlib"}}, "the run is silent", 0},
      {"Usage", {}, {}, "Usage: Zandor <file> <port>\n", 1},
      {"FileNotFound", {"missing.vgm"}, {}, "File not found: missing.vgm!\n", 1},
      {"Unsupported", {"text.txt"}, {}, "Unsupported file!\n", 1},
      {"RefusedMidi", {"cut.mid"}, {}, "Unexpected end of MIDI file!\n", 1},
      {"InvalidStream", {"count3.pre"}, {}, "Invalid preprocessed stream: count3.pre!\n", 1},
      {"NotEnoughMemory", {"big.pre"}, {{"ZANDOR_MEMORY", "15"}}, "Not enough memory for 120002 bytes!\n", 1},
      {"StreamMadeInMemory", {"tune.vgm"}, noOutPre, "Cannot create out.pre here, converting into memory!\n", 0, true},
      {"StreamFitsNowhere", {"tune.vgm"}, memoryOnly, "Not enough memory for the stream!\n", 1, true},
      {"BadSetting", {"tune.vgm"}, {{"ZANDOR_MACHINE", "pdp11"}}, "ZANDOR_MACHINE", 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.outPreIsAFolder) std::filesystem::create_directory("out.pre");
    const RunResult run = RunZandor(c.args, c.environment, 30);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_THAT(run.out + run.err, HasSubstr(c.line));
    std::filesystem::remove_all("out.pre");
  }
}

TEST_F(DriverRun, NoArgumentPrintsTheUsageLineOnly) {
  const TracedRun run = RunTraced({});
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.result.out, "Usage: Zandor <file> <port>\n");
  EXPECT_TRUE(run.trace.empty());
}

// The simulated PC's --help: the usage line, then every setting, in a few
// lines that fit a terminal of 80 columns; nothing is run.
TEST_F(DriverRun, HelpPrintsTheUsageAndEverySettingInAFewLines) {
  for (const char* asked : {"--help", "-h"}) {
    const TracedRun run = RunTraced({asked});
    EXPECT_EQ(run.result.exitStatus, 0) << asked;
    EXPECT_EQ(run.result.err, "") << asked;
    EXPECT_EQ(run.result.out.rfind("Usage: zandor <file> <port>\n", 0), 0u) << run.result.out;
    for (const char* setting : {"ZANDOR_CARDS=", "ZANDOR_WAV=", "ZANDOR_RATE=", "ZANDOR_CLOCK=", "ZANDOR_SOUNDFONT=",
                                "ZANDOR_MIDI=", "ZANDOR_TRACE=", "ZANDOR_KEYS=", "ZANDOR_MEMORY=", "ZANDOR_MACHINE=",
                                "ZANDOR_LOOPS=", "ZANDOR_FADE=", "ZANDOR_MAP="}) {
      EXPECT_NE(run.result.out.find(setting), std::string::npos) << setting;
    }
    const std::string cards = run.result.out.substr(run.result.out.find("ZANDOR_CARDS="));
    for (const char* card : {"tandy", "adlib", "sb16", "cms", "ay8930", "mpu401"}) {
      EXPECT_NE(cards.substr(0, cards.find('\n')).find(card), std::string::npos) << card;
    }
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = run.result.out.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
      EXPECT_LE(end - at, 80u) << run.result.out.substr(at, end - at);
    }
    EXPECT_LE(lines, 10u);
    EXPECT_TRUE(run.trace.empty()) << "no machine was started";
    EXPECT_FALSE(std::filesystem::exists("out.pre"));
  }
}

TEST_F(DriverRun, MissingFilePrintsItsNameAndTouchesNothing) {
  const TracedRun run = RunTraced({"nothing-here.vgm", "2C0"});
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.result.out, "File not found: nothing-here.vgm!\n");
  EXPECT_FALSE(TouchesPorts(run.trace));
}

struct UnsupportedCase {
  const char* name;
  Bytes bytes;
  // GoogleTest prints the parameter when a case fails; this makes it show the case's name instead
  // of its contents.
  friend std::ostream& operator<<(std::ostream& os, const UnsupportedCase& c) { return os << c.name; }
};

class UnsupportedFile : public DriverRun, public ::testing::WithParamInterface<UnsupportedCase> {};

TEST_P(UnsupportedFile, StartsAndClosesTheDevicesButPlaysNothing) {
  WriteBytes("input.txt", GetParam().bytes);
  const TracedRun run = RunTraced({"input.txt"});
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.result.out, "Using SN76489 at port C0h\nUnsupported file!\n");
  EXPECT_THAT(WithoutReadValues(run.trace), ElementsAreArray(RunWithoutPlayback()));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, UnsupportedFile,
    ::testing::Values(UnsupportedCase{"Text", Bytes{'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
                      UnsupportedCase{"LetterCaseDiffers", Bytes{'v', 'g', 'm', ' ', 0, 0, 0, 0}},
                      UnsupportedCase{"ShorterThanASignature", Bytes{'P', 'r', 'e'}},
                      UnsupportedCase{"Empty", Bytes{}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct PortCase {
  const char* name;
  // The whole command line including the input file, so that a case can leave out the port or add
  // a third argument.
  std::vector<std::string> args;
  uint16_t port;
  // The port as the program prints it: upper-case digits without a prefix, however it was typed.
  const char* line;
  friend std::ostream& operator<<(std::ostream& os, const PortCase& c) { return os << c.name; }
};

class PortArgument : public DriverRun, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortArgument, IsReadAsHexadecimal) {
  WriteBytes("input.txt", Bytes{'t', 'e', 'x', 't'});
  const TracedRun run = RunTraced(GetParam().args);
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.result.out, std::string(GetParam().line) + "Unsupported file!\n");
  EXPECT_THAT(WithoutReadValues(run.trace), ElementsAreArray(RunWithoutPlayback(GetParam().port)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Arguments, PortArgument,
    ::testing::Values(PortCase{"UpperCase", {"input.txt", "2C0"}, 0x2C0, "Using SN76489 at port 2C0h\n"},
                      PortCase{"LowerCase", {"input.txt", "2c0"}, 0x2C0, "Using SN76489 at port 2C0h\n"},
                      PortCase{"WithPrefix", {"input.txt", "0x2C0"}, 0x2C0, "Using SN76489 at port 2C0h\n"},
                      PortCase{"WithSuffix", {"input.txt", "2C0h"}, 0x2C0, "Using SN76489 at port 2C0h\n"},
                      PortCase{"NoPortGiven", {"input.txt"}, 0xC0, "Using SN76489 at port C0h\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// W0 1000, one frame with one SN76489 byte, the final frame, WT.
const Bytes kBody{0xE8, 0x03, 1, 0x9F, 0x00, 0x00, 0, 0x00, 0x00};

TEST_F(DriverRun, PreprocessedFileIsLoadedDirectlyAndPlayed) {
  const Bytes file = PrevFile({.sn76489 = 1}, kBody);
  WriteBytes("tune.pre", file);
  const TracedRun run = RunTraced({"tune.pre"});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_EQ(run.result.out, "Using SN76489 at port C0h\nPreprocessed size: 9\n" + kCountLines);
  EXPECT_TRUE(Plays(run.trace));
  EXPECT_NE(std::find(run.trace.begin(), run.trace.end(), Out(0xC0, 0x9F)), run.trace.end());
  EXPECT_FALSE(std::filesystem::exists("out.pre"));  // nothing was converted
}

struct RefusedCase {
  const char* name;
  Bytes file;
  // What follows the port line. Where the header can be read, its size and counts are printed
  // before the refusal; a header cut short gives the refusal alone.
  std::string out;
  friend std::ostream& operator<<(std::ostream& os, const RefusedCase& c) { return os << c.name; }
};

class RefusedStream : public DriverRun, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStream, IsNotPlayed) {
  WriteBytes("tune.pre", GetParam().file);
  const TracedRun run = RunTraced({"tune.pre"});
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_EQ(run.result.out, "Using SN76489 at port C0h\n" + GetParam().out);
  EXPECT_THAT(WithoutReadValues(run.trace), ElementsAreArray(RunWithoutPlayback()));
}

// Holds the input's name, so the test has to write each case under "tune.pre".
const std::string kInvalid = "Invalid preprocessed stream: tune.pre!\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Streams, RefusedStream,
    ::testing::Values(RefusedCase{"CountAboveTwo", PrevFile({.sn76489 = 3}, kBody),
                                  "Preprocessed size: 9\n" + CountLines({.sn76489 = 3}) + kInvalid},
                      RefusedCase{"BodyEndsInsideAFrame",
                                  PrevFile({.sn76489 = 1}, Bytes(kBody.begin(), kBody.end() - 1)),
                                  "Preprocessed size: 8\n" + kCountLines + kInvalid},
                      RefusedCase{"BodySizePastTheEndOfTheFile", PrevFile({.sn76489 = 1}, kBody, 100),
                                  "Preprocessed size: 100\n" + kCountLines + kInvalid},
                      RefusedCase{"EmptyBody", PrevFile({.sn76489 = 1}, {}),
                                  "Preprocessed size: 0\n" + kCountLines + kInvalid},
                      RefusedCase{"HeaderCutShort", Bytes{'P', 'r', 'e', 'V', 23, 0, 0, 0}, kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(DriverRun, BodyAtItsOwnOffsetAndNotEnoughMemory) {
  WriteBytes("tune.pre", PrevFile({.sn76489 = 1}, kBody, static_cast<uint32_t>(kBody.size()), 40));
  EXPECT_TRUE(Plays(RunTraced({"tune.pre"}).trace));

  // A body bigger than the conventional memory left to the program, which
  // has not even the 16 KB to play it from its file through.
  Bytes body{0x00, 0x00};
  for (int i = 0; i < 40000; ++i) body.insert(body.end(), {0, 0x00, 0x00});
  WriteBytes("big.pre", PrevFile({.sn76489 = 1}, body));
  const TracedRun run = RunTraced({"big.pre"}, {{"ZANDOR_MEMORY", "15"}});
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_THAT(run.result.out, HasSubstr("Not enough memory for 120002 bytes!\n"));
  EXPECT_FALSE(Plays(run.trace));
}

TEST_F(DriverRun, VgmIsConvertedToOutPreWhichStaysOnDisk) {
  VgmFile vgm;
  vgm.Command({0x50, 0x9F, 0x62, 0x66});
  WriteBytes("tune.vgm", vgm.Build());
  const TracedRun run = RunTraced({"tune.vgm"});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_THAT(run.result.out, HasSubstr("Done preprocessing VGM\nPreprocessed size: 9\n" + kCountLines));
  EXPECT_TRUE(Plays(run.trace));
  const Bytes stream = ReadBytes("out.pre");
  // The 23 header bytes are skipped. The first delay word, AE 4D, is 0x4DAE = 19886 clocks, the
  // length of the 735 samples that command 0x62 waits.
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.end()), (Bytes{0xAE, 0x4D, 1, 0x9F, 0x00, 0x00, 0, 0x00, 0x00}));

  // Played again as a preprocessed file, it gives the same frames.
  const TracedRun again = RunTraced({"out.pre"});
  EXPECT_EQ(again.result.out, "Using SN76489 at port C0h\nPreprocessed size: 9\n" + kCountLines);
  // The whole traces are compared, start-up and closing included, so the conversion in the first
  // run may not add any event of its own.
  EXPECT_THAT(WithoutReadValues(again.trace), ElementsAreArray(WithoutReadValues(run.trace)));
}

TEST_F(DriverRun, EscapeDuringConversionPlaysWhatWasConvertedUntilTheSecondEscape) {
  // 100 frames, then about a second's worth of reading (skipped commands)
  // before the last frame and the end command.
  VgmFile vgm;
  // Each frame writes one byte from 0x90 to 0x9F and then waits, so in the stream it takes a
  // count, a byte and a delay word, 4 bytes.
  for (int i = 0; i < 100; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x90 | (i & 0x0F)), 0x62});
  for (int i = 0; i < 600000; ++i) vgm.Command({0x4F, 0x00});
  // The write of 0xFF lies behind the skipped commands and must not reach the stream; the empty
  // last group checked below shows that the conversion stopped before it.
  vgm.Command({0x50, 0xFF, 0x62, 0x66});
  WriteBytes("tune.vgm", vgm.Build());

  // Each entry is a time in seconds and a keyboard scan code: Escape pressed (01), released (81,
  // the same code with the top bit set) and pressed again. The first press has to fall within the
  // skipped commands, after all 100 frames.
  const TracedRun run = RunTraced({"tune.vgm"}, {{"ZANDOR_KEYS", "0.4:01,0.41:81,1.2:01"}});
  EXPECT_EQ(run.result.exitStatus, 0);
  // W0, 100 frames of one byte and a delay, the final frame with an empty group, WT.
  EXPECT_THAT(run.result.out, HasSubstr("Done preprocessing VGM\nPreprocessed size: 405\n"));
  const Bytes stream = ReadBytes("out.pre");
  // The body is 2 + 100 x 4 + 1 + 2 = 405 bytes. This has to be an ASSERT, because the next check
  // steps back 5 bytes from the end.
  ASSERT_EQ(stream.size(), 23u + 405u);
  EXPECT_EQ(Bytes(stream.end() - 5, stream.end()), (Bytes{0x00, 0x00, 0, 0x00, 0x00}));

  const auto setUp = std::find(run.trace.begin(), run.trace.end(), Out(0x43, 0x34));
  // 0x36 at the same timer port marks the end of playback, so the two positions enclose everything
  // that happened while the tune played.
  const auto tearDown = std::find(run.trace.begin(), run.trace.end(), Out(0x43, 0x36));
  ASSERT_NE(tearDown, run.trace.end());
  EXPECT_EQ(std::count(run.trace.begin(), setUp, Irq(1)), 1);  // the first Escape stopped the conversion
  EXPECT_EQ(std::count(setUp, tearDown, Irq(1)), 2);           // its release, then the second Escape
  // Frames come every 19886 clocks (735 samples) from the first one on; the
  // second Escape comes at 1.2 s, clock 1431818: every frame before it was played.
  std::vector<uint64_t> frameTimes;
  for (auto it = setUp; it != tearDown; ++it) {
    // The comparison finds the timer interrupt whatever its time, which is then taken from the
    // traced event.
    if (*it == Irq(0)) frameTimes.push_back(it->time);
  }
  ASSERT_FALSE(frameTimes.empty());
  // The division drops the unfinished frame and the 1 adds the first frame itself. With a first
  // frame at clock 500000, 931818 / 19886 gives 46, so 47 frames are expected. The real start
  // depends on the conversion and is therefore taken from the trace.
  EXPECT_EQ(frameTimes.size(), (1431818 - frameTimes.front()) / 19886 + 1);

  // The stream it left is whole: played on its own it runs to its end.
  const TracedRun again = RunTraced({"out.pre"});
  const auto replaySetUp = std::find(again.trace.begin(), again.trace.end(), Out(0x43, 0x34));
  // One timer interrupt for each of the 100 frames and one for the final frame.
  EXPECT_EQ(std::count(replaySetUp, again.trace.end(), Irq(0)), 101);
}

TEST_F(DriverRun, MidiFileIsConvertedAndReachesTheInterface) {
  Bytes smf{'M', 'T', 'h', 'd'};
  PutBigU32(smf, 6);
  PutBigU16(smf, 0);   // format 0
  PutBigU16(smf, 1);   // one track
  PutBigU16(smf, 96);  // ticks per quarter note
  // Note on at tick 0, note off after 0x60 = 96 ticks, which is one quarter note at the division
  // above, then the end-of-track event.
  const Bytes track{0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  smf.insert(smf.end(), {'M', 'T', 'r', 'k'});
  PutBigU32(smf, static_cast<uint32_t>(track.size()));
  smf.insert(smf.end(), track.begin(), track.end());
  WriteBytes("tune.mid", smf);

  const TracedRun run = RunTraced({"tune.mid"});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_THAT(run.result.out, HasSubstr("# MIDI: 1\n"));
  const auto setUp = std::find(run.trace.begin(), run.trace.end(), Out(0x43, 0x34));
  ASSERT_NE(setUp, run.trace.end());
  std::vector<uint8_t> sent;
  for (auto it = setUp; it != run.trace.end(); ++it) {
    // The search runs only from the timer's set-up to its restoring, which keeps the bytes of the
    // start-up accesses out of the list.
    if (*it == Out(0x43, 0x36)) break;
    if (it->kind == Event::Kind::Out && it->port == 0x378) sent.push_back(it->value);
  }
  // Guards the step to begin() + 3 below. Only the note-on message is compared; what follows it is
  // left open.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 3), (Bytes{0x90, 0x3C, 0x64}));
}

// True when the dynamic linker's report (LD_DEBUG=files) names `library`
// among those it loaded.
bool Loaded(const std::string& report, const std::string& library) {
  return report.find("file=" + library) != std::string::npos;
}

// The sanitizers' runtime brings the shared C++ runtime with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// The libraries that only some runs need are loaded by those runs alone:
// without a terminal a VGM run loads neither SDL2 nor FluidSynth, and a MIDI
// run loads FluidSynth, whether its soundfont loads or not (here it is the
// MIDI file itself). No run loads adplug, whose OPL3 core is linked in, nor
// (but under the sanitizers) the shared C++ runtime.
TEST_F(DriverRun, OnlyAMidiRunLoadsFluidSynthAndNoRunWithoutATerminalLoadsSdl) {
  VgmFile vgm;
  vgm.Command({0x50, 0x9F, 0x62, 0x66});
  WriteBytes("tune.vgm", vgm.Build());
  WriteBytes("tune.mid", MiddleCVelocityZero());
  const std::map<std::string, std::string> linker{{"LD_DEBUG", "files"}, {"ZANDOR_WAV", "tune.wav"}};
  for (const char* arg : {"--help", "tune.vgm"}) {
    const RunResult run = RunZandor({arg}, linker);
    EXPECT_EQ(run.exitStatus, 0) << arg;
    EXPECT_TRUE(Loaded(run.err, "libc.so.6")) << "the linker names what it loads";
    EXPECT_FALSE(Loaded(run.err, "libSDL2")) << arg;
    EXPECT_FALSE(Loaded(run.err, "libfluidsynth")) << arg;
    EXPECT_FALSE(Loaded(run.err, "libadplug")) << arg;
    EXPECT_FALSE(!kSanitized && Loaded(run.err, "libstdc++")) << arg;
  }
  std::map<std::string, std::string> midi = linker;
  midi["ZANDOR_SOUNDFONT"] = "tune.mid";
  const RunResult run = RunZandor({"tune.mid"}, midi);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(Loaded(run.err, "libfluidsynth"));
  EXPECT_THAT(run.err, HasSubstr("ZANDOR_SOUNDFONT: cannot load the soundfont \"tune.mid\"; MIDI stays silent\n"));
}

TEST_F(DriverRun, StaleOutPreIsNeverPlayedWhenTheConverterWritesNothing) {
  // A refused MIDI file, with the stream of an earlier run on disk.
  WriteBytes("out.pre", PrevFile({.sn76489 = 1}, kBody));
  WriteBytes("short.mid", Bytes{'M', 'T', 'h', 'd', 0, 0});
  const TracedRun refused = RunTraced({"short.mid"});
  EXPECT_EQ(refused.result.exitStatus, 1);
  EXPECT_THAT(refused.result.out, Not(HasSubstr("Preprocessed size")));
  EXPECT_THAT(WithoutReadValues(refused.trace), ElementsAreArray(RunWithoutPlayback()));
  std::filesystem::remove("out.pre");

  // out.pre cannot be created: it is a directory, here and in the folder
  // for temporary files, and DOS has no memory for the stream either.
  std::filesystem::create_directory("out.pre");
  std::filesystem::create_directories("spare/out.pre");
  VgmFile vgm;
  vgm.Command({0x50, 0x9F, 0x62, 0x66});
  WriteBytes("tune.vgm", vgm.Build());
  const TracedRun run = RunTraced({"tune.vgm"},
                                  {{"TEMP", ""}, {"TMP", ""}, {"TMPDIR", "spare"}, {"ZANDOR_MEMORY", "0"}});
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_THAT(run.result.out, HasSubstr("converting into memory!\nVGM file details:\n"));
  EXPECT_THAT(run.result.out, Not(HasSubstr("Preprocessed size")));
  EXPECT_THAT(WithoutReadValues(run.trace), ElementsAreArray(RunWithoutPlayback()));
}

}  // namespace
}  // namespace zandor::test
