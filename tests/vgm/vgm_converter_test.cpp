#include "vgm/vgm_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>

#include "support/recording_io.h"
#include "stream/stream_loader.h"
#include "support/test_machine.h"
#include "support/stream_files.h"
#include "vgm/gd3_tag.h"
#include "vgm/vgm_files.h"

namespace zandor::test {
namespace {

// ---- Tables and wait conversion ----------------------------------------------------

TEST(SampleTicks, TableAndLongWaits) {
  SampleTickTable table{};
  BuildSampleTickTable(table);
  const std::pair<uint16_t, uint32_t> rows[] = {
      {0, 2},       {1, 27},        {2, 54},        {16, 432},       {735, 19886},
      {882, 23863}, {4095, 110794}, {4096, 110822}, {21800, 589824}, {65535, 1773124},
  };
  for (const auto& [samples, ticks] : rows) EXPECT_EQ(SamplesToTicks(table, samples), ticks) << samples;
  // The table itself: n samples of 44100 Hz as ticks of 1193182 Hz, by the
  // stream's rule of 55411 / 2048 ticks a sample, rounded down.
  const std::pair<uint16_t, uint32_t> entries[] = {
      {0, 2},       {1, 27},      {2, 54},       {16, 432},     {100, 2705},
      {735, 19886}, {882, 23863}, {1000, 27056}, {2048, 55411}, {4095, 110794},
  };
  for (const auto& [samples, ticks] : entries) EXPECT_EQ(table[samples], ticks) << samples;
}

// ---- The header --------------------------------------------------------------------

TEST(PreProcessVGM, PrintsTheHeaderDetailsAndCounts) {
  Vgm vgm = WithChips({{0x0C, kSnClock}, {0x14, 0x1234}, {0x18, 0x89ABCDEF}, {0x24, 60}, {0x50, kOplClock}}, {0x66});
  vgm.version = 0x151;
  vgm.dataOffset = 0x4C;
  const Conversion c = Convert(vgm);
  EXPECT_TRUE(c.wrote);
  EXPECT_EQ(c.console,
            "VGM file details:\n"
            "EoF Offset: 0000007D\n"
            "Version: 00000151\n"
            "GD3 Offset: 00001234\n"
            "Total # samples: 2309737967\n"
            "Playback Rate: 0000003C\n"
            "VGM Data Offset: 0000004C\n"
            "VGM Data starts at 00000080\n"
            "Start preprocessing VGM\n" +
                CountLines({.sn76489 = 1, .ym3812 = 1}) + "Done preprocessing VGM\n");
}

struct InventoryCase {
  const char* name;
  uint32_t version;
  uint32_t dataOffset;
  std::vector<std::pair<uint32_t, uint32_t>> clocks;
  Counts expected;
  friend std::ostream& operator<<(std::ostream& os, const InventoryCase& c) { return os << c.name; }
};

const std::vector<std::pair<uint32_t, uint32_t>> kEveryClock{
    {0x0C, kSnClock}, {0x50, kOplClock}, {0x5C, kOpl3Clock}, {0x74, kAyClock}, {0xC8, kSaaClock}};

// clang-format off
const InventoryCase kInventoryCases[] = {
    {"Version150CountsTheSN76489Only", 0x150, 0xCC, kEveryClock, {.sn76489 = 1}},
    {"Version151", 0x151, 0xCC, kEveryClock, {.sn76489 = 1, .ay8930 = 1, .ym3812 = 1, .ymf262 = 1}},
    {"Version170", 0x170, 0xCC, kEveryClock, {.sn76489 = 1, .saa1099 = 1, .ay8930 = 1, .ym3812 = 1, .ymf262 = 1}},
    {"Version16FHasNoSAA1099", 0x16F, 0xCC, kEveryClock, {.sn76489 = 1, .ay8930 = 1, .ym3812 = 1, .ymf262 = 1}},
    {"YM3812FromDataStart54", 0x151, 0x20, {{0x50, kOplClock}}, {.ym3812 = 1}},
    {"YM3812NotBelowDataStart54", 0x151, 0x1F, {{0x50, kOplClock}}, {}},
    {"YMF262FromDataStart60", 0x151, 0x2C, {{0x5C, kOpl3Clock}}, {.ymf262 = 1}},
    {"YMF262NotBelowDataStart60", 0x151, 0x2B, {{0x5C, kOpl3Clock}}, {}},
    {"AY8930FromDataStart78", 0x151, 0x44, {{0x74, kAyClock}}, {.ay8930 = 1}},
    {"AY8930NotAtDataStart77", 0x151, 0x43, {{0x74, kAyClock}}, {}},
    {"AY8930AtDataStart80", 0x151, 0x4C, {{0x74, kAyClock}}, {.ay8930 = 1}},  // the usual 1.51 header
    {"AY8930AtDataStart88", 0x151, 0x54, {{0x74, kAyClock}}, {.ay8930 = 1}},
    {"AY8930NotBeforeVersion151", 0x150, 0x4C, {{0x74, kAyClock}}, {}},
    {"SAA1099AtDataStartCC", 0x170, 0x98, {{0xC8, kSaaClock}}, {.saa1099 = 1}},
    {"SAA1099NotAtDataStartCB", 0x170, 0x97, {{0xC8, kSaaClock}}, {}},
    // An extra header (its offset at 0xBC, from 1.70) ends the fields where
    // it begins: at 0xC0, its volume offset at 0xC8 is no SAA1099 clock.
    {"ExtraHeaderAtC0HasNoSAA1099", 0x170, 0xAC,
     {{0x0C, kSnClock | kDual}, {0xBC, 0x04}, {0xC0, 0x0C}, {0xC4, 0x00}, {0xC8, 0x04}}, {.sn76489 = 2}},
    {"ExtraHeaderAtCCAfterTheSAA1099", 0x171, 0xCC, {{0xBC, 0x10}, {0xC8, kSaaClock}}, {.saa1099 = 1}},
    {"ExtraHeaderAtCBBeforeTheSAA1099sEnd", 0x171, 0xCC, {{0xBC, 0x0F}, {0xC8, kSaaClock}}, {}},
    {"NoExtraHeaderForOffset0", 0x170, 0xCC, {{0xBC, 0x00}, {0xC8, kSaaClock}}, {.saa1099 = 1}},
    {"DualFlagAloneGivesTwo", 0x151, 0xCC, {{0x0C, kDual}}, {.sn76489 = 2}},
    {"TopBitAloneGivesOne", 0x151, 0xCC, {{0x0C, 0x80000000}}, {.sn76489 = 1}},
    {"EveryChipDual", 0x171, 0xCC,
     {{0x0C, kSnClock | kDual},
      {0x50, kOplClock | kDual},
      {0x5C, kOpl3Clock | kDual},
      {0x74, kAyClock | kDual},
      {0xC8, kSaaClock | kDual}},
     {.sn76489 = 2, .saa1099 = 2, .ay8930 = 2, .ym3812 = 2, .ymf262 = 2}},
    {"NoClockNoChip", 0x171, 0xCC, {}, {}},
};
// clang-format on

class InventoryTest : public ::testing::TestWithParam<InventoryCase> {};

// The end command alone: the body is the final frame of empty groups.
TEST_P(InventoryTest, CountsTheDeclaredChips) {
  const InventoryCase& c = GetParam();
  Vgm vgm = WithChips(c.clocks, {0x66});
  vgm.version = c.version;
  vgm.dataOffset = c.dataOffset;
  const Conversion result = Convert(vgm);
  ASSERT_TRUE(result.wrote);
  const Counts& n = c.expected;
  const std::size_t groups = n.sn76489 + n.saa1099 + n.ay8930 + n.ym3812 + 2 * n.ymf262;
  EXPECT_EQ(result.out, StreamFile(c.expected, Delay(0) + Empty(groups) + Delay(0)));
  EXPECT_NE(result.console.find(CountLines(c.expected)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, InventoryTest, ::testing::ValuesIn(kInventoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreProcessVGM, ClockFieldsInsideTheCommandDataAreNotRead) {
  // Version 1.51 without a data offset: the commands start at 0x40, so the
  // bytes at 0x50 and 0x5C are YM3812 writes, not clocks.
  Vgm vgm = WithChips({{0x0C, kSnClock}}, Times(16, {0x5A, 0x20, 0x21}) + Bytes{0x66});
  vgm.version = 0x151;
  vgm.dataOffset = 0;
  const Conversion c = Convert(vgm);
  EXPECT_EQ(c.out, StreamFile({.sn76489 = 1}, Delay(0) + Empty(1) + Delay(0)));
  EXPECT_NE(c.console.find("VGM Data starts at 00000040\n"), std::string::npos);
}

TEST(PreProcessVGM, ShortFilesReadMissingHeaderBytesAsZero) {
  struct Case {
    const char* name;
    Bytes file;
    Bytes expected;
    const char* tail;
  };
  Vgm shortHeader = WithChips({{0x0C, kSnClock}}, {0x50, 0x9F, 0x66});
  shortHeader.version = 0x151;
  shortHeader.dataOffset = 0x0C;  // the file ends 3 bytes after 0x40
  // clang-format off
  const Case cases[] = {
      {"CommandsBeforeTheHeaderEnds", shortHeader.Build(),
       StreamFile({.sn76489 = 1}, Delay(0) + Bytes1({0x9F}) + Delay(0)), "Done preprocessing VGM\n"},
      {"IdentificationAlone", {'V', 'g', 'm', ' '}, StreamFile({}, Delay(0) + Delay(0)),
       "PreProcessVGM(): Unexpected end of data!\nDone preprocessing VGM\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    const Conversion result = Convert(m, c.file);
    EXPECT_TRUE(result.wrote);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_TRUE(result.console.ends_with(c.tail)) << result.console;
  }
}

TEST(PreProcessVGM, WritesNothingForAnInputThatIsNotVgm) {
  TestMachine m;
  const Bytes stale = StreamFile({.sn76489 = 1}, Delay(0) + Empty(1) + Delay(0));
  WriteBytes("out.pre", stale);
  const Conversion c = Convert(m, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60});
  EXPECT_FALSE(c.wrote);
  EXPECT_EQ(c.console, "Header of 6468544D does not appear to be a VGM file\n");
  EXPECT_EQ(c.out, stale) << "an earlier stream is left as it was";
}

// What the scratch folder holds, by name.
std::vector<std::string> FolderEntries() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PreProcessVGM, ReportsAnOutputThatCannotBeCreated) {
  TestMachine m;
  const Conversion c = Convert(m, WithChips({{0x0C, kSnClock}}, {0x50, 0x9F, 0x66}).Build(), "no-such-dir/out.pre");
  EXPECT_FALSE(c.wrote);
  EXPECT_TRUE(c.console.ends_with("Start preprocessing VGM\nCannot create no-such-dir/out.pre!\n")) << c.console;
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"in.vgm"}) << "nothing was written anywhere";
  EXPECT_FALSE(m.state->ConvertedStream) << "no stream is left for the loader";
}

TEST(PreProcessVGM, AnInputThatIsTheOutputIsNeverWritten) {
  TestMachine m;
  const Bytes vgm = WithChips({{0x0C, kSnClock}}, {0x50, 0x9F, 0x66}).Build();
  WriteBytes("out.pre", vgm);
  PlatformIO& io = m.state->io;
  const FileHandle input = io.OpenFile("out.pre", "rb");
  EXPECT_FALSE(PreProcessVGM(ConversionOf(*m.state), input, "out.pre", LoopSettings{}, true));
  io.CloseFile(input);
  EXPECT_TRUE(m.console.ends_with("Start preprocessing VGM\nCannot create out.pre!\n")) << m.console;
  EXPECT_EQ(ReadBytes("out.pre"), vgm);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"out.pre"});
}

// ---- The commands ------------------------------------------------------------------

TEST(PreProcessVGM, SortsEveryCommandClassIntoItsGroup) {
  // clang-format off
  const Bytes firstFrame{
      0x50, 0x11,              // SN76489 0
      0x30, 0x21,              // SN76489 1
      0x5A, 0x20, 0x01,        // YM3812 0
      0xAA, 0x20, 0x02,        // YM3812 1
      0x5E, 0x30, 0x03,        // YMF262 port 0
      0x5F, 0x31, 0x04,        // YMF262 port 1
      0xA0, 0x05, 0x3C,        // AY8930 0
      0xA0, 0x85, 0x3D,        // AY8930 1, register 5
      0xBD, 0x02, 0x40,        // SAA1099 0
      0xBD, 0x83, 0x41,        // SAA1099 1, register 3
      0x3F, 0x66, 0x4F, 0x66,  // skipped: one operand byte each
      0x51, 0x50, 0x9F, 0x59, 0x50, 0x9F, 0x5B, 0x50, 0x9F, 0x5D, 0x50, 0x9F,
      0xA1, 0x50, 0x9F, 0xA9, 0x50, 0x9F, 0xAB, 0x50, 0x9F, 0xAE, 0x50, 0x9F, 0xAF, 0x50, 0x9F,
      0x64, 0x5A, 0x22, 0x05,  // not a command: the bytes after it are read as commands
      0x62,
  };
  // clang-format on
  const Bytes finalFrame{0x50, 0x12, 0x5F, 0x32, 0x05, 0x69, 0x66, 0x50, 0x99};
  const Vgm vgm = WithChips({{0x0C, kSnClock | kDual},
                             {0x50, kOplClock | kDual},
                             {0x5C, kOpl3Clock | kDual},
                             {0x74, kAyClock | kDual},
                             {0xC8, kSaaClock | kDual}},
                            firstFrame + finalFrame);
  const Conversion c = Convert(vgm);
  ASSERT_TRUE(c.wrote);
  // clang-format off
  const Bytes body = Delay(19886) + Bytes1({0x11}) + Bytes1({0x21}) + Pairs({0x02, 0x40}) + Pairs({0x03, 0x41}) +
                     Pairs({0x05, 0x3C}) + Pairs({0x05, 0x3D}) + Pairs({0x20, 0x01, 0x22, 0x05}) +
                     Pairs({0x20, 0x02}) + Pairs({0x30, 0x03}) + Pairs({0x31, 0x04}) + Empty(2) +  // YMF262 1
                     Delay(0) + Bytes1({0x12}) + Empty(8) + Pairs({0x32, 0x05}) + Empty(2) + Delay(0);
  // clang-format on
  EXPECT_EQ(c.out, StreamFile({.sn76489 = 2, .saa1099 = 2, .ay8930 = 2, .ym3812 = 2, .ymf262 = 2}, body));
  const std::string commands = c.console.substr(c.console.find("# MIDI: 0\n") + 10);
  EXPECT_EQ(commands, "PreProcessVGM(): Invalid: 64\nPreProcessVGM(): Invalid: 69\nDone preprocessing VGM\n");
}

TEST(PreProcessVGM, WritesToUndeclaredInstancesAreDropped) {
  const Vgm vgm = WithChips({{0x0C, kSnClock}, {0x74, kAyClock}},
                            {0x30, 0x9F, 0xA0, 0x85, 0x3C, 0xA0, 0x07, 0x38, 0x5A, 0x01, 0x02, 0x62, 0x66});
  EXPECT_EQ(Convert(vgm).out, StreamFile({.sn76489 = 1, .ay8930 = 1}, Delay(19886) + Empty(1) + Pairs({0x07, 0x38}) +
                                                                          Delay(0) + Empty(2) + Delay(0)));
}

struct WaitCase {
  const char* name;
  Bytes waits;
  std::vector<uint16_t> delays;  // the frames the waits close
  friend std::ostream& operator<<(std::ostream& os, const WaitCase& c) { return os << c.name; }
};

// clang-format off
const WaitCase kWaitCases[] = {
    {"ZeroSamplesLastTwoTicks", {0x61, 0x00, 0x00}, {2}},
    {"OneSample", {0x61, 0x01, 0x00}, {27}},
    {"SixtiethBySamples", {0x61, 0xDF, 0x02}, {19886}},
    {"Sixtieth", {0x62}, {19886}},
    {"Fiftieth", {0x63}, {23863}},
    {"ShortWaitOf1", {0x70}, {27}},
    {"ShortWaitOf2", {0x71}, {54}},
    {"ShortWaitOf16", {0x7F}, {432}},
    {"LongestTableEntry", {0x61, 0xFF, 0x0F}, {0, 45258}},
    {"FirstComputedWait", {0x61, 0x00, 0x10}, {0, 45286}},
    {"Longest", {0x61, 0xFF, 0xFF}, [] {
       std::vector<uint16_t> d(27, 0);
       d.push_back(3652);
       return d;
     }()},
    {"WholeMultipleOf65536Ticks", {0x61, 0x28, 0x55}, std::vector<uint16_t>(9, 0)},
    // A run of waits is one delay, split at 65536 ticks.
    {"TwoWaitsInARow", {0x62, 0x70}, {19913}},
    {"TwoSixtieths", {0x62, 0x62}, {39772}},
    {"ThreeFiftiethsPastOneDelayWord", {0x63, 0x63, 0x63}, {0, 6053}},
    {"TwoLongest", {0x61, 0xFF, 0xFF, 0x61, 0xFF, 0xFF}, [] {
       std::vector<uint16_t> d(54, 0);
       d.push_back(7304);
       return d;
     }()},
    {"WaitsOfZeroSamples", {0x61, 0x00, 0x00, 0x80, 0x61, 0x00, 0x00}, {4}},
    // What is not played does not part the waits: a YM2612 write, a data
    // block, a second SN76489 that the header does not declare.
    {"AcrossOtherChipsCommands", {0x62, 0x52, 0x2B, 0x80, 0x67, 0x66, 0x00, 0x01, 0x00, 0x00, 0x00, 0x50, 0x62},
     {39772}},
    {"AcrossAnUndeclaredInstance", {0x62, 0x30, 0x9F, 0x62}, {39772}},
};
// clang-format on

class WaitTest : public ::testing::TestWithParam<WaitCase> {};

// The write before the waits goes out in the first frame they close.
TEST_P(WaitTest, ClosesFramesWithTheWaitsTicks) {
  const WaitCase& c = GetParam();
  const Conversion result = Convert(WithChips({{0x0C, kSnClock}}, Bytes{0x50, 0x9F} + c.waits + Bytes{0x66}));
  Bytes body;
  for (std::size_t i = 0; i < c.delays.size(); ++i)
    body = body + Delay(c.delays[i]) + (i == 0 ? Bytes1({0x9F}) : Empty(1));
  body = body + Delay(0) + Empty(1) + Delay(0);
  EXPECT_EQ(result.out, StreamFile({.sn76489 = 1}, body));
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitTest, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 190556 + 3 x 23863 ticks = 4 x 65536 + 1: four frames of delay 0, and the
// tick left over is carried into the delay after the next write, which goes
// out with the frame that starts 262144 ticks after the first.
TEST(PreProcessVGM, ARemainderBelowTwoTicksIsCarried) {
  const Bytes commands{0x50, 0x9F, 0x61, 0x83, 0x1B, 0x63, 0x63, 0x63, 0x50, 0x12, 0x62, 0x66};
  const Bytes body = Delay(0) + Bytes1({0x9F}) + Delay(0) + Empty(1) + Delay(0) + Empty(1) + Delay(0) + Empty(1) +
                     Delay(19887) + Bytes1({0x12}) + Delay(0) + Empty(1) + Delay(0);
  EXPECT_EQ(Convert(WithChips({{0x0C, kSnClock}}, commands)).out, StreamFile({.sn76489 = 1}, body));
}

// Many frames, more than are collected before they go to the file.
TEST(PreProcessVGM, LongConversionComesOutWholeAndInOrder) {
  // Waits in samples, and the delay words they give: 55411 / 2048 ticks a
  // sample, a first frame of delay 0 (65536 ticks) for the long ones.
  struct Wait {
    uint16_t samples;
    uint16_t delay;
    std::optional<uint16_t> rest;  // the second frame's delay, after 65536 ticks
  };
  const Wait waits[] = {{0, 2, {}},       {1, 27, {}},      {100, 2705, {}},  {735, 19886, {}},
                        {882, 23863, {}}, {3000, 0, 15632}, {4095, 0, 45258}, {2048, 55411, {}}};
  Bytes commands;
  Bytes body;
  for (int i = 0; i < 12000; ++i) {
    const auto tone = static_cast<uint8_t>(0x80 | (i & 0x7F));
    const Wait& wait = waits[static_cast<std::size_t>(i) % std::size(waits)];
    commands = commands +
               Bytes{0x50, tone, 0x61, static_cast<uint8_t>(wait.samples), static_cast<uint8_t>(wait.samples >> 8)};
    body = body + Delay(wait.delay) + Bytes1({tone});
    if (wait.rest) body = body + Delay(*wait.rest) + Empty(1);
  }
  commands.push_back(0x66);
  body = body + Delay(0) + Empty(1) + Delay(0);
  ASSERT_GT(body.size(), 48u * 1024);
  EXPECT_EQ(Convert(WithChips({{0x0C, kSnClock}}, commands)).out, StreamFile({.sn76489 = 1}, body));
}

struct CutCase {
  const char* name;
  Bytes tail;  // what follows a complete SN76489 write
  friend std::ostream& operator<<(std::ostream& os, const CutCase& c) { return os << c.name; }
};

class EndOfInput : public ::testing::TestWithParam<CutCase> {};

TEST_P(EndOfInput, EndsAsTheEndCommandDoes) {
  TestMachine m;
  const Conversion result = Convert(
      m, WithChips({{0x0C, kSnClock}, {0x50, kOplClock}}, Bytes{0x50, 0x9F} + GetParam().tail).Build());
  EXPECT_TRUE(result.wrote);
  EXPECT_EQ(result.out, StreamFile({.sn76489 = 1, .ym3812 = 1}, Delay(0) + Bytes1({0x9F}) + Empty(1) + Delay(0)));
  EXPECT_TRUE(result.console.ends_with("# MIDI: 0\nPreProcessVGM(): Unexpected end of data!\nDone preprocessing VGM\n"))
      << result.console;
  EXPECT_EQ(int{m.state->RunFlag}, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cuts, EndOfInput,
                         ::testing::Values(CutCase{"NothingMore", {}}, CutCase{"WriteWithoutOperand", {0x50}},
                                           CutCase{"PairWithoutValue", {0x5A, 0x20}},
                                           CutCase{"PairWithoutOperands", {0x5A}},
                                           CutCase{"BankedPairCutOff", {0xA0, 0x85}},
                                           CutCase{"WaitWithHalfItsCount", {0x61, 0x10}},
                                           CutCase{"WaitWithoutCount", {0x61}},
                                           CutCase{"SkipPastTheEnd", {0x51, 0x01}}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A frame of more than 255 writes for one chip goes out in pieces of 255,
// each 2 ticks before the next, and the last piece keeps the rest of the
// frame's delay, so the frame after it comes at its time: 735 samples are
// 19,886 ticks, and a frame of 300 writes is [2][255][19,884][45]; one of 600
// is [2][255][2][255][19,882][90].
struct OversizedCase {
  const char* name;
  uint8_t clockField;
  uint32_t clock;
  uint8_t command;  // 0x50 (a byte) or 0x5E (a pair)
  Counts counts;
  int writes;
  Bytes body;  // of the entries' bytes, `entries`
  const char* warning;
};
void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }

// The bytes of entries [from, to) of a run of writes: byte i is i * 3 (and the
// register i first for a pair).
Bytes Entries(uint8_t command, int from, int to) {
  Bytes bytes;
  for (int i = from; i < to; ++i) {
    if (command != 0x50) bytes.push_back(static_cast<uint8_t>(i));
    bytes.push_back(static_cast<uint8_t>(i * 3));
  }
  return bytes;
}

class OversizedFrame : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(OversizedFrame, GoesOutInPiecesThatKeepTheFramesTime) {
  const OversizedCase& c = GetParam();
  Bytes commands;
  for (int i = 0; i < c.writes; ++i) commands = commands + Bytes{c.command} + Entries(c.command, i, i + 1);
  // A second frame of one write, a further 735 samples on.
  commands = commands + Bytes{0x62, c.command} + Entries(c.command, 7, 8) + Bytes{0x62, 0x66};
  TestMachine m;
  const Conversion result = Convert(m, WithChips({{c.clockField, c.clock}}, commands).Build());
  EXPECT_EQ(result.out, StreamFile(c.counts, c.body));
  EXPECT_NE(result.console.find(std::string("# MIDI: 0\n") + c.warning + "Done"), std::string::npos) << result.console;
  m.console.clear();
  EXPECT_TRUE(LoadPreprocessed(m.state->io, m.state->Header, m.state->Stream, m.state->RunFlag, "out.pre"))
      << m.console;
  // Two frames of 735 samples, the final frame's 65536 ticks.
  EXPECT_EQ(m.state->Stream.Ticks, 19886u + 19886u + 65536u);
}

const auto Sn = [](int from, int to) { return Bytes1(Entries(0x50, from, to)); };
const auto Opl = [](int from, int to) { return Pairs(Entries(0x5E, from, to)); };

INSTANTIATE_TEST_SUITE_P(
    Writes, OversizedFrame,
    ::testing::Values(OversizedCase{"Opl3InitialisationOfThreeHundredWrites",
                                    0x5C,
                                    kOpl3Clock,
                                    0x5E,
                                    {.ymf262 = 1},
                                    300,
                                    Delay(2) + Opl(0, 255) + Empty(1) + Delay(19884) + Opl(255, 300) + Empty(1) +
                                        Delay(19886) + Opl(7, 8) + Empty(1) + Delay(0) + Empty(2) + Delay(0),
                                    "Too many YMF262 port 0 commands: 300!\n"},
                      OversizedCase{"SixHundredSn76489Writes",
                                    0x0C,
                                    kSnClock,
                                    0x50,
                                    {.sn76489 = 1},
                                    600,
                                    Delay(2) + Sn(0, 255) + Delay(2) + Sn(255, 510) + Delay(19882) + Sn(510, 600) +
                                        Delay(19886) + Sn(7, 8) + Delay(0) + Empty(1) + Delay(0),
                                    "Too many SN76489 commands: 600!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 300,000 SN76489 writes with no wait between them: a command buffer of one
// 64 KB segment holds its count byte and 65,535 writes, so the frame goes out
// in parts of 65,535 writes, each part in pieces of 255 writes, 2 ticks
// apart, its last piece 2 ticks before the next part: 4 parts of 257 pieces
// take 2,056 ticks that the file's wait (735 samples, 19,886 ticks) pays, and
// the last part's 149 pieces take 148 x 2 more, so its last piece has
// 19,886 - 2,056 - 296 = 17,534 ticks. Working memory is held to 160 KB,
// which the 300 KB frame alone would pass.
TEST(PreProcessVGM, AFrameOfWritesWithoutWaitsGoesOutInPartsWithinBoundedMemory) {
  constexpr uint32_t kWrites = 300000;
  constexpr uint32_t kPart = 65535;
  constexpr uint32_t kPiece = 255;
  const auto value = [](uint32_t i) { return static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16)); };
  Bytes commands;
  commands.reserve(2 * kWrites + 2);
  for (uint32_t i = 0; i < kWrites; ++i) {
    commands.push_back(0x50);
    commands.push_back(value(i));
  }
  commands.push_back(0x62);
  commands.push_back(0x66);
  Bytes body;
  std::string warnings;
  for (uint32_t part = 0; part * kPart < kWrites; ++part) {
    const uint32_t first = part * kPart;
    const uint32_t end = std::min(kWrites, first + kPart);
    warnings += "Too many SN76489 commands: " + std::to_string(end - first) + "!\n";
    for (uint32_t piece = first; piece < end; piece += kPiece) {
      const uint16_t ticks = end == kWrites && piece + kPiece >= end ? 17534 : 2;
      body.push_back(static_cast<uint8_t>(ticks));
      body.push_back(static_cast<uint8_t>(ticks >> 8));
      const uint32_t count = std::min(kPiece, end - piece);
      body.push_back(static_cast<uint8_t>(count));
      for (uint32_t i = piece; i < piece + count; ++i) body.push_back(value(i));
    }
  }
  body = body + Delay(0) + Empty(1) + Delay(0);

  TestMachine m;
  RecordingIO io(m.pc);
  io.nearBudget = 160 * 1024;
  ProgramState state(io);
  WriteBytes("in.vgm", WithChips({{0x0C, kSnClock}}, commands).Build());
  const FileHandle input = io.OpenFile("in.vgm", "rb");
  EXPECT_TRUE(PreProcessVGM(ConversionOf(state), input, "out.pre", LoopSettings{}, true));
  io.CloseFile(input);
  EXPECT_TRUE(m.console.ends_with("# MIDI: 0\n" + warnings + "Done preprocessing VGM\n")) << m.console;
  const Bytes out = ReadBytes("out.pre");
  EXPECT_TRUE(out == StreamFile({.sn76489 = 1}, body)) << "out.pre differs; " << out.size() << " bytes";
  EXPECT_TRUE(LoadPreprocessed(state.io, state.Header, state.Stream, state.RunFlag, "out.pre")) << m.console;
}

TEST(PreProcessVGM, ClearedRunFlagEndsTheConversionWithACompleteStream) {
  const Bytes commands{0x50, 0x9F, 0x62, 0x50, 0xBF, 0x62, 0x66};
  const Bytes file = WithChips({{0x0C, kSnClock}}, commands).Build();
  struct Case {
    const char* name;
    int clearBeforeRead;  // the GetByte call before which the flag drops; 0: before the start
    int reads;
    Bytes body;
  };
  const Case cases[] = {
      {"BeforeTheFirstCommand", 0, 0, Delay(0) + Empty(1) + Delay(0)},
      // Dropped while the wait's command byte is read: the wait is done, nothing after it.
      {"DuringACommand", 3, 3, Delay(19886) + Bytes1({0x9F}) + Delay(0) + Empty(1) + Delay(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    RecordingIO io(m.pc);
    ProgramState state(io);
    int reads = 0;
    io.beforeGetByte = [&] {
      if (++reads == c.clearBeforeRead) state.RunFlag = 0;
    };
    if (c.clearBeforeRead == 0) state.RunFlag = 0;
    WriteBytes("in.vgm", file);
    const FileHandle input = io.OpenFile("in.vgm", "rb");
    EXPECT_TRUE(PreProcessVGM(ConversionOf(state), input, "out.pre", LoopSettings{}, true));
    io.CloseFile(input);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(io.readRequests, std::vector<std::size_t>{228}) << "commands are read byte by byte";
    EXPECT_EQ(ReadBytes("out.pre"), StreamFile({.sn76489 = 1}, c.body));
    EXPECT_TRUE(m.console.ends_with("# MIDI: 0\nDone preprocessing VGM\n")) << m.console;
    EXPECT_TRUE(LoadPreprocessed(state.io, state.Header, state.Stream, state.RunFlag, "out.pre"));
    EXPECT_EQ(int{state.RunFlag}, 1);
  }
}

// ---- Commands of chips that are not driven ------------------------------------------

// The bytes between two SN76489 writes, 0x50 0x9F and 0x50 0x12, then 0x66.
// Skipped operands are 0x66 wherever they can be: one read as a command ends
// the conversion and drops the second write; one skipped too many eats that write.
struct OtherChipCase {
  const char* name;
  uint32_t version;
  Bytes between;
  uint16_t wait = 0;  // the delay of the frame the first write goes out in; 0: both go out in the final frame
  // GoogleTest prints the case by it; clang does not see that use from the template.
  [[maybe_unused]] friend std::ostream& operator<<(std::ostream& os, const OtherChipCase& c) { return os << c.name; }
};

// clang-format off
const OtherChipCase kOtherChipCases[] = {
    {"Reserved31", 0x171, {0x31, 0x66}},
    {"Reserved3E", 0x171, {0x3E, 0x66}},
    {"Mikey40Before160", 0x150, {0x40, 0x66}},
    {"Reserved4EAt15F", 0x15F, {0x4E, 0x66}},
    {"Mikey40From160", 0x160, {0x40, 0x66, 0x66}},
    {"Reserved4EAt171", 0x171, {0x4E, 0x66, 0x66}},
    {"DataBlock", 0x171, {0x67, 0x66, 0x00, 0x03, 0x00, 0x00, 0x00, 0x66, 0x66, 0x66}},
    {"EmptyDataBlock", 0x171, {0x67, 0x66, 0xC0, 0x00, 0x00, 0x00, 0x00}},
    {"TwoDataBlocks", 0x171, {0x67, 0x66, 0x00, 0x01, 0x00, 0x00, 0x00, 0x66, 0x67, 0x66, 0x81, 0x02, 0x00, 0x00, 0x00, 0x66, 0x66}},
    {"PcmRamWrite68", 0x171, {0x68, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}},
    {"DacStreamSetUp90", 0x171, {0x90, 0x66, 0x66, 0x66, 0x66}},
    {"DacStreamData91", 0x171, {0x91, 0x66, 0x66, 0x66, 0x66}},
    {"DacStreamFrequency92", 0x171, {0x92, 0x66, 0x66, 0x66, 0x66, 0x66}},
    {"DacStreamStart93", 0x171, {0x93, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}},
    {"DacStreamStop94", 0x171, {0x94, 0x66}},
    {"DacStreamFastStart95", 0x171, {0x95, 0x66, 0x66, 0x66, 0x66}},
    {"PairB0", 0x171, {0xB0, 0x66, 0x66}},
    {"PairBC", 0x171, {0xBC, 0x66, 0x66}},
    {"PairBE", 0x171, {0xBE, 0x66, 0x66}},
    {"PairBF", 0x171, {0xBF, 0x66, 0x66}},
    {"ThreeBytesC0", 0x171, {0xC0, 0x66, 0x66, 0x66}},
    {"ThreeBytesDF", 0x171, {0xDF, 0x66, 0x66, 0x66}},
    {"FourBytesE0", 0x171, {0xE0, 0x66, 0x66, 0x66, 0x66}},
    {"FourBytesFF", 0x171, {0xFF, 0x66, 0x66, 0x66, 0x66}},
    // The YM2612 data-bank writes: only their waits of 0 to 15 samples count.
    {"BankWait80OfNothingClosesNoFrame", 0x171, {0x80}},
    {"BankWait81", 0x171, {0x81}, 27},
    {"BankWait83", 0x171, {0x83}, 81},
    {"BankWait8F", 0x171, {0x8F}, 405},
    {"DataBlockThenBankWait", 0x171, {0x67, 0x66, 0x00, 0x02, 0x00, 0x00, 0x00, 0x66, 0x66, 0x8A}, 270},
};
// clang-format on

void PrintTo(const OtherChipCase& c, std::ostream* os) { *os << c.name; }

class OtherChipTest : public ::testing::TestWithParam<OtherChipCase> {};

TEST_P(OtherChipTest, SkipsTheWholeCommandAndKeepsItsWait) {
  const OtherChipCase& c = GetParam();
  Vgm vgm = WithChips({{0x0C, kSnClock}}, Bytes{0x50, 0x9F} + c.between + Bytes{0x50, 0x12, 0x66});
  vgm.version = c.version;
  const Conversion result = Convert(vgm);
  const Bytes body = c.wait == 0 ? Delay(0) + Bytes1({0x9F, 0x12}) + Delay(0)
                                 : Delay(c.wait) + Bytes1({0x9F}) + Delay(0) + Bytes1({0x12}) + Delay(0);
  EXPECT_EQ(result.out, StreamFile({.sn76489 = 1}, body));
  EXPECT_TRUE(result.console.ends_with("# MIDI: 0\nDone preprocessing VGM\n")) << result.console;
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherChipTest, ::testing::ValuesIn(kOtherChipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A data block whose header or data run past the end of the input ends the
// conversion as the end of the input does, after the write before it.
// A data block of 64 MB is skipped in steps of 1 MB, and Escape is seen
// between them: pressed during the first step, no second one is taken (in a
// compressed file each step inflates what it skips).
TEST(PreProcessVGM, EscapeIsSeenWhileADataBlockIsSkipped) {
  const Bytes file =
      WithChips({{0x0C, kSnClock}}, Bytes{0x50, 0x9F, 0x67, 0x66, 0x00, 0x00, 0x00, 0x00, 0x04, 0x66}).Build();
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape during the skip" : "no Escape");
    TestMachine m;
    RecordingIO io(m.pc);
    ProgramState state(io);
    state.RunFlag = 1;
    if (escape) {
      io.beforeSeek = [&](int64_t, SeekOrigin origin) {
        if (origin == SeekOrigin::Current) state.RunFlag = 0;
      };
    }
    WriteBytes("in.vgm", file);
    const FileHandle input = io.OpenFile("in.vgm", "rb");
    PreProcessVGM(ConversionOf(state), input, "out.pre", LoopSettings{}, true);
    io.CloseFile(input);
    std::vector<std::string> seeks;
    std::copy_if(io.calls.begin(), io.calls.end(), std::back_inserter(seeks),
                 [](const std::string& call) { return call.starts_with("seek by "); });
    EXPECT_EQ(seeks, std::vector<std::string>(escape ? 1 : 64, "seek by 1048576"));
  }
}

TEST(PreProcessVGM, DataBlockPastTheEndEndsTheData) {
  struct Case {
    const char* name;
    Bytes tail;
  };
  const Case cases[] = {
      {"CommandByteOnly", {0x67}},
      {"CutInItsSize", {0x67, 0x66, 0x00, 0x10, 0x00, 0x00}},
      {"DataCutOff", {0x67, 0x66, 0x00, 0x00, 0x01, 0x00, 0x00, 0x50, 0x12, 0x66}},
      // Read as signed, the size would step back 16 bytes onto the 0x66 at the
      // start of the tail and end without a word.
      {"SizeFFFFFFF0", {0x4F, 0x66, 0x4F, 0x66, 0x4F, 0x66, 0x4F, 0x66, 0x4F, 0x66,
                        0x67, 0x66, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x50, 0x12, 0x66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Conversion result = Convert(WithChips({{0x0C, kSnClock}}, Bytes{0x50, 0x9F} + c.tail));
    EXPECT_EQ(result.out, StreamFile({.sn76489 = 1}, Delay(0) + Bytes1({0x9F}) + Delay(0)));
    EXPECT_TRUE(
        result.console.ends_with("# MIDI: 0\nPreProcessVGM(): Unexpected end of data!\nDone preprocessing VGM\n"))
        << result.console;
  }
}

// ---- The GD3 tag --------------------------------------------------------------------

// One write, one wait and the end command, with a tag after them; the GD3
// offset counts from its field at 0x14.
constexpr uint32_t kTagAt = 0x100 + 4;
Vgm WithTag(const Bytes& tag) {
  Vgm vgm = WithChips({{0x0C, kSnClock}, {0x14, kTagAt - 0x14}}, Bytes{0x50, 0x9F, 0x62, 0x66} + tag);
  return vgm;
}

// What is printed after "Done preprocessing VGM".
std::string AfterDone(const std::string& console) {
  const std::size_t done = console.find("Done preprocessing VGM\n");
  return done == std::string::npos ? "(no Done line)" : console.substr(done + 23);
}

// clang-format off
const Gd3Strings kSonic{u"Green Hill Zone", u"グリーンヒルゾーン", u"Sonic the Hedgehog", u"ソニック・ザ・ヘッジホッグ",
                        u"Sega Mega Drive", u"セガメガドライブ", u"Masato Nakamura", u"中村正人",
                        u"1991/06/23", u"Someone", u"Ripped from the cartridge."};
// clang-format on

Bytes WithLength(Bytes tag, uint32_t length) {
  for (int i = 0; i < 4; ++i) tag[8 + i] = static_cast<uint8_t>(length >> (8 * i));
  return tag;
}

struct TagCase {
  const char* name;
  Bytes tag;
  std::string lines;  // after "Done preprocessing VGM"
  friend std::ostream& operator<<(std::ostream& os, const TagCase& c) { return os << c.name; }
};

// clang-format off
const TagCase kTagCases[] = {
    {"English", Gd3Tag(kSonic),
     "Title: Green Hill Zone\nGame: Sonic the Hedgehog\nSystem: Sega Mega Drive\nComposer: Masato Nakamura\n"
     "Release: 1991/06/23\nVGM by: Someone\n"},
    {"OriginalWhereTheEnglishIsEmpty",
     Gd3Tag({u"", u"グリーンヒル", u"", u"ソニック", u"", u"", u"Masato Nakamura", u"中村正人", u"", u"", u"notes"}),
     "Title: \xE3\x82\xB0\xE3\x83\xAA\xE3\x83\xBC\xE3\x83\xB3\xE3\x83\x92\xE3\x83\xAB\n"  // グリーンヒル
     "Game: \xE3\x82\xBD\xE3\x83\x8B\xE3\x83\x83\xE3\x82\xAF\n"                           // ソニック
     "Composer: Masato Nakamura\n"},
    {"EmptyFieldsGiveNoLines", Gd3Tag({}), ""},
    {"NotesAlone", Gd3Tag({u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"Only notes."}), ""},
    // é U+00E9, ½ U+00BD, ♪ U+266A, the G clef U+1D11E as a surrogate pair.
    {"NonAsciiInUtf8", Gd3Tag({u"Caf\u00E9 \u00BD \u266A \U0001D11E"}),
     "Title: Caf\xC3\xA9 \xC2\xBD \xE2\x99\xAA \xF0\x9D\x84\x9E\n"},
    // BEL, NEL (U+0085), DEL, tab; a high surrogate before 'c', a low one
    // alone, a high one at the end of the string.
    {"ControlsAndLoneSurrogatesAsQuestionMarks",
     Gd3Tag({std::u16string{0x0007, u'a', 0x0085, u'b', 0x007F, 0x0009, 0xD800, u'c', 0xDC00, 0xD83D}}),
     "Title: ?a?b???c??\n"},
    // A byte-order mark (U+FEFF, EF BB BF in UTF-8) before every field, as
    // one published pack has it: not printed; a field of the mark alone is
    // empty. Inside a field it is a character (a zero-width no-break space).
    {"ByteOrderMarksBeforeTheFieldsAreNotPrinted",
     Gd3Tag({u"\uFEFFGreen Hill Zone", u"\uFEFF", u"\uFEFF", u"\uFEFF\u30BD\u30CB\u30C3\u30AF",
             u"\uFEFFSega Mega Drive", u"\uFEFF", u"\uFEFFMasato\uFEFFNakamura", u"\uFEFF",
             u"\uFEFF\uFEFF1991", u"\uFEFF", u"\uFEFFnotes"}),
     "Title: Green Hill Zone\nGame: \xE3\x82\xBD\xE3\x83\x8B\xE3\x83\x83\xE3\x82\xAF\nSystem: Sega Mega Drive\n"
     "Composer: Masato\xEF\xBB\xBFNakamura\nRelease: \xEF\xBB\xBF" "1991\n"},
    {"FieldCutTo255Characters", Gd3Tag({std::u16string(300, u'x'), u"", std::u16string(256, u'\u00E9')}),
     "Title: " + std::string(255, 'x') + "\nGame: " + [] {
       std::string e;
       for (int i = 0; i < 255; ++i) e += "\xC3\xA9";
       return e;
     }() + "\n"},
    {"Absent", {}, ""},
    {"CutInTheNotes", [] {
       Bytes tag = Gd3Tag(kSonic);
       tag.resize(tag.size() - 6);
       return tag;
     }(), ""},
    {"CutInTheHeader", Bytes{'G', 'd', '3', ' ', 0x00, 0x01}, ""},
    {"Version101", Gd3Tag(kSonic, 0x00000101), ""},
    {"Version0", Gd3Tag(kSonic, 0x00000000), ""},
    {"OtherSignature", [] {
       Bytes tag = Gd3Tag(kSonic);
       tag[0] = 'g';
       return tag;
     }(), ""},
    // The notes' 0x0000 is the last unit; a length 2 short leaves it out.
    {"NotesRunPastTheLength", [] {
       const Bytes tag = Gd3Tag(kSonic);
       return WithLength(tag, static_cast<uint32_t>(tag.size() - 12 - 2));
     }(), ""},
    {"OddLength", [] {
       const Bytes tag = Gd3Tag(kSonic);
       return WithLength(tag, static_cast<uint32_t>(tag.size() - 12 - 1));
     }(), ""},
    {"LongerLengthIsHonoured", [] {
       Bytes tag = Gd3Tag({u"Title"});
       tag = WithLength(tag, static_cast<uint32_t>(tag.size() - 12 + 4));
       return tag + Bytes{0, 0, 0, 0};
     }(), "Title: Title\n"},
};
// clang-format on

class Gd3TagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(Gd3TagTest, PrintsTheFieldsAfterTheConversion) {
  const TagCase& c = GetParam();
  Vgm vgm = WithTag(c.tag);
  if (c.tag.empty()) vgm.fields = {{0x0C, kSnClock}};  // GD3 offset 0
  TestMachine m;
  RecordingIO io(m.pc);
  ProgramState state(io);
  WriteBytes("in.vgm", vgm.Build());
  const FileHandle input = io.OpenFile("in.vgm", "rb");
  ASSERT_TRUE(PreProcessVGM(ConversionOf(state), input, "out.pre", LoopSettings{}, true));
  io.CloseFile(input);
  EXPECT_EQ(AfterDone(m.console), c.lines);
  const std::size_t title = c.lines.find("Title: ");
  const std::vector<std::string> shown = title == 0
                                             ? std::vector<std::string>{"title " +
                                                                        c.lines.substr(7, c.lines.find('\n') - 7)}
                                             : std::vector<std::string>{};
  EXPECT_EQ(io.shown, shown);
  EXPECT_EQ(ReadBytes("out.pre"),
            StreamFile({.sn76489 = 1}, Delay(19886) + Bytes1({0x9F}) + Delay(0) + Empty(1) + Delay(0)));
}

INSTANTIATE_TEST_SUITE_P(Cases, Gd3TagTest, ::testing::ValuesIn(kTagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The conversion tells how far it has got through the command bytes, every
// 4 KB of them; a loop's passes count, each as far as it reads.
TEST(VgmConverter, TellsItsProgressThroughTheCommandsOfEveryPass) {
  // 3,000 commands of 3 bytes and the end command: 9,001 bytes from 0x100 to
  // the file's end. Progress is told at the first command at or past 0, 4,096
  // and 8,192 bytes from where it was told last: 0, 4,098 and 8,196.
  const Bytes commands = Times(3000, {0x50, 0x9F, 0x70}) + Bytes{0x66};
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> loop;  // header fields
    uint8_t loops;
    std::vector<int> percents;
  };
  const Case cases[] = {
      {"Once", {}, 2, {0, 45, 91}},  // of 9,001
      // Two passes of 9,001 bytes, the second told from its start, after the
      // first pass's 9,000 bytes up to its end command.
      {"TwoPasses", {{0x1C, 0x100 - 0x1C}, {0x20, 3000}}, 2, {0, 22, 45, 49, 72, 95}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vgm vgm = WithChips({{0x0C, kSnClock}}, commands);
    vgm.fields.insert(vgm.fields.end(), c.loop.begin(), c.loop.end());
    TestMachine m;
    RecordingIO io(m.pc);
    ProgramState state(io);
    WriteBytes("in.vgm", vgm.Build());
    const FileHandle input = io.OpenFile("in.vgm", "rb");
    ASSERT_TRUE(PreProcessVGM(ConversionOf(state), input, "out.pre", LoopSettings{c.loops, 0}, true));
    io.CloseFile(input);
    EXPECT_EQ(io.converted, c.percents);
  }
}

// A tag before the command data is read from the file's start, also when
// the data end without the end command.
TEST(PreProcessVGM, TagBeforeTheDataAfterTheEndOfTheData) {
  const Bytes tag = Gd3Tag({u"Before", u"", u"", u"", u"", u"", u"", u"", u"", u"", u""});
  Vgm vgm = WithChips({{0x0C, kSnClock}, {0x14, 0x100 - 0x14}}, {});
  vgm.dataOffset = 0x100 + static_cast<uint32_t>(tag.size()) - 0x34;
  Bytes file = vgm.Build();
  std::copy(tag.begin(), tag.end(), file.begin() + 0x100);
  file = file + Bytes{0x50, 0x9F, 0x62};
  TestMachine m;
  const Conversion c = Convert(m, file);
  EXPECT_TRUE(c.console.ends_with("PreProcessVGM(): Unexpected end of data!\nDone preprocessing VGM\nTitle: Before\n"))
      << c.console;
}

// A tag that lies among the commands, with the end command after it, as one
// published file has it: the commands end where the tag begins, and its text
// is never read as commands ("Gd3 " and UTF-16 text hold 0x00 bytes, each an
// undefined command). A command that runs into the tag is dropped.
TEST(PreProcessVGM, CommandsEndWhereATagAmongThemBegins) {
  const Bytes tag = Gd3Tag({u"Inside"});
  const Bytes before{0x50, 0x9F, 0x62};
  const Bytes after{0x50, 0x8F, 0x62, 0x66};
  struct Case {
    const char* name;
    Bytes commands;  // before the tag
  };
  const Case cases[] = {
      {"TagAfterAWait", before},
      {"TagInsideAWaitsOperands", before + Bytes{0x61, 0x10}},
      {"TagInsideAWritesOperands", before + Bytes{0x50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t tagAt = 0x100 + static_cast<uint32_t>(c.commands.size());
    const Vgm vgm = WithChips({{0x0C, kSnClock}, {0x14, tagAt - 0x14}}, c.commands + tag + after);
    const Conversion result = Convert(vgm);
    ASSERT_TRUE(result.wrote);
    EXPECT_EQ(result.out, StreamFile({.sn76489 = 1}, Delay(19886) + Bytes1({0x9F}) + Delay(0) + Empty(1) + Delay(0)));
    EXPECT_EQ(result.console.find("Invalid"), std::string::npos) << result.console;
    EXPECT_TRUE(result.console.ends_with(
        "# MIDI: 0\nPreProcessVGM(): Unexpected end of data!\nDone preprocessing VGM\nTitle: Inside\n"))
        << result.console;
  }
}

// Escape stops the conversion; the tag is not read.
TEST(PreProcessVGM, NoTagAfterEscape) {
  TestMachine m;
  RecordingIO io(m.pc);
  ProgramState state(io);
  int reads = 0;
  io.beforeGetByte = [&] {
    if (++reads == 3) state.RunFlag = 0;  // while the wait is read
  };
  WriteBytes("in.vgm", WithTag(Gd3Tag(kSonic)).Build());
  const FileHandle input = io.OpenFile("in.vgm", "rb");
  EXPECT_TRUE(PreProcessVGM(ConversionOf(state), input, "out.pre", LoopSettings{}, true));
  io.CloseFile(input);
  EXPECT_EQ(AfterDone(m.console), "");
  EXPECT_EQ(reads, 3);
}

// Code page 437, as ZANDOR.EXE prints: the IBM PC's own characters from 0x80
// on, "?" for every other one (日本, the euro sign, the smiling face, whose
// glyph sits among the control codes at 0x01).
TEST(PrintGd3Tag, CodePage437) {
  ScratchDir dir;
  WriteBytes("tag.bin", Bytes(0x20, 0) + Gd3Tag({u"Caf\u00E9 Stra\u00DFe \u00BD \u2588 \u00A0\u00C7 \u0192\u20A7 "
                                                 u"\u65E5\u672C \u20AC \u263A"}));
  SimulatedPC pc;
  std::string console;
  pc.CaptureConsole(&console);
  const FileHandle input = pc.OpenFile("tag.bin", "rb");
  std::array<char, kGd3ScratchBytes> scratch{};
  PrintGd3Tag(pc, input, 0x20 - 0x14, scratch, ConsoleCharset::CodePage437);
  pc.CloseFile(input);
  EXPECT_EQ(console,
            "Title: Caf\x82 Stra\xE1"
            "e \xAB \xDB \xFF\x80 \x9F\x9E ?? ? ?\n");
}

}  // namespace
}  // namespace zandor::test
