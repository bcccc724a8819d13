// A looped reading of a gzip file's content: seeking back to a loop's start on
// every lap gives the content's bytes, and decompresses the intro before the
// loop once, not once a lap.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

#include "platform/sim/gzip_file.h"
#include "support/gzip_files.h"
#include "support/test_support.h"

namespace zandor::test {
namespace {

constexpr std::size_t kIntro = 4 << 20;
constexpr std::size_t kLoop = 100 << 10;
constexpr int kPasses = 30;
// Each lap may decompress, beyond the loop, up to a buffer's worth that is
// not read: a generous allowance, far below the intro.
constexpr uint64_t kSlackPerLap = 1 << 20;

// Bytes that deflate neither stores whole nor squeezes to nothing.
Bytes Content() {
  Bytes content(kIntro + kLoop + 5000);
  uint32_t x = 12345;
  for (std::size_t i = 0; i < content.size(); ++i) {
    x = x * 1103515245u + 12345u;
    content[i] = static_cast<uint8_t>((x >> 24) & 0x1F);
  }
  return content;
}

Bytes Part(const Bytes& content, std::size_t from, std::size_t to) {
  return Bytes(content.begin() + static_cast<std::ptrdiff_t>(from), content.begin() + static_cast<std::ptrdiff_t>(to));
}

struct LoopCase {
  const char* name;
  std::vector<std::size_t> memberEnds;  // content offsets where a member ends, the last one the content's end
  friend std::ostream& operator<<(std::ostream& os, const LoopCase& c) { return os << c.name; }
};

class LoopedReading : public ::testing::TestWithParam<LoopCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(LoopedReading, DecompressesTheIntroOnce) {
  const Bytes content = Content();
  Bytes file;
  std::size_t from = 0;
  for (std::size_t end : GetParam().memberEnds) {
    const std::size_t to = end == 0 ? content.size() : end;
    const Bytes member = Gzip(Part(content, from, to), 1);
    file.insert(file.end(), member.begin(), member.end());
    from = to;
  }
  WriteBytes("tune.vgz", file);
  std::FILE* stream = std::fopen("tune.vgz", "rb");
  ASSERT_NE(stream, nullptr);
  {
    GzipFile gzip(stream);
    const Bytes loop = Part(content, kIntro, kIntro + kLoop);
    Bytes lap(kLoop);
    ASSERT_TRUE(gzip.Seek(kIntro));
    for (int pass = 0; pass < kPasses; ++pass) {
      SCOPED_TRACE(pass);
      ASSERT_EQ(gzip.Read(lap), kLoop);
      ASSERT_TRUE(lap == loop);
      ASSERT_TRUE(gzip.Seek(kIntro));
      EXPECT_EQ(gzip.Tell(), static_cast<int64_t>(kIntro));
    }
    EXPECT_LT(gzip.Inflated(), content.size() + kPasses * (kLoop + kSlackPerLap));
    // Back before the loop, then into it, then to the end.
    Bytes head(100);
    ASSERT_TRUE(gzip.Seek(10));
    ASSERT_EQ(gzip.Read(head), head.size());
    EXPECT_TRUE(head == Part(content, 10, 110));
    ASSERT_TRUE(gzip.Seek(kIntro + 7));
    ASSERT_EQ(gzip.Read(head), head.size());
    EXPECT_TRUE(head == Part(content, kIntro + 7, kIntro + 107));
    ASSERT_TRUE(gzip.Seek(kIntro + kLoop));
    Bytes rest(10000);
    EXPECT_EQ(gzip.Read(rest), content.size() - kIntro - kLoop);
    EXPECT_TRUE(Part(rest, 0, 5000) == Part(content, kIntro + kLoop, content.size()));
    EXPECT_EQ(gzip.End(), GzipEnd::Whole);
  }
  std::fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(Members, LoopedReading,
                         ::testing::Values(LoopCase{"One", {0}}, LoopCase{"LoopInTheSecond", {kIntro / 2, 0}},
                                           LoopCase{"LoopAcrossTwo", {kIntro + kLoop / 2, 0}},
                                           LoopCase{"LoopStartsAMember", {kIntro, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
