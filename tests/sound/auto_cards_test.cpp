// ZANDOR_CARDS=auto fits the cards that the file's header counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

Bytes ToneAt440() {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90}).WaitSamples(22050).Command({0x66});
  return vgm.Build();
}

class AutoCards : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// The SN76489 of the file is played on a tandy card at the port that the
// command line gives; a tandy card at its default port hears nothing.
TEST_F(AutoCards, TheSn76489GetsATandyCardAtTheCommandLinesPort) {
  const WavRun chosen = PlayToWav("tone.vgm", ToneAt440(), "", {}, {"2C0"});
  ASSERT_EQ(chosen.result.exitStatus, 0);
  EXPECT_EQ(chosen.result.err, "");
  ASSERT_TRUE(chosen.wav.ok) << chosen.wav.error;
  EXPECT_GT(Rms(chosen.wav.Channel(0)), 0.05);
  EXPECT_NEAR(CrossingFrequency(chosen.wav.Channel(0), chosen.wav.rate), 440.397, 0.44);

  const WavRun fixed = PlayToWav("tone.vgm", ToneAt440(), "tandy", {}, {"2C0"});
  ASSERT_TRUE(fixed.wav.ok) << fixed.wav.error;
  EXPECT_LT(Peak(fixed.wav.Channel(0)), 1e-4);
}

TEST_F(AutoCards, AStreamsCountsChooseAsAVgmHeaderDoes) {
  // One SN76489 declared: a frame with the tone, then nine empty frames of
  // 65536 ticks each (about half a second), then the final delay word.
  Bytes body{0x00, 0x00, 3, 0x8E, 0x0F, 0x90};
  for (int i = 0; i < 9; ++i) body.insert(body.end(), {0x00, 0x00, 0});
  body.insert(body.end(), {0x00, 0x00});
  const WavRun run = PlayToWav("tone.pre", PrevFile({1, 0, 0, 0, 0, 0}, body), "");
  ASSERT_EQ(run.result.exitStatus, 0);
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  ASSERT_GT(left.size(), 22050u);
  EXPECT_NEAR(CrossingFrequency(std::span(left).subspan(2205, 17640), run.wav.rate), 440.397, 0.44);
}

}  // namespace
}  // namespace zandor::test
