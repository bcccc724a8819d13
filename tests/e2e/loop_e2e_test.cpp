// A looped VGM track as the user plays it: the settings that choose its
// passes and fade, and Escape while it loops or fades.
#include <filesystem>

#include "e2e_support.h"

namespace zandor::test {
namespace {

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
  const std::pair<std::map<std::string, std::string>, const char*> cases[] = {
      {{{"ZANDOR_LOOPS", "100"}}, "zandor: ZANDOR_LOOPS: \"100\" is not a number from 0 to 99\n"},
      {{{"ZANDOR_LOOPS", "two"}}, "zandor: ZANDOR_LOOPS: \"two\" is not a number from 0 to 99\n"},
      {{{"ZANDOR_FADE", "60.5"}}, "zandor: ZANDOR_FADE: \"60.5\" is not a time in seconds from 0 to 60\n"},
      {{{"ZANDOR_FADE", "5s"}}, "zandor: ZANDOR_FADE: \"5s\" is not a time in seconds from 0 to 60\n"},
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

}  // namespace
}  // namespace zandor::test
