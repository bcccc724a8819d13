// Classification of the input and what a whole run leaves behind on the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "driver/convert.h"
#include "driver/program_state.h"
#include "driver/zandor.h"
#include "platform/sim/simulated_pc.h"
#include "stream/far_memory.h"
#include "support/recording_io.h"
#include "support/midi_files.h"
#include "support/stream_files.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

struct DetectCase {
  const char* name;
  Bytes bytes;
  InputKind kind;
  friend std::ostream& operator<<(std::ostream& os, const DetectCase& c) { return os << c.name; }
};

Bytes Text(const char* text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

class DetectFileTypeOf : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectFileTypeOf, FirstFourBytesDecideAndTheStreamIsRewound) {
  ScratchDir dir;
  WriteBytes("input.bin", GetParam().bytes);
  SimulatedPC pc;
  ProgramState state(pc);
  const FileHandle file = pc.OpenFile("input.bin", "rb");
  ASSERT_TRUE(file);
  EXPECT_EQ(DetectFileType(state.io, file), GetParam().kind);
  EXPECT_EQ(pc.TellFile(file), 0);
  pc.CloseFile(file);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, DetectFileTypeOf,
    ::testing::Values(
        DetectCase{"VgmLongerThanSixteenBytes", Text("Vgm \x01\x02 anything at all, longer than sixteen bytes"),
                   InputKind::Vgm},
        DetectCase{"MidiOfFourBytes", Text("MThd"), InputKind::Midi},
        DetectCase{"MidiHeaderWithNulBytes", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, InputKind::Midi},
        DetectCase{"VgmWithNulBytes", Bytes{'V', 'g', 'm', ' ', 0, 0, 0, 0}, InputKind::Vgm},
        DetectCase{"Stream", Bytes{'P', 'r', 'e', 'V', 23, 0, 0, 0}, InputKind::Preprocessed},
        DetectCase{"LowerCaseVgm", Text("vgm "), InputKind::Unsupported},  // the comparison is exact
        DetectCase{"UpperCaseMidi", Text("MTHd"), InputKind::Unsupported},
        DetectCase{"ShorterThanASignature", Text("Vgm"), InputKind::Unsupported},
        DetectCase{"Empty", Bytes{}, InputKind::Unsupported},
        DetectCase{"NulBytesOnly", Bytes(16, 0), InputKind::Unsupported},
        DetectCase{"Text", Text("Just some text.\n"), InputKind::Unsupported}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Made in memory (a conversion given no name for its stream), the stream is
// the file that the conversion would have written, byte for byte: the header
// image, then the body in its far block. The block is cut to the body, and
// once it is freed all of DOS memory is free again.
struct InMemoryCase {
  const char* name;
  InputKind kind;
  Bytes (*input)();
};
void PrintTo(const InMemoryCase& c, std::ostream* os) { *os << c.name; }

class ConvertedInMemory : public ::testing::TestWithParam<InMemoryCase> {};

TEST_P(ConvertedInMemory, IsTheStreamFileByteForByte) {
  const InMemoryCase& c = GetParam();
  ScratchDir dir;
  WriteBytes("input", c.input());
  SimulatedPC pc;
  ProgramState state(pc);
  const uint32_t freeParagraphs = pc.DosLargestFreeBlock();
  const FileHandle input = pc.OpenFile("input", "rb");
  ASSERT_TRUE(ConvertFile(state, c.kind, input, "out.pre"));
  pc.CloseFile(state.ConvertedStream);
  ASSERT_TRUE(pc.SeekFile(input, 0, SeekOrigin::Start));
  state.RunFlag = 1;  // as before every track: the end command cleared it
  ASSERT_TRUE(ConvertFile(state, c.kind, input, nullptr));
  pc.CloseFile(input);
  ASSERT_FALSE(state.ConvertedBody.IsNull());
  const uint32_t size = state.Header.BodySize;
  const auto header = SerializeHeader(state.Header);
  Bytes made(header.begin(), header.end());
  for (uint32_t i = 0; i < size; ++i) made.push_back(PeekFar(pc, state.ConvertedBody.Advanced(i)));
  const Bytes file = ReadBytes("out.pre");
  EXPECT_GT(file.size(), 500u);
  EXPECT_TRUE(made == file) << made.size() << " bytes made in memory, " << file.size() << " in the file";
  // The size in the block's memory control block, the paragraph before it.
  const uint32_t mcb = (uint32_t{state.ConvertedBody.segment} - 1) * 16;
  EXPECT_EQ(pc.Memory().Read(mcb + 3) | pc.Memory().Read(mcb + 4) << 8, (size + 15) / 16);
  FarFree(pc, state.ConvertedBody);
  EXPECT_EQ(pc.DosLargestFreeBlock(), freeParagraphs);
}

INSTANTIATE_TEST_SUITE_P(Files, ConvertedInMemory,
                         ::testing::Values(InMemoryCase{"ExampleTune", InputKind::Vgm,
                                                        [] { return ReadBytes(ZANDOR_EXAMPLE_TUNE); }},
                                           InMemoryCase{"MidiFile", InputKind::Midi, TwoHundredNotes}),
                         [](const auto& info) { return std::string(info.param.name); });

// W0 1000, a frame with one SN76489 byte, the final frame, WT.
Bytes StreamFile() { return PrevFile({.sn76489 = 1}, {0xE8, 0x03, 1, 0x9F, 0x00, 0x00, 0, 0x00, 0x00}); }

TEST(ZandorMain, RunPutsBackTheVectorsAndReleasesTheStream) {
  ScratchDir dir;
  WriteBytes("tune.pre", StreamFile());
  SimulatedPC pc;
  std::string console;
  pc.CaptureConsole(&console);
  const InterruptVector timer = pc.GetVector(0x08);
  const InterruptVector keyboard = pc.GetVector(0x09);
  const FarPtr probe = FarAlloc(pc, 4096);
  FarFree(pc, probe);

  ProgramState state(pc);
  std::string program = "zandor", path = "tune.pre";
  char* argv[] = {program.data(), path.data(), nullptr};
  EXPECT_EQ(ZandorMain(state, 2, argv), 0);

  EXPECT_THAT(console, ::testing::HasSubstr("Preprocessed size: 9\n"));
  EXPECT_EQ(pc.GetVector(0x08), timer);
  EXPECT_EQ(pc.GetVector(0x09), keyboard);
  EXPECT_TRUE(state.Stream.StreamBase.IsNull());
  EXPECT_EQ(FarAlloc(pc, 4096), probe);  // the stream block went back to DOS
}

// The 256-byte header of a version 1.51 file for one SN76489, its commands
// at 0x100, and a GD3 tag at `tagAt` when not 0.
Bytes SnVgmHeader(uint32_t tagAt = 0) {
  Bytes vgm(0x100, 0);
  const auto put = [&](std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) vgm[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x00, 0x206D6756);
  put(0x08, 0x151);
  put(0x0C, 3579545);
  if (tagAt != 0) put(0x14, tagAt - 0x14);
  put(0x34, 0xCC);
  return vgm;
}

// What a run of the program on a fresh machine gives.
struct MainRun {
  int status;
  std::string console;
  std::vector<std::string> shown;  // what the machine was told to show
};

// Runs `zandor file` on a machine with `memoryKB` free, whose working memory
// grants `nearBudget` bytes and whose files give `readBudget`; ZANDOR_MAP is
// `map` when given.
MainRun RunMain(const char* file, uint32_t memoryKB = 560, std::size_t nearBudget = SIZE_MAX,
                std::size_t readBudget = SIZE_MAX, const char* map = nullptr) {
  SimulationSettings settings;
  settings.conventionalMemoryKB = memoryKB;
  settings.environment = [map](const char* name) -> const char* {
    return std::string_view(name) == "ZANDOR_MAP" ? map : nullptr;
  };
  SimulatedPC pc(settings);
  MainRun run;
  pc.CaptureConsole(&run.console);
  RecordingIO io(pc);
  io.nearBudget = nearBudget;
  ProgramState state(io);
  io.readBudget = readBudget;
  std::string program = "zandor", path = file;
  char* argv[] = {program.data(), path.data(), nullptr};
  run.status = ZandorMain(state, 2, argv);
  run.shown = io.shown;
  return run;
}

// Before it plays, the machine is told what: the title of a VGM file's tag
// at its conversion, and the stream's length, the sum of its frames' delays.
TEST(ZandorMain, TellsTheMachineTheTitleAndTheLength) {
  struct Case {
    const char* name;
    const char* file;
    Bytes bytes;
    std::vector<std::string> shown;
    uint32_t memoryKB = 560;
  };
  // 30,000 frames 1,000 ticks apart, 120,002 bytes: more than 64 KB holds.
  Bytes large{0xE8, 0x03};
  for (int i = 0; i < 30000; ++i) large = large + Bytes{1, 0x9F} + (i + 1 < 30000 ? Bytes{0xE8, 0x03} : Bytes{0, 0});
  const Bytes vgm = SnVgmHeader(0x100 + 5) + Bytes{0x50, 0x9F, 0x62, 0x62, 0x66} + Gd3Tag({u"Two Sixtieths"});
  const Case cases[] = {
      // 2 x 19,886 ticks, then the final frame's 65,536.
      {"VgmWithATag", "tune.vgm", vgm, {"title Two Sixtieths", "length 105308"}},
      // 1,000 ticks and the final frame's 65,536; a stream has no title.
      {"Stream", "tune.pre", StreamFile(), {"length 66536"}},
      {"StreamPlayedFromItsFile", "large.pre", PrevFile({.sn76489 = 1}, large), {"length 30000000"}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(c.file, c.bytes);
    const MainRun run = RunMain(c.file, c.memoryKB);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.shown, c.shown) << run.console;
  }
}

// A file that plays only in part exits 1 as a file that does not play: a
// stream whose rest cannot be read, a conversion whose writes find no room.
TEST(ZandorMain, AFileThatPlaysOnlyInPartIsAFailure) {
  struct Case {
    const char* name;
    const char* file;
    Bytes bytes;
    uint32_t memoryKB;
    std::size_t readBudget;
    std::size_t nearBudget;
    const char* line;
    const char* map = nullptr;  // ZANDOR_MAP
  };
  Bytes vgm = SnVgmHeader();
  for (int i = 0; i < 300; ++i) vgm = vgm + Bytes{0x50, 0x9F};  // one frame of 300 writes
  vgm = vgm + Bytes{0x62, 0x66};
  Bytes ym2413 = SnVgmHeader();
  for (int i = 0; i < 4; ++i) ym2413[0x10 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(3579545u >> (8 * i));
  ym2413 = ym2413 + Bytes{0x51, 0x30, 0x10, 0x62, 0x66};
  // The command buffers a frame builder starts with, 256 bytes each: no buffer
  // can grow (and the frames are written without a stage).
  constexpr std::size_t kNoRoomToGrow = 2 * kChipKinds * 256;
  // clang-format off
  const Case cases[] = {
      // 32 KB free: the loader reads the 123,602-byte body once to check it
      // (beside the 16 bytes of the file's classification and the 23 of the
      // header), then the part after the ring's first 31,744 bytes again as
      // it plays; 5,000 bytes of that are read.
      {"StreamThatCannotBeRead", "s.pre", SnWritesStream(1200, 100, 1000), 32, 16 + 23 + 123602 + 5000, SIZE_MAX,
       "Cannot read s.pre!\n"},
      {"WritesWithoutRoom", "tune.vgm", vgm, 560, SIZE_MAX, kNoRoomToGrow, "Not enough memory for 257 bytes!\n", "off"},
      // A YM2413, which plays mapped, and no room for its translator.
      {"MappingWithoutRoom", "fm.vgm", ym2413, 560, SIZE_MAX, kNoRoomToGrow, "Not enough memory for the mapping!\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(c.file, c.bytes);
    const MainRun run = RunMain(c.file, c.memoryKB, c.nearBudget, c.readBudget, c.map);
    EXPECT_EQ(run.status, 1) << run.console;
    EXPECT_THAT(run.console, ::testing::HasSubstr(c.line));
  }
}

// The mapping's state is made only for a file that has chips to map: a file
// of the PC's own chips plays whole on a machine with no room for it.
TEST(ZandorMain, AFileWithoutMappedChipsNeedsNoRoomForTheMapping) {
  ScratchDir dir;
  WriteBytes("tune.vgm", SnVgmHeader() + Bytes{0x50, 0x9F, 0x62, 0x50, 0xBF, 0x66});
  const MainRun run = RunMain("tune.vgm", 560, 2 * kChipKinds * 256, SIZE_MAX, nullptr);
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_THAT(run.console, ::testing::Not(::testing::HasSubstr("mapping")));
}

}  // namespace
}  // namespace zandor::test
