/*
 * Checks how chip command bytes are collected per instance and kind, and how a frame's groups are
 * written from them. The table cases go through Flush, which sets the header's counts, writes
 * frame.bin and reads it back, so that file and console text are compared with exact expectations.
 * Later tests put a RecordingIO between the builder and the machine to see the order of calls, the
 * number of writes and the effect of a memory budget. The last ones check the size limit of a body
 * and the layout of the header.
 */
#include "stream/frame_builder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <span>
#include <vector>

#include "support/recording_io.h"
#include "support/test_machine.h"
#include "support/stream_files.h"

namespace zandor::test {
namespace {

// Bytes 0, 1, 2, ... of length n (mod 256), as a group's data.
Bytes Ramp(std::size_t n, uint8_t start = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i);
  return out;
}

// The file is closed before it is read back, so that everything written is in it. Opening with
// "wb" empties frame.bin, so a test can flush twice and see just the second frame.
Bytes Flush(TestMachine& m, const Counts& counts) {
  m.state->Header.ChipCount = counts.InHeaderOrder();
  const FileHandle file = m.pc.OpenFile("frame.bin", "wb");
  FlushFrame(m.state->Frames, m.state->Header, file);
  m.pc.CloseFile(file);
  return ReadBytes("frame.bin");
}

struct FlushCase {
  const char* name;
  Counts counts;
  std::function<void(FrameBuilder&)> append;
  Bytes expected;
  std::string warnings;
  friend std::ostream& operator<<(std::ostream& os, const FlushCase& c) { return os << c.name; }
};

void AppendRamp(FrameBuilder& b, int instance, ChipKind kind, std::size_t n, uint8_t start = 0) {
  AppendRun(b, instance, kind, Ramp(n, start));
}

// clang-format off
const FlushCase kFlushCases[] = {
    {"EmptyBuffersGiveOneZeroCountPerDeclaredGroup", {.sn76489 = 2, .saa1099 = 1, .ay8930 = 1, .ym3812 = 1, .ymf262 = 2, .midi = 1}, [](FrameBuilder&) {},
     Bytes(2 + 1 + 1 + 1 + 4 + 1, 0x00), ""},
    {"NoDeclaredInstanceWritesNothing", {},
     [](FrameBuilder& b) { AppendByte(b, 0, ChipKind::SN76489, 0x9F); }, {}, ""},
    {"UndeclaredInstancesAreDropped", {.sn76489 = 1, .ym3812 = 1},
     [](FrameBuilder& b) {
       // One instance of each of two kinds is declared, so of these appends just the first is
       // written. The YM3812 pair goes to instance 1; instance 0 is declared but empty and still
       // gets its count byte, hence 01 9F 00.
       AppendByte(b, 0, ChipKind::SN76489, 0x9F);
       AppendByte(b, 1, ChipKind::SN76489, 0xBF);
       AppendPair(b, 1, ChipKind::YM3812, 0x20, 0x01);
       AppendPair(b, 0, ChipKind::AY8930, 0x07, 0x38);
     },
     {0x01, 0x9F, 0x00}, ""},
    {"GroupsFollowKindOrderWithBothYmf262BanksPerInstance", {.sn76489 = 2, .saa1099 = 2, .ay8930 = 2, .ym3812 = 2, .ymf262 = 2},
     [](FrameBuilder& b) {
       // Appended in reverse to show that the order comes from the flush.
       AppendPair(b, 1, ChipKind::YMF262Port1, 0x0C, 0xC1);
       // The first byte of a pair numbers its place in the expected output: 09 and 0A are the two
       // banks of instance 0, 0B and 0C those of instance 1. Writing both Port0 groups first would
       // give 09, 0B and fail.
       AppendPair(b, 1, ChipKind::YMF262Port0, 0x0B, 0xB1);
       AppendPair(b, 0, ChipKind::YMF262Port1, 0x0A, 0xA1);
       AppendPair(b, 0, ChipKind::YMF262Port0, 0x09, 0x91);
       AppendPair(b, 1, ChipKind::YM3812, 0x08, 0x81);
       AppendPair(b, 0, ChipKind::YM3812, 0x07, 0x71);
       AppendPair(b, 1, ChipKind::AY8930, 0x06, 0x61);
       AppendPair(b, 0, ChipKind::AY8930, 0x05, 0x51);
       AppendPair(b, 1, ChipKind::SAA1099, 0x04, 0x41);
       AppendPair(b, 0, ChipKind::SAA1099, 0x03, 0x31);
       AppendByte(b, 1, ChipKind::SN76489, 0x21);
       AppendByte(b, 0, ChipKind::SN76489, 0x11);
       AppendByte(b, 0, ChipKind::SN76489, 0x12);
     },
     {0x02, 0x11, 0x12, 0x01, 0x21, 0x01, 0x03, 0x31, 0x01, 0x04, 0x41, 0x01, 0x05, 0x51, 0x01, 0x06, 0x61,
      0x01, 0x07, 0x71, 0x01, 0x08, 0x81, 0x01, 0x09, 0x91, 0x01, 0x0A, 0xA1, 0x01, 0x0B, 0xB1, 0x01, 0x0C,
      0xC1},
     ""},
    {"TwoHundredFiftyFiveBytesFitOneGroup", {.sn76489 = 1},
     [](FrameBuilder& b) { AppendRamp(b, 0, ChipKind::SN76489, 255); }, Cat({{0xFF}, Ramp(255)}), ""},
    {"HundredTwentySevenPairs", {.ym3812 = 1},
     [](FrameBuilder& b) { AppendRamp(b, 0, ChipKind::YM3812, 254); }, Cat({{0x7F}, Ramp(254)}), ""},
    {"TwoHundredFiftyFivePairsFitOneGroup", {.ymf262 = 1},
     [](FrameBuilder& b) { AppendRamp(b, 0, ChipKind::YMF262Port1, 510); }, Cat({{0x00, 0xFF}, Ramp(510)}),
     ""},
    {"OddTrailingByteOfPairGroupIsNotWritten", {.saa1099 = 1},
     [](FrameBuilder& b) { AppendRamp(b, 0, ChipKind::SAA1099, 3); }, {0x01, 0x00, 0x01}, ""},
    {"MidiGroupOf255BytesIsWholeWithCountFF", {.midi = 1},
     [](FrameBuilder& b) { AppendRamp(b, 0, ChipKind::Midi, 255); }, Cat({{0xFF}, Ramp(255)}), ""},
    {"MidiGroupOf256Bytes", {.midi = 1}, [](FrameBuilder& b) { AppendRamp(b, 0, ChipKind::Midi, 256); },
     Cat({{0xFF}, Ramp(255), {0x02, 0x00, 0x01, 0xFF}}), ""},
    {"MidiGroupOf510Bytes", {.midi = 1}, [](FrameBuilder& b) { AppendRamp(b, 0, ChipKind::Midi, 510); },
     Cat({{0xFF}, Ramp(255), {0x02, 0x00, 0xFF}, Ramp(255, 255)}), ""},
    {"MidiGroupOf511Bytes", {.midi = 1}, [](FrameBuilder& b) { AppendRamp(b, 0, ChipKind::Midi, 511); },
     Cat({{0xFF}, Ramp(255), {0x02, 0x00, 0xFF}, Ramp(255, 255), {0x02, 0x00, 0x01, 0xFE}}), ""},
    {"OversizedPairGroupGoesOutInPiecesWithTheOtherGroups", {.sn76489 = 1, .ym3812 = 1},
     [](FrameBuilder& b) {
       AppendByte(b, 0, ChipKind::SN76489, 0x9F);
       // 512 bytes are 256 pairs, one more than a count byte holds. Piece 1 carries the SN76489
       // byte and 255 pairs (510 bytes); after the delay word 02 00, piece 2 carries a zero count
       // for the SN76489 and the last pair, FE FF.
       AppendRamp(b, 0, ChipKind::YM3812, 512);
     },
     Cat({{0x01, 0x9F, 0xFF}, Ramp(510), {0x02, 0x00, 0x00, 0x01, 0xFE, 0xFF}}),
     "Too many YM3812 commands: 256!\n"},
    {"EveryOversizedGroupWarnsOnceAndPiecesRunToTheLongest", {.sn76489 = 1, .ymf262 = 1},
     [](FrameBuilder& b) {
       // 600 bytes split as 255 + 255 + 90, so this group sets the number of pieces at three.
       AppendRamp(b, 0, ChipKind::SN76489, 600);
       // Two pairs, both in piece 1; pieces 2 and 3 still hold a zero count for this group, so
       // that the groups keep their places.
       AppendRamp(b, 0, ChipKind::YMF262Port0, 4, 0xA0);
       // 300 pairs split as 255 + 45. The second part starts at byte 510 of the ramp, and 510 mod
       // 256 is 254, hence Ramp(90, 254).
       AppendRamp(b, 0, ChipKind::YMF262Port1, 600);
     },
     Cat({{0xFF}, Ramp(255), {0x02}, Ramp(4, 0xA0), {0xFF}, Ramp(510),  // piece 1
          {0x02, 0x00},
          {0xFF}, Ramp(255, 255), {0x00, 0x2D}, Ramp(90, 254),  // piece 2: 45 pairs left
          {0x02, 0x00},
          {0x5A}, Ramp(90, 254), {0x00, 0x00}}),  // piece 3: 90 SN bytes left
     "Too many SN76489 commands: 600!\nToo many YMF262 port 1 commands: 300!\n"},
};
// clang-format on

class FlushFrameTest : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FlushFrameTest, WritesTheDeclaredGroups) {
  const FlushCase& c = GetParam();
  TestMachine m;
  ResetCommandBuffers(m.state->Frames);
  c.append(m.state->Frames);
  EXPECT_EQ(Flush(m, c.counts), c.expected);
  EXPECT_EQ(m.console, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlushFrameTest, ::testing::ValuesIn(kFlushCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 300 SN76489 bytes and 300 YM3812 pairs both pass the 255 of a count byte, so two warnings are
// due. Both must reach the console before the first write, not each beside its own group.
TEST(FrameBuilder, WarningsComeBeforeAnyGroupIsWritten) {
  TestMachine m;
  RecordingIO io(m.pc);
  ProgramState state(io);
  state.Header.ChipCount = Counts{.sn76489 = 1, .ym3812 = 1}.InHeaderOrder();
  AppendRamp(state.Frames, 0, ChipKind::SN76489, 300);
  AppendRamp(state.Frames, 0, ChipKind::YM3812, 600);
  const FileHandle file = io.OpenFile("frame.bin", "wb");
  FlushFrame(state.Frames, state.Header, file);
  io.CloseFile(file);
  ASSERT_GE(io.calls.size(), 3u);
  EXPECT_EQ(io.calls[0], "print Too many SN76489 commands: 300!\n");
  EXPECT_EQ(io.calls[1], "print Too many YM3812 commands: 300!\n");
  for (std::size_t i = 2; i < io.calls.size(); ++i) EXPECT_EQ(io.calls[i].rfind("write ", 0), 0u) << i;
}

TEST(FrameBuilder, BuffersGrowAndResetLeavesThemEmpty) {
  TestMachine m;
  FrameBuilder& b = m.state->Frames;
  // A long System Exclusive message in one run, then single bytes after it.
  AppendRun(b, 0, ChipKind::Midi, Ramp(5000));
  AppendByte(b, 0, ChipKind::Midi, 0xF7);
  AppendPair(b, 1, ChipKind::YM3812, 0xB0, 0x20);
  EXPECT_EQ(BufferFill(b, 0, ChipKind::Midi), 5001u);
  EXPECT_EQ(BufferFill(b, 1, ChipKind::YM3812), 2u);
  EXPECT_EQ(BufferFill(b, 0, ChipKind::SN76489), 0u);

  // 5001 bytes in pieces of 255 take 20 pieces, the last with 156 bytes (5001 - 19 * 255). The
  // YM3812 pair waiting in instance 1 adds nothing, since this header declares MIDI alone.
  const Bytes first = Flush(m, {.midi = 1});
  EXPECT_EQ(first.size(), 5001u + 20 + 19 * 2);  // 20 count bytes, 19 delay words between pieces
  EXPECT_EQ(BufferFill(b, 0, ChipKind::Midi), 5001u) << "the flush leaves the positions alone";

  ResetCommandBuffers(b);
  for (int kind = 0; kind < kChipKinds; ++kind) {
    EXPECT_EQ(BufferFill(b, 0, static_cast<ChipKind>(kind)), 0u);
    EXPECT_EQ(BufferFill(b, 1, static_cast<ChipKind>(kind)), 0u);
  }
  EXPECT_EQ(Flush(m, {.midi = 1}), Bytes{0x00});
}

// ---- Working memory as small as a DOS data segment leaves ---------------------------

constexpr std::size_t kCommandBuffers = 2 * kChipKinds * 256;  // what a builder starts with

// Frames of SN76489 and MIDI bytes of many sizes, some larger than a small
// stage, written through the stage as the VGM converter writes them.
Bytes StagedFrames(RecordingIO& io) {
  {
    // The inner scope ends the ProgramState before nearInUse is read below; inside it the builder
    // would still hold its buffers.
    ProgramState state(io);
    state.Header.ChipCount = Counts{.sn76489 = 1, .midi = 1}.InHeaderOrder();
    const FileHandle file = io.OpenFile("frames.bin", "wb");
    ResetCommandBuffers(state.Frames);
    for (int frame = 0; frame < 120; ++frame) {
      const int sn = (frame * 37) % 256;
      const int midi = frame % 10 == 0 ? 255 : frame % 7;
      AppendRamp(state.Frames, 0, ChipKind::SN76489, static_cast<std::size_t>(sn), static_cast<uint8_t>(frame));
      AppendRamp(state.Frames, 0, ChipKind::Midi, static_cast<std::size_t>(midi));
      StageDelay(state.Frames, file, static_cast<uint16_t>(frame * 101));
      StageGroups(state.Frames, state.Header, file);
      // The reset must follow StageGroups, which takes the groups from the buffers; without it the
      // next frame would repeat these bytes.
      ResetCommandBuffers(state.Frames);
    }
    // What is left in the stage has to be written before the file is closed, or the end of the
    // stream would be missing.
    WriteStaged(state.Frames, file);
    io.CloseFile(file);
  }
  EXPECT_EQ(io.nearInUse, 0u) << "the builder gives its memory back";
  return ReadBytes("frames.bin");
}

TEST(FrameBuilder, ASmallStageWritesTheSameStream) {
  TestMachine m;
  RecordingIO roomy(m.pc);
  const Bytes expected = StagedFrames(roomy);
  RecordingIO tight(m.pc);
  tight.nearBudget = kCommandBuffers + 512;  // the smallest stage
  const Bytes written = StagedFrames(tight);
  EXPECT_EQ(written, expected);
  EXPECT_GT(tight.writeRequests.size(), roomy.writeRequests.size()) << "the small stage is written more often";
}

TEST(FrameBuilder, WritesThatFindNoRoomAreDroppedAfterOneMessage) {
  TestMachine m;
  RecordingIO io(m.pc);
  io.nearBudget = kCommandBuffers;  // no buffer can grow, and the frame is written without a stage
  ProgramState state(io);
  state.Header.ChipCount = Counts{.sn76489 = 1, .midi = 1}.InHeaderOrder();
  ResetCommandBuffers(state.Frames);
  // A starting buffer is 256 bytes, and the size asked for is the data plus one byte. So 255 bytes
  // fit, and the 256th asks for 257, fails and prints the message; later failures, the MIDI ones
  // included, stay silent.
  for (int i = 0; i < 300; ++i) AppendByte(state.Frames, 0, ChipKind::SN76489, static_cast<uint8_t>(i));
  for (int i = 0; i < 600; ++i) AppendByte(state.Frames, 0, ChipKind::Midi, static_cast<uint8_t>(i));
  const FileHandle file = io.OpenFile("frame.bin", "wb");
  FlushFrame(state.Frames, state.Header, file);
  io.CloseFile(file);
  EXPECT_EQ(m.console, "Not enough memory for 257 bytes!\n");
  EXPECT_EQ(ReadBytes("frame.bin"), Cat({{0xFF}, Ramp(255), {0xFF}, Ramp(255)}));

  // The reset also arms the message again, so the run of 1000 bytes (1001 asked for) prints its
  // own.
  ResetCommandBuffers(state.Frames);
  AppendRun(state.Frames, 0, ChipKind::Midi, Ramp(1000));
  EXPECT_EQ(m.console, "Not enough memory for 257 bytes!\nNot enough memory for 1001 bytes!\n")
      << "once more for a later frame";
  EXPECT_EQ(BufferFill(state.Frames, 0, ChipKind::Midi), 0u) << "a run that does not fit is dropped whole";
}

// The header counts the body in 32 bits: a body of 4 GiB - 1 bytes is
// written whole, and the byte after it stops the body there; nothing is
// written after that, and the stream is not whole.
TEST(FrameBuilder, ABodyPastWhatItsSizeCountsStopsThere) {
  TestMachine m;
  RecordingIO io(m.pc);
  ProgramState state(io);
  StartBody(state.Frames);
  const FileHandle sink = io.OpenFile("/dev/null", "wb");
  ASSERT_TRUE(sink);
  const std::vector<uint8_t> chunk(64u << 20);  // 64 MiB
  for (int i = 0; i < 63; ++i) WriteBody(state.Frames, sink, chunk);
  // 63 chunks of 64 MiB and one that is a byte shorter come to 2^32 - 1, the largest 32-bit value.
  WriteBody(state.Frames, sink, std::span(chunk).first(chunk.size() - 1));
  EXPECT_EQ(state.Frames.BodyWritten, 0xFFFFFFFFu);
  EXPECT_EQ(state.Frames.Stopped, StreamStop::None);
  const std::size_t requests = io.writeRequests.size();
  const uint8_t one[] = {0x01};
  // The first of these writes passes the limit: it prints the message and sets Stopped. The second
  // finds the body stopped and adds neither a write request nor another message.
  WriteBody(state.Frames, sink, one);
  WriteBody(state.Frames, sink, one);
  EXPECT_EQ(io.writeRequests.size(), requests);
  EXPECT_EQ(state.Frames.Stopped, StreamStop::TooLarge);
  EXPECT_FALSE(BodyWhole(state.Frames));
  EXPECT_EQ(m.console, "The stream passes 4 GB!\n");
  io.CloseFile(sink);
}

TEST(StreamFormat, HeaderRoundTripsLittleEndian) {
  // The header is 23 bytes: magic 4, offset 4, size 4, reserved 5, and one count for each of six
  // kinds. Offset and size are given four different bytes, so that a wrong byte order shows.
  PrevHeader header;
  header.BodyOffset = 0x01020304;
  header.BodySize = 0xA1B2C3D4;
  header.Reserved = {9, 8, 7, 6, 5};
  header.ChipCount = Counts{.sn76489 = 1, .saa1099 = 2, .ym3812 = 1, .ymf262 = 2}.InHeaderOrder();
  const auto bytes = SerializeHeader(header);
  const Bytes expected{'P', 'r', 'e', 'V', 0x04, 0x03, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1,
                       9,   8,   7,   6,   5,    1,    2,    0,    1,    2,    0};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
  const PrevHeader back = ParseHeader(bytes);
  EXPECT_EQ(back.Magic, header.Magic);
  EXPECT_EQ(back.BodyOffset, header.BodyOffset);
  EXPECT_EQ(back.BodySize, header.BodySize);
  EXPECT_EQ(back.Reserved, header.Reserved);
  EXPECT_EQ(back.ChipCount, header.ChipCount);

  // A default header already has offset 23, its own length, so that a body can follow it directly,
  // and a first reserved byte of 1.
  const auto fresh = SerializeHeader(PrevHeader{});
  EXPECT_EQ(Bytes(fresh.begin(), fresh.end()),
            (Bytes{'P', 'r', 'e', 'V', 23, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zandor::test
