// Streams whose body does not fit into free memory, played from their file by
// the built program: the same trace, to the clock, as a body held whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

class StreamFromFile : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// Every event with its time.
std::vector<std::string> Timed(const std::vector<Event>& trace) {
  std::vector<std::string> lines;
  lines.reserve(trace.size());
  for (const Event& e : trace) {
    std::ostringstream line;
    line << e.time << ' ' << e;
    lines.push_back(line.str());
  }
  return lines;
}

TracedRun PlayWithMemory(const std::string& kilobytes, std::map<std::string, std::string> environment = {}) {
  environment.emplace("ZANDOR_MEMORY", kilobytes);
  return RunTraced({"big.pre"}, environment);
}

// The SN76489 writes of playback (between the timer's set-up and tear-down), with their times.
std::vector<Event> PlayedWrites(const std::vector<Event>& trace) {
  const auto setUp = std::find(trace.begin(), trace.end(), Out(0x43, 0x34));
  const auto tearDown = std::find(setUp, trace.end(), Out(0x43, 0x36));
  std::vector<Event> writes;
  std::copy_if(setUp, tearDown, std::back_inserter(writes),
               [](const Event& e) { return e.kind == Event::Kind::Out && e.port == 0xC0; });
  return writes;
}

// 120 KB (1,200 frames of 100 writes, 1,000 ticks apart) against 32 KB of free memory.
TEST_F(StreamFromFile, SmallMemoryGivesTheTraceOfTheWholeBodyInMemory) {
  WriteBytes("big.pre", SnWritesStream(1200, 100, 1000));
  const TracedRun whole = PlayWithMemory("560");
  const TracedRun fromFile = PlayWithMemory("32");
  EXPECT_EQ(fromFile.result.exitStatus, 0);
  EXPECT_EQ(fromFile.result.out, whole.result.out);
  EXPECT_EQ(fromFile.result.out, "Using SN76489 at port C0h\nPreprocessed size: 123602\n" + CountLines({.sn76489 = 1}));
  EXPECT_EQ(PlayedWrites(whole.trace).size(), 120000u);
  EXPECT_EQ(Timed(fromFile.trace), Timed(whole.trace));
}

// 700 KB: more than the simulated PC ever has free. Each frame's writes come
// in order at 1,000 ticks from the last, to its end, 4 clocks apart within a
// frame (each byte's read under IRQ0, 3, and its bus cycle, 1).
TEST_F(StreamFromFile, LargerThan620KBPlaysEveryFrameOnItsTick) {
  constexpr uint32_t kFrames = 6960;  // 2 + 6960 x 103 = 716,882 bytes
  WriteBytes("big.pre", SnWritesStream(kFrames, 100, 1000));
  const TracedRun most = PlayWithMemory("620");
  EXPECT_EQ(most.result.exitStatus, 0);
  EXPECT_EQ(most.result.out, "Using SN76489 at port C0h\nPreprocessed size: 716882\n" + CountLines({.sn76489 = 1}));
  const std::vector<Event> writes = PlayedWrites(most.trace);
  ASSERT_EQ(writes.size(), kFrames * 100u);
  const uint64_t start = writes.front().time;
  for (uint32_t k = 0; k < kFrames; ++k) {
    for (uint32_t i = 0; i < 100; ++i) {
      const Event& e = writes[k * 100 + i];
      ASSERT_EQ(e.value, SnWrite(k, i)) << "frame " << k << ", byte " << i;
      ASSERT_EQ(e.time, start + k * 1000u + 4 * i) << "frame " << k << ", byte " << i;
    }
  }
  EXPECT_EQ(Timed(PlayWithMemory("40").trace), Timed(most.trace)) << "a ring of 40 KB plays it alike";
}

// The body is read and checked before it plays, 2 ticks a byte (0.21 s for
// these 123,602): Escape at 0.100 s stops the reading, and nothing plays.
TEST_F(StreamFromFile, EscapeWhileTheBodyIsReadStopsTheRead) {
  WriteBytes("big.pre", SnWritesStream(1200, 100, 1000));
  for (const char* memory : {"560", "32"}) {
    SCOPED_TRACE(memory);
    const TracedRun run = PlayWithMemory(memory, {{"ZANDOR_KEYS", "0.100:01"}});
    EXPECT_EQ(run.result.out, "Using SN76489 at port C0h\nPreprocessed size: 123602\n" + CountLines({.sn76489 = 1}));
    EXPECT_EQ(std::count(run.trace.begin(), run.trace.end(), Irq(1)), 1);
    EXPECT_EQ(std::find(run.trace.begin(), run.trace.end(), Out(0x43, 0x34)), run.trace.end()) << "no playback";
    ASSERT_FALSE(run.trace.empty());
    EXPECT_LT(run.trace.back().time, 1193182u * 15 / 100) << "the rest of the body is not read";
  }
}

// The key at 0.600 s finds the main flow halted; at 0.608 s it comes while
// a piece of the body is being read, and the tear-down waits for the piece
// (8,192 ticks at most), but no frame plays after the key.
TEST_F(StreamFromFile, EscapeStopsItAsItStopsAWholeBody) {
  WriteBytes("big.pre", SnWritesStream(1200, 100, 1000));
  for (const char* time : {"0.600", "0.608"}) {
    SCOPED_TRACE(time);
    const std::map<std::string, std::string> key{{"ZANDOR_KEYS", std::string(time) + ":01"}};
    const TracedRun whole = PlayWithMemory("560", key);
    const TracedRun fromFile = PlayWithMemory("32", key);
    const std::vector<Event> writes = PlayedWrites(fromFile.trace);
    ASSERT_GT(writes.size(), 0u);
    ASSERT_LT(writes.size(), 120000u) << "the key comes during playback";

    // Alike to the clock up to the keyboard handler's last access, its end of interrupt.
    const auto keyAt = [](const std::vector<Event>& trace) {
      return std::find(std::find(trace.begin(), trace.end(), Irq(1)), trace.end(), Out(0x20, 0x20)) + 1;
    };
    const std::vector<Event> before(whole.trace.begin(), keyAt(whole.trace));
    const std::vector<Event> fromFileBefore(fromFile.trace.begin(), keyAt(fromFile.trace));
    EXPECT_EQ(Timed(fromFileBefore), Timed(before));

    // Then the same tear-down and silencing; timer interrupts that come
    // meanwhile play nothing, and at most load counter 0 with a long period.
    std::vector<Event> after;
    for (auto e = keyAt(fromFile.trace); e != fromFile.trace.end(); ++e) {
      if (*e != Irq(0)) {
        after.push_back(*e);
        continue;
      }
      if (e + 2 < fromFile.trace.end() && e[1] == Out(0x40, 0xA9) && e[2] == Out(0x40, 0x04)) e += 2;
    }
    EXPECT_THAT(after, ElementsAreArray(std::vector<Event>(keyAt(whole.trace), whole.trace.end())));
    ASSERT_FALSE(after.empty());
    EXPECT_LE(after.front().time, before.back().time + 8192);
  }
}

}  // namespace
}  // namespace zandor::test
