/*
 * Feeds hand-built streams to the loader and the frame walker. LoadCases lists whole files with
 * the console text and body expected of them; the parameterized test loads each into a fresh
 * machine and checks, through far pointers, what lies in memory, or that a refusal set nothing.
 * Further tests use bodies larger than 64 KB or than free memory. The layout behind them is one
 * delay word, then frames, each made of a count and its data for every declared group and a
 * closing delay word.
 */
#include "stream/stream_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "stream/far_memory.h"
#include "support/test_machine.h"
#include "support/stream_files.h"

namespace zandor::test {
namespace {

Bytes Header(uint32_t bodyOffset, uint32_t bodySize, const Counts& counts,
             std::array<uint8_t, 5> reserved = {1, 0, 0, 0, 0}) {
  return PrevHeaderBytes(counts, bodySize, bodyOffset, reserved);
}

Bytes Stream(const Counts& counts, const Bytes& body) { return PrevFile(counts, body); }

// What the loader prints once the header could be read.
std::string SizeAndCounts(unsigned long size, const Counts& counts) {
  // These lines are printed before the body is checked, so refused streams show them too, ahead of
  // the invalid message. A file shorter than the header gives that message alone.
  return "Preprocessed size: " + std::to_string(size) + "\n" + CountLines(counts);
}

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

const Counts kOneSN{.sn76489 = 1};
const Counts kNone{};

struct LoadCase {
  const char* name;
  Bytes file;
  bool accepted;
  std::string console;
  Bytes body{};  // what an accepted stream's block holds
  friend std::ostream& operator<<(std::ostream& os, const LoadCase& c) { return os << c.name; }
};

std::vector<LoadCase> LoadCases() {
  const std::string invalid = "Invalid preprocessed stream: s.pre!\n";
  // One SN76489: two frames, the first with two bytes for the chip.
  const Bytes snBody{0x4E, 0x00, 0x02, 0x9F, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Every kind declared once, YMF262 twice: 1 + 1 + 1 + 1 + 4 + 1 groups.
  const Counts all{.sn76489 = 1, .saa1099 = 1, .ay8930 = 1, .ym3812 = 1, .ymf262 = 2, .midi = 1};
  // The body is 32 bytes: delay 2, groups 6 + 8 + 3, then delay 2, nine zero counts and the final
  // delay 2. A YMF262 has two groups, so its eight bytes are counts 0 and 0 for the first chip,
  // then 2 pairs and a count of 0 for the second.
  const Bytes allBody = Bytes{0x10, 0x00} +                                      // delay
                        Bytes{0x00, 0x01, 0x07, 0x38, 0x00, 0x00} +              // SN, SAA, AY, YM
                        Bytes{0x00, 0x00, 0x02, 0xB0, 0x20, 0xA0, 0x11, 0x00} +  // YMF262 x 2
                        Bytes{0x02, 0x90, 0x3C} +                                // MIDI
                        Zeros(2) + Zeros(9) + Zeros(2);                          // the final frame, empty
  Bytes offsetFile = Header(40, 5, kOneSN, {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
  // The 23-byte header is followed by 17 filler bytes, and the body starts at 40, as BodyOffset
  // says. A loader that assumed offset 23 would read the filler as delays and counts.
  offsetFile.resize(40, 0x55);  // whatever lies between the header and the body
  offsetFile.insert(offsetFile.end(), {0x00, 0x00, 0x00, 0x00, 0x00});
  Bytes shortFile = Header(23, 5, kOneSN);
  shortFile.resize(22);
  Bytes longer = Stream(kOneSN, snBody);
  longer.insert(longer.end(), {0x12, 0x34});  // bytes after the body are not part of it

  const Bytes smallest{0, 0, 0, 0, 0};
  // Without instances a frame is its delay word alone, so a body must have an even length: here
  // the first delay word and two frames.
  const Bytes delaysAlone{0, 0, 0, 0, 0x10, 0x00};
  return {
      {"SmallestStreamOfOneSN76489", Stream(kOneSN, smallest), true, SizeAndCounts(5, kOneSN), smallest},
      {"FramesWithData", Stream(kOneSN, snBody), true, SizeAndCounts(10, kOneSN), snBody},
      {"EveryKindDeclared", Stream(all, allBody), true, SizeAndCounts(32, all), allBody},
      {"NoInstanceDeclaredFramesAreDelaysAlone", Stream(kNone, delaysAlone), true, SizeAndCounts(6, kNone),
       delaysAlone},
      {"BodyAtItsOwnOffsetAndOtherReservedBytes", offsetFile, true, SizeAndCounts(5, kOneSN), smallest},
      {"FileLongerThanTheBody", longer, true, SizeAndCounts(10, kOneSN), snBody},
      {"ShorterThanTheHeader", shortFile, false, invalid},
      {"BodySizeZero", Stream(kOneSN, {}), false, SizeAndCounts(0, kOneSN) + invalid},
      {"BodyPastTheEndOfTheFile", Header(23, 6, kOneSN) + Zeros(5), false, SizeAndCounts(6, kOneSN) + invalid},
      {"BodyOffsetPastTheEndOfTheFile", Header(0x1000, 5, kOneSN) + Zeros(5), false,
       SizeAndCounts(5, kOneSN) + invalid},
      {"ChipCountAboveTwo", Stream({.ym3812 = 3}, Zeros(9)), false, SizeAndCounts(9, {.ym3812 = 3}) + invalid},
      {"OnlyTheFirstDelayWord", Stream(kOneSN, Zeros(2)), false, SizeAndCounts(2, kOneSN) + invalid},
      {"NoFinalDelayWord", Stream(kOneSN, Zeros(3)), false, SizeAndCounts(3, kOneSN) + invalid},
      {"FinalDelayWordCutInHalf", Stream(kOneSN, Zeros(4)), false, SizeAndCounts(4, kOneSN) + invalid},
      {"GroupRunsPastTheBody", Stream(kOneSN, {0x00, 0x00, 0x05, 0x9F, 0x00, 0x00}), false,
       SizeAndCounts(6, kOneSN) + invalid},
      {"TrailingByteAfterTheFinalDelayWord", Stream(kOneSN, Zeros(6)), false, SizeAndCounts(6, kOneSN) + invalid},
      {"PairGroupCountsPairs", Stream({.ym3812 = 1}, {0x00, 0x00, 0x01, 0xB0, 0x00, 0x00}), false,
       SizeAndCounts(6, {.ym3812 = 1}) + invalid},
      {"OddLengthWithoutInstances", Stream(kNone, Zeros(5)), false, SizeAndCounts(5, kNone) + invalid},
  };
}

class LoadPreprocessedFile : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadPreprocessedFile, ChecksTheWholeStreamBeforeAcceptingIt) {
  const LoadCase& c = GetParam();
  TestMachine m;
  WriteBytes("s.pre", c.file);
  m.state->RunFlag = 0;  // as after a conversion that ran to its end
  EXPECT_EQ(LoadPreprocessed(m.state->io, m.state->Header, m.state->Stream, m.state->RunFlag, "s.pre"), c.accepted);
  EXPECT_EQ(m.console, c.console);

  const StreamState& s = m.state->Stream;
  if (c.accepted) {
    EXPECT_EQ(int{m.state->RunFlag}, 1);
    EXPECT_EQ(s.StreamBase.offset, 0);
    EXPECT_EQ(s.StreamCursor, s.StreamBase);
    const auto size = static_cast<uint32_t>(c.body.size());
    EXPECT_EQ(s.StreamEnd, s.StreamBase.Advanced(size));
    Bytes body(size);
    for (uint32_t i = 0; i < size; ++i) body[i] = PeekFar(m.pc, s.StreamBase.Advanced(i));
    EXPECT_EQ(body, c.body);
  } else {
    EXPECT_EQ(int{m.state->RunFlag}, 0) << "a refused stream leaves the flag alone";
    EXPECT_TRUE(s.StreamBase.IsNull());
    EXPECT_TRUE(s.StreamCursor.IsNull());
    EXPECT_TRUE(s.StreamEnd.IsNull());
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, LoadPreprocessedFile, ::testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadPreprocessed, MissingFileIsRefusedWithItsName) {
  TestMachine m;
  EXPECT_FALSE(LoadPreprocessed(m.state->io, m.state->Header, m.state->Stream, m.state->RunFlag, "none.pre"));
  EXPECT_EQ(m.console, "Cannot open none.pre!\n");
  EXPECT_TRUE(m.state->Stream.StreamBase.IsNull());
}

// A valid body of exactly `size` bytes for one SN76489 instance.
Bytes SnBodyOfSize(uint32_t size) {
  // The size must be 2 or at least 5: with 3 or 4, left starts at 1 or 2 and left - 3 wraps
  // around.
  Bytes body{0x00, 0x00};
  uint32_t left = size - 2;
  while (left > 0) {
    // A frame takes 1 + n + 2 bytes; never leave 1 or 2 bytes behind.
    uint32_t n = std::min<uint32_t>(255, left - 3);
    // Takes three bytes off this frame so that the rest can hold another. With left = 259, n = 255
    // would leave 1 byte; n becomes 252, 4 bytes are left, and the last frame has n = 1.
    if (left - (3 + n) > 0 && left - (3 + n) < 3) n -= 3;
    body.push_back(static_cast<uint8_t>(n));
    for (uint32_t i = 0; i < n; ++i) body.push_back(static_cast<uint8_t>(0x80 | (i & 0x7F)));
    body.insert(body.end(), {0x10, 0x00});
    left -= 3 + n;
  }
  return body;
}

TEST(LoadPreprocessed, BodyLargerThan64KIsReachedByAdvancing) {
  TestMachine m;
  const Bytes body = SnBodyOfSize(0x12345);
  ASSERT_EQ(body.size(), 0x12345u);
  WriteBytes("big.pre", Stream(kOneSN, body));
  ASSERT_TRUE(LoadPreprocessed(m.state->io, m.state->Header, m.state->Stream, m.state->RunFlag, "big.pre"));
  const StreamState& s = m.state->Stream;
  // A segment step is 16 bytes, so 0x12345 bytes past offset 0 are 0x1000 segments, or 0x10000
  // bytes, plus 0x2345. These sums hold because the base starts at offset 0.
  EXPECT_EQ(s.StreamEnd.segment, s.StreamBase.segment + 0x1000);
  EXPECT_EQ(s.StreamEnd.offset, 0x2345);
  EXPECT_EQ(PeekFar(m.pc, s.StreamBase.Advanced(0x12344)), body.back());
  EXPECT_EQ(PeekFar(m.pc, s.StreamBase.Advanced(0x10000)), body[0x10000]);
}

bool Load(TestMachine& m, const char* name) {
  return LoadPreprocessed(m.state->io, m.state->Header, m.state->Stream, m.state->RunFlag, name);
}

SimulationSettings FreeMemory(uint32_t kilobytes) {
  SimulationSettings settings;
  settings.conventionalMemoryKB = kilobytes;
  return settings;
}

TEST(LoadPreprocessed, BodyLargerThanFreeMemoryKeepsItsStartInTheLargestBlock) {
  TestMachine m;                     // 560 KB free
  const uint32_t size = 600 * 1024;  // W0, then 307,199 frames of their delay word alone
  WriteBytes("huge.pre", Stream(kNone, Bytes(size, 0)));
  m.state->RunFlag = 0;
  ASSERT_TRUE(Load(m, "huge.pre"));
  EXPECT_EQ(m.console, SizeAndCounts(size, kNone)) << "nothing more is printed";
  EXPECT_EQ(int{m.state->RunFlag}, 1);
  const StreamState& s = m.state->Stream;
  EXPECT_EQ(s.StreamCursor, s.StreamBase);
  EXPECT_EQ(s.StreamEnd, s.StreamBase.Advanced(560 * 1024)) << "the whole of free memory";
  EXPECT_EQ(m.pc.DosLargestFreeBlock(), 0u);
  // The block's last KB is read on during playback: 572,416 bytes are in.
  EXPECT_EQ(s.ReadyFrames, 286207u);
  // The block holds 573,440 bytes, the last 1,024 not yet filled. The 572,416 read so far are the
  // first delay word and 286,207 frames of two bytes; 614,400 - 572,416 leaves 41,984 unread.
  EXPECT_EQ(s.Unread, 41984u);
  // Reading and File stay set because the rest of the body is still to come from the file;
  // ReleaseStream below then returns the memory.
  EXPECT_EQ(int{s.Reading}, 1);
  EXPECT_TRUE(s.File);
  ReleaseStream(m.pc, m.state->Stream);
  EXPECT_EQ(m.pc.DosLargestFreeBlock(), 560u * 64);
}

TEST(LoadPreprocessed, BodyLargerThanFreeMemoryIsCheckedToItsEnd) {
  TestMachine m(FreeMemory(64));
  Bytes body = SnBodyOfSize(200 * 1024);
  body.push_back(0x00);  // a byte after the final delay word, far past the first 64 KB
  WriteBytes("bad.pre", Stream(kOneSN, body));
  m.state->RunFlag = 0;
  // The check runs over the whole body, not just the 64 KB that fit in memory, so the stray byte
  // at the end refuses the stream before playback.
  EXPECT_FALSE(Load(m, "bad.pre"));
  EXPECT_EQ(m.console, SizeAndCounts(200 * 1024 + 1, kOneSN) + "Invalid preprocessed stream: bad.pre!\n");
  EXPECT_EQ(m.pc.DosLargestFreeBlock(), 64u * 64) << "the block is given back";
  EXPECT_EQ(int{m.state->RunFlag}, 0);
}

TEST(LoadPreprocessed, LessThan16KBFreeIsNotEnoughMemory) {
  const Bytes body = SnBodyOfSize(20 * 1024);
  // The body is larger than either amount of memory, so the outcome depends on the block alone: 16
  // KB is accepted, and 15 KB is refused with the full body size in the message.
  for (const uint32_t kilobytes : {15u, 16u}) {
    TestMachine m(FreeMemory(kilobytes));
    WriteBytes("big.pre", Stream(kOneSN, body));
    const bool loaded = Load(m, "big.pre");
    EXPECT_EQ(loaded, kilobytes == 16) << kilobytes;
    const std::string refusal = loaded ? "" : "Not enough memory for 20480 bytes!\n";
    EXPECT_EQ(m.console, SizeAndCounts(20 * 1024, kOneSN) + refusal) << kilobytes;
    ReleaseStream(m.pc, m.state->Stream);
  }
}

TEST(LoadPreprocessed, RefusedBodyGivesItsBlockBack) {
  TestMachine m;  // 560 KB free
  // 300 KB of zeros: delay words and empty groups, but one byte too many.
  const uint32_t size = 300 * 1024;
  // An empty frame here is three bytes, a zero count and a delay word. 307,200 - 2 leaves a
  // remainder of 1 on division by 3, so the last byte starts a frame that is not finished.
  ASSERT_NE((size - 2) % 3, 0u);
  WriteBytes("bad.pre", Stream(kOneSN, Bytes(size, 0)));
  EXPECT_FALSE(LoadPreprocessed(m.state->io, m.state->Header, m.state->Stream, m.state->RunFlag, "bad.pre"));
  EXPECT_EQ(m.console, SizeAndCounts(size, kOneSN) + "Invalid preprocessed stream: bad.pre!\n");
  // With 560 KB free at the start, 400 KB can be had just if the 300 KB block was returned;
  // otherwise 260 KB would be left.
  EXPECT_FALSE(FarAlloc(m.pc, 400 * 1024).IsNull()) << "the refused body's block is still taken";
}

// The loader walks a body in the pieces it reads; wherever they are cut, the
// same frames, in the same places, with the same delays.
TEST(FrameWalker, WalksAnyPiecesAsTheWholeBody) {
  PrevHeader header;
  header.ChipCount = Counts{.sn76489 = 1, .ymf262 = 2}.InHeaderOrder();  // groups: SN, then 4 of pairs
  // After the first delay word: four frames, ending at bytes 11, 528, 535 and 542.
  const Bytes body = Bytes{0x02, 0x9F, 0xBF, 0x00, 0x01, 0xB0, 0x20, 0x00, 0x00, 0x10, 0x00} +     // delay 16
                     Bytes{0x00, 0xFF} + Bytes(510, 0x40) + Bytes{0x00, 0x00, 0x00, 0x00, 0x00} +  // 0: 65536
                     Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12} +                             // 4660
                     Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // the final delay word, 0: 65536
  ASSERT_EQ(body.size(), 542u);
  // The frames are 11, 517, 7 and 7 bytes long. The second is long because its first pair group
  // has 255 pairs, or 510 bytes.
  const uint32_t frameEnds[] = {11, 528, 535, 542};
  // A delay word of 0 counts as 65536 ticks, while LastDelay gives the stored word, 0.
  const uint64_t allTicks = 16 + 65536 + 4660 + 65536;
  const std::span<const uint8_t> bytes(body);
  // Cuts at 0 and at the full length hand the walker one empty piece. A cut at 10 splits the first
  // frame's delay word, so the first walk returns 0 and the frame is counted by the second, from
  // state kept between the calls.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    FrameWalker walker(header);
    const uint32_t first = walker.Walk(bytes.first(cut));
    EXPECT_EQ(first,
              std::count_if(std::begin(frameEnds), std::end(frameEnds), [&](uint32_t end) { return end <= cut; }));
    EXPECT_EQ(first + walker.Walk(bytes.subspan(cut)), 4u);
    EXPECT_TRUE(walker.BetweenFrames());
    EXPECT_EQ(walker.DelayTicks(), allTicks);
    EXPECT_EQ(walker.LastDelay(), 0);
  }
  FrameWalker byBytes(header);
  uint32_t frames = 0;
  for (std::size_t i = 0; i < body.size(); ++i) frames += byBytes.Walk(bytes.subspan(i, 1));
  EXPECT_EQ(frames, 4u);
  EXPECT_EQ(byBytes.DelayTicks(), allTicks);

  // With half of the last delay word missing, that frame is not counted, its ticks are not added,
  // and LastDelay keeps 0x1234 from the frame before.
  FrameWalker cutShort(header);
  EXPECT_EQ(cutShort.Walk(bytes.first(body.size() - 1)), 3u);
  EXPECT_FALSE(cutShort.BetweenFrames());
  EXPECT_EQ(cutShort.DelayTicks(), 16u + 65536 + 4660);
  EXPECT_EQ(cutShort.LastDelay(), 0x1234);
}

TEST(ParseStreamBody, SplitMidiGroupsReadAsFramesOfTheirOwn) {
  PrevHeader header;
  header.ChipCount = Counts{.midi = 1}.InHeaderOrder();
  // A count of FF does not mark a group as continued: the delay word 02 00 ends its frame, and the
  // remaining byte comes in a second frame. Dropping the last byte below halves the final delay
  // word, which must be refused.
  Bytes body = Bytes{0x00, 0x10, 0xFF} + Bytes(255, 0x90) + Bytes{0x02, 0x00, 0x01, 0x40, 0x00, 0x00};
  EXPECT_TRUE(ParseStreamBody(header, body));
  body.pop_back();
  EXPECT_FALSE(ParseStreamBody(header, body));
}

}  // namespace
}  // namespace zandor::test
