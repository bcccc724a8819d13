// The built program on VGM and preprocessed files, on every machine profile,
// read back through its trace: start-up, playback set-up, every frame and its
// timing, tear-down and the closing silence.
#include <algorithm>
#include <string>

#include "e2e_support.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Profile {
  const char* name;
  uint8_t machineType;  // 0 one 8259A, 1 edge-triggered pair, 2 level-triggered pair
  bool probes;          // no configuration query and an unknown model byte: the slave is probed
  uint8_t masterMask;   // the masks the BIOS left: B8h/8Dh with a slave, BCh without
  uint8_t slaveMask;    // FFh where no slave answers
  friend std::ostream& operator<<(std::ostream& os, const Profile& p) { return os << p.name; }
};

const Profile kProfiles[] = {
    {"at", 1, false, 0xB8, 0x8D},   {"ps2", 2, false, 0xB8, 0x8D},     {"xt", 0, false, 0xBC, 0xFF},
    {"clone", 1, true, 0xB8, 0x8D}, {"clone-xt", 0, true, 0xBC, 0xFF},
};

// A frame of the stream as the player must send it: its port writes, and the
// delay stored in front of it (the interval to the next frame).
struct Frame {
  uint16_t delay;
  std::vector<Event> writes;
  // The BIOS's tick count when the frame's interrupt goes on to the BIOS's
  // handler (a tick of the time of day is due); 0 when it does not.
  uint32_t biosTick = 0;
};

uint32_t Interval(uint16_t delay) { return delay == 0 ? 65536u : delay; }

// What the run must look like once the values read are blanked: every port
// access and BIOS call in order, with the timer interrupts of playback.
struct Expectation {
  const Profile& profile;
  uint8_t masterMask;
  uint8_t slaveMask;
  uint16_t snPort = 0xC0;
  Counts counts{};

  std::vector<Event> Controllers(bool autoEoi) const {
    const uint8_t icw4 = autoEoi ? 0x03 : 0x01;
    const auto init = [](uint16_t base, const std::vector<uint8_t>& words, uint8_t mask) {
      return ControllerInitialisation(base, words, mask);
    };
    switch (profile.machineType) {
      case 0: return init(0x20, {0x13, 0x08, static_cast<uint8_t>(autoEoi ? 0x0B : 0x09)}, masterMask);
      default: {
        const uint8_t icw1 = profile.machineType == 1 ? 0x11 : 0x19;
        std::vector<Event> events = init(0x20, {icw1, 0x08, 0x04, icw4}, masterMask);
        Append(events, init(0xA0, {icw1, 0x70, 0x02, icw4}, slaveMask));
        return events;
      }
    }
  }

  std::vector<Event> Detection() const {
    std::vector<Event> events{Bios(0x15, 0xC0, 0x00)};
    if (profile.probes) {
      const auto probe = static_cast<uint8_t>(~slaveMask);
      events.insert(events.end(), {In(0xA1), Out(0xA1, probe), Out(0xEE, probe), In(0xA1), Out(0xA1, slaveMask)});
    }
    return events;
  }

  std::vector<Event> StartUp() const {
    std::vector<Event> events{Bios(0x1A, 0x80, 0x03)};
    Append(events, LptMidiInitAccesses());
    return events;
  }

  std::vector<Event> Playback(uint16_t firstDelay, const std::vector<Frame>& frames) const {
    std::vector<Event> events = Detection();
    Append(events, Controllers(true));
    events.insert(events.end(), {Out(0x43, 0x34), In(0x21), Out(0x21, masterMask | 0x01), Out(0x40, 0x01),
                                 Out(0x40, 0x00), Out(0x40, static_cast<uint8_t>(firstDelay)),
                                 Out(0x40, static_cast<uint8_t>(firstDelay >> 8)), Out(0x21, masterMask)});
    for (std::size_t k = 0; k < frames.size(); ++k) {
      events.push_back(Irq(0));
      Append(events, frames[k].writes);
      const uint16_t next = k + 1 < frames.size() ? frames[k + 1].delay : 0;  // the final delay word is 0
      events.insert(events.end(), {Out(0x40, static_cast<uint8_t>(next)), Out(0x40, static_cast<uint8_t>(next >> 8))});
      if (frames[k].biosTick != 0) events.insert(events.end(), {Tick(frames[k].biosTick), Out(0x20, 0x20)});
    }
    events.insert(events.end(), {Out(0x43, 0x36), Out(0x40, 0x00), Out(0x40, 0x00)});
    Append(events, Controllers(false));
    return events;
  }

  std::vector<Event> WholeRun(const std::vector<Frame>& frames) const {
    std::vector<Event> events = StartUp();
    Append(events, Playback(frames.front().delay, frames));
    Append(events, CountedChipSilencing(counts));
    Append(events, ClosingAccesses(snPort));
    return events;
  }
};

std::vector<uint64_t> TimerInterruptTimes(const std::vector<Event>& trace) {
  std::vector<uint64_t> times;
  for (const Event& e : trace) {
    if (e.kind == Event::Kind::Irq && e.port == 0) times.push_back(e.time);
  }
  return times;
}

// Every value read back from a mask register during the run equals the mask found before playback.
void ExpectMasksKept(const std::vector<Event>& trace, uint8_t masterMask, uint8_t slaveMask, bool probes) {
  int slaveReads = 0;
  for (const Event& e : trace) {
    if (e.kind != Event::Kind::In) continue;
    if (e.port == 0x21) {
      EXPECT_EQ(e.value, masterMask) << e;
    }
    // The probe's second read sees the probe value; every other read the mask.
    if (e.port == 0xA1 && !(probes && ++slaveReads == 2)) {
      EXPECT_EQ(e.value, slaveMask) << e;
    }
  }
}

class PlaybackRun : public ::testing::TestWithParam<Profile> {
 protected:
  TracedRun Play(const Bytes& file, std::vector<std::string> extraArgs = {},
                 std::map<std::string, std::string> env = {}, const std::string& err = "") {
    WriteBytes("input.bin", file);
    std::vector<std::string> args{"input.bin"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    env.emplace("ZANDOR_MACHINE", GetParam().name);
    TracedRun run = RunTraced(args, env);
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(run.result.err, err);
    return run;
  }

  Expectation Expect() const { return Expectation{GetParam(), GetParam().masterMask, GetParam().slaveMask}; }

  // Checks the whole trace against the frames, and the frames' timing.
  void ExpectWholeRun(const TracedRun& run, const std::vector<Frame>& frames, uint16_t snPort = 0xC0,
                      Counts counts = {.sn76489 = 1}) {
    Expectation expect = Expect();
    expect.snPort = snPort;
    expect.counts = counts;
    EXPECT_THAT(WithoutReadValues(run.trace), ElementsAreArray(expect.WholeRun(frames)));
    ExpectMasksKept(run.trace, expect.masterMask, expect.slaveMask, GetParam().probes);

    const std::vector<uint64_t> times = TimerInterruptTimes(run.trace);
    ASSERT_EQ(times.size(), frames.size());
    for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
      EXPECT_EQ(times[k + 1] - times[k], Interval(frames[k].delay)) << "after frame " << k;
    }
  }

  ScratchDir dir_;
};

TEST_P(PlaybackRun, Sn76489FramesFromStartUpToTheClosingSilence) {
  VgmFile vgm;
  vgm.Command({0x50, 0x9F}).WaitSamples(100);
  vgm.Command({0x50, 0xBF}).WaitSamples(3000);  // longer than 65536 ticks: a frame of delay 0 and an empty one
  vgm.Command({0x50, 0xDF, 0x50, 0xFF}).Command({0x62});
  vgm.Command({0x66});
  const TracedRun run = Play(vgm.Build());

  EXPECT_THAT(run.result.out, StartsWith("Using SN76489 at port C0h\n"));
  EXPECT_THAT(run.result.out, HasSubstr("# SN76479: 1\n"));
  // 100 samples of 44100 Hz are 2705.6 ticks of 1193182 Hz; 3000 samples are
  // 81168.8 ticks, a delay word of 0 (65536) and 15632 more. The BIOS counts a
  // tick every 65536: half of one is taken to have passed at the start, so its
  // first comes when 32768 have passed (1 + 2705 + 65536 by frame 2), its
  // second at 98304 (+ 15632 + 19886 by frame 4).
  ExpectWholeRun(run, {
                          {2705, {Out(0xC0, 0x9F)}},
                          {0, {Out(0xC0, 0xBF)}},
                          {15632, {}, 1},
                          {19886, {Out(0xC0, 0xDF), Out(0xC0, 0xFF)}},
                          {0, {}, 2},  // the final frame
                      });
}

TEST_P(PlaybackRun, PortArgumentMovesEverySn76489Write) {
  VgmFile vgm;
  vgm.Command({0x50, 0x9F, 0x62, 0x66});
  const TracedRun run = Play(vgm.Build(), {"2C0"});
  EXPECT_THAT(run.result.out, StartsWith("Using SN76489 at port 2C0h\n"));
  ExpectWholeRun(run, {{19886, {Out(0x2C0, 0x9F)}}, {0, {}}}, 0x2C0);
}

TEST_P(PlaybackRun, TwoSn76489BothGoToC0) {
  VgmFile vgm;
  vgm.sn76489Clock = 0x40000000 | 3579545;
  vgm.Command({0x50, 0x9F, 0x30, 0xBF, 0x50, 0xDF, 0x62, 0x66});
  const TracedRun run = Play(vgm.Build());
  ExpectWholeRun(run, {{19886, {Out(0xC0, 0x9F), Out(0xC0, 0xDF), Out(0xC0, 0xBF)}}, {0, {}}});
}

TEST_P(PlaybackRun, PairsOfEveryChipGoToTheirPortsInOrder) {
  // The OPL writes each wait at their chip's status port; no card answers there.
  const auto Paced = [] {
    std::vector<Event> events{Out(0xC0, 0x9F),  Out(0x221, 0x1C), Out(0x220, 0x01), Out(0x223, 0x1C),
                              Out(0x222, 0x02), Out(0x220, 0x07), Out(0x224, 0x38)};
    Append(events, Ym3812Write(0x388, 0x20, 0x01));
    Append(events, Ymf262Write(0x220, 0x220, 0xBD, 0x20));
    Append(events, Ymf262Write(0x222, 0x220, 0x05, 0x01));
    return events;
  };
  VgmFile vgm;
  vgm.saa1099Clock = 0x40000000 | 8000000;
  vgm.ay8910Clock = 1789773;
  vgm.ym3812Clock = 3579545;
  vgm.ymf262Clock = 14318180;
  vgm.Command({0x5F, 0x05, 0x01});  // written first, sent in the kinds' fixed order
  vgm.Command({0x5E, 0xBD, 0x20});
  vgm.Command({0x5A, 0x20, 0x01});
  vgm.Command({0xA0, 0x07, 0x38});
  vgm.Command({0xBD, 0x9C, 0x02});  // bit 7: the second SAA1099
  vgm.Command({0xBD, 0x1C, 0x01});
  vgm.Command({0x50, 0x9F});
  vgm.Command({0x61, 100, 0x00, 0x66});  // 100 samples, longer than the handler takes for the frame, then the end
  // The chips share ports that no set of cards could: the trace is what counts here.
  const TracedRun run = Play(vgm.Build(), {}, {{"ZANDOR_CARDS", "tandy"}},
                             "zandor: not played: the file's YM3812, YMF262, AY8910, SAA1099 (no card plays them)\n");
  ExpectWholeRun(run, {{2705, Paced()}, {0, {}}}, 0xC0,
                 {.sn76489 = 1, .saa1099 = 2, .ay8930 = 1, .ym3812 = 1, .ymf262 = 1});
}

std::vector<Event> MidiData(std::initializer_list<uint8_t> bytes) {
  std::vector<Event> events;
  for (uint8_t byte : bytes) Append(events, LptMidiDataWrite(byte));
  return events;
}

TEST_P(PlaybackRun, MidiGroupReachesTheInterfaceByteForByte) {
  const Bytes body{0xB8, 0x0B, 3, 0x90, 0x3C, 0x64, 0x00, 0x00, 3, 0x80, 0x3C, 0x00, 0x00, 0x00};  // 3000 ticks apart
  const TracedRun run = Play(PrevFile({.midi = 1}, body));
  EXPECT_THAT(run.result.out, HasSubstr("Preprocessed size: 14\n"));
  EXPECT_THAT(run.result.out, HasSubstr("# MIDI: 1\n"));
  ExpectWholeRun(run, {{3000, MidiData({0x90, 0x3C, 0x64})}, {0, MidiData({0x80, 0x3C, 0x00})}}, 0xC0, {.midi = 1});
}

// A tune of 300 frames 19886 clocks apart (about five seconds).
Bytes LongTune() {
  VgmFile vgm;
  for (int i = 0; i < 300; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x90 | (i & 0x0F)), 0x62});
  vgm.Command({0x66});
  return vgm.Build();
}

int CountWrites(const std::vector<Event>& trace, uint16_t port) {
  return static_cast<int>(std::count_if(
      trace.begin(), trace.end(), [port](const Event& e) { return e.kind == Event::Kind::Out && e.port == port; }));
}

TEST_P(PlaybackRun, EscapeStopsPlaybackAfterTheFrameInProgress) {
  const TracedRun run = Play(LongTune(), {}, {{"ZANDOR_KEYS", "2.0:01"}});
  const auto& trace = run.trace;
  const auto key = std::find(trace.begin(), trace.end(), Irq(1));
  ASSERT_NE(key, trace.end());
  const auto setUp = std::find(trace.begin(), trace.end(), Out(0x43, 0x34));
  ASSERT_LT(setUp, key) << "the key must arrive during playback";

  // The handler, then straight into the tear-down; no frame after the key.
  std::vector<Event> after(key + 1, trace.end());
  Expectation expect = Expect();
  std::vector<Event> expected{In(0x60), In(0x61)};
  const uint8_t portB = after.size() > 1 ? after[1].value : 0;
  expected.insert(expected.end(), {Out(0x61, portB | 0x80), Out(0x61, portB & 0x7F), Out(0x20, 0x20), Out(0x43, 0x36),
                                   Out(0x40, 0x00), Out(0x40, 0x00)});
  Append(expected, expect.Controllers(false));
  Append(expected, ClosingAccesses(0xC0));
  EXPECT_THAT(WithoutReadValues(after), ElementsAreArray(WithoutReadValues(expected)));
  EXPECT_EQ(after[0].value, 0x01);

  // Frames come every 19886 clocks (735 samples) from the first one on; the
  // key comes at 2.0 s, clock 2386364: every frame before it was played.
  const std::vector<uint64_t> times = TimerInterruptTimes(trace);
  ASSERT_FALSE(times.empty());
  const auto frames = static_cast<int>((2386364 - times.front()) / 19886 + 1);
  EXPECT_EQ(static_cast<int>(times.size()), frames);
  EXPECT_EQ(CountWrites(trace, 0xC0), frames + 20);  // one byte per frame, then the silence
}

TEST_P(PlaybackRun, OtherKeysChangeNothing) {
  // A pressed and released, the up arrow pressed and released (each after E0h), Escape released.
  const TracedRun run = Play(LongTune(), {}, {{"ZANDOR_KEYS", "1.0:1E,1.1:9E,2.0:E0,2.0:48,2.1:E0,2.1:C8,3.0:81"}});
  EXPECT_EQ(std::count(run.trace.begin(), run.trace.end(), Irq(1)), 7);
  EXPECT_EQ(TimerInterruptTimes(run.trace).size(), 301u);  // 300 frames and the final one
  EXPECT_EQ(CountWrites(run.trace, 0xC0), 300 + 20);
}

// The BIOS counts a tick of its time of day every 65536 clocks (18.2 Hz), from
// clock 0 on; while the timer runs at the stream's pace the program passes the
// interrupt on to it as often, so the time of day keeps up through playback.
TEST_P(PlaybackRun, TheBiosClockKeepsTimeThroughPlayback) {
  const TracedRun run = Play(LongTune());
  const std::vector<uint64_t> frames = TimerInterruptTimes(run.trace);
  ASSERT_FALSE(frames.empty());
  int duringPlayback = 0;
  uint32_t last = 0;
  for (const Event& e : run.trace) {
    if (e.kind != Event::Kind::Tick) continue;
    EXPECT_NEAR(static_cast<double>(e.count), static_cast<double>(e.time) / 65536.0, 1.0) << e;
    if (e.time >= frames.front() && e.time <= frames.back()) ++duringPlayback;
    last = e.count;
  }
  // 300 frames of 19886 clocks: 91 ticks.
  EXPECT_NEAR(duringPlayback, 300 * 19886 / 65536, 1);
  ASSERT_FALSE(run.trace.empty());
  EXPECT_NEAR(static_cast<double>(last), static_cast<double>(run.trace.back().time) / 65536.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Machines, PlaybackRun, ::testing::ValuesIn(kProfiles), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

}  // namespace
}  // namespace zandor::test
