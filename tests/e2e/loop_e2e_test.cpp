// A looped VGM track as the user plays it: the settings that choose its
// passes and fade, and Escape while it loops or fades.
#include <algorithm>
#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace zandor::test {
namespace {

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class LoopRun : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(LoopRun, ABadSettingStopsTheRunBeforeItStarts) {
  VgmFile vgm;
  vgm.loopStart = 0x100;
  vgm.loopSamples = 735;
  vgm.Command({0x50, 0x90, 0x62, 0x66});
  WriteBytes("tune.vgm", vgm.Build());
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"ZANDOR_LOOPS", "100"}}, "zandor: ZANDOR_LOOPS: \"100\" is not a number from 0 to 99\n"},
      {{{"ZANDOR_LOOPS", "two"}}, "zandor: ZANDOR_LOOPS: \"two\" is not a number from 0 to 99\n"},
      {{{"ZANDOR_FADE", "60.5"}}, "zandor: ZANDOR_FADE: \"60.5\" is not a time in seconds from 0 to 60\n"},
      {{{"ZANDOR_FADE", "5s"}}, "zandor: ZANDOR_FADE: \"5s\" is not a time in seconds from 0 to 60\n"},
      // Too long for a line of 159 characters: the value is cut, never the
      // reason, and never inside an escape.
      {{{"ZANDOR_FADE", std::string(300, '1')}},
       "zandor: ZANDOR_FADE: \"" + std::string(103, '1') + "...\" is not a time in seconds from 0 to 60\n"},
      {{{"ZANDOR_MIDI", std::string(100, '\x01')}},
       "zandor: ZANDOR_MIDI: \"" + Repeated("\\x01", 20) +
           "...\" is not lpt, mpu401 or mpu401@PORT (PORT in hex, 100 to FFFE)\n"},
  };
  for (const auto& [environment, line] : cases) {
    SCOPED_TRACE(line);
    const RunResult run = RunZandor({"tune.vgm"}, environment);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, line);
    EXPECT_FALSE(std::filesystem::exists("out.pre"));
  }
}

// An SN76489 tune whose looped section is one second of frames 735 samples
// (19886 ticks) apart, after an intro of one frame.
Bytes SecondLongLoop() {
  VgmFile vgm;
  vgm.Command({0x50, 0x80, 0x50, 0x08}).WaitSamples(735);
  vgm.loopStart = 0x100 + static_cast<uint32_t>(vgm.commands.size());
  vgm.loopSamples = 60 * 735;
  for (int i = 0; i < 60; ++i) vgm.Command({0x50, static_cast<uint8_t>(0x90 | (i & 7)), 0x62});
  vgm.Command({0x66});
  return vgm.Build();
}

TEST_F(LoopRun, EscapeStopsThePlaybackInAPassAndInTheFade) {
  WriteBytes("tune.vgm", SecondLongLoop());
  struct Case {
    const char* name;
    const char* keys;
    double key;    // seconds
    double from;   // where the stretch begins and ends, in seconds after the first frame:
    double until;  // the intro (1/60 s) and two passes of 1 s, then the fade of 5 s
  };
  const Case cases[] = {
      {"SecondPass", "1.5:01,1.6:81", 1.5, 1.0 + 1.0 / 60, 2.0 + 1.0 / 60},
      {"Fade", "4.5:01,4.6:81", 4.5, 2.0 + 1.0 / 60, 7.0 + 1.0 / 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TracedRun run = RunTraced({"tune.vgm"}, {{"ZANDOR_KEYS", c.keys}});
    ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
    const auto setUp = std::find(run.trace.begin(), run.trace.end(), Out(0x43, 0x34));
    const auto tearDown = std::find(run.trace.begin(), run.trace.end(), Out(0x43, 0x36));
    ASSERT_NE(tearDown, run.trace.end());
    uint64_t first = 0;
    uint64_t last = 0;
    for (auto it = setUp; it != tearDown; ++it) {
      if (*it != Irq(0)) continue;
      if (first == 0) first = it->time;
      last = it->time;
    }
    const auto key = static_cast<uint64_t>(c.key * 1193182);
    // The last frame played was in the stretch, and the playback ended at the key.
    EXPECT_GE(last, first + static_cast<uint64_t>(c.from * 1193182));
    EXPECT_LT(last, first + static_cast<uint64_t>(c.until * 1193182));
    EXPECT_LE(last, key);
    EXPECT_GE(tearDown->time, key);
    EXPECT_LT(tearDown->time, key + 19886) << "within a frame of the key";
  }
}

TEST_F(LoopRun, EscapeDuringAPassOfTheConversionKeepsWhatWasConverted) {
  // Each pass reads about a second's worth of skipped commands between its
  // two writes; Escape at 1.5 s comes in the second pass.
  VgmFile vgm;
  vgm.Command({0x50, 0x9F});
  vgm.loopStart = 0x102;
  vgm.loopSamples = 2 * 735;
  vgm.Command({0x50, 0x90, 0x62});
  for (int i = 0; i < 600000; ++i) vgm.Command({0x4F, 0x00});
  vgm.Command({0x50, 0x91, 0x62, 0x66});
  WriteBytes("tune.vgm", vgm.Build());
  const TracedRun run = RunTraced({"tune.vgm"}, {{"ZANDOR_KEYS", "1.5:01,1.51:81"}, {"ZANDOR_LOOPS", "3"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  // clang-format off
  EXPECT_EQ(ReadBytes("out.pre"),
            PrevFile({.sn76489 = 1}, Cat({{0xAE, 0x4D, 2, 0x9F, 0x90}, {0xAE, 0x4D, 1, 0x91}, {0xAE, 0x4D, 1, 0x90},
                                              {0x00, 0x00, 0, 0x00, 0x00}})));
  // clang-format on
}

}  // namespace
}  // namespace zandor::test
