// Chips that no card carries, played mapped, as a user hears them: the line
// that says so, the cards that `auto` fits, ZANDOR_MAP's refusal of a bad
// value, and the pitch in the WAV.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

class MappedRun : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

// A YM2203 at 3,993,600 Hz whose SSG plays tone A at period 254 for a second:
// 3,993,600 x 2 / 4 / (16 x 254) = 491.34 Hz.
Bytes Ym2203Tone() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.fields = {{0x44, 3993600}};
  vgm.Command({0x55, 0x00, 0xFE, 0x55, 0x01, 0x00, 0x55, 0x07, 0x3E, 0x55, 0x08, 0x0F});
  vgm.WaitSamples(44100).Command({0x66});
  return vgm.Build();
}

double Cents(double heard, double wanted) { return 1200.0 * std::log2(heard / wanted); }

TEST_F(MappedRun, TheSsgOfAYm2203PlaysInTuneOnTheAy8930ThatAutoFits) {
  const WavRun run = PlayToWav("opn.vgm", Ym2203Tone(), "");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  // Its FM's OPL3 would need the sb16, whose ports the ay8930 has.
  EXPECT_EQ(run.result.err,
            "zandor: ZANDOR_CARDS=auto: the YMF262 of the file left out, for its card would need the ports of "
            "ay8930\nzandor: the YM2203's SSG plays on the AY8930, mapped: an approximation\n");
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  ASSERT_GT(left.size(), 39690u);
  const auto body = std::span<const float>(left).subspan(4410, 35280);
  EXPECT_GT(Rms(body), 0.05);
  // The card plays period 228: 1,789,773 / (16 x 228) = 490.62 Hz, 2.5 cents low.
  EXPECT_LT(std::abs(Cents(CrossingFrequency(body, run.wav.rate), 491.34)), 3.0);
}

// Off, the file plays as if its YM2203 were not there: nothing is heard,
// and nothing says it is mapped.
TEST_F(MappedRun, OffPlaysNothingOfTheMappedChips) {
  const WavRun run = PlayToWav("opn.vgm", Ym2203Tone(), "", {{"ZANDOR_MAP", "off"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "zandor: the run is silent: no card plays the file's YM2203\n");
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  EXPECT_LT(Peak(run.wav.Channel(0)), 1e-4);
}

// Only a target that has a card is named: with the cards given, and no
// AY8930 among them, the run is silent.
TEST_F(MappedRun, TheLineNamesOnlyWhatACardPlays) {
  WriteBytes("opn.vgm", Ym2203Tone());
  const RunResult ay = RunZandor({"opn.vgm"}, {{"ZANDOR_CLOCK", "virtual"}, {"ZANDOR_CARDS", "tandy,ay8930"}});
  EXPECT_EQ(ay.err, "zandor: the YM2203's SSG plays on the AY8930, mapped: an approximation\n");
  const RunResult none = RunZandor({"opn.vgm"}, {{"ZANDOR_CLOCK", "virtual"}, {"ZANDOR_CARDS", "adlib"}});
  EXPECT_EQ(none.err, "zandor: the run is silent: no card plays the file's YM2203\n");
}

// A bad value ends the run before it starts, with status 2, as every
// setting of the simulated PC does; ZANDOR.EXE plays on with the default.
TEST_F(MappedRun, ABadValueIsRefused) {
  WriteBytes("opn.vgm", Ym2203Tone());
  for (const char* value : {"yes", "0", "on "}) {
    const RunResult run = RunZandor({"opn.vgm"}, {{"ZANDOR_CLOCK", "virtual"}, {"ZANDOR_MAP", value}});
    EXPECT_EQ(run.exitStatus, 2) << value;
    EXPECT_EQ(run.err, std::string("zandor: ZANDOR_MAP: \"") + value + "\" is neither on nor off\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists("out.pre"));
  }
}

}  // namespace
}  // namespace zandor::test
