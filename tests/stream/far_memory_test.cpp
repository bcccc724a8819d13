/*
 * Checks the segment arithmetic of far pointers and the far-memory calls built on it: allocating,
 * freeing, and moving file data in and out. The calls run against a simulated PC whose memory and
 * DOS allocation requests the tests can read back. For the transfers a recording layer sits
 * between the code and that PC, noting the size asked for in each file request and limiting the
 * near memory on offer. The transfer tests therefore compare two things, the bytes that arrive and
 * the sequence of piece sizes that carried them.
 */
#include "stream/far_memory.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>

#include <optional>

#include "support/recording_io.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

// The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 1
// and byte 8192 is 32. A piece put in another's place therefore shows up as wrong data.
Bytes Pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return out;
}

// Advances from the start for each byte, so it can cross 64K boundaries, and it does not depend on
// FarRead, which it is used to check.
Bytes ReadFar(PlatformIO& io, FarPtr from, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = PeekFar(io, from.Advanced(static_cast<uint32_t>(i)));
  return out;
}

// The low 16 bits of offset + by become the new offset, and each 64K carried out adds 0x1000 to
// the segment. For 2000:8000 plus 0x18000 the sum is 0x20000: offset 0, two carries, segment
// 0x4000.
TEST(FarPtr, AdvanceCarriesIntoTheSegmentInStepsOf64K) {
  struct Case {
    FarPtr from;
    uint32_t by;
    FarPtr expected;
  };
  // clang-format off
  const Case cases[] = {
      {{0x2000, 0xFFF0}, 0x20, {0x3000, 0x0010}},
      {{0x2000, 0x0000}, 0x12345, {0x3000, 0x2345}},
      {{0x2000, 0x8000}, 0x18000, {0x4000, 0x0000}},
      {{0x2000, 0x0010}, 0, {0x2000, 0x0010}},
      {{0x1234, 0xFFFF}, 1, {0x2234, 0x0000}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const FarPtr got = c.from.Advanced(c.by);
    // Not normalised: segment and offset both as the rule gives them.
    EXPECT_EQ(got.segment, c.expected.segment) << std::hex << c.from.segment << ":" << c.from.offset << "+" << c.by;
    EXPECT_EQ(got.offset, c.expected.offset) << std::hex << c.from.segment << ":" << c.from.offset << "+" << c.by;
  }
}

// The linear address is segment * 16 + offset, so 2000:0010 and 2001:0000 are both 0x20010. The
// last two comparisons differ by a single byte, 0x2FFFF against 0x30000.
TEST(FarPtr, ComparesByLinearAddress) {
  EXPECT_EQ((FarPtr{0x2000, 0x0010}), (FarPtr{0x2001, 0x0000}));
  EXPECT_LT((FarPtr{0x2000, 0xFFFF}), (FarPtr{0x3000, 0x0000}));
  EXPECT_GT((FarPtr{0x2FFF, 0x0010}), (FarPtr{0x2000, 0xFFFF}));
  EXPECT_TRUE(FarPtr{}.IsNull());
}

struct AllocCase {
  const char* name;
  uint32_t bytes;
  std::optional<uint16_t> asked;  // paragraphs requested from DOS, if any
  // Kept apart from asked because DOS can be asked and still refuse, as in LargestRequest.
  bool granted;
  friend std::ostream& operator<<(std::ostream& os, const AllocCase& c) { return os << c.name; }
};

class FarAllocOf : public ::testing::TestWithParam<AllocCase> {};

// Sizes round up to 16-byte paragraphs: 17 bytes ask for 2, 0x12345 for 0x1235. 0xFFFF1 bytes
// would need 0x10000 paragraphs, more than a 16-bit request can hold, so the call must return null
// without asking DOS.
TEST_P(FarAllocOf, RoundsToParagraphsAndRefusesWhatCannotBeAddressed) {
  const AllocCase& c = GetParam();
  TestMachine m;
  const std::size_t before = m.pc.DosRequests().size();
  const FarPtr block = FarAlloc(m.pc, c.bytes);
  const auto& requests = m.pc.DosRequests();
  if (c.asked) {
    // Fatal, so that back() below is read only when this call has added a request.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back(), *c.asked);
  } else {
    EXPECT_EQ(requests.size(), before);
  }
  EXPECT_EQ(block.IsNull(), !c.granted);
  if (c.granted) {
    EXPECT_EQ(block.offset, 0);
    // Reads whole paragraphs, not just the bytes asked for: a 1-byte block must have all 16 of its
    // bytes cleared.
    EXPECT_EQ(ReadFar(m.pc, block, *c.asked * 16u), Bytes(*c.asked * 16u, 0));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sizes, FarAllocOf,
    ::testing::Values(AllocCase{"Nothing", 0, std::nullopt, false}, AllocCase{"OneByte", 1, 1, true},
                      AllocCase{"OneParagraph", 16, 1, true}, AllocCase{"OneByteMore", 17, 2, true},
                      AllocCase{"PastSixtyFourK", 0x12345, 0x1235, true},
                      // the largest request; this machine has 560 KB free
                      AllocCase{"LargestRequest", 0xFFFF0, 0xFFFF, false},
                      AllocCase{"OneByteTooMany", 0xFFFF1, std::nullopt, false},
                      AllocCase{"OneMegabyte", 0x100000, std::nullopt, false},
                      // the rounding wraps to 0 paragraphs
                      AllocCase{"WrapsToNothing", 0xFFFFFFFF, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(FarAlloc, ClearsWhatAnEarlierBlockLeftBehind) {
  // At 0x18000 bytes the block is longer than one 64K segment, so the clearing has to carry into
  // the next one as well.
  TestMachine m;
  const FarPtr first = FarAlloc(m.pc, 0x18000);
  ASSERT_FALSE(first.IsNull());
  for (uint32_t i = 0; i < 0x18000; ++i) PokeFar(m.pc, first.Advanced(i), 0xAA);
  FarFree(m.pc, first);
  const FarPtr second = FarAlloc(m.pc, 0x18000);
  ASSERT_FALSE(second.IsNull());
  EXPECT_EQ(ReadFar(m.pc, second, 0x18000), Bytes(0x18000, 0));
}

TEST(FarFree, GivesTheMemoryBack) {
  TestMachine m;  // 560 KB free: two blocks of 400 KB do not fit at once
  const FarPtr first = FarAlloc(m.pc, 400 * 1024);
  ASSERT_FALSE(first.IsNull());
  // This refusal shows that the first block is what stands in the way, so the success after
  // FarFree comes from the memory given back.
  EXPECT_TRUE(FarAlloc(m.pc, 400 * 1024).IsNull());
  FarFree(m.pc, first);
  EXPECT_FALSE(FarAlloc(m.pc, 400 * 1024).IsNull());
}

class FarTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes("data.bin", data);
    // Large enough for the transfers that start at 0xF000: 61,440 + 20,000 = 81,440 of 131,072
    // bytes.
    block = FarAlloc(m.pc, 0x20000);
    ASSERT_FALSE(block.IsNull());
  }

  TestMachine m;
  // Built on m.pc, so m must stay declared before it.
  RecordingIO io{m.pc};
  const Bytes data = Pattern(20000);  // 8192 + 8192 + 3616
  FarPtr block;
};

TEST_F(FarTransfer, ReadMovesPiecesOf8192AcrossA64KBoundary) {
  const FarPtr destination = block.Advanced(0xF000);  // the first piece crosses 0x10000
  const FileHandle file = io.OpenFile("data.bin", "rb");
  // The result counts elements, not bytes: one element of 20000.
  EXPECT_EQ(FarRead(io, destination, 20000, 1, file), 1u);
  io.CloseFile(file);
  EXPECT_EQ(io.readRequests, (std::vector<std::size_t>{8192, 8192, 3616}));
  EXPECT_EQ(ReadFar(m.pc, destination, 20000), data);
  // Reads by linear address as well, so an error in Advanced, which ReadFar relies on, cannot hide
  // a misplaced byte.
  for (uint32_t i = 0; i < 20000; ++i) {
    ASSERT_EQ(m.pc.Memory().Read(block.Linear() + 0xF000 + i), data[i]) << i;
  }
  EXPECT_EQ(PeekFar(m.pc, destination.Advanced(20000)), 0) << "nothing past the transfer";
}

// The recorded sizes are those requested. With 30000 bytes wanted, the third request is for 8192
// but gets only the last 3616, and no fourth follows. 20000 bytes read in elements of 1000 count
// as 20.
TEST_F(FarTransfer, ReadStopsAtTheFirstShortPieceAndCountsWholeElements) {
  struct Case {
    uint32_t elementSize, elementCount, expected;
    std::vector<std::size_t> pieces;
  };
  // clang-format off
  const Case cases[] = {
      {1, 30000, 20000, {8192, 8192, 8192}},
      {1000, 30, 20, {8192, 8192, 8192}},
      {20000, 1, 1, {8192, 8192, 3616}},
      {0, 5, 0, {}},
      {0x10000, 0x10000, 0, {}},  // the product is 0 in 32 bits
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elementSize << " x " << c.elementCount);
    // The record grows across calls, so each case has to start with it empty.
    io.readRequests.clear();
    const FileHandle file = io.OpenFile("data.bin", "rb");
    EXPECT_EQ(FarRead(io, block, c.elementSize, c.elementCount, file), c.expected);
    EXPECT_EQ(io.readRequests, c.pieces);
    const int64_t read = c.pieces.empty() ? 0 : 20000;
    EXPECT_EQ(io.TellFile(file), read);
    io.CloseFile(file);
  }
}

// The loader walks a stream on its way through near memory; the part it only
// checks is shown and kept nowhere.
TEST_F(FarTransfer, ReadSeenShowsEveryPieceAndWithoutDestinationWritesNoMemory) {
  struct Seen {
    Bytes bytes;
    std::vector<std::size_t> pieces;
  };
  // Captures nothing; the context pointer carries the Seen object to fill.
  const auto see = [](void* context, std::span<const uint8_t> piece) {
    auto& seen = *static_cast<Seen*>(context);
    seen.bytes.insert(seen.bytes.end(), piece.begin(), piece.end());
    seen.pieces.push_back(piece.size());
  };
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "into the block" : "only seen");
    // Taken anew in each round, because the first round changes the block.
    const std::vector<uint8_t> before(m.pc.Memory().Bytes().begin(), m.pc.Memory().Bytes().end());
    Seen seen;
    const FileHandle file = io.OpenFile("data.bin", "rb");
    // A null destination means the bytes are only shown to the callback.
    EXPECT_EQ(FarReadSeen(io, kept ? block : FarPtr{}, 20000, file, PieceSeen{see, &seen}), 20000u);
    io.CloseFile(file);
    EXPECT_EQ(seen.bytes, data);
    EXPECT_EQ(seen.pieces, (std::vector<std::size_t>{8192, 8192, 3616}));
    std::vector<uint8_t> expected = before;
    if (kept) std::copy(data.begin(), data.end(), expected.begin() + block.Linear());
    constexpr std::size_t kBiosTicks = 0x46C;  // the BIOS's tick count goes on while the disk reads
    std::copy_n(m.pc.Memory().Bytes().begin() + kBiosTicks, 4, expected.begin() + kBiosTicks);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m.pc.Memory().Bytes().begin()))
        << "memory changed only where the block takes the bytes";
  }
}

TEST_F(FarTransfer, WriteMovesPiecesOf8192) {
  const FarPtr source = block.Advanced(0xF000);
  for (uint32_t i = 0; i < data.size(); ++i) PokeFar(m.pc, source.Advanced(i), data[i]);
  const FileHandle file = io.OpenFile("copy.bin", "wb");
  EXPECT_EQ(FarWrite(io, source, 1, 20000, file), 20000u);
  // A zero element size returns 0 and makes no request, so the list below still holds just the
  // three pieces of the first call.
  EXPECT_EQ(FarWrite(io, source, 0, 20000, file), 0u);
  io.CloseFile(file);
  EXPECT_EQ(io.writeRequests, (std::vector<std::size_t>{8192, 8192, 3616}));
  EXPECT_EQ(ReadBytes("copy.bin"), data);
}

// Without room for 8 KB the pieces are 1 KB; without room for that, 128 bytes on the stack.
TEST_F(FarTransfer, WithLessWorkingMemoryBothWaysMoveSmallerPiecesAndGiveItBack) {
  struct Case {
    std::size_t budget;
    std::size_t piece;
  };
  // The first two budgets are one byte short of the next larger piece, which pins the exact
  // thresholds of 1024 and 8192.
  for (const Case c : {Case{1023, 128}, Case{8191, 1024}, Case{SIZE_MAX, 8192}}) {
    SCOPED_TRACE(testing::Message() << "working memory " << c.budget);
    io.nearBudget = c.budget;
    io.readRequests.clear();
    io.writeRequests.clear();
    std::vector<std::size_t> pieces(20000 / c.piece, c.piece);
    // The remainder is not zero for any of the three sizes (32, 544 and 3616), so the last
    // expected piece is a real request.
    pieces.push_back(20000 % c.piece);
    const FileHandle in = io.OpenFile("data.bin", "rb");
    EXPECT_EQ(FarRead(io, block, 1, 20000, in), 20000u);
    io.CloseFile(in);
    EXPECT_EQ(io.readRequests, pieces);
    EXPECT_EQ(ReadFar(m.pc, block, 20000), data);

    const FileHandle out = io.OpenFile("copy.bin", "wb");
    EXPECT_EQ(FarWrite(io, block, 1, 20000, out), 20000u);
    io.CloseFile(out);
    EXPECT_EQ(io.writeRequests, pieces);
    EXPECT_EQ(ReadBytes("copy.bin"), data);
    EXPECT_EQ(io.nearInUse, 0u) << "the piece is given back";
  }
}

// The first failure ends the transfer: one request is recorded and nothing is counted as written.
TEST_F(FarTransfer, WriteStopsAtAFailingPiece) {
  const FileHandle file = io.OpenFile("data.bin", "rb");  // open for reading: writes fail
  EXPECT_EQ(FarWrite(io, block, 1, 20000, file), 0u);
  io.CloseFile(file);
  EXPECT_EQ(io.writeRequests, (std::vector<std::size_t>{8192}));
}

}  // namespace
}  // namespace zandor::test
