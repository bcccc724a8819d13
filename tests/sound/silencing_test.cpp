// Escape stops the music: within 50 ms of the key every card that the stream
// used is silent in the WAV. Each card gets a row with a tune that would go on
// sounding. What is still sounding is measured as the largest change from one
// frame to the next, so that the DC filter settling after a chip whose output
// never goes below zero (the AY8930's) does not count as sound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

struct SilencingCase {
  const char* name;
  const char* cards;
  std::function<VgmFile()> tune;  // sounds from its start for ten seconds unless stopped
};

VgmFile SustainedTones() {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90});              // 440 Hz
  vgm.Command({0x50, 0xE4, 0x50, 0xF4});                          // white noise
  for (int i = 0; i < 10; ++i) vgm.WaitSamples(44100);
  vgm.Command({0x66});
  return vgm;
}

// AY8930, compatible mode: a tone of 440 Hz on A, noise on B, a repeating
// envelope on C.
VgmFile AyCompatibleVoices() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.ay8910Clock = 1789773;
  vgm.Command({0xA0, 0x00, 0xFE, 0xA0, 0x01, 0x00, 0xA0, 0x04, 0x40, 0xA0, 0x06, 0x08, 0xA0, 0x07, 0x2A});
  vgm.Command({0xA0, 0x08, 0x0F, 0xA0, 0x09, 0x0F, 0xA0, 0x0A, 0x10, 0xA0, 0x0B, 0x20, 0xA0, 0x0D, 0x0E});
  for (int i = 0; i < 10; ++i) vgm.WaitSamples(44100);
  vgm.Command({0x66});
  return vgm;
}

// AY8930, expanded mode, tones of 25 % duty, left in register bank B.
VgmFile AyExpandedBankB() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.ay8910Clock = 1789773;
  vgm.Command({0xA0, 0x0D, 0xA0, 0xA0, 0x00, 0xFE, 0xA0, 0x02, 0x40, 0xA0, 0x03, 0x01, 0xA0, 0x07, 0x3C});
  vgm.Command({0xA0, 0x08, 0x1F, 0xA0, 0x09, 0x1F, 0xA0, 0x0D, 0xB0, 0xA0, 0x06, 0x03, 0xA0, 0x07, 0x03});
  for (int i = 0; i < 10; ++i) vgm.WaitSamples(44100);
  vgm.Command({0x66});
  return vgm;
}

// Both SAA1099s of the cms card: channel 0 at 437.8 Hz (octave 4, N 0) and
// amplitude 15 on both sides, and channel 3 on noise.
VgmFile SustainedSaa1099() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.saa1099Clock = 7159090 | 0x40000000;
  for (const uint8_t chip : {0x00, 0x80}) {
    const auto write = [&](uint8_t reg, uint8_t value) { vgm.Command({0xBD, static_cast<uint8_t>(chip | reg), value}); };
    write(0x00, 0xFF);
    write(0x03, 0xFF);
    write(0x10, 0x04);
    write(0x14, 0x01);
    write(0x15, 0x08);
    write(0x1C, 0x01);
  }
  for (int i = 0; i < 10; ++i) vgm.WaitSamples(44100);
  vgm.Command({0x66});
  return vgm;
}

class Silencing : public ::testing::TestWithParam<SilencingCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(Silencing, EscapeSilencesTheCardWithin50ms) {
  const WavRun run = PlayToWav("tune.vgm", GetParam().tune().Build(), GetParam().cards,
                               {{"ZANDOR_KEYS", "1.5:01,1.6:81"}, {"ZANDOR_TRACE", "trace.txt"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  uint64_t firstWrite = 0, escape = 0;
  for (const Event& e : ReadTrace("trace.txt")) {
    if (firstWrite == 0 && e.kind == Event::Kind::Out && e.port >= 0xC0 && e.port != 0x378 && e.port != 0x37A &&
        (e.port < 0x40 || e.port > 0x61) && e.port != 0xA0 && e.port != 0xA1)
      firstWrite = e.time;
    if (escape == 0 && e.kind == Event::Kind::Irq && e.port == 1) escape = e.time;
  }
  ASSERT_NE(escape, 0u);
  const uint32_t rate = run.wav.rate;
  const auto key = static_cast<std::size_t>(OutputFrame(escape, rate) - OutputFrame(firstWrite, rate));
  for (unsigned channel = 0; channel < 2; ++channel) {
    const std::vector<float> side = run.wav.Channel(channel);
    ASSERT_GT(side.size(), key);
    const double before = PeakStep(std::span(side).subspan(key - rate / 2, rate / 2));
    ASSERT_GT(before, 0.05);
    const std::size_t quiet = key + rate / 20;
    const double after = quiet < side.size() ? PeakStep(std::span(side).subspan(quiet)) : 0.0;
    EXPECT_LT(Decibels(after, before), -50.0) << "channel " << channel;
    EXPECT_LT(side.size(), key + 2 * rate) << "the tail ends once the card is silent";
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, Silencing, ::testing::Values(SilencingCase{"tandy", "tandy", SustainedTones},
                                                               SilencingCase{"cms", "cms", SustainedSaa1099},
                                                               SilencingCase{"ay8930", "ay8930", AyCompatibleVoices},
                                                               SilencingCase{"ay8930_expanded_bank_b", "ay8930",
                                                                             AyExpandedBankB}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
