// ZANDOR.EXE's own gzip reader, built for the host, against zlib: the same
// content on a varied set of members, the same end on damaged ones, and
// seeks that decode forward and start members again backward.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "gzip_harness.h"
#include "platform/dos/inflate.h"
#include "support/gzip_files.h"
#include "support/stream_files.h"

namespace zandor::test {
namespace {

using fuzz::GzipOutcome;
using fuzz::InflateWithOurs;
using fuzz::InflateWithZlib;

// These tests build content from fixed seeds, compress it with zlib, and decode the result with
// both zlib and the program's own reader, which must agree on the bytes and on how the data ended.
// Damaged inputs go through the same comparison, so zlib decides what is right for each cut or
// flipped bit. The seek test instead drives the block reader directly over a file in memory whose
// callbacks record each rewind. Because the generators give the same bytes on each call, a test
// can build its expected content separately from its input.
Bytes RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Words from a small vocabulary: short matches at every distance.
Bytes Text(std::size_t size) {
  // The table has 16 entries to match the modulo below; the two must change together.
  static const char* const kWords[] = {"the ", "timer ", "interrupt ", "plays ", "one ", "frame ", "of ",   "writes ",
                                       "to ",  "each ",  "chip ",      "port ",  "and ", "loads ", "next ", "delay\n"};
  // The seed does not depend on the size, so a shorter text is the beginning of a longer one.
  std::mt19937 random(17);
  Bytes bytes;
  while (bytes.size() < size) {
    const char* word = kWords[random() % 16];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  // The last word usually overshoots, so the text is trimmed to the exact size asked for.
  bytes.resize(size);
  return bytes;
}

// A random 32 KB block three times over: matches exactly 32768 bytes back.
Bytes FarRepeats() { return Cat({RandomBytes(32768, 5), RandomBytes(32768, 5), RandomBytes(32768, 5)}); }

// Long runs of one byte, with short changes: matches of 258 at distance 1.
Bytes Runs() {
  Bytes bytes;
  // Lengths run from 300 to 799, since the product is reduced before 300 is added: for i = 100,
  // 700 % 500 is 200 and the run is 500 bytes. The value wraps after 255, but neighbouring runs
  // always differ.
  for (int i = 0; i < 400; ++i)
    bytes.insert(bytes.end(), static_cast<std::size_t>(300 + i * 7 % 500), static_cast<uint8_t>(i));
  return bytes;
}

struct MemberCase {
  const char* name;
  // A plain function pointer takes both the named generators and lambdas without captures, and the
  // content is built only when the test runs.
  Bytes (*content)();
  int level;
  int strategy;
  // Lets a failure print the case's name instead of the raw bytes of the struct.
  friend std::ostream& operator<<(std::ostream& os, const MemberCase& c) { return os << c.name; }
};

class InflateMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(InflateMember, GivesTheContentAsZlibDoes) {
  const Bytes content = GetParam().content();
  const Bytes file = Gzip(content, GetParam().level, GetParam().strategy);
  const GzipOutcome zlib = InflateWithZlib(file);
  // zlib's result is asserted first, so that a bad input file stops the test before it can be
  // blamed on the reader under test.
  ASSERT_EQ(zlib.end, GzipEnd::Whole);
  ASSERT_TRUE(zlib.content == content);
  const GzipOutcome ours = InflateWithOurs(file);
  EXPECT_EQ(ours.end, GzipEnd::Whole);
  // The size is compared on its own because the content check reports only true or false.
  EXPECT_EQ(ours.content.size(), content.size());
  EXPECT_TRUE(ours.content == content);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Members, InflateMember,
    ::testing::Values(MemberCase{"Empty", [] { return Bytes{}; }, 9, Z_DEFAULT_STRATEGY},
                      MemberCase{"OneByte", [] { return Bytes{0x66}; }, 1, Z_DEFAULT_STRATEGY},
                      MemberCase{"TextLevel1", [] { return Text(200000); }, 1, Z_DEFAULT_STRATEGY},
                      MemberCase{"TextLevel9", [] { return Text(200000); }, 9, Z_DEFAULT_STRATEGY},
                      MemberCase{"TextFixedCodes", [] { return Text(100000); }, 9, Z_FIXED},
                      MemberCase{"TextCodesOnly", [] { return Text(100000); }, 6, Z_HUFFMAN_ONLY},
                      MemberCase{"RandomInStoredBlocks", [] { return RandomBytes(150000, 3); }, 9, Z_DEFAULT_STRATEGY},
                      MemberCase{"Level0", [] { return Text(70000); }, 0, Z_DEFAULT_STRATEGY},
                      MemberCase{"FarRepeatsLevel1", FarRepeats, 1, Z_DEFAULT_STRATEGY},
                      MemberCase{"FarRepeatsLevel9", FarRepeats, 9, Z_DEFAULT_STRATEGY},
                      MemberCase{"RunsLevel9", Runs, 9, Z_RLE},
                      MemberCase{"RunsFixed", Runs, 9, Z_FIXED}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A member with every optional header field zlib can write, and its header CRC.
Bytes GzipWithHeaderFields(const Bytes& content) {
  // One extra subfield: a two-letter identifier, its length 4 as a little-endian word, then four
  // data bytes.
  uint8_t extra[] = {'Z', 'a', 4, 0, 1, 2, 3, 4};
  char name[] = "tune.vgm";
  char comment[] = "made for a test";
  gz_header header{};
  header.extra = extra;
  header.extra_len = sizeof extra;
  header.name = reinterpret_cast<Bytef*>(name);
  header.comment = reinterpret_cast<Bytef*>(comment);
  // Asks zlib to write the CRC of the header, without which the damage done by the caller would go
  // unnoticed.
  header.hcrc = 1;
  return fuzz::CompressWithZlib(content, 9, Z_DEFAULT_STRATEGY, &header);
}

TEST(Inflate, ReadsTheOptionalHeaderFieldsAndChecksTheHeaderCrc) {
  const Bytes content = Text(5000);
  Bytes file = GzipWithHeaderFields(content);
  ASSERT_EQ(file[3], 0x1E) << "FHCRC, FEXTRA, FNAME, FCOMMENT";
  EXPECT_TRUE(InflateWithOurs(file).content == content);
  EXPECT_EQ(InflateWithOurs(file).end, GzipEnd::Whole);
  // The fixed header takes 10 bytes, the extra field's length 2 and its data 8, the name 9 and the
  // comment 16, both with their terminating zero. The CRC therefore starts at byte 45.
  const std::size_t headerCrc = 10 + 2 + 8 + 9 + 16;
  file[headerCrc] ^= 0x40;
  EXPECT_EQ(InflateWithZlib(file).end, GzipEnd::Invalid);
  EXPECT_EQ(InflateWithOurs(file).end, GzipEnd::Invalid);
  // The header is checked before any data is decoded, so a bad one yields no content at all.
  EXPECT_TRUE(InflateWithOurs(file).content.empty());
}

TEST(Inflate, ReadsMembersOneAfterAnotherAndIgnoresWhatFollowsThem) {
  const Bytes a = Text(40000);
  const Bytes b = FarRepeats();
  // The empty member in the middle must not end the reading. The tail holds a gzip signature one
  // byte late: a further member counts only if it starts right where the last one ended.
  const Bytes file = Cat({Gzip(a, 1), Gzip({}, 9), Gzip(b, 9), Bytes{0x00, 0x1F, 0x8B, 0x08}});
  const GzipOutcome ours = InflateWithOurs(file);
  EXPECT_EQ(ours.end, GzipEnd::Whole);
  EXPECT_TRUE(ours.content == Cat({a, b}));
  EXPECT_TRUE(fuzz::SameOutcome(ours, InflateWithZlib(file)));
}

// One compressed byte in at a time and one byte out: every refill boundary.
TEST(Inflate, GivesTheSameContentWhateverThePiecesItIsGivenAndAskedFor) {
  const Bytes content = Cat({Text(30000), Runs()});
  const Bytes file = Cat({Gzip(content, 9), Gzip(content, 1)});
  // Each pair is the input piece size and the output request size. 65535 is the largest count a
  // uint16_t can carry, the type GzipRead returns. With two members in the file, the piece
  // boundaries also fall in a trailer and in a second header.
  for (const auto& [in, out] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 4096}, {7, 333}, {4096, 65535}}) {
    const GzipOutcome ours = InflateWithOurs(file, in, out);
    EXPECT_EQ(ours.end, GzipEnd::Whole) << in << " in, " << out << " out";
    EXPECT_TRUE(ours.content == Cat({content, content})) << in << " in, " << out << " out";
  }
}

// Cut at every length, and single bits flipped: the same content up to the
// damage as zlib gives, and the same kind of end.
TEST(Inflate, EndsDamagedDataWhereZlibDoes) {
  // Kept in a variable because both iterators of the slice below must come from the same vector;
  // two calls to Runs() would give two.
  const Bytes runs = Runs();
  const Bytes content = Cat({Text(3000), RandomBytes(300, 9), Bytes(runs.begin(), runs.begin() + 3000)});
  const std::vector<Bytes> files{Gzip(content, 9), Gzip(content, 1, Z_FIXED), GzipStored(Text(2000))};
  for (const Bytes& file : files) {
    // The cut stops one byte short of the full size, so each part lacks something, if only the
    // last trailer byte, and none may count as whole. A cut of 0 tests empty input.
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
      const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      const GzipOutcome ours = InflateWithOurs(part, 5);
      ASSERT_TRUE(fuzz::SameOutcome(ours, InflateWithZlib(part))) << "cut at " << cut;
      ASSERT_NE(ours.end, GzipEnd::Whole) << "cut at " << cut;
    }
    // 13 shares no factor with 8, so the steps visit all eight bit positions: bit 13 is mask 0x20
    // in byte 1, bit 26 is mask 0x04 in byte 3. Here the end may still be whole, since a flip can
    // land in a header field that does not affect decoding.
    for (std::size_t bit = 0; bit < file.size() * 8; bit += 13) {
      Bytes flipped = file;
      flipped[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
      ASSERT_TRUE(fuzz::SameOutcome(InflateWithOurs(flipped), InflateWithZlib(flipped))) << "bit " << bit;
    }
  }
}

TEST(Inflate, SaysWhichPartOfTheTrailerDoesNotMatch) {
  const Bytes content = Text(10000);
  // The trailer is the CRC in four bytes, then the length in four, so counting back 8 and 4 hits
  // the first byte of each. The content is complete in both cases, because the mismatch shows only
  // after everything has been decoded.
  for (const auto& [from, end] :
       {std::pair<std::size_t, GzipEnd>{8, GzipEnd::CrcMismatch}, {4, GzipEnd::LengthMismatch}}) {
    Bytes file = Gzip(content);
    file[file.size() - from] ^= 0x80;
    const GzipOutcome ours = InflateWithOurs(file);
    EXPECT_EQ(ours.end, end);
    EXPECT_TRUE(ours.content == content);
    EXPECT_EQ(InflateWithZlib(file).end, end);
  }
}

// A compressed file in memory that remembers where it was rewound to.
struct RewindingFile {
  Bytes bytes;
  // The next byte the read callback will hand out; rewinding sets it directly.
  std::size_t position = 0;
  std::vector<uint32_t> rewinds;
};

TEST(Inflate, SeeksForwardByDecodingAndBackByStartingTheMemberAgain) {
  const Bytes a = Text(50000);
  const Bytes b = FarRepeats();
  const Bytes first = Gzip(a, 9);
  RewindingFile file{Cat({first, Gzip(b, 1)}), 0, {}};
  const GzipSource source{
      [](void* context, uint8_t* into, uint16_t count) {
        auto& f = *static_cast<RewindingFile*>(context);
        // Clipped to what is left, so at the end of the file the callback returns 0 and copies
        // nothing.
        const auto n = static_cast<uint16_t>(std::min<std::size_t>(count, f.bytes.size() - f.position));
        std::memcpy(into, f.bytes.data() + f.position, n);
        f.position += n;
        return n;
      },
      [](void* context, uint32_t position) {
        auto& f = *static_cast<RewindingFile*>(context);
        f.rewinds.push_back(position);
        f.position = position;
        return true;
      },
      &file};
  const auto block = std::make_unique<GzipBlock>();
  GzipStart(*block, source);
  const Bytes whole = Cat({a, b});
  // Seeks, checks the reported position, then reads up to 100 bytes; near the end the piece is
  // shorter, as it is in the expected slice.
  const auto readAt = [&](uint32_t at) {
    EXPECT_TRUE(GzipSeek(*block, at));
    EXPECT_EQ(GzipTell(*block), at);
    uint8_t piece[100];
    const uint16_t got = GzipRead(*block, piece, sizeof piece);
    return Bytes(piece, piece + got);
  };
  const auto expected = [&](uint32_t at) {
    return Bytes(whole.begin() + at, whole.begin() + std::min<std::size_t>(at + 100, whole.size()));
  };
  // The offsets rise, each beyond the end of the piece before it, so no rewind is needed. The
  // first already lies in the second member, and the third is where its last 32 KB repeat begins.
  for (const uint32_t at : {51000u, 70000u, 50000u + 32768u * 2, 120000u})
    EXPECT_TRUE(readAt(at) == expected(at)) << at;
  EXPECT_TRUE(file.rewinds.empty()) << "forward seeks decode";
  EXPECT_TRUE(readAt(50500) == expected(50500));
  // 50500 lies 500 bytes into the second member, so decoding restarts at that member's compressed
  // start and not at the beginning of the file. The comparison also demands that this was the only
  // rewind.
  EXPECT_EQ(file.rewinds, std::vector<uint32_t>{static_cast<uint32_t>(first.size())}) << "the second member again";
  EXPECT_TRUE(readAt(10) == expected(10));
  EXPECT_EQ(file.rewinds.back(), 0u) << "the first member again";
  // The whole content is 148304 bytes. Seeking beyond it still succeeds; the end shows only in the
  // read that returns nothing.
  EXPECT_TRUE(GzipSeek(*block, 500000));
  uint8_t byte = 0;
  EXPECT_EQ(GzipRead(*block, &byte, 1), 0) << "past the end";
  EXPECT_EQ(GzipEnded(*block), GzipEnd::Whole);
}

// Every seed of the gzip fuzz target, and every input that ever made the two
// readers disagree.
TEST(Inflate, AgreesWithZlibOnTheFuzzTargetsSeedsAndFindings) {
  int files = 0;
  for (const char* folder : {ZANDOR_FUZZ_DIR "/corpus/gzip", ZANDOR_FUZZ_DIR "/regressions/gzip"}) {
    // Iterating over a folder that does not exist would throw.
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const Bytes file = ReadBytes(entry.path());
      EXPECT_TRUE(fuzz::SameOutcome(InflateWithOurs(file), InflateWithZlib(file))) << entry.path();
      ++files;
    }
  }
  // Without a minimum count, the test would pass with both folders absent and nothing compared.
  EXPECT_GE(files, 7);
}

}  // namespace
}  // namespace zandor::test
