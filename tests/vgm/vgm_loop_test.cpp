// The loop of a VGM file: its passes, the header's adjustments, and the
// settings that choose them.
#include "vgm/vgm_loop.h"

#include <gtest/gtest.h>

#include <optional>

#include "vgm/vgm_files.h"

namespace zandor::test {
namespace {

constexpr uint32_t kSnClock = 3579545;

// An SN76489 tune: an intro of one write and 100 samples (2705 ticks), then
// the looped section at 0x105: a write and 735 samples (19886 ticks), a
// write and 882 samples (23863 ticks). The end command is at 0x10B.
const Bytes kIntro{0x50, 0x80, 0x61, 0x64, 0x00};
const Bytes kLooped{0x50, 0x90, 0x62, 0x50, 0x91, 0x63};
constexpr uint32_t kLoopStart = 0x105;
constexpr uint32_t kEndCommand = 0x10B;

Vgm Looped(uint32_t loopStart = kLoopStart, uint32_t loopSamples = 735 + 882) {
  Vgm vgm = WithChips({{0x0C, kSnClock}}, kIntro + kLooped + Bytes{0x66});
  if (loopStart != 0) vgm.fields.push_back({0x1C, loopStart - 0x1C});
  vgm.fields.push_back({0x20, loopSamples});
  return vgm;
}

// The stream of the intro and `passes` passes through the loop, each write at
// its time: the delay in front of a frame's groups runs to the next frame.
Bytes Passes(int passes) {
  Bytes body = Delay(2705) + Bytes1({0x80});
  for (int i = 0; i < passes; ++i) body = body + Delay(19886) + Bytes1({0x90}) + Delay(23863) + Bytes1({0x91});
  return StreamFile({.sn76489 = 1}, body + Delay(0) + Empty(1) + Delay(0));
}

const std::map<std::string, std::string> kNoFade{{"ZANDOR_FADE", "0"}};

TEST(VgmLoop, TheIntroThenTwoPassesEveryWriteAtItsTime) {
  LoopNote note;
  const Conversion c = ConvertWith(Looped(), kNoFade, &note);
  ASSERT_TRUE(c.wrote);
  EXPECT_EQ(c.out, Passes(2));
  EXPECT_EQ(note.Passes, 2);
  EXPECT_EQ(note.LoopStartTicks, 2705u);
  EXPECT_EQ(note.FadeStartTicks, 2705u + 2 * (19886 + 23863));
  EXPECT_EQ(note.EndTicks, note.FadeStartTicks);
  EXPECT_TRUE(c.console.ends_with("# MIDI: 0\nDone preprocessing VGM\n")) << c.console;
}

// A GD3 tag among the commands ends each pass where it begins: a loop before
// it plays its passes, a loop at or past it is no loop.
TEST(VgmLoop, ATagAmongTheCommandsEndsThePass) {
  const Bytes tag = Gd3Tag({u"Inside"});
  const auto withTag = [&](uint32_t loopStart) {
    Vgm vgm = WithChips({{0x0C, kSnClock}, {0x14, kEndCommand - 0x14}, {0x1C, loopStart - 0x1C}, {0x20, 735 + 882}},
                        kIntro + kLooped + tag + Bytes{0x50, 0x9F, 0x62, 0x66});
    return vgm;
  };
  struct Case {
    const char* name;
    uint32_t loopStart;
    int passes;
  };
  const Case cases[] = {
      {"LoopBeforeTheTag", kLoopStart, 2},
      {"LoopAtTheTag", kEndCommand, 1},
      {"LoopPastTheTag", kEndCommand + 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopNote note;
    const Conversion result = ConvertWith(withTag(c.loopStart), kNoFade, &note);
    EXPECT_EQ(result.out, Passes(c.passes));
    EXPECT_EQ(note.Passes, c.passes == 1 ? 0 : c.passes);
    EXPECT_TRUE(result.console.ends_with(
        "# MIDI: 0\nPreProcessVGM(): Unexpected end of data!\nDone preprocessing VGM\nTitle: Inside\n"))
        << result.console;
  }
}

TEST(VgmLoop, TheConverterPlaysTheSettingsItIsLentNotTheEnvironments) {
  // The driver reads the environment once, for every track of the run.
  TestMachine m(WithEnvironment({{"ZANDOR_LOOPS", "5"}, {"ZANDOR_FADE", "x"}}));
  WriteBytes("in.vgm", Looped().Build());
  const FileHandle input = m.state->io.OpenFile("in.vgm", "rb");
  EXPECT_TRUE(PreProcessVGM(ConversionOf(*m.state), input, "out.pre", LoopSettings{3, 0}, true));
  m.state->io.CloseFile(input);
  EXPECT_EQ(ReadBytes("out.pre"), Passes(3));
  EXPECT_EQ(m.console.find("ZANDOR_"), std::string::npos) << m.console;
}

TEST(VgmLoop, LoopsZeroAndFilesWithoutALoopPlayTheDataOnce) {
  struct Case {
    const char* name;
    Vgm vgm;
    std::map<std::string, std::string> environment;
  };
  Vgm beforeTheData = Looped(0xFC);
  Vgm atTheEndCommand = Looped(kEndCommand);
  Vgm pastTheEnd = Looped(0x400);
  const Case cases[] = {
      {"LoopsZero", Looped(), {{"ZANDOR_LOOPS", "0"}}},
      {"LoopsZeroEvenWithAFade", Looped(), {{"ZANDOR_LOOPS", "0"}, {"ZANDOR_FADE", "5"}}},
      {"NoLoopOffset", Looped(0), {}},
      {"NoLoopLength", Looped(kLoopStart, 0), {}},
      {"StartBeforeTheData", beforeTheData, {}},
      {"StartAtTheEndCommand", atTheEndCommand, {}},
      {"StartPastTheEnd", pastTheEnd, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopNote note;
    note.Passes = 7;
    const Conversion result = ConvertWith(c.vgm, c.environment, &note);
    EXPECT_EQ(result.out, Passes(1));
    EXPECT_EQ(note.Passes, 0) << "no loop to show";
    EXPECT_TRUE(result.console.ends_with("# MIDI: 0\nDone preprocessing VGM\n")) << result.console;
  }
}

TEST(VgmLoop, TheHeadersModifierAndBaseChangeTheCount) {
  struct Case {
    const char* name;
    uint32_t version;
    std::optional<uint8_t> modifier;
    std::optional<int8_t> base;
    const char* loops;
    int passes;
  };
  const Case cases[] = {
      {"Default", 0x171, {}, {}, "2", 2},
      {"ModifierTwice", 0x171, 0x20, {}, "2", 4},
      {"ModifierZeroCountsAs16", 0x171, 0x00, {}, "2", 2},
      {"ModifierHalf", 0x171, 0x08, {}, "3", 2},  // (3 x 8 + 8) / 16
      {"BaseOne", 0x171, {}, 1, "2", 1},
      {"BaseMinusOne", 0x171, {}, -1, "2", 3},
      {"NeverBelowOne", 0x171, {}, 5, "2", 1},
      {"BothAtOnce", 0x171, 0x30, 2, "3", 7},  // (3 x 48 + 8) / 16 - 2
      {"OnePass", 0x171, {}, {}, "1", 1},
      {"NotBeforeVersion151", 0x150, 0x20, 1, "2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vgm vgm = Looped();
    vgm.version = c.version;
    // The base is the byte at 0x7E, the modifier the byte at 0x7F.
    const uint32_t word = uint32_t{static_cast<uint8_t>(c.base.value_or(0))} << 16 | uint32_t{c.modifier.value_or(0)}
                                                                                         << 24;
    vgm.fields.push_back({0x7C, word});
    std::map<std::string, std::string> environment = kNoFade;
    environment["ZANDOR_LOOPS"] = c.loops;
    LoopNote note;
    EXPECT_EQ(ConvertWith(vgm, environment, &note).out, Passes(c.passes));
    EXPECT_EQ(note.Passes, c.passes);
  }
}

TEST(VgmLoop, ALoopWithoutWaitsEndsEvenWithAFade) {
  // The looped section is one write: the passes take no time, and the fade
  // could never reach its end.
  Vgm vgm = WithChips({{0x0C, kSnClock}}, {0x50, 0x9F, 0x61, 0x64, 0x00, 0x50, 0x90, 0x66});
  vgm.fields = {{0x0C, kSnClock}, {0x1C, 0x105 - 0x1C}, {0x20, 1}};
  const Conversion c = ConvertWith(vgm, {{"ZANDOR_LOOPS", "99"}, {"ZANDOR_FADE", "60"}});
  ASSERT_TRUE(c.wrote);
  // 99 passes of the write, then one more lap of the fade, all at 2705 ticks.
  EXPECT_EQ(c.out,
            StreamFile({.sn76489 = 1}, Delay(2705) + Bytes1({0x9F}) + Delay(0) + Bytes1(Bytes(100, 0x90)) + Delay(0)));
}

TEST(VgmLoop, TheFadeGoesRoundATinyLoop3600TimesAtMost) {
  // A loop of one sample (27 ticks): a fade of 60 s would take 2.6 million
  // laps. It ends after as many laps as a loop of 1/60 s would take.
  Vgm vgm = WithChips({{0x0C, kSnClock}}, {0x50, 0x9F, 0x50, 0x90, 0x70, 0x66});
  vgm.fields = {{0x0C, kSnClock}, {0x1C, 0x102 - 0x1C}, {0x20, 1}};
  const Conversion c = ConvertWith(vgm, {{"ZANDOR_LOOPS", "1"}, {"ZANDOR_FADE", "60"}});
  EXPECT_EQ(c.out,
            StreamFile({.sn76489 = 1}, Delay(27) + Bytes1({0x9F, 0x90}) + Times(3600, Delay(27) + Bytes1({0x90})) +
                                           Delay(0) + Empty(1) + Delay(0)));
}

TEST(VgmLoop, AFileCutOffInItsLoopEndsThere) {
  Vgm vgm = Looped();
  vgm.commands.pop_back();  // no end command
  const Conversion c = ConvertWith(vgm, kNoFade);
  EXPECT_EQ(c.out, Passes(1));
  EXPECT_TRUE(c.console.ends_with("PreProcessVGM(): Unexpected end of data!\nDone preprocessing VGM\n")) << c.console;
}

// ---- The settings

TEST(LoopSettings, ParsesTheNumberOfLoops) {
  // clang-format off
  const std::pair<const char*, std::optional<uint8_t>> cases[] = {
      {"0", 0},      {"1", 1},        {"2", 2},      {"99", 99},     {"07", 7},    {"100", {}},
      {"-1", {}},    {"", {}},        {"2 ", {}},    {" 2", {}},     {"1.5", {}},  {"x", {}},
      {"099", 99},   {"000", 0},      {"001", 1},    {"0100", {}},
  };
  // clang-format on
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    uint8_t loops = 200;
    EXPECT_EQ(ParseLoopsSetting(text, loops), expected.has_value());
    if (expected) {
      EXPECT_EQ(loops, *expected);
    }
  }
}

TEST(LoopSettings, ParsesTheFadeInTimerTicks) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"0", 0},
      {"5", 5965910},
      {"2.5", 2982955},
      {"0.25", 298296},  // 298295.5, rounded up
      {"60", 71590920},
      {"60.000000000", 71590920},
      {"0.000000001", 0},
      {"0.0000000001", 0},
      {"000", 0},
      {"060", 71590920},
      {"60.000000001", {}},
      {"60.0000000001", {}},  // past 60 in the tenth decimal
      {"61", {}},
      {"100", {}},
      {"5.", {}},
      {".5", {}},
      {"1.0000000001", 1193182},  // the tenth decimal is finer than a tick
      {"-1", {}},
      {"1e3", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    uint32_t ticks = 12345;
    EXPECT_EQ(ParseFadeSetting(text, ticks), expected.has_value());
    if (expected) {
      EXPECT_EQ(ticks, *expected);
    }
  }
}

TEST(LoopSettings, ABadValueGetsItsLineAndTheDefault) {
  // As ZANDOR.EXE reads them: the line, then the default (two passes).
  const Conversion c = ConvertWith(Looped(), {{"ZANDOR_LOOPS", "3\tx"}, {"ZANDOR_FADE", "0"}});
  EXPECT_NE(c.console.find("ZANDOR_LOOPS: \"3\\tx\" is not a number from 0 to 99!\n"), std::string::npos) << c.console;
  EXPECT_EQ(c.out, Passes(2));
  const Conversion fade = ConvertWith(Looped(),
                                      {{"ZANDOR_LOOPS", "1"}, {"ZANDOR_FADE", "a very long value of no use"}});
  EXPECT_NE(fade.console.find("ZANDOR_FADE: \"a very long value of no\" is not a time in seconds from 0 to 60!\n"),
            std::string::npos)
      << fade.console;
}

}  // namespace
}  // namespace zandor::test
