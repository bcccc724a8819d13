// However dense a stream, it plays at its length: each frame's first write
// comes when the stream's own delay words put it, no later than one
// interrupt's work, and the last within 1 ms. Measured in the trace of the
// built program on the simulated PC, whose CPU and bus take a 386's time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/dense_tunes.h"

namespace zandor::test {
namespace {

constexpr int64_t kMillisecond = 1193;  // timer ticks
// No frame comes later than one interrupt's work and the shortest period the
// handler loads, 200 us in all.
constexpr int64_t kMostLate = 239;

struct DenseCase {
  const char* name;
  Bytes file;
  const char* fileName;
};
void PrintTo(const DenseCase& c, std::ostream* os) { *os << c.name; }

const std::vector<uint16_t> kChipPorts{0xC0, 0x220, 0x221, 0x222, 0x223};

class DenseStream : public ::testing::TestWithParam<DenseCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(DenseStream, PlaysAtItsLength) {
  WriteBytes(GetParam().fileName, GetParam().file);
  const TracedRun run = RunTraced({GetParam().fileName});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
  const Bytes stream = ReadBytes(std::string(GetParam().fileName).ends_with(".pre") ? GetParam().fileName : "out.pre");
  const std::vector<DueFrame> frames = DueFrames(stream);
  const std::vector<PlayedFrame> played = Lateness(frames, run.trace, kChipPorts);
  ASSERT_GT(played.size(), 100u);
  // The frames after the first millisecond keep their spacing, and the last
  // comes within 1 ms of its time: the tune's length. The first note waits for
  // the set-up before it, and that time is not made up: the mapped YM2612's
  // 123 register pairs take 1,900 ticks with their waits, more than the 60
  // before the note, and the counter cannot tell how often that short period
  // ran meanwhile.
  const auto start = std::find_if(played.begin(), played.end(),
                                  [](const PlayedFrame& f) { return f.due >= kMillisecond; });
  ASSERT_NE(start, played.end());
  EXPECT_LE(std::abs(played.back().late - start->late), kMillisecond) << "the length";
  for (auto frame = start; frame != played.end(); ++frame) {
    ASSERT_LE(frame->late - start->late, kMostLate) << "due at " << frame->due;
    ASSERT_GE(frame->late - start->late, -kMostLate) << "due at " << frame->due;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DenseStream,
                         ::testing::Values(DenseCase{"OneWriteEvery40us", SnWritesStream(50000, 1, 48), "even40.pre"},
                                           DenseCase{"OneWriteEvery20us", SnWritesStream(50000, 1, 24), "even20.pre"},
                                           DenseCase{"Opl3Bursts", Opl3BurstTune(35.0).Build(), "opl3.vgm"},
                                           DenseCase{"GameGear", GameGearTune(20.0).Build(), "gg.vgm"},
                                           DenseCase{"MegaDrive", MegaDriveTune(20.0).Build(), "md.vgm"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
