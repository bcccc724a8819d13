// The MPU-401 routines against the simulated mpu401 card (and a port where
// nothing answers), and the choice of the interface from ZANDOR_MIDI and BLASTER.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "devices/midi_out.h"
#include "devices/mpu401.h"
#include "sound/mpu401_card.h"
#include "support/recording_io.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

// Accesses with their values read, runs of the same access counted once.
using AccessRun = std::pair<Access, std::size_t>;
// Compares each access with the last run only, so the same access coming back after a different
// one opens a new run. The value read is part of the comparison: a status that goes from BFh to
// 3Fh splits the polls in two. No accesses give no runs.
std::vector<AccessRun> Runs(const std::vector<Access>& accesses) {
  std::vector<AccessRun> runs;
  for (const Access& a : accesses) {
    // The emptiness test has to come first: back() of an empty vector is undefined.
    if (!runs.empty() && runs.back().first == a) {
      ++runs.back().second;
    } else {
      runs.emplace_back(a, 1);
    }
  }
  return runs;
}

// A simulated PC with the given environment and MPU-401 cards on its bus
// ("mpu401", "mpu401@300", ...), nothing behind them.
struct MpuPc {
  // Settings gets the member, not the parameter, which has been moved from by then. The machine
  // keeps a reference to that member, so an MpuPc has to stay where it was built.
  explicit MpuPc(std::map<std::string, std::string> variables = {}, const std::vector<std::string>& cards = {"mpu401"})
      : environment(std::move(variables)), m(Settings(environment)) {
    for (const std::string& card : cards) {
      const std::size_t at = card.find('@');
      // Without an '@' the card sits at 330h; "mpu401@300" leaves "300", read as hex: 300h. The
      // part before the '@' is not looked at.
      const auto base = at == std::string::npos ? uint16_t{0x330}
                                                : static_cast<uint16_t>(std::stoul(card.substr(at + 1), nullptr, 16));
      mpus.push_back(std::make_unique<sound::Mpu401Card>(base, nullptr));
      // A card takes two ports, the data port at its base and the status and command port one
      // above. The check is an EXPECT since gtest's ASSERT macros return from the function, which
      // a constructor does not allow.
      EXPECT_TRUE(m.pc.Attach(*mpus.back(), base, static_cast<uint16_t>(base + 1)));
      m.pc.AttachBackground(*mpus.back());
    }
  }

  // Static, because it runs in the initializer list before the machine exists. The lookup gives a
  // null pointer for a variable that is not set and "" for one set to nothing, so the two stay
  // distinct for the code under test. The pointers lead into the map's own strings, so the map
  // must not change while they are in use.
  static SimulationSettings Settings(const std::map<std::string, std::string>& environment) {
    SimulationSettings settings;
    settings.environment = [&environment](const char* name) -> const char* {
      const auto it = environment.find(name);
      return it == environment.end() ? nullptr : it->second.c_str();
    };
    return settings;
  }

  // The first card of the list; with an empty list there is none, and this must not be called.
  sound::Mpu401Card& Card() { return *mpus.front(); }
  // The accesses to the cards' ports, with their values read: a poll that
  // lasts long enough meets the BIOS's timer tick, which ends its interrupt at 20h.
  std::vector<Access> Accesses() const {
    std::vector<Access> accesses;
    for (const Access& a : m.Accesses(true)) {
      // The parallel port's 378h lies above the limit too and stays in, so a test that wants the
      // MPU-401's ports alone has to pick them out itself.
      if (a.kind != Event::Kind::Bios && a.port >= 0x100) accesses.push_back(a);
    }
    return accesses;
  }
  std::vector<Access> Writes() const { return m.Writes(); }

  // Declared before the machine, as members are initialized in the order of their declaration and
  // the machine's settings refer to this map.
  std::map<std::string, std::string> environment;
  std::vector<std::unique_ptr<sound::Mpu401Card>> mpus;  // outlive the machine
  TestMachine m;
};

// The status as the card gives it: bits 0-5 read 1; bit 7 clear with a byte to read; bit 6 set when full.
constexpr uint8_t kReady = 0xBF;
// BFh with bit 7 cleared. The command that enters UART mode is 3Fh as well: read from the status
// port it means a byte is waiting, written to that port it is the command.
constexpr uint8_t kAnswer = 0x3F;
// BFh with bit 6 set. An empty slot reads the same FFh, so a missing interface looks like one that
// never has room.
constexpr uint8_t kFull = 0xFF;

// The General MIDI System On message as the log shows it: before each byte one poll that finds
// room at once. Poll and write alternate, so no two neighbours are equal and each run counts 1.
std::vector<AccessRun> SystemOnRuns(uint16_t port) {
  std::vector<AccessRun> runs;
  for (const uint8_t byte : {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) {
    runs.push_back({In(port + 1, kReady), 1});
    runs.push_back({Out(port, byte), 1});
  }
  return runs;
}

// Does not join a run across the seam as Runs would. The lists given here end with a read of the
// data port and go on with a status poll, so there is nothing to join.
std::vector<AccessRun> Cat(std::vector<AccessRun> a, const std::vector<AccessRun>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Start-up ----------------------------------------------------------------------

TEST(Mpu401, InitResetsEntersUartModeOnTheAcknowledgementsAndSendsSystemOn) {
  MpuPc pc;
  pc.m.Record();
  EXPECT_TRUE(Mpu401Init(pc.m.pc, 0x330));
  // The match is exact, so one poll too many or too few fails it. Both commands, FFh and 3Fh, go
  // the same way: a poll for room, the write, a poll that finds a byte, and the acknowledgement
  // FEh read from the data port.
  EXPECT_THAT(Runs(pc.Accesses()), ElementsAreArray(Cat({{In(0x331, kReady), 1},
                                                         {Out(0x331, 0xFF), 1},
                                                         {In(0x331, kAnswer), 1},
                                                         {In(0x330, 0xFE), 1},
                                                         {In(0x331, kReady), 1},
                                                         {Out(0x331, 0x3F), 1},
                                                         {In(0x331, kAnswer), 1},
                                                         {In(0x330, 0xFE), 1}},
                                                        SystemOnRuns(0x330))));
  EXPECT_TRUE(pc.Card().UartMode());
}

TEST(Mpu401, AnInterfaceLeftInUartModeAnswersTheSecondReset) {
  MpuPc pc;
  // Leaves the card in UART mode, the state that the second call has to cope with.
  ASSERT_TRUE(Mpu401Init(pc.m.pc, 0x330));
  pc.m.Record();
  EXPECT_TRUE(Mpu401Init(pc.m.pc, 0x330));
  // The first reset takes it out of UART mode without a word; its wait runs
  // its 65,535 polls, and the second reset's ready poll follows.
  EXPECT_THAT(Runs(pc.Accesses()), ElementsAreArray(Cat({{In(0x331, kReady), 1},
                                                         {Out(0x331, 0xFF), 1},
                                                         {In(0x331, kReady), 65535 + 1},
                                                         {Out(0x331, 0xFF), 1},
                                                         {In(0x331, kAnswer), 1},
                                                         {In(0x330, 0xFE), 1},
                                                         {In(0x331, kReady), 1},
                                                         {Out(0x331, 0x3F), 1},
                                                         {In(0x331, kAnswer), 1},
                                                         {In(0x330, 0xFE), 1}},
                                                        SystemOnRuns(0x330))));
}

TEST(Mpu401, WhereNothingAnswersTheResetIsNeverWrittenAndTheWaitsEnd) {
  MpuPc pc;  // the card sits at 330h; 300h is an empty slot, which reads FFh
  pc.m.Record();
  // The FFh that the slot reads has bit 6 set, no room, and bit 7 set, nothing to read. So neither
  // a write nor a read of 300h appears, and the polls of both resets run together: 16,384.
  EXPECT_FALSE(Mpu401Init(pc.m.pc, 0x300));
  // Two resets, each waiting 8,192 polls for room that never comes.
  EXPECT_THAT(Runs(pc.Accesses()), ElementsAreArray(std::vector<AccessRun>{{In(0x301, 0xFF), 2 * 8192}}));
}

// ---- Bytes -------------------------------------------------------------------------

TEST(Mpu401, PendingInputIsReadAwayBeforeTheByteIsWritten) {
  MpuPc pc;
  ASSERT_TRUE(Mpu401Init(pc.m.pc, 0x330));
  // Put in after the start-up, whose own reads could otherwise take these bytes.
  pc.Card().ReceiveInput(0x90);
  pc.Card().ReceiveInput(0x3C);
  pc.m.Record();
  EXPECT_TRUE(Mpu401WriteData(pc.m.pc, 0x330, 0xB0));
  EXPECT_THAT(pc.Accesses(), ElementsAreArray({In(0x331, kAnswer), In(0x330, 0x90), In(0x331, kAnswer), In(0x330, 0x3C),
                                               In(0x331, kReady), Out(0x330, 0xB0)}));
}

TEST(Mpu401, AFullBufferHoldsEachByteUntilTheLineHasSentOne) {
  MpuPc pc;
  ASSERT_TRUE(Mpu401Init(pc.m.pc, 0x330));
  std::vector<uint8_t> bytes;
  // 10h to 37h, all different, so that a lost, doubled or swapped byte shows in the comparison.
  for (uint8_t i = 0; i < 40; ++i) bytes.push_back(static_cast<uint8_t>(0x10 + i));
  const FarPtr source = pc.m.Place(bytes);
  pc.m.Record();
  uint8_t dropped = 0;
  Mpu401WriteBlock(pc.m.pc, 0x330, static_cast<uint16_t>(bytes.size()), source, dropped);
  EXPECT_EQ(dropped, 0);

  std::vector<Access> written;
  std::vector<uint64_t> times;
  std::size_t busyPolls = 0;
  // Goes through the raw records since the times are needed. The writes are not filtered by port:
  // one to any other port would fail the comparison below.
  for (const TraceRecord& r : pc.m.log.records) {
    if (r.kind == TraceRecord::Kind::Out) {
      written.push_back(Out(r.port, r.value));
      times.push_back(r.time);
    }
    if (r.kind == TraceRecord::Kind::In && r.port == 0x331 && r.value == kFull) ++busyPolls;
  }
  std::vector<Access> expected;
  for (const uint8_t byte : bytes) expected.push_back(Out(0x330, byte));
  EXPECT_THAT(written, ElementsAreArray(expected));  // none dropped, in order
  // Shows that the buffer did fill; otherwise the bytes would have gone in without waiting.
  EXPECT_GT(busyPolls, 0u);
  // Once the buffer is full, a byte goes in as one leaves: every 320 us at
  // 31,250 baud and ten bits a byte, 381.8 clocks of the 8254.
  for (std::size_t i = 30; i < times.size(); ++i) {
    SCOPED_TRACE(i);
    // 320 us x 1.193182 MHz = 381.8 clocks; the bounds leave room for times in whole clocks.
    EXPECT_GE(times[i] - times[i - 1], 381u);
    EXPECT_LE(times[i] - times[i - 1], 383u);
  }
}

TEST(Mpu401, AByteThatCannotBeSentIsDroppedAndTheNextOneTriesAgain) {
  MpuPc pc;
  ASSERT_TRUE(Mpu401Init(pc.m.pc, 0x330));
  RecordingIO io(pc.m.pc);
  bool stuck = true;  // the interface says it is busy, whatever it is
  // Changes only what the routine under test gets to see. The log is the machine's, beneath this
  // layer, so the polls expected below carry the card's real BFh although the routine was told
  // FFh.
  io.answerRead = [&](uint16_t port, uint8_t value) { return stuck && port == 0x331 ? kFull : value; };
  pc.m.Record();
  EXPECT_FALSE(Mpu401WriteData(io, 0x330, 0x90));
  EXPECT_THAT(Runs(pc.Accesses()), ElementsAreArray(std::vector<AccessRun>{{In(0x331, kReady), 8192}}));

  // The lambda holds the flag by reference, so this takes effect at the next read.
  stuck = false;
  pc.m.Record();
  EXPECT_TRUE(Mpu401WriteData(io, 0x330, 0x91));
  EXPECT_THAT(pc.Writes(), ElementsAreArray({Out(0x330, 0x91)}));
}

// An interface that never has room: each byte waits its 8192 polls and is
// dropped, until 16 in a row have been; from then on the bytes are dropped
// without a poll, and after playback one line says so, once. A byte that
// gets through before that starts the count again.
TEST(Mpu401, AnInterfaceThatNeverHasRoomIsGoneAfterSixteenDroppedBytes) {
  MpuPc pc;
  ASSERT_TRUE(Mpu401Init(pc.m.pc, 0x330));
  RecordingIO io(pc.m.pc);
  bool stuck = true;
  io.answerRead = [&](uint16_t port, uint8_t value) { return stuck && port == 0x331 ? kFull : value; };
  std::string console;
  pc.m.pc.CaptureConsole(&console);
  MidiInterface midi{MidiInterfaceKind::Mpu401, 0x330};
  // One short of the sixteen, so the byte that gets through next must set the count back to 0.
  for (int i = 0; i < 15; ++i) MidiOutWriteData(io, midi, 0x90);
  stuck = false;
  MidiOutWriteData(io, midi, 0x91);
  EXPECT_EQ(midi.dropped, 0) << "a byte that got through";
  stuck = true;

  pc.m.Record();
  const std::vector<uint8_t> bytes(20, 0x3C);
  // The first 16 of the 20 bytes wait 8,192 polls each, 131,072 in all; the last 4 and the single
  // byte after the block add none. The count lives in `midi`, so it carries over from one call to
  // the next.
  MidiOutWriteBlock(io, midi, static_cast<uint16_t>(bytes.size()), pc.m.Place(bytes));
  MidiOutWriteData(io, midi, 0x80);
  EXPECT_THAT(Runs(pc.Accesses()), ElementsAreArray(std::vector<AccessRun>{{In(0x331, kReady), 16 * 8192}}));
  // Called twice: the console must still hold the line once.
  MidiOutSayWhenGone(io, midi);
  MidiOutSayWhenGone(io, midi);
  EXPECT_EQ(console, "The MPU-401 at port 330h takes no more bytes!\n");
}

TEST(Mpu401, ShutdownResetsTheInterfaceOutOfUartMode) {
  MpuPc pc;
  ASSERT_TRUE(Mpu401Init(pc.m.pc, 0x330));
  pc.m.Record();
  Mpu401Shutdown(pc.m.pc, 0x330);
  // These two accesses are the whole shutdown. It does not wait for an acknowledgement, and a card
  // leaving UART mode gives none.
  EXPECT_THAT(pc.Accesses(), ElementsAreArray({In(0x331, kReady), Out(0x331, 0xFF)}));
  EXPECT_FALSE(pc.Card().UartMode());
}

// ---- Which interface ---------------------------------------------------------------

TEST(MidiSetting, ValuesThatNameAnInterface) {
  const std::pair<const char*, MidiInterface> cases[] = {
      {"lpt", {MidiInterfaceKind::Lpt, 0x378}},
      {"LPT", {MidiInterfaceKind::Lpt, 0x378}},
      {"mpu401", {MidiInterfaceKind::Mpu401, 0x330}},
      {"MPU401", {MidiInterfaceKind::Mpu401, 0x330}},
      {"mpu401@300", {MidiInterfaceKind::Mpu401, 0x300}},
      {"mpu401@33a", {MidiInterfaceKind::Mpu401, 0x33A}},
      {"mpu401@100", {MidiInterfaceKind::Mpu401, 0x100}},
      {"mpu401@FFFE", {MidiInterfaceKind::Mpu401, 0xFFFE}},
      {"mpu401@0330", {MidiInterfaceKind::Mpu401, 0x330}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // Port 0 is not among the expected ones, so a parser that left the port alone would be caught.
    MidiInterface got{MidiInterfaceKind::Lpt, 0};
    ASSERT_TRUE(ParseMidiSetting(text, got));
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.port, want.port);
  }
}

TEST(MidiSetting, ValuesThatDoNot) {
  // FFh and FFFFh lie just outside the range at either end; at FFFFh the status port, one above,
  // would no longer fit in 16 bits. 10000h would wrap to 0 if it were cut to 16 bits.
  for (const char* text : {"", "lpt1", "mpu", "mpu401@", "mpu401@FF", "mpu401@FFFF", "mpu401@10000", "mpu401@33G",
                           "mpu401 ", "mpu401:330", "mpu401@-330", "midi"}) {
    SCOPED_TRACE(text);
    MidiInterface got{};
    EXPECT_FALSE(ParseMidiSetting(text, got));
  }
}

TEST(MidiSetting, BlasterNamesTheMpuPortInItsPField) {
  const std::pair<const char*, int> cases[] = {
      {"A220 I5 D1 H5 P330 T6", 0x330},
      {"A220 I7 D1 T3 P300", 0x300},
      {"p330", 0x330},
      {"  A240\tP332  ", 0x332},
      {"A220 I5 D1 H5 T6", -1},  // no P field: the parallel port, nothing probed
      {"A220 P", -1},
      {"A220 P33G", -1},
      {"A220 P40", -1},  // below the cards' ports
      {"A220 PFFFF T6", -1},
      {"", -1},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    uint16_t port = 0;
    EXPECT_EQ(ParseBlasterMidiPort(text, port), want >= 0);
    // Where no port is found, the test leaves open what `port` holds.
    if (want >= 0) {
      EXPECT_EQ(port, want);
    }
  }
}

TEST(MidiSetting, ABadValueIsEchoedEscapedOnOneLine) {
  char line[160];
  DescribeBadMidiSetting("mp\x01u\\\n", line);
  // The control character becomes \x01, the backslash is doubled and the newline becomes \n. The
  // line has no "!" or line end of its own; the printed form, kBadLine, has both.
  EXPECT_STREQ(line, "ZANDOR_MIDI: \"mp\\x01u\\\\\\n\" is not lpt, mpu401 or mpu401@PORT (PORT in hex, 100 to FFFE)");
}

struct StartCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::vector<std::string> cards;
  const char* console;     // what MidiOutStart prints
  MidiInterfaceKind kind;  // where the bytes go
  uint16_t port;
  std::vector<uint16_t> probed;  // MPU-401 status ports that were read
};

// Found by gtest through the argument's namespace; a failure then shows the case's name and not
// the bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class MidiOutStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(MidiOutStartTest, ChoosesStartsAndSays) {
  const StartCase& c = GetParam();
  MpuPc pc(c.environment, c.cards);
  // Captured before the choice is read, so the line for a bad value lands here as well as what the
  // start prints.
  std::string console;
  pc.m.pc.CaptureConsole(&console);
  pc.m.Record();
  const MidiInterface midi = MidiOutStart(pc.m.pc, ReadMidiChoice(pc.m.pc));
  // An MPU-401 asked for in ZANDOR_MIDI that does not answer gets a line; one named only by
  // BLASTER is passed over in silence. Both end at the parallel port.
  EXPECT_EQ(console, c.console);
  EXPECT_EQ(midi.kind, c.kind);
  EXPECT_EQ(midi.port, c.port);
  std::vector<uint16_t> probed;
  for (const Access& a : pc.Accesses()) {
    // Status ports are odd here, as the bases are even. Reads of 331h, 330h, 331h thus give a
    // single 331h: the data port drops out and the repeat is not added.
    if (a.kind == Event::Kind::In && a.port != 0x378 && (probed.empty() || probed.back() != a.port) && (a.port & 1)) {
      probed.push_back(a.port);
    }
  }
  EXPECT_THAT(probed, ElementsAreArray(c.probed));
  // The parallel port gets its start-up exactly when it is chosen.
  const std::vector<Access> writes = pc.Writes();
  // Tells the parallel port's start-up by its last write, 07h to 37Ah. An MPU-401 that started
  // ends with a MIDI byte to its data port instead.
  const bool lptStarted = !writes.empty() && writes.back() == Out(0x37A, 0x07);
  EXPECT_EQ(lptStarted, c.kind == MidiInterfaceKind::Lpt);
}

const char* const kBadLine = "ZANDOR_MIDI: \"mpu\" is not lpt, mpu401 or mpu401@PORT (PORT in hex, 100 to FFFE)!\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    , MidiOutStartTest,
    testing::Values(
        StartCase{"NothingSetProbesNothing", {}, {"mpu401"}, "", MidiInterfaceKind::Lpt, 0x378, {}},
        StartCase{"Mpu401", {{"ZANDOR_MIDI", "mpu401"}}, {"mpu401"}, "Using MPU-401 at port 330h\n",
                  MidiInterfaceKind::Mpu401, 0x330, {0x331}},
        StartCase{"Mpu401AtAPort", {{"ZANDOR_MIDI", "mpu401@300"}}, {"mpu401@300"}, "Using MPU-401 at port 300h\n",
                  MidiInterfaceKind::Mpu401, 0x300, {0x301}},
        StartCase{"Mpu401Absent", {{"ZANDOR_MIDI", "mpu401"}}, {}, "No MPU-401 answers at port 330h!\n",
                  MidiInterfaceKind::Lpt, 0x378, {0x331}},
        StartCase{"LptWinsOverBlaster", {{"ZANDOR_MIDI", "lpt"}, {"BLASTER", "A220 I5 D1 P330"}}, {"mpu401"}, "",
                  MidiInterfaceKind::Lpt, 0x378, {}},
        StartCase{"BlasterP", {{"BLASTER", "A220 I5 D1 H5 P330 T6"}}, {"mpu401"}, "Using MPU-401 at port 330h\n",
                  MidiInterfaceKind::Mpu401, 0x330, {0x331}},
        StartCase{"BlasterPWhereNothingAnswers", {{"BLASTER", "A220 I5 D1 H5 P330 T6"}}, {}, "",
                  MidiInterfaceKind::Lpt, 0x378, {0x331}},
        StartCase{"BlasterWithoutP", {{"BLASTER", "A220 I5 D1 H5 T6"}}, {"mpu401"}, "", MidiInterfaceKind::Lpt,
                  0x378, {}},
        StartCase{"EmptyCountsAsUnset", {{"ZANDOR_MIDI", ""}}, {"mpu401"}, "", MidiInterfaceKind::Lpt, 0x378, {}},
        StartCase{"BadValueThenTheDefault", {{"ZANDOR_MIDI", "mpu"}}, {"mpu401"}, kBadLine, MidiInterfaceKind::Lpt,
                  0x378, {}},
        StartCase{"BadValueThenBlaster",
                  {{"ZANDOR_MIDI", "mpu"}, {"BLASTER", "A220 P330"}},
                  {"mpu401"},
                  "ZANDOR_MIDI: \"mpu\" is not lpt, mpu401 or mpu401@PORT (PORT in hex, 100 to FFFE)!\n"
                  "Using MPU-401 at port 330h\n",
                  MidiInterfaceKind::Mpu401, 0x330, {0x331}},
        StartCase{"TooLongForItsBuffer",
                  {{"ZANDOR_MIDI", "mpu401@330                         x"}},
                  {"mpu401"},
                  "ZANDOR_MIDI: \"mpu401@330             \" is not lpt, mpu401 or mpu401@PORT (PORT in hex, 100 to "
                  "FFFE)!\n",
                  MidiInterfaceKind::Lpt, 0x378, {}}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace zandor::test
