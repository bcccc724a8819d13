#include "stream/stream_loader.h"

#include <gtest/gtest.h>

#include "stream/far_memory.h"
#include "stream/test_machine.h"

namespace zandor::test {
namespace {

using Counts = std::array<uint8_t, kChipCounts>;  // SN76489, SAA1099, AY8930, YM3812, YMF262, MIDI

Bytes Header(uint32_t bodyOffset, uint32_t bodySize, const Counts& counts,
             std::array<uint8_t, 5> reserved = {1, 0, 0, 0, 0}) {
  Bytes out{'P', 'r', 'e', 'V'};
  PutU32(out, bodyOffset);
  PutU32(out, bodySize);
  out.insert(out.end(), reserved.begin(), reserved.end());
  out.insert(out.end(), counts.begin(), counts.end());
  return out;
}

Bytes Stream(const Counts& counts, const Bytes& body) {
  Bytes out = Header(23, static_cast<uint32_t>(body.size()), counts);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string SizeAndCounts(unsigned long size, const Counts& c) {
  char text[256];
  std::snprintf(text, sizeof text,
                "Preprocessed size: %lu\n# SN76479: %u\n# SAA1099: %u\n# AY8930: %u\n# YM3812: %u\n"
                "# YMF262: %u\n# MIDI: %u\n",
                size, c[0], c[1], c[2], c[3], c[4], c[5]);
  return text;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

const Counts kOneSN{1, 0, 0, 0, 0, 0};
const Counts kNone{0, 0, 0, 0, 0, 0};

struct LoadCase {
  const char* name;
  Bytes file;
  bool accepted;
  std::string console;  // after the size and count lines, where those are printed
  bool countsPrinted = true;
};

std::vector<LoadCase> LoadCases() {
  const std::string invalid = "Invalid preprocessed stream: s.pre!\n";
  // One SN76489: two frames, the first with two bytes for the chip.
  const Bytes snBody{0x4E, 0x00, 0x02, 0x9F, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Every kind declared once, YMF262 twice: 1 + 1 + 1 + 1 + 4 + 1 groups.
  const Counts all{1, 1, 1, 1, 2, 1};
  const Bytes allBody = Bytes{0x10, 0x00} +                                  // delay
                        Bytes{0x00, 0x01, 0x07, 0x38, 0x00, 0x00} +          // SN, SAA, AY, YM
                        Bytes{0x00, 0x00, 0x02, 0xB0, 0x20, 0xA0, 0x11, 0x00} +  // YMF262 x 2
                        Bytes{0x02, 0x90, 0x3C} +                             // MIDI
                        Zeros(2) + Zeros(9) + Zeros(2);  // the final frame, empty
  Bytes offsetFile = Header(40, 5, kOneSN, {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
  offsetFile.resize(40, 0x55);  // whatever lies between the header and the body
  offsetFile.insert(offsetFile.end(), {0x00, 0x00, 0x00, 0x00, 0x00});
  Bytes shortFile = Header(23, 5, kOneSN);
  shortFile.resize(22);
  Bytes longer = Stream(kOneSN, snBody);
  longer.insert(longer.end(), {0x12, 0x34});  // bytes after the body are not part of it

  return {
      {"SmallestStreamOfOneSN76489", Stream(kOneSN, {0, 0, 0, 0, 0}), true, ""},
      {"FramesWithData", Stream(kOneSN, snBody), true, ""},
      {"EveryKindDeclared", Stream(all, allBody), true, ""},
      {"NoInstanceDeclaredFramesAreDelaysAlone", Stream(kNone, {0, 0, 0, 0, 0x10, 0x00}), true, ""},
      {"BodyAtItsOwnOffsetAndOtherReservedBytes", offsetFile, true, ""},
      {"FileLongerThanTheBody", longer, true, ""},
      {"ShorterThanTheHeader", shortFile, false, invalid, false},
      {"BodySizeZero", Stream(kOneSN, {}), false, invalid},
      {"BodyPastTheEndOfTheFile", Header(23, 6, kOneSN) + Zeros(5), false, invalid},
      {"BodyOffsetPastTheEndOfTheFile", Header(0x1000, 5, kOneSN) + Zeros(5), false, invalid},
      {"ChipCountAboveTwo", Stream({0, 0, 0, 3, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}), false, invalid},
      {"OnlyTheFirstDelayWord", Stream(kOneSN, {0x00, 0x00}), false, invalid},
      {"NoFinalDelayWord", Stream(kOneSN, {0x00, 0x00, 0x00}), false, invalid},
      {"FinalDelayWordCutInHalf", Stream(kOneSN, {0x00, 0x00, 0x00, 0x00}), false, invalid},
      {"GroupRunsPastTheBody", Stream(kOneSN, {0x00, 0x00, 0x05, 0x9F, 0x00, 0x00}), false, invalid},
      {"TrailingByteAfterTheFinalDelayWord", Stream(kOneSN, {0, 0, 0, 0, 0, 0}), false, invalid},
      {"PairGroupCountsPairs", Stream({0, 0, 0, 1, 0, 0}, {0x00, 0x00, 0x01, 0xB0, 0x00, 0x00}), false, invalid},
      {"OddLengthWithoutInstances", Stream(kNone, {0, 0, 0, 0, 0}), false, invalid},
  };
}

TEST(LoadPreprocessed, ChecksTheWholeStreamBeforeAcceptingIt) {
  for (const LoadCase& c : LoadCases()) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    WriteBytes("s.pre", c.file);
    m.state->RunFlag = 0;  // as after a conversion that ran to its end
    const bool loaded = LoadPreprocessed(*m.state, "s.pre");
    EXPECT_EQ(loaded, c.accepted);

    std::string expected = c.console;
    if (c.countsPrinted) {
      const PrevHeader header = ParseHeader(std::span<const uint8_t, kPrevHeaderSize>(c.file.data(), 23));
      expected = SizeAndCounts(header.BodySize, header.ChipCount) + c.console;
    }
    EXPECT_EQ(m.console, expected);

    const StreamState& s = m.state->Stream;
    if (c.accepted) {
      EXPECT_EQ(int{m.state->RunFlag}, 1);
      EXPECT_EQ(s.StreamBase.offset, 0);
      EXPECT_EQ(s.StreamCursor, s.StreamBase);
      const uint32_t size = m.state->Header.BodySize;
      EXPECT_EQ(s.StreamEnd, s.StreamBase.Advanced(size));
      const uint32_t offset = m.state->Header.BodyOffset;
      Bytes body(size);
      for (uint32_t i = 0; i < size; ++i) body[i] = PeekFar(m.pc, s.StreamBase.Advanced(i));
      EXPECT_EQ(body, Bytes(c.file.begin() + offset, c.file.begin() + offset + size));
      EXPECT_TRUE(ParseStreamBody(m.state->Header, body));
    } else {
      EXPECT_EQ(int{m.state->RunFlag}, 0) << "a refused stream leaves the flag alone";
      EXPECT_TRUE(s.StreamBase.IsNull());
      EXPECT_TRUE(s.StreamCursor.IsNull());
      EXPECT_TRUE(s.StreamEnd.IsNull());
    }
  }
}

TEST(LoadPreprocessed, MissingFileIsRefusedWithItsName) {
  TestMachine m;
  EXPECT_FALSE(LoadPreprocessed(*m.state, "none.pre"));
  EXPECT_EQ(m.console, "Cannot open none.pre!\n");
  EXPECT_TRUE(m.state->Stream.StreamBase.IsNull());
}

// A valid body of exactly `size` bytes for one SN76489 instance.
Bytes SnBodyOfSize(uint32_t size) {
  Bytes body{0x00, 0x00};
  uint32_t left = size - 2;
  while (left > 0) {
    // A frame takes 1 + n + 2 bytes; never leave 1 or 2 bytes behind.
    uint32_t n = std::min<uint32_t>(255, left - 3);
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
  ASSERT_TRUE(LoadPreprocessed(*m.state, "big.pre"));
  const StreamState& s = m.state->Stream;
  EXPECT_EQ(s.StreamEnd.segment, s.StreamBase.segment + 0x1000);
  EXPECT_EQ(s.StreamEnd.offset, 0x2345);
  EXPECT_EQ(PeekFar(m.pc, s.StreamBase.Advanced(0x12344)), body.back());
  EXPECT_EQ(PeekFar(m.pc, s.StreamBase.Advanced(0x10000)), body[0x10000]);
}

TEST(LoadPreprocessed, BodyLargerThanFreeMemory) {
  TestMachine m;  // 560 KB free
  const uint32_t size = 600 * 1024;
  WriteBytes("huge.pre", Stream(kNone, Bytes(size, 0)));
  m.state->RunFlag = 0;
  EXPECT_FALSE(LoadPreprocessed(*m.state, "huge.pre"));
  EXPECT_EQ(m.console, SizeAndCounts(size, kNone) + "Not enough memory for 614400 bytes!\n");
  EXPECT_TRUE(m.state->Stream.StreamBase.IsNull());
  EXPECT_EQ(int{m.state->RunFlag}, 0);
}

TEST(LoadPreprocessed, RefusedBodyGivesItsBlockBack) {
  TestMachine m;  // 560 KB free
  // 300 KB of zeros: delay words and empty groups, but one byte too many.
  const uint32_t size = 300 * 1024;
  ASSERT_NE((size - 2) % 3, 0u);
  WriteBytes("bad.pre", Stream(kOneSN, Bytes(size, 0)));
  EXPECT_FALSE(LoadPreprocessed(*m.state, "bad.pre"));
  EXPECT_EQ(m.console, SizeAndCounts(size, kOneSN) + "Invalid preprocessed stream: bad.pre!\n");
  EXPECT_FALSE(FarAlloc(m.pc, 400 * 1024).IsNull()) << "the refused body's block is still taken";
}

TEST(ParseStreamBody, SplitMidiGroupsReadAsFramesOfTheirOwn) {
  PrevHeader header;
  header.ChipCount = {0, 0, 0, 0, 0, 1};
  Bytes body = Bytes{0x00, 0x10, 0xFF} + Bytes(255, 0x90) + Bytes{0x02, 0x00, 0x01, 0x40, 0x00, 0x00};
  EXPECT_TRUE(ParseStreamBody(header, body));
  body.pop_back();
  EXPECT_FALSE(ParseStreamBody(header, body));
}

}  // namespace
}  // namespace zandor::test
