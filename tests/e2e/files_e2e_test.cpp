// What a run does to the files around it: the input is never destroyed,
// "out.pre" is replaced only by a whole stream, and every run plays the
// stream that it converted itself.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "support/midi_files.h"

namespace zandor::test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A tune of `frames` 60 Hz frames, each with `writes` SN76489 volume writes.
Bytes Tune(int frames, int writes, uint8_t value = 0x9F, uint32_t clock = 3579545) {
  Bytes frame;
  for (int w = 0; w < writes; ++w) frame.insert(frame.end(), {0x50, value});
  frame.push_back(0x62);
  VgmFile vgm;
  vgm.sn76489Clock = clock;
  vgm.commands.reserve(frame.size() * static_cast<std::size_t>(frames) + 1);
  for (int f = 0; f < frames; ++f) vgm.commands.insert(vgm.commands.end(), frame.begin(), frame.end());
  vgm.Command({0x66});
  return vgm.Build();
}

// A VGM file larger than the 256 KB that a converter reads ahead.
const Bytes& LargeTune() {
  static const Bytes tune = Tune(2000, 100);
  return tune;
}

class FileSafety : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// The input and "out.pre" are one file, under one name or through a link.
struct SameFileCase {
  const char* name;
  void (*arrange)();  // leaves the tune in "tune.vgm" and a way to it at "out.pre"
  const char* argument;
  friend std::ostream& operator<<(std::ostream& os, const SameFileCase& c) { return os << c.name; }
};

class InputThatIsOutPre : public FileSafety, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(InputThatIsOutPre, IsRefusedAndSurvivesByteForByte) {
  GetParam().arrange();
  const TracedRun run = RunTraced({GetParam().argument});
  EXPECT_EQ(run.result.exitStatus, 1);
  EXPECT_THAT(run.result.out, EndsWith("Start preprocessing VGM\nCannot create out.pre!\n"));
  EXPECT_THAT(run.result.out, Not(HasSubstr("Preprocessed size")));
  EXPECT_EQ(std::count(run.trace.begin(), run.trace.end(), Out(0x43, 0x34)), 0) << "nothing plays";
  EXPECT_EQ(ReadBytes("tune.vgm"), LargeTune());
  EXPECT_TRUE(fs::equivalent("tune.vgm", "out.pre"));
}

INSTANTIATE_TEST_SUITE_P(Files, InputThatIsOutPre,
                         ::testing::Values(SameFileCase{"NamedOutPre",
                                                        [] {
                                                          WriteBytes("out.pre", LargeTune());
                                                          fs::create_hard_link("out.pre", "tune.vgm");
                                                        },
                                                        "out.pre"},
                                           SameFileCase{"HardLinkedAsOutPre",
                                                        [] {
                                                          WriteBytes("tune.vgm", LargeTune());
                                                          fs::create_hard_link("tune.vgm", "out.pre");
                                                        },
                                                        "tune.vgm"},
                                           SameFileCase{"SymlinkedAsOutPre",
                                                        [] {
                                                          WriteBytes("tune.vgm", LargeTune());
                                                          fs::create_symlink("tune.vgm", "out.pre");
                                                        },
                                                        "tune.vgm"},
                                           SameFileCase{"OutPreThroughAnotherPath",
                                                        [] {
                                                          WriteBytes("tune.vgm", LargeTune());
                                                          fs::create_hard_link("tune.vgm", "out.pre");
                                                          fs::create_directory("sub");
                                                        },
                                                        "sub/../out.pre"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSafety, AMidiFileNamedOutPreIsRefusedAndSurvives) {
  // clang-format off
  const Bytes midi{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                   'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  // clang-format on
  WriteBytes("out.pre", midi);
  const RunResult run = RunZandor({"out.pre"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.out, EndsWith("Start preprocessing MIDI\nCannot create out.pre!\n"));
  EXPECT_EQ(ReadBytes("out.pre"), midi);
}

TEST_F(FileSafety, AStreamNamedOutPreIsLoadedAsBefore) {
  WriteBytes("tune.vgm", Tune(3, 1));
  ASSERT_EQ(RunZandor({"tune.vgm"}).exitStatus, 0);
  const Bytes stream = ReadBytes("out.pre");
  const RunResult run = RunZandor({"out.pre"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_THAT(run.out, HasSubstr("Preprocessed size: " + std::to_string(stream.size() - 23) + "\n"));
  EXPECT_EQ(ReadBytes("out.pre"), stream);
}

TEST_F(FileSafety, ASymlinkNamedOutPreIsReplacedAndItsTargetKept) {
  const Bytes target{'k', 'e', 'e', 'p'};
  WriteBytes("target.bin", target);
  fs::create_symlink("target.bin", "out.pre");
  WriteBytes("tune.vgm", Tune(3, 1));
  const RunResult run = RunZandor({"tune.vgm"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_THAT(run.out, HasSubstr("Done preprocessing VGM\n"));
  EXPECT_EQ(ReadBytes("target.bin"), target);
  EXPECT_FALSE(fs::is_symlink("out.pre"));
  // The header, three frames of a delay word and one write, the final frame's
  // delay word and empty group, the final delay word.
  EXPECT_EQ(ReadBytes("out.pre").size(), 40u);
}

// Leaves nothing but what the test made: no temporary beside "out.pre".
std::vector<std::string> FolderEntries() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileSafety, ARunKilledDuringConversionLeavesTheEarlierOutPreWhole) {
  WriteBytes("short.vgm", Tune(3, 1));
  ASSERT_EQ(RunZandor({"short.vgm"}).exitStatus, 0);
  const Bytes earlier = ReadBytes("out.pre");

  WriteBytes("long.vgm", Tune(80000, 100));  // 16 MB
  ZandorProcess run({"long.vgm"});
  // Killed as soon as its stream is under way, wherever it is written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : FolderEntries()) {
      std::error_code ignored;
      const auto size = fs::file_size(name, ignored);
      if (ignored) continue;
      if (name == "out.pre" ? size != earlier.size() : name.find("out.pre.") != std::string::npos && size > 0) {
        started = true;
      }
    }
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started);
  ::kill(run.pid(), SIGKILL);
  EXPECT_EQ(run.Wait().exitStatus, 128 + SIGKILL);
  EXPECT_EQ(ReadBytes("out.pre"), earlier);
}

TEST_F(FileSafety, AnOutPreThatCannotBeWrittenWholeIsReportedAndNothingPlays) {
  WriteBytes("short.vgm", Tune(3, 1));
  ASSERT_EQ(RunZandor({"short.vgm"}).exitStatus, 0);
  const Bytes earlier = ReadBytes("out.pre");
  WriteBytes("tune.vgm", LargeTune());  // a stream of about 210 KB

  // A disk that is full after 64 KB: every write past it fails.
  const RunResult run = RunZandor({"tune.vgm"}, {}, 60, [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.out, EndsWith("# MIDI: 0\nCannot create out.pre!\n"));
  EXPECT_EQ(ReadBytes("out.pre"), earlier);
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"out.pre", "short.vgm", "tune.vgm"}));
}

// A stream of about 620 KB on a disk full after 64 KB: the conversion stops
// at the first write the disk refuses (the file's undefined command 01h near
// its end is never read), says why, and the earlier "out.pre" stays.
TEST_F(FileSafety, AFullDiskStopsTheConversionAtTheFirstRefusedWrite) {
  WriteBytes("short.vgm", Tune(3, 1));
  ASSERT_EQ(RunZandor({"short.vgm"}).exitStatus, 0);
  const Bytes earlier = ReadBytes("out.pre");
  Bytes tune = Tune(6000, 100);
  tune.insert(tune.end() - 1, 0x01);  // before the end command
  WriteBytes("tune.vgm", tune);
  const RunResult run = RunZandor({"tune.vgm"}, {}, 60, [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_THAT(run.out, EndsWith("# MIDI: 0\nThe disk is full!\nCannot create out.pre!\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("Invalid"))) << "read on after the disk was full";
  EXPECT_EQ(ReadBytes("out.pre"), earlier);
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"out.pre", "short.vgm", "tune.vgm"}));
}

// Waits up to 10 s for an entry of the folder that starts with `prefix`; its name, or "".
std::string EntryStartingWith(const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : FolderEntries()) {
      if (name.rfind(prefix, 0) == 0) return name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return "";
}

// A WAV that grows beside its name, in real time, for ten seconds.
std::map<std::string, std::string> RealTimeWav() {
  return {{"ZANDOR_CLOCK", "real"}, {"ZANDOR_WAV", "run.wav"}, {"ZANDOR_TRACE", "trace.txt"}};
}

TEST_F(FileSafety, TheWavBeingWrittenHasAHiddenNameBesideItsOwn) {
  WriteBytes("tune.vgm", Tune(600, 1));
  ZandorProcess run({"tune.vgm"}, RealTimeWav());
  const std::string temporary = EntryStartingWith(".run.wav.");
  const std::string pid = std::to_string(run.pid());
  ::kill(run.pid(), SIGKILL);
  run.Wait();
  EXPECT_TRUE(std::regex_match(temporary, std::regex("\\.run\\.wav\\." + pid + "\\.[0-9]+\\.tmp"))) << temporary;
}

// Standard input is no terminal here: the signal still ends the run at once,
// and of the run's outputs only "out.pre", whole before playback, is left.
class RunEndedBySignal : public FileSafety, public ::testing::WithParamInterface<int> {};

TEST_P(RunEndedBySignal, EndsAtOnceAndLeavesNoTemporary) {
  WriteBytes("tune.vgm", Tune(600, 1));
  ZandorProcess run({"tune.vgm"}, RealTimeWav(), 30, [] {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  });
  ASSERT_NE(EntryStartingWith(".trace.txt."), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  ::kill(run.pid(), GetParam());
  const RunResult ended = run.Wait();
  EXPECT_EQ(ended.exitStatus, 128 + GetParam());
  EXPECT_THAT(ended.out, HasSubstr("Done preprocessing VGM\n")) << "what was printed is in the file";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the tune lasts ten seconds";
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"out.pre", "tune.vgm"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, RunEndedBySignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A file size limit raises SIGXFSZ in the middle of a write: while "out.pre"
// is converted (64 KB of its 210 KB), or while the WAV is written (512 KB).
TEST_F(FileSafety, ASignalWhileAnOutputIsWrittenRemovesItsTemporary) {
  WriteBytes("tune.vgm", LargeTune());
  for (const rlim_t limit : {64 * 1024, 512 * 1024}) {
    const RunResult run = RunZandor({"tune.vgm"}, {{"ZANDOR_WAV", "run.wav"}}, 60, [limit] {
      const rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
    });
    EXPECT_EQ(run.exitStatus, 128 + SIGXFSZ) << limit;
    const std::vector<std::string> left = limit < 128 * 1024 ? std::vector<std::string>{"tune.vgm"}
                                                             : std::vector<std::string>{"out.pre", "tune.vgm"};
    EXPECT_EQ(FolderEntries(), left) << limit;
  }
}

// A current folder that takes no new file, as a CD-ROM or a read-only mount:
// the stream goes to the first folder for temporary files that takes it, and
// one line says where; when none does, it is made in memory, which one line
// says, and nothing is written anywhere. Root may write anywhere, so its run
// drops to an unprivileged user, for whom the scratch folder is read-only as
// it is.
// Runs zandor in the current folder made read-only, for root too (see above);
// "spare" takes files, "closed" does not.
RunResult RunReadOnly(const std::vector<std::string>& args, std::map<std::string, std::string> environment) {
  fs::create_directory("spare");
  fs::permissions("spare", fs::perms::all);
  fs::create_directory("closed");
  const bool root = ::getuid() == 0;
  if (!root) {
    fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions("closed", fs::perms::owner_read | fs::perms::owner_exec);
  }
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) environment.emplace(name, "");
  const RunResult run = RunZandor(args, environment, 30, [root] {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
  });
  if (!root) fs::permissions(".", fs::perms::owner_all);
  return run;
}

struct ReadOnlyCase {
  const char* name;
  std::map<std::string, std::string> environment;  // "spare" takes files, "closed" does not
  const char* input;                               // the tune's place
  const char* out;                                 // what standard output holds
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyFolder : public FileSafety, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyFolder, WritesTheStreamWhereItCan) {
  const ReadOnlyCase& c = GetParam();
  const Bytes tune = Tune(3, 1);
  fs::create_directory("spare");
  WriteBytes(c.input, tune);
  const RunResult run = RunReadOnly({c.input}, c.environment);
  EXPECT_THAT(run.out, HasSubstr(c.out));
  EXPECT_FALSE(fs::exists("out.pre"));
  EXPECT_EQ(ReadBytes(c.input), tune) << "the input is never replaced";
  const bool inMemory = std::string(c.out).find("converting into memory!") != std::string::npos;
  if (inMemory) {
    EXPECT_TRUE(fs::is_empty("closed"));
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"closed", "spare", "tune.vgm"})) << "nothing written";
    EXPECT_TRUE(fs::is_empty("spare"));
  }
  const bool played = inMemory || (std::string(c.out).find("writing spare/out.pre!") != std::string::npos &&
                                   std::string(c.input) != "spare/out.pre");
  EXPECT_EQ(run.exitStatus, played ? 0 : 1) << run.err;
  // Three frames of one write: 3 x (delay word, count, byte), the final frame, the final delay word.
  EXPECT_EQ(run.out.find("Preprocessed size: 17\n") != std::string::npos, played) << run.out;
  if (played && !inMemory) {
    EXPECT_EQ(ReadBytes("spare/out.pre").size(), 23u + 17u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ReadOnlyFolder,
    ::testing::Values(
        ReadOnlyCase{
            "Temp", {{"TEMP", "spare"}}, "tune.vgm", "C0h\nCannot create out.pre here, writing spare/out.pre!\n"},
        ReadOnlyCase{"TempEndingInASlash", {{"TEMP", "spare/"}}, "tune.vgm", "writing spare/out.pre!\n"},
        ReadOnlyCase{
            "TmpAfterAClosedTemp", {{"TEMP", "closed"}, {"TMP", "spare"}}, "tune.vgm", "writing spare/out.pre!\n"},
        ReadOnlyCase{"Tmpdir", {{"TEMP", "missing"}, {"TMPDIR", "spare"}}, "tune.vgm", "writing spare/out.pre!\n"},
        ReadOnlyCase{"AMissingTempIsNamed",
                     {{"TEMP", "missing"}, {"TMP", "spare"}},
                     "tune.vgm",
                     "C0h\nNo folder missing/ for out.pre!\nCannot create out.pre here, writing spare/out.pre!\n"},
        ReadOnlyCase{"NoFolderTakesIt",
                     {{"TEMP", "closed"}, {"TMPDIR", "closed"}},
                     "tune.vgm",
                     "C0h\nCannot create out.pre here, converting into memory!\nVGM file details:\n"},
        ReadOnlyCase{"AMissingTempIsNamedBeforeMemory",
                     {{"TEMP", "missing"}, {"TMPDIR", "closed"}},
                     "tune.vgm",
                     "C0h\nNo folder missing/ for out.pre!\nCannot create out.pre here, converting into memory!\n"},
        ReadOnlyCase{"TheInputIsTheSpareOutPre", {{"TEMP", "spare"}}, "spare/out.pre", "writing spare/out.pre!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The events of a trace from the timer's set-up for playback on, each time
// from that set-up.
std::vector<std::pair<uint64_t, Event>> FromPlayback(const std::vector<Event>& trace) {
  const auto start = std::find(trace.begin(), trace.end(), Out(0x43, 0x34));
  std::vector<std::pair<uint64_t, Event>> events;
  for (auto e = start; e != trace.end(); ++e) events.emplace_back(e->time - start->time, *e);
  return events;
}

// Made in memory, the stream is the one "out.pre" would have held: a run in a
// read-only folder with no folder for temporary files prints what the run that
// writes "out.pre" prints, with the line that says so, and from the timer's
// set-up on makes the same port accesses at the same times.
struct InMemoryCase {
  const char* name;
  const char* input;
  Bytes (*tune)();
};
void PrintTo(const InMemoryCase& c, std::ostream* os) { *os << c.name; }

class StreamInMemory : public FileSafety, public ::testing::WithParamInterface<InMemoryCase> {};

TEST_P(StreamInMemory, PlaysAsTheStreamFileDoes) {
  const InMemoryCase& c = GetParam();
  WriteBytes(c.input, c.tune());
  fs::create_directory("spare");
  const std::string fileTrace = (fs::current_path() / "spare" / "file.trace").string();
  const std::string memoryTrace = (fs::current_path() / "spare" / "memory.trace").string();
  const RunResult file = RunZandor({c.input}, {{"ZANDOR_TRACE", fileTrace}}, 30);
  ASSERT_EQ(file.exitStatus, 0) << file.err;
  ASSERT_TRUE(fs::remove("out.pre"));
  const RunResult memory = RunReadOnly({c.input}, {{"ZANDOR_TRACE", memoryTrace}, {"TMPDIR", "closed"}});
  EXPECT_EQ(memory.exitStatus, 0) << memory.err;
  std::string expected = file.out;
  const std::string port = "Using SN76489 at port C0h\n";
  ASSERT_TRUE(expected.starts_with(port)) << expected;
  expected.insert(port.size(), "Cannot create out.pre here, converting into memory!\n");
  EXPECT_EQ(memory.out, expected);
  const auto played = FromPlayback(ReadTrace(memoryTrace));
  EXPECT_GT(played.size(), 100u);
  EXPECT_TRUE(played == FromPlayback(ReadTrace(fileTrace))) << "the same accesses at the same times";
  std::vector<std::string> entries{"closed", c.input, "spare"};
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(FolderEntries(), entries) << "nothing written";
  EXPECT_TRUE(fs::is_empty("closed"));
}

INSTANTIATE_TEST_SUITE_P(
    Tunes, StreamInMemory,
    ::testing::Values(InMemoryCase{"Vgm", "tune.vgm", [] { return Tune(200, 3, 0x90); }},
                      InMemoryCase{"VgmWithAFrameOfSixHundredWrites", "wide.vgm",
                                   [] {
                                     VgmFile vgm;
                                     for (int i = 0; i < 600; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x80 | i)});
                                     vgm.WaitSamples(735).Command({0x50, 0x9F}).WaitSamples(735).Command({0x66});
                                     return vgm.Build();
                                   }},
                      InMemoryCase{"Midi", "song.mid", TwelveRisingNotes}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream larger than the memory that DOS has left: one line says so, the
// conversion stops there, and nothing plays or is written.
TEST_F(FileSafety, AStreamThatMemoryCannotHoldIsRefused) {
  WriteBytes("tune.vgm", Tune(20000, 3, 0x90));  // 20,000 frames of 6 bytes: 120 KB
  for (const char* kilobytes : {"0", "64"}) {
    SCOPED_TRACE(kilobytes);
    const RunResult run = RunReadOnly({"tune.vgm"}, {{"ZANDOR_MEMORY", kilobytes}, {"TMPDIR", "closed"}});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("converting into memory!\n"));
    EXPECT_THAT(run.out, EndsWith("Not enough memory for the stream!\n"));
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"closed", "spare", "tune.vgm"}));
    EXPECT_TRUE(fs::is_empty("closed"));
    EXPECT_TRUE(fs::is_empty("spare"));
  }
}

// Each track of a list made in memory has its block to itself: the one before
// is given back when it has played. Two streams of 160 KB, one after the
// other, in 250 KB of DOS memory, which would not hold both.
TEST_F(FileSafety, EveryTrackMadeInMemoryHasTheMemoryOfTheOneBefore) {
  VgmFile vgm;
  for (int i = 0; i < 40000; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x90 | (i & 15)), 0x70});
  vgm.Command({0x66});
  WriteBytes("one.vgm", vgm.Build());
  WriteBytes("two.vgm", vgm.Build());
  const RunResult run = RunReadOnly({"one.vgm", "two.vgm"},
                                    {{"ZANDOR_MEMORY", "250"}, {"TMPDIR", "closed"}, {"ZANDOR_CARDS", "tandy"}});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  // 40,000 frames of a delay word, a count and a write, the final frame and delay word.
  const std::string size = "converting into memory!\n";
  std::size_t at = 0;
  for (const char* track : {"Track 1/2: one.vgm\n", "Track 2/2: two.vgm\n"}) {
    at = run.out.find(track, at);
    ASSERT_NE(at, std::string::npos) << track << run.out;
    at = run.out.find(size, at);
    ASSERT_NE(at, std::string::npos) << track;
    EXPECT_EQ(run.out.find("Preprocessed size: 160005\n", at), run.out.find("Preprocessed size: ", at)) << track;
  }
  EXPECT_THAT(run.out, Not(HasSubstr("Not enough memory")));
}

// Escape while a stream is made in memory ends the conversion there, and what
// it made plays, as from a file: 100 frames, then about a second of skipped
// commands before the last frame, Escape at 0.4 s.
TEST_F(FileSafety, EscapeWhileItConvertsIntoMemoryPlaysWhatWasConverted) {
  VgmFile vgm;
  for (int i = 0; i < 100; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x90 | (i & 0x0F)), 0x62});
  for (int i = 0; i < 600000; ++i) vgm.Command({0x4F, 0x00});
  vgm.Command({0x50, 0xFF, 0x62, 0x66});
  WriteBytes("tune.vgm", vgm.Build());
  fs::create_directory("spare");
  const std::string trace = (fs::current_path() / "spare" / "memory.trace").string();
  const RunResult run = RunReadOnly({"tune.vgm"},
                                    {{"ZANDOR_KEYS", "0.4:01,0.41:81"}, {"TMPDIR", "closed"}, {"ZANDOR_TRACE", trace}});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // W0, 100 frames of one byte and a delay, the final frame with an empty group, WT.
  EXPECT_THAT(run.out, HasSubstr("converting into memory!\n"));
  EXPECT_THAT(run.out, HasSubstr("Done preprocessing VGM\nPreprocessed size: 405\n"));
  const std::vector<Event> events = ReadTrace(trace);
  const auto setUp = std::find(events.begin(), events.end(), Out(0x43, 0x34));
  EXPECT_EQ(std::count(setUp, events.end(), Irq(0)), 101) << "every frame played";
}

TEST_F(FileSafety, TwoRunsAtOnceInOneFolderEachPlayTheirOwnStream) {
  // One SN76489 against two, and streams of different sizes, converted side by side.
  WriteBytes("one.vgm", Tune(3000, 60, 0x9F));
  WriteBytes("two.vgm", Tune(3001, 60, 0x9F, 3579545 | 0x40000000));
  const auto sizeLine = [](const char* file) {
    const RunResult alone = RunZandor({file});
    const std::size_t at = alone.out.find("Preprocessed size: ");
    return alone.out.substr(at, alone.out.find('\n', at) - at + 1);
  };
  const std::string oneSize = sizeLine("one.vgm");
  const std::string twoSize = sizeLine("two.vgm");
  ASSERT_NE(oneSize, twoSize);
  for (int round = 0; round < 8; ++round) {
    ZandorProcess one({"one.vgm"});
    ZandorProcess two({"two.vgm"});
    const RunResult oneRun = one.Wait();
    const RunResult twoRun = two.Wait();
    EXPECT_THAT(oneRun.out, HasSubstr(oneSize + "# SN76479: 1\n"));
    EXPECT_THAT(twoRun.out, HasSubstr(twoSize + "# SN76479: 2\n"));
  }
}

// Inputs that are not regular files are refused at once, without a byte read.
struct NotAFileCase {
  const char* name;
  const char* path;  // made by the test when it is a relative name
  friend std::ostream& operator<<(std::ostream& os, const NotAFileCase& c) { return os << c.name; }
};

class NotARegularFile : public FileSafety, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotARegularFile, IsUnsupportedAtOnce) {
  const std::string path = GetParam().path;
  if (path == "fifo") {
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = RunZandor({path}, {}, 10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "Using SN76489 at port C0h\nUnsupported file!\n");
  EXPECT_FALSE(fs::exists("out.pre"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, NotARegularFile,
                         ::testing::Values(NotAFileCase{"FifoWithoutWriter", "fifo"},
                                           NotAFileCase{"CharacterDevice", "/dev/zero"}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(FileSafety, AVgmWaitingInAFifoIsRefusedAndKeepsEveryByte) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  const int fifo = ::open("fifo", O_RDWR | O_NONBLOCK);  // holds it open, as a writer would
  ASSERT_GE(fifo, 0);
  const Bytes tune = Tune(3, 1);
  ASSERT_EQ(::write(fifo, tune.data(), tune.size()), static_cast<ssize_t>(tune.size()));

  const RunResult run = RunZandor({"fifo"}, {}, 10);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "Using SN76489 at port C0h\nUnsupported file!\n");

  Bytes left(tune.size() + 1);
  const ssize_t got = ::read(fifo, left.data(), left.size());
  ::close(fifo);
  ASSERT_EQ(got, static_cast<ssize_t>(tune.size())) << "no byte was taken from the FIFO";
  left.resize(tune.size());
  EXPECT_EQ(left, tune);
}

}  // namespace
}  // namespace zandor::test
