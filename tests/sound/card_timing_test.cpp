// Each write is heard from output frame floor(t * rate / 1,193,182), t being
// its 8254 time, counted from the frame of the first write to a card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

class CardTiming : public ::testing::TestWithParam<uint32_t> {
 protected:
  ScratchDir dir_;
};

// A channel swings either side of zero, so a 440 Hz tone sounds from the
// moment its attenuation is written, whatever the phase of its square wave.
TEST_P(CardTiming, EveryWriteStartsOnItsOwnFrame) {
  const uint32_t rate = GetParam();
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F});
  for (int k = 0; k < 8; ++k) {
    vgm.WaitSamples(static_cast<uint16_t>(4410 + 137 * k));
    vgm.Command({0x50, 0x90}).WaitSamples(882).Command({0x50, 0x9F});
  }
  vgm.WaitSamples(4410).Command({0x66});
  const WavRun run = PlayToWav("steps.vgm", vgm.Build(), "tandy",
                               {{"ZANDOR_RATE", std::to_string(rate)}, {"ZANDOR_TRACE", "trace.txt"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  EXPECT_EQ(run.wav.rate, rate);

  std::vector<uint64_t> writes;  // every write to the card's port, and the times of the loud ones
  std::vector<uint64_t> onsets;
  for (const Event& e : ReadTrace("trace.txt")) {
    if (e.kind != Event::Kind::Out || e.port != 0xC0) continue;
    writes.push_back(e.time);
    if (e.value == 0x90) onsets.push_back(e.time);
  }
  ASSERT_EQ(onsets.size(), 8u);
  const int64_t first = OutputFrame(writes.front(), rate);
  const std::vector<float> left = run.wav.Channel(0);
  std::size_t from = 0;
  for (const uint64_t t : onsets) {
    const int64_t expected = OutputFrame(t, rate) - first;
    const std::size_t heard = Onset(left, 0.06f, from);
    EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(expected), 1.0) << "write at " << t;
    from = static_cast<std::size_t>(expected) + rate / 20;  // past this note's step up and down
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, CardTiming, ::testing::Values(8000u, 22050u, 44100u, 48000u, 192000u),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

}  // namespace
}  // namespace zandor::test
