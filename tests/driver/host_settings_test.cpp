// The ZANDOR_* host settings, and what the built program does with bad ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "driver/host_settings.h"
#include "support/port_events.h"
#include "support/test_support.h"

namespace zandor {
namespace {

// Checks how the host settings are read, at two levels. Read hands a map to ReadHostSettings in
// place of the real environment, so parsing, defaults and error texts are checked inside the test
// process. The other tests start the built program through RunZandor in a scratch directory and
// look at its exit status, its two output streams and the files it leaves. File names are
// relative, so the ScratchDir has to come before the first file is written. Status 2 stands for a
// setting that cannot be used, and 1 for an input file that cannot be played.
HostSettings Read(const std::map<std::string, std::string>& environment) {
  // An unset variable comes back as a null pointer, as getenv would give it. Any other pointer
  // leads into the map, which is a temporary in the tests' calls and gone by the time they look at
  // the result, so the result must not hold on to it.
  return ReadHostSettings([&](const char* name) -> const char* {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  });
}

TEST(HostSettings, DefaultsWhenNothingIsSet) {
  const HostSettings host = Read({{"ZANDOR_MACHINE", ""}, {"ZANDOR_KEYS", ""}});
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.settings.machine, "at");
  EXPECT_EQ(host.settings.conventionalMemoryKB, 560u);
  EXPECT_TRUE(host.settings.keys.empty());
  EXPECT_EQ(host.settings.clock, ClockMode::Virtual);
  EXPECT_TRUE(host.settings.traceFile.empty());
}

TEST(HostSettings, ReadsEverySetting) {
  // The leading zero in "0620" must not make the number octal, which would give 400. The value is
  // also the largest size accepted. The key list mixes upper and lower case hex digits and is not
  // in order of time.
  const HostSettings host = Read({{"ZANDOR_MACHINE", "clone-xt"},
                                  {"ZANDOR_MEMORY", "0620"},
                                  {"ZANDOR_KEYS", "2.5:01,2.6:81,0:e0,0.000001:1C"},
                                  {"ZANDOR_CLOCK", "real"},
                                  {"ZANDOR_TRACE", "t.txt"}});
  ASSERT_TRUE(host.ok()) << host.error;
  EXPECT_EQ(host.settings.machine, "clone-xt");
  EXPECT_EQ(host.settings.conventionalMemoryKB, 620u);
  EXPECT_EQ(host.settings.clock, ClockMode::Real);
  EXPECT_EQ(host.settings.traceFile, "t.txt");
  // Fatal, because the lines below index the list. The keys stay in the order they were written:
  // the one at 0 s is still third, after the one at 2.6 s.
  ASSERT_EQ(host.settings.keys.size(), 4u);
  // Times are counted in clocks of the PC's timer, 1193182 a second: 2.5 * 1193182 = 2982955.
  EXPECT_EQ(host.settings.keys[0].time, 2982955u) << "2.5 s, to the nearest clock";
  EXPECT_EQ(host.settings.keys[0].scanCode, 0x01);
  // 2.6 * 1193182 = 3102273.2, which rounds down to 3102273.
  EXPECT_EQ(host.settings.keys[1].time, 3102273u);
  EXPECT_EQ(host.settings.keys[1].scanCode, 0x81);
  EXPECT_EQ(host.settings.keys[2].time, 0u);
  EXPECT_EQ(host.settings.keys[2].scanCode, 0xE0);
  // The smallest step the six decimals can express: a microsecond is 1.19 clocks, rounded to 1 and
  // not lost as 0.
  EXPECT_EQ(host.settings.keys[3].time, 1u);
}

struct BadSetting {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within the suite.
  const char* name;
  const char* variable;
  const char* value;
  // GoogleTest prints a parameter through this operator; without it a failure would show the
  // struct as raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const BadSetting& c) { return os << c.variable << "=" << c.value; }
};

class BadHostSetting : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadHostSetting, NamesItsVariableOnOneLine) {
  const HostSettings host = Read({{GetParam().variable, GetParam().value}});
  EXPECT_FALSE(host.ok());
  // With a start position of 0, rfind can match only at the very beginning, so this asks whether
  // the message starts with the variable's name.
  EXPECT_EQ(host.error.rfind(GetParam().variable, 0), 0u) << host.error;
  // The case NewlineInKeys has a line break in its value, so a message that copied the value
  // unchanged would fail here.
  EXPECT_EQ(host.error.find('\n'), std::string::npos);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, BadHostSetting,
                         ::testing::Values(BadSetting{"UnknownMachine", "ZANDOR_MACHINE", "pcjr"},
                                           BadSetting{"MachineInUpperCase", "ZANDOR_MACHINE", "AT"},
                                           BadSetting{"MemoryAboveTheTop", "ZANDOR_MEMORY", "621"},
                                           BadSetting{"NegativeMemory", "ZANDOR_MEMORY", "-1"},
                                           BadSetting{"MemoryWithAUnit", "ZANDOR_MEMORY", "512K"},
                                           BadSetting{"MemoryOfTwentyDigits", "ZANDOR_MEMORY", "99999999999999999999"},
                                           BadSetting{"KeyWithoutCode", "ZANDOR_KEYS", "2.5"},
                                           BadSetting{"KeyWithEmptyCode", "ZANDOR_KEYS", "2.5:"},
                                           BadSetting{"KeyWithoutTime", "ZANDOR_KEYS", ":01"},
                                           BadSetting{"CodeOfThreeDigits", "ZANDOR_KEYS", "2.5:100"},
                                           BadSetting{"CodeWithPrefix", "ZANDOR_KEYS", "2.5:0x1"},
                                           BadSetting{"TrailingComma", "ZANDOR_KEYS", "2.5:01,"},
                                           BadSetting{"NegativeTime", "ZANDOR_KEYS", "-1:01"},
                                           BadSetting{"TimeWithExponent", "ZANDOR_KEYS", "1e3:01"},
                                           BadSetting{"TimeEndingInADot", "ZANDOR_KEYS", "2.:01"},
                                           BadSetting{"TimeTooLong", "ZANDOR_KEYS", "9999999:01"},
                                           BadSetting{"NewlineInKeys", "ZANDOR_KEYS", "1:01\n2:81"},
                                           BadSetting{"UnknownClock", "ZANDOR_CLOCK", "fast"},
                                           BadSetting{"EscapeInClock", "ZANDOR_CLOCK", "real\x1B[2J"}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct RefusedRun {
  const char* name;
  // A map and not a single pair, because a case may need a second setting: the unknown machine
  // comes with a valid trace name, to show that the trace is not even created.
  std::map<std::string, std::string> environment;
  friend std::ostream& operator<<(std::ostream& os, const RefusedRun& c) { return os << c.name; }
};

class RefusedHostSettings : public ::testing::TestWithParam<RefusedRun> {};

TEST_P(RefusedHostSettings, StopTheProgramBeforeAnythingRuns) {
  test::ScratchDir dir;
  // Four bytes are enough to carry the VGM signature, so the input is not turned away as an
  // unsupported file, which would give status 1.
  test::WriteBytes("song.vgm", {'V', 'g', 'm', ' '});
  const test::RunResult run = test::RunZandor({"song.vgm"}, GetParam().environment);
  EXPECT_EQ(run.exitStatus, 2);
  // Even the line that names the SN76489 port, printed early in a normal run, must be missing.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_FALSE(std::filesystem::exists("trace.txt"));
  // out.pre is what converting a VGM file leaves on disk; its absence shows that the conversion
  // never began.
  EXPECT_FALSE(std::filesystem::exists("out.pre"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedHostSettings,
    ::testing::Values(RefusedRun{"UnknownMachineWithATrace", {{"ZANDOR_MACHINE", "pcjr"}, {"ZANDOR_TRACE", "trace.txt"}}},
                      RefusedRun{"UnreadableKeys", {{"ZANDOR_KEYS", "soon:01"}}},
                      RefusedRun{"TooMuchMemory", {{"ZANDOR_MEMORY", "1024"}}},
                      RefusedRun{"TraceInAMissingFolder", {{"ZANDOR_TRACE", "no/such/dir/trace.txt"}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(HostSettings, ControlCharactersAreEchoedEscapedOnOneLine) {
  // A backslash in the value is doubled, so that a real line break, shown as \n, can be told from
  // a backslash followed by the letter n.
  EXPECT_EQ(Read({{"ZANDOR_CLOCK", "fa\nst\x1B[2J\\"}}).error,
            "ZANDOR_CLOCK: \"fa\\nst\\x1B[2J\\\\\" is neither virtual nor real");
  // 0x7F lies above the printable characters, so an escape that tested only for codes below 0x20
  // would let it through.
  EXPECT_EQ(Read({{"ZANDOR_MACHINE", "at\r\t\x7F"}}).error,
            "ZANDOR_MACHINE: unknown machine \"at\\r\\t\\x7F\" (one of at, ps2, xt, clone, clone-xt)");
  EXPECT_EQ(Read({{"ZANDOR_MEMORY", "5\n12"}}).error, "ZANDOR_MEMORY: \"5\\n12\" is not a size in KB from 0 to 620");

  test::ScratchDir dir;
  test::WriteBytes("song.vgm", {'V', 'g', 'm', ' '});
  const test::RunResult run = test::RunZandor({"song.vgm"}, {{"ZANDOR_KEYS", "1:01\n\x1B[31m"}});
  EXPECT_EQ(run.exitStatus, 2);
  // The expected text stops at the opening bracket: the explanation that follows may be reworded
  // without breaking the test.
  EXPECT_EQ(run.err.rfind("zandor: ZANDOR_KEYS: cannot read \"1:01\\n\\x1B[31m\" (", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Every setting whose value a message shows, with control characters in it:
// the run's standard error is that one line, the value escaped in it.
struct EchoCase {
  const char* name;
  std::map<std::string, std::string> environment;
  const char* file;    // the command line's file: "song.vgm" or "header.mid"
  const char* echoed;  // the value as the line shows it
};
// GoogleTest finds this function by the type of its argument and uses it to print the parameter.
// Only the name is shown, so the control characters of the environment stay out of the test's own
// output.
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoedSetting : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoedSetting, ShowsItsValueEscapedOnOneLine) {
  const EchoCase& c = GetParam();
  test::ScratchDir dir;
  // Both inputs are written for every case, and the case's file field picks the one on the command
  // line.
  test::WriteBytes("song.vgm", {'V', 'g', 'm', ' '});
  // A Standard MIDI File that ends after its header: its soundfont is loaded, nothing is played.
  test::WriteBytes("header.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96});
  const test::RunResult run = test::RunZandor({c.file}, c.environment);
  EXPECT_NE(run.err.find(c.echoed), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // The last character is left out because it is the line break counted above. Negative values are
  // let through: where char is signed, they are the bytes of non-ASCII text.
  EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end() - 1, [](char ch) { return ch >= 0 && ch < 0x20; }))
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EchoedSetting,
    ::testing::Values(
        EchoCase{"Machine", {{"ZANDOR_MACHINE", "at\n\x1B[2J"}}, "song.vgm", "\"at\\n\\x1B[2J\""},
        EchoCase{"Memory", {{"ZANDOR_MEMORY", "5\r12"}}, "song.vgm", "\"5\\r12\""},
        EchoCase{"Keys", {{"ZANDOR_KEYS", "1:01\n\x1B[31m"}}, "song.vgm", "\"1:01\\n\\x1B[31m\""},
        EchoCase{"Clock", {{"ZANDOR_CLOCK", "real\t\x07"}}, "song.vgm", "\"real\\t\\x07\""},
        EchoCase{"UnknownCard", {{"ZANDOR_CARDS", "tan\ndy"}}, "song.vgm", "unknown card \"tan\\ndy\""},
        EchoCase{"CardPort", {{"ZANDOR_CARDS", "tandy@\x1B[2J"}}, "song.vgm", "\"tandy@\\x1B[2J\""},
        EchoCase{"FixedCardPort", {{"ZANDOR_CARDS", "adlib@\x7F"}}, "song.vgm", "\"adlib@\\x7F\""},
        EchoCase{"Rate", {{"ZANDOR_RATE", "\x1B[2J"}}, "song.vgm", "ZANDOR_RATE: \"\\x1B[2J\""},
        EchoCase{"Midi", {{"ZANDOR_MIDI", "mpu\n\x1B[2J"}}, "song.vgm", "ZANDOR_MIDI: \"mpu\\n\\x1B[2J\""},
        EchoCase{"Soundfont",
                 {{"ZANDOR_SOUNDFONT", "no\nsuch\x1B[2J.sf2"}, {"ZANDOR_WAV", "run.wav"}},
                 "header.mid",
                 "\"no\\nsuch\\x1B[2J.sf2\""},
        EchoCase{"Wav", {{"ZANDOR_WAV", "no/such\n/run.wav"}}, "song.vgm", "\"no/such\\n/run.wav\""},
        EchoCase{"Trace", {{"ZANDOR_TRACE", "no/such\x1B[2J/t.txt"}}, "song.vgm", "\"no/such\\x1B[2J/t.txt\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostSettings, ATraceThatCannotBeWrittenGivesOneLineAndStatusTwoAtTheEnd) {
  test::ScratchDir dir;
  test::WriteBytes("text.txt", {'h', 'e', 'l', 'l', 'o'});
  // /dev/full can be opened, but every write to it fails for lack of space, so the failure shows
  // only when the trace is written out.
  const test::RunResult run = test::RunZandor({"text.txt"}, {{"ZANDOR_TRACE", "/dev/full"}});
  // The unsupported text file alone would give 1; the failed trace takes precedence.
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "Using SN76489 at port C0h\nUnsupported file!\n") << "the run itself went through";
  EXPECT_EQ(run.err, "zandor: ZANDOR_TRACE: cannot write \"/dev/full\": No space left on device\n");
}

TEST(HostSettings, ATraceCutShortByAFullDiskLeavesTheEarlierTraceWhole) {
  test::ScratchDir dir;
  test::WriteBytes("text.txt", {'h', 'e', 'l', 'l', 'o'});
  const test::Bytes earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
  test::WriteBytes("trace.txt", earlier);
  // Room for 1000 bytes of the 1292 that the trace of this run takes.
  const test::RunResult run = test::RunZandor({"text.txt"}, {{"ZANDOR_TRACE", "trace.txt"}}, 0, [] {
    // By default this signal ends a process that writes past its file size limit. Ignored, it lets
    // the write fail with EFBIG instead, whose text is the "File too large" expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft and the hard limit, in bytes.
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err, "zandor: ZANDOR_TRACE: cannot write \"trace.txt\": File too large\n");
  // Holds only if the new trace does not overwrite the old one in place, since opening that file
  // for writing afresh would already have emptied it.
  EXPECT_EQ(test::ReadBytes("trace.txt"), earlier);
  // The two entries are text.txt and trace.txt; the iterator skips the dot entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 2)
      << "no temporary is left behind";
}

// A link is written through, never replaced: the file it leads to becomes the
// trace, whole, and the link stays.
TEST(HostSettings, ASymlinkedTraceIsWrittenThroughAndTheLinkKept) {
  test::ScratchDir dir;
  test::WriteBytes("text.txt", {'h', 'e', 'l', 'l', 'o'});
  // Old content of 3 bytes, so that a trace appended to it would show as 1360 bytes and not 1357.
  test::WriteBytes("target.txt", {'o', 'l', 'd'});
  std::filesystem::create_symlink("target.txt", "trace.txt");
  const test::RunResult run = test::RunZandor({"text.txt"}, {{"ZANDOR_TRACE", "trace.txt"}});
  EXPECT_EQ(run.exitStatus, 1);
  // Renaming a finished temporary onto this name would have put a regular file in the link's
  // place.
  EXPECT_TRUE(std::filesystem::is_symlink("trace.txt"));
  // The trace of TheTraceFileCarriesTheRun below: 94 lines, 180 digits of time among them.
  EXPECT_EQ(std::filesystem::file_size("target.txt"), 1357u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 3)
      << "no temporary is left behind";
}

// A trace sent to standard output (a link to /proc/self/fd/1, as /dev/stdout)
// has it to itself: the console lines go to standard error.
TEST(HostSettings, ATraceOnStandardOutputSendsTheConsoleLinesToStandardError) {
  test::ScratchDir dir;
  test::WriteBytes("text.txt", {'h', 'e', 'l', 'l', 'o'});
  // /proc/self is resolved by whichever process opens the link, so it leads to the program's own
  // standard output, which the run captures, and not to the test's.
  std::filesystem::create_symlink("/proc/self/fd/1", "stdout");
  const test::RunResult run = test::RunZandor({"text.txt"}, {{"ZANDOR_TRACE", "stdout"}});
  EXPECT_EQ(run.exitStatus, 1);
  // The exact size shows that no console line is mixed into the trace.
  EXPECT_EQ(run.out.size(), 1357u);  // the trace of TheTraceFileCarriesTheRun
  EXPECT_EQ(run.out.find("Unsupported file!"), std::string::npos);
  EXPECT_NE(run.err.find("Unsupported file!\n"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink("stdout"));
}

TEST(HostSettings, TheTraceFileCarriesTheRun) {
  test::ScratchDir dir;
  test::WriteBytes("text.txt", {'h', 'e', 'l', 'l', 'o'});
  const test::RunResult run = test::RunZandor({"text.txt"}, {{"ZANDOR_TRACE", "trace.txt"}});
  EXPECT_EQ(run.exitStatus, 1);
  // Every access of a run that plays nothing: the multiplexer, the MIDI
  // interface's start (72 accesses, a clock each), and after the 5 bytes read
  // (10 clocks) the silence's 20 accesses, at 82 to 101.
  std::vector<test::Event> expected{test::Bios(0x1A, 0x80, 0x03)};
  test::Append(expected, test::LptMidiInitAccesses());
  test::Append(expected, test::ClosingAccesses(0xC0));
  const std::vector<test::Event> trace = test::ReadTrace("trace.txt");
  // Reads are compared as accesses only, without the values they returned.
  EXPECT_THAT(test::WithoutReadValues(trace), ::testing::ElementsAreArray(expected));
  const std::string text = test::ReadText("trace.txt");
  // The two lines take 16 and 14 characters. Both are at time 0: the BIOS call takes no clock.
  EXPECT_EQ(text.substr(0, 30), "0 bios 1A 80 03\n0 out 037A 02\n");
  // 16 and 18 characters. The last of the 20 closing accesses is at 101, and the BIOS call follows
  // a clock later.
  EXPECT_EQ(text.substr(text.size() - 34), "101 out 00C0 FF\n102 bios 1A 80 00\n");
  // One opening BIOS call, 72 accesses to start the MIDI interface, 20 to silence the chip and one
  // closing BIOS call.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 94);
}

}  // namespace
}  // namespace zandor
