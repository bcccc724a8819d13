// PlayFrame: the groups of one frame to the ports of the PortTable, in stream order.
#include <gtest/gtest.h>

#include <ostream>

#include "devices/lpt_midi.h"
#include "player/playback.h"
#include "support/stream_files.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

// Accesses in order, from pieces.
std::vector<Access> Seq(std::initializer_list<std::vector<Access>> pieces) {
  std::vector<Access> all;
  for (const auto& piece : pieces) Append(all, piece);
  return all;
}

struct FrameCase {
  const char* name;
  Counts counts;
  uint16_t firstSn76489Port;
  // Each chip instance takes a count and then that many data bytes for an SN76489, or register and
  // data pairs for the other chips here. A YMF262 takes two such groups, one per bank: in {1,
  // 0x05, 0x01, 1, 0x04, 0x00, 0, 1, 0xA0, 0x44} the lone 0 is the empty bank 0 of instance 1.
  std::vector<uint8_t> groups;
  // Compared with all recorded accesses, so the status reads that pace the YM3812 and YMF262 count
  // as well as the writes.
  std::vector<Access> writes;
};

// clang-format off
const FrameCase kFrames[] = {
    {"no chips: nothing read, nothing written", {}, 0xC0, {}, {}},
    {"an empty group takes its count byte only", {.sn76489 = 1}, 0xC0, {0}, {}},
    {"two SN76489 share 0xC0, instance 0 first",
     {.sn76489 = 2}, 0xC0, {2, 0x9F, 0xBF, 1, 0xDF},
     {Out(0xC0, 0x9F), Out(0xC0, 0xBF), Out(0xC0, 0xDF)}},
    {"the command-line port moves the first SN76489 only",
     {.sn76489 = 2}, 0x2C0, {1, 0x9F, 1, 0xDF}, {Out(0x2C0, 0x9F), Out(0xC0, 0xDF)}},
    {"two SAA1099: address to port + 1, data to port",
     {.saa1099 = 2}, 0xC0, {1, 0x1C, 0x01, 1, 0x10, 0x20},
     {Out(0x221, 0x1C), Out(0x220, 0x01), Out(0x223, 0x10), Out(0x222, 0x20)}},
    {"AY8930: register to port, data to port + 4",
     {.ay8930 = 1}, 0xC0, {2, 0x07, 0x38, 0x08, 0x0F},
     {Out(0x220, 0x07), Out(0x224, 0x38), Out(0x220, 0x08), Out(0x224, 0x0F)}},
    {"two YM3812 share 0x388, each write waited out at its status port",
     {.ym3812 = 2}, 0xC0, {1, 0x20, 0x01, 1, 0xB0, 0x31},
     Seq({Ym3812Write(0x388, 0x20, 0x01), Ym3812Write(0x388, 0xB0, 0x31)})},
    {"two YMF262: bank 0 then bank 1 of each instance, both banks waiting at 0x220",
     {.ymf262 = 2}, 0xC0, {1, 0x05, 0x01, 1, 0x04, 0x00, 0, 1, 0xA0, 0x44},
     Seq({Ymf262Write(0x220, 0x220, 0x05, 0x01), Ymf262Write(0x222, 0x220, 0x04, 0x00),
          Ymf262Write(0x222, 0x220, 0xA0, 0x44)})},
    {"every kind in the fixed order",
     {.sn76489 = 1, .saa1099 = 1, .ay8930 = 1, .ym3812 = 1, .ymf262 = 1}, 0xC0, {1, 0x9F, 1, 0x1C, 0x02, 1, 0x07, 0x38, 1, 0xBD, 0x20, 1, 0x01, 0x20, 1, 0x05, 0x01},
     Seq({{Out(0xC0, 0x9F), Out(0x221, 0x1C), Out(0x220, 0x02), Out(0x220, 0x07), Out(0x224, 0x38)},
          Ym3812Write(0x388, 0xBD, 0x20), Ymf262Write(0x220, 0x220, 0x01, 0x20), Ymf262Write(0x222, 0x220, 0x05, 0x01)})},
};
// clang-format on

TEST(PlayFrame, GroupsGoToTheirPortsAndTheCursorEndsAtTheNextDelayWord) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so that no count, port or cursor carries over from the one
    // before.
    TestMachine m;
    m.state->Header.ChipCount = c.counts.InHeaderOrder();
    m.state->Ports[0] = c.firstSn76489Port;
    std::vector<uint8_t> body = c.groups;
    body.insert(body.end(), {0x34, 0x12});  // the next delay word, which PlayFrame must not touch
    const FarPtr start = m.Place(body);
    // The cursor starts at a count byte, not at a delay word: PlayFrame expects the delay before
    // the frame to have been read already.
    m.state->Stream.StreamCursor = start;

    m.Record();
    PlayFrame(m.player);
    EXPECT_THAT(m.Accesses(), ElementsAreArray(c.writes));
    // One byte too few or too many would make the next delay be read from the wrong place. With no
    // chips the cursor does not move at all; an empty group moves it by 1.
    EXPECT_EQ(m.state->Stream.StreamCursor, start.Advanced(static_cast<uint32_t>(c.groups.size())));
  }
}

TEST(PlayFrame, FullYmf262GroupsUseTheWholeByteCount) {
  TestMachine m;
  m.state->Header.Count(CountIndex::YMF262) = 1;
  std::vector<uint8_t> body;
  std::vector<Access> expected;
  for (uint16_t bank : {0x220, 0x222}) {
    // 255 is the largest count a byte can hold; a count taken as signed would come out as -1.
    body.push_back(255);
    for (int i = 0; i < 255; ++i) {
      // The data byte is the complement of the register number, as in 0x01 with 0xFE, so the two
      // are never equal and a swapped pair shows.
      body.insert(body.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(~i)});
      Append(expected, Ymf262Write(bank, 0x220, static_cast<uint8_t>(i), static_cast<uint8_t>(~i)));
    }
  }
  m.state->Stream.StreamCursor = m.Place(body);
  m.Record();
  PlayFrame(m.player);
  // 2 banks of 255 pairs, with a register write and a data write for each pair: 2 * 255 * 2 =
  // 1020.
  EXPECT_THAT(m.Writes().size(), 1020u);
  EXPECT_THAT(m.Accesses(), ElementsAreArray(expected));
}

TEST(PlayFrame, GroupsAcrossA64KBoundaryAreReadInOrder) {
  // The SN76489 group's count and first byte lie before the boundary, the
  // rest of the frame after it.
  TestMachine m;
  m.state->Header.Count(CountIndex::SN76489) = 1;
  m.state->Header.Count(CountIndex::YM3812) = 1;
  const std::vector<uint8_t> groups{3, 0x9F, 0xBF, 0xDF, 1, 0x20, 0x01};
  const FarPtr base = m.Place(groups, 0xFFFE);
  // Place returns the base of the memory, not the address of the groups, so the same offset has to
  // be added here.
  m.state->Stream.StreamCursor = base.Advanced(0xFFFE);

  m.Record();
  PlayFrame(m.player);
  EXPECT_THAT(
      m.Accesses(),
      ElementsAreArray(Seq({{Out(0xC0, 0x9F), Out(0xC0, 0xBF), Out(0xC0, 0xDF)}, Ym3812Write(0x388, 0x20, 0x01)})));
  // Seven bytes from 0xFFFE end at 0x10005. The carry of 0x10000 bytes goes into the segment as
  // 0x1000 paragraphs of 16 bytes, which leaves 5 as the offset.
  const FarPtr cursor = m.state->Stream.StreamCursor;
  EXPECT_EQ(cursor.segment, base.segment + 0x1000);
  EXPECT_EQ(cursor.offset, 0x0005);
}

TEST(PlayFrame, PairSplitByA64KBoundary) {
  TestMachine m;
  m.state->Header.Count(CountIndex::AY8930) = 1;
  const FarPtr base = m.Place({1, 0x07, 0x38}, 0xFFFF);  // count and register before it, data after
  m.state->Stream.StreamCursor = base.Advanced(0xFFFF);
  m.Record();
  PlayFrame(m.player);
  EXPECT_THAT(m.Accesses(), ElementsAreArray({Out(0x220, 0x07), Out(0x224, 0x38)}));
  // A count and one pair are three bytes: 0xFFFF + 3 = 0x10002.
  EXPECT_EQ(m.state->Stream.StreamCursor, base.Advanced(0x10002));
}

TEST(PlayFrame, MidiGroupReachesTheInterfaceAcrossA64KBoundary) {
  TestMachine m;
  // Done before recording starts, so that its accesses stay out of the count per byte checked
  // below.
  LptMidiInit(m.pc, LptMidiPort);  // UART mode
  m.state->Header.Count(CountIndex::Midi) = 1;
  const std::vector<uint8_t> bytes{0x90, 0x3C, 0x64, 0x91, 0x40, 0x50};
  // The count is in bytes, not messages: two note messages of three bytes give 6.
  std::vector<uint8_t> group{static_cast<uint8_t>(bytes.size())};
  group.insert(group.end(), bytes.begin(), bytes.end());
  const FarPtr base = m.Place(group, 0xFFFC);  // the data begin 3 bytes before the boundary
  const FarPtr start = base.Advanced(0xFFFC);
  m.state->Stream.StreamCursor = start;

  m.Record();
  PlayFrame(m.player);
  std::vector<uint8_t> dataWrites;
  for (const Access& a : m.Writes()) {
    if (a.port == 0x378) dataWrites.push_back(a.value);
  }
  EXPECT_THAT(dataWrites, ElementsAreArray(bytes));
  // Nine accesses for each MIDI byte, reads included; only one of them is the write to 0x378
  // collected above.
  EXPECT_EQ(m.Accesses().size(), 9 * bytes.size());
  std::vector<uint8_t> received;
  for (const auto& b : m.pc.MidiReceived()) received.push_back(b.value);
  // Bytes may have arrived before this frame, so only the last six are compared. With fewer than
  // six, end() - 6 would point before the start of the vector, hence the ASSERT.
  ASSERT_GE(received.size(), bytes.size());
  EXPECT_THAT(std::vector<uint8_t>(received.end() - 6, received.end()), ElementsAreArray(bytes));
  EXPECT_EQ(m.state->Stream.StreamCursor, start.Advanced(static_cast<uint32_t>(bytes.size() + 1)));
}

}  // namespace
}  // namespace zandor::test
