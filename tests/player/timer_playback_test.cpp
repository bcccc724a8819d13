// TimerHandler and the playback set-up, wait loop and tear-down on the simulated 8254 and 8259s.
#include <gtest/gtest.h>

#include <algorithm>

#include "player/playback.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

// A body wholly in memory, as the loader leaves it, with its number of frames.
void Load(TestMachine& m, const std::vector<uint8_t>& body, uint32_t frames, uint32_t at = 0) {
  const FarPtr base = m.Place(body, at);
  m.state->Stream.StreamBase = base;
  m.state->Stream.StreamCursor = base.Advanced(at);
  m.state->Stream.StreamEnd = base.Advanced(at + static_cast<uint32_t>(body.size()));
  m.state->Stream.ReadyFrames = frames;
}

std::vector<Ticks> TimerInterrupts(const TestMachine& m) {
  std::vector<Ticks> times;
  for (const TraceRecord& r : m.log.records) {
    if (r.kind == TraceRecord::Kind::Irq && r.port == 0) times.push_back(r.time);
  }
  return times;
}

TEST(TimerHandler, ReadsADelayWordThatStraddlesA64KBoundary) {
  TestMachine m;  // no chips declared: a frame is its delay word alone
  Load(m, {0x34, 0x12, 0x00, 0x00}, 1, 0xFFFF);
  // The period running is a long one (a count of 0), at whose start the frame is due.
  m.state->Playback.RunningPeriod = 0x10000;
  m.state->Playback.LoadedPeriod = 0x10000;
  m.state->Playback.Lead = 0x10000;
  m.Record();
  TimerHandler(&m.player);
  EXPECT_THAT(m.Accesses(), ElementsAreArray({Out(0x40, 0x34), Out(0x40, 0x12)}));
  EXPECT_EQ(m.state->Stream.StreamCursor, m.state->Stream.StreamBase.Advanced(0x10001));
}

TEST(TimerHandler, PlaysNothingOnceTheCursorIsAtTheEnd) {
  TestMachine m;
  m.state->Header.Count(CountIndex::SN76489) = 1;
  Load(m, {0x00, 0x00, 0x01, 0x9F, 0x00, 0x00}, 0);
  m.state->Stream.StreamCursor = m.state->Stream.StreamEnd;
  m.Record();
  TimerHandler(&m.player);
  // No chip write; the period that follows is a long one (1193 ticks, 1 ms),
  // so that the main flow runs before the next interrupt.
  EXPECT_THAT(m.Accesses(), ElementsAreArray({Out(0x40, 0xA9), Out(0x40, 0x04)}));
  EXPECT_EQ(m.state->Stream.StreamCursor, m.state->Stream.StreamEnd);
}

TEST(PlayLoadedStream, FramesFollowTheirDelaysAndDelayZeroIs65536) {
  TestMachine m;  // no chips: playback lasts the sum of the delays and writes nothing but counts
  Load(m, {100, 0, 0, 0, 0x2C, 0x01, 0, 0}, 3);  // W0 100, W1 0 (65536), W2 300, WT 0
  const InterruptVector systemTimer = m.pc.GetVector(0x08);
  const uint8_t masks[] = {m.pc.InPort(0x21), m.pc.InPort(0xA1)};
  m.Record();
  PlayLoadedStream(m.player);

  const std::vector<Ticks> irqs = TimerInterrupts(m);
  ASSERT_EQ(irqs.size(), 3u);  // the third reads WT and ends playback; W2 is never waited for
  EXPECT_EQ(irqs[1] - irqs[0], 100u);
  EXPECT_EQ(irqs[2] - irqs[1], 65536u);
  EXPECT_EQ(m.state->RunFlag, 0);
  EXPECT_EQ(m.state->Stream.StreamCursor, m.state->Stream.StreamEnd);
  EXPECT_EQ(m.pc.GetVector(0x08), systemTimer);
  EXPECT_EQ(m.pc.InPort(0x21), masks[0]);
  EXPECT_EQ(m.pc.InPort(0xA1), masks[1]);
}

TEST(PlayLoadedStream, SetUpAndTearDownOrder) {
  // W0, one frame whose only group is empty, WT. The count of 1 runs out
  // during the set-up's writes, so its request waits at the masked IRQ0 and
  // the frame plays at the unmask; the wait loop's HLT then wakes at the
  // second interrupt, which finds nothing to play, and playback ends.
  TestMachine m("xt");
  m.state->Header.Count(CountIndex::SN76489) = 1;
  Load(m, {0xF4, 0x01, 0x00, 0x00, 0x00}, 1);
  const uint8_t mask = m.pc.InPort(0x21);
  m.Record();
  PlayLoadedStream(m.player);

  EXPECT_EQ(TimerInterrupts(m).size(), 2u);
  const auto enter = std::vector<Access>{Bios(0x15, 0xC0, 0x00), In(0x21),        Out(0x20, 0x13),
                                         Out(0xEE, 0x13),        Out(0x21, 0x08), Out(0xEE, 0x08),
                                         Out(0x21, 0x0B),        Out(0xEE, 0x0B), Out(0x21, mask)};
  std::vector<Access> expected = enter;
  // clang-format off
  expected.insert(expected.end(), {Out(0x43, 0x34), In(0x21), Out(0x21, mask | 0x01), Out(0x40, 0x01),
                                   Out(0x40, 0x00), Out(0x40, 0xF4), Out(0x40, 0x01), Out(0x21, mask),
                                   // the interrupt, in a period of 500 that the handler watches: the
                                   // frame (an empty group, then WT), how far the period has gone
                                   // (counter 0 latched, the request register), then the period
                                   // that WT gives
                                   Out(0x43, 0x00), In(0x40), In(0x40),
                                   Out(0x20, 0x0A), In(0x20), Out(0x40, 0x00), Out(0x40, 0x00),
                                   // tear-down
                                   Out(0x43, 0x36), Out(0x40, 0x00), Out(0x40, 0x00), In(0x21),
                                   Out(0x20, 0x13), Out(0xEE, 0x13), Out(0x21, 0x08), Out(0xEE, 0x08),
                                   Out(0x21, 0x09), Out(0xEE, 0x09), Out(0x21, mask)});
  // clang-format on
  EXPECT_THAT(m.Accesses(), ElementsAreArray(expected));
}

TEST(PlayLoadedStream, EscapeStopsAfterTheFrameInProgress) {
  TestMachine m;
  m.state->Header.Count(CountIndex::SN76489) = 1;
  std::vector<uint8_t> body{0xE8, 0x03};  // 1000 clocks between frames
  for (uint8_t i = 0; i < 20; ++i) body.insert(body.end(), {1, i, 0xE8, 0x03});
  Load(m, body, 20);
  m.pc.SetVector(0x09, InterruptVector{&KeyboardHandler, &m.stopKey});
  m.pc.ScheduleKey({m.pc.Now() + 5500, 0x01});
  m.Record();
  PlayLoadedStream(m.player);

  std::vector<Access> frames;
  for (const Access& a : m.Writes()) {
    if (a.port == 0xC0) frames.push_back(a);
  }
  // Frames at 0, 1000, ..., 5000 after the start; the key at 5500 comes before the seventh.
  EXPECT_THAT(frames,
              ElementsAreArray({Out(0xC0, 0), Out(0xC0, 1), Out(0xC0, 2), Out(0xC0, 3), Out(0xC0, 4), Out(0xC0, 5)}));
  EXPECT_LT(m.state->Stream.StreamCursor, m.state->Stream.StreamEnd);
  const auto records = m.log.records;
  auto key = std::find_if(records.begin(), records.end(),
                          [](const TraceRecord& r) { return r.kind == TraceRecord::Kind::Irq && r.port == 1; });
  ASSERT_NE(key, records.end());
  EXPECT_EQ(std::count_if(key, records.end(),
                          [](const TraceRecord& r) { return r.kind == TraceRecord::Kind::Out && r.port == 0xC0; }),
            0);
}

}  // namespace
}  // namespace zandor::test
