// The keys while a list plays, typed on the simulated keyboard: N and the
// right arrow, B and the left arrow, P and the space bar, as the trace shows
// them and what they do to the chips.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "e2e_support.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

constexpr uint64_t k50ms = 59659;  // 8254 clocks

// Three seconds of one write a frame, its value telling the track.
Bytes Track(uint8_t marker) {
  VgmFile vgm;
  for (int i = 0; i < 180; ++i) vgm.Command({0x50, marker, 0x62});
  vgm.Command({0x66});
  return vgm.Build();
}

// The times of the keyboard's interrupts, in order.
std::vector<uint64_t> KeyTimes(const std::vector<Event>& trace) {
  std::vector<uint64_t> times;
  for (const Event& e : trace) {
    if (e == Irq(1)) times.push_back(e.time);
  }
  return times;
}

// The first write of `value` to `port` at or after `from`; 0 when none.
uint64_t FirstWrite(const std::vector<Event>& trace, uint16_t port, uint8_t value, uint64_t from) {
  for (const Event& e : trace) {
    if (e.time >= from && e == Out(port, value)) return e.time;
  }
  return 0;
}

class Keys : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(Keys, NextAndPreviousSkipAtOnceAndTheFirstTrackComesAgain) {
  WriteBytes("1.vgm", Track(0x91));
  WriteBytes("2.vgm", Track(0x92));
  WriteBytes("3.vgm", Track(0x93));
  // N at 0.5 s, the left arrow at 1.0 s, B at 1.5 s, each pressed and released.
  const TracedRun run = RunTraced({"1.vgm", "2.vgm", "3.vgm"},
                                  {{"ZANDOR_KEYS", "0.5:31,0.6:B1,1.0:E0,1.0:4B,1.1:E0,1.1:CB,1.5:30,1.6:B0"}});
  EXPECT_EQ(run.result.exitStatus, 0);
  EXPECT_THAT(TrackLines(run.result.out),
              ElementsAreArray({"Track 1/3: 1.vgm", "Track 2/3: 2.vgm", "Track 1/3: 1.vgm", "Track 1/3: 1.vgm",
                                "Track 2/3: 2.vgm", "Track 3/3: 3.vgm"}));
  const std::vector<uint64_t> keys = KeyTimes(run.trace);
  ASSERT_EQ(keys.size(), 8u);
  for (const uint64_t key : {keys[0], keys[3], keys[6]}) {  // the make codes of N, the arrow and B
    SCOPED_TRACE(key);
    // The track's SN76489 silenced, every channel at attenuation 15, within 50 ms.
    const uint64_t silent = FirstWrite(run.trace, 0xC0, 0xFF, key);
    ASSERT_NE(silent, 0u);
    EXPECT_LT(silent - key, k50ms);
  }
  // Every track that ran to its end played all its frames.
  int lastFrames = 0;
  for (const Event& e : run.trace) lastFrames += e == Out(0xC0, 0x93) ? 1 : 0;
  EXPECT_EQ(lastFrames, 180);
}

// A tune for the SN76489 and the YM3812: their registers set in the first
// frame, a held note, three seconds of nothing, then one last write.
Bytes HeldTune() {
  VgmFile vgm;
  vgm.ym3812Clock = 3579545;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90});
  for (const auto& [reg, value] : std::initializer_list<std::pair<uint8_t, uint8_t>>{
           {0x20, 0x21}, {0x40, 0x10}, {0x60, 0xF0}, {0x80, 0x77}, {0xA0, 0x41}, {0xB0, 0x32}}) {
    vgm.Command({0x5A, reg, value});
  }
  for (int i = 0; i < 3; ++i) vgm.WaitSamples(44100);
  vgm.Command({0x50, 0xD3, 0x66});
  return vgm.Build();
}

TEST_F(Keys, PauseSilencesAtOnceAndItsEndWritesEveryRegisterBack) {
  WriteBytes("held.vgm", HeldTune());
  // P at 1.0 s, the space bar at 2.0 s.
  const TracedRun run = RunTraced({"held.vgm"}, {{"ZANDOR_KEYS", "1.0:19,1.1:99,2.0:39,2.1:B9"}});
  EXPECT_EQ(run.result.exitStatus, 0);
  const std::vector<uint64_t> keys = KeyTimes(run.trace);
  ASSERT_EQ(keys.size(), 4u);
  const uint64_t pause = keys[0];
  const uint64_t resume = keys[2];

  // Silent within 50 ms: the note's operators at their lowest level, the key off, the SN76489's channels at 15.
  for (const auto& [port, value] : std::initializer_list<std::pair<uint16_t, uint8_t>>{
           {0x388, 0x40}, {0x389, 0x3F}, {0x388, 0xB0}, {0xC0, 0x9F}, {0xC0, 0xFF}}) {
    const uint64_t at = FirstWrite(run.trace, port, value, pause);
    ASSERT_NE(at, 0u) << port << " " << int{value};
    EXPECT_LT(at - pause, k50ms) << port << " " << int{value};
  }
  // The chips hear nothing more while paused, and the timer plays no frame.
  std::vector<Event> resumed;
  const auto chip = [](const Event& e) {
    return e.kind == Event::Kind::Out && (e.port == 0xC0 || e.port == 0x388 || e.port == 0x389);
  };
  // (Writes at the key's own clock come after it in the trace: the handler runs in no time.)
  const auto pauseAt = std::find(run.trace.begin(), run.trace.end(), Irq(1));
  const auto resumeAt = std::find_if(run.trace.begin(), run.trace.end(),
                                     [&](const Event& e) { return e == Irq(1) && e.time == resume; });
  uint64_t lastSilencing = 0;
  for (auto it = pauseAt; it != resumeAt; ++it) {
    if (chip(*it)) lastSilencing = it->time;
  }
  for (auto it = resumeAt; it != run.trace.end(); ++it) {
    if (chip(*it)) resumed.push_back(*it);
  }
  EXPECT_LT(lastSilencing - pause, k50ms) << "a write to the chips while paused";
  // At its end, every register that the stream had written, in order, the
  // note's key-on (B0h bit 5) left out; the SN76489's latch chooses the
  // register last latched, attenuation 0.
  const std::vector<Event> restored{Out(0xC0, 0x8E),  Out(0xC0, 0x0F),  Out(0xC0, 0x90),  Out(0xC0, 0x90),
                                    Out(0x388, 0x20), Out(0x389, 0x21), Out(0x388, 0x40), Out(0x389, 0x10),
                                    Out(0x388, 0x60), Out(0x389, 0xF0), Out(0x388, 0x80), Out(0x389, 0x77),
                                    Out(0x388, 0xA0), Out(0x389, 0x41), Out(0x388, 0xB0), Out(0x389, 0x12)};
  ASSERT_GT(resumed.size(), restored.size());
  std::vector<Event> first(resumed.begin(), resumed.begin() + static_cast<std::ptrdiff_t>(restored.size()));
  for (Event& e : first) e.time = 0;
  EXPECT_THAT(first, ElementsAreArray(restored));
  EXPECT_LT(resumed.front().time - resume, k50ms);
  // The music goes on where it stopped: its last write comes three seconds
  // after its first frame, and the second of the pause.
  const uint64_t start = FirstWrite(run.trace, 0xC0, 0x8E, 0);
  const uint64_t last = FirstWrite(run.trace, 0xC0, 0xD3, 0);
  ASSERT_NE(last, 0u);
  const double seconds = static_cast<double>(last - start - (resume - pause)) / 1193182.0;
  EXPECT_NEAR(seconds, 3.0, 0.002);
}

TEST_F(Keys, APauseWhileConvertingTakesHoldAsTheTrackStarts) {
  WriteBytes("1.vgm", Track(0x91));
  // P while the first track converts, then N at 1.0 s: the second track plays.
  const TracedRun run = RunTraced({"1.vgm", "1.vgm"}, {{"ZANDOR_KEYS", "0.0001:19,0.0002:99,1.0:31,1.1:B1"}});
  EXPECT_THAT(TrackLines(run.result.out), ElementsAreArray({"Track 1/2: 1.vgm", "Track 2/2: 1.vgm"}));
  const std::vector<uint64_t> keys = KeyTimes(run.trace);
  ASSERT_EQ(keys.size(), 4u);
  int played = 0;
  for (const Event& e : run.trace) played += e == Out(0xC0, 0x91) && e.time < keys[2] ? 1 : 0;
  EXPECT_LE(played, 1) << "the first track stayed paused";
}

}  // namespace
}  // namespace zandor::test
