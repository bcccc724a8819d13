// Escape stops the music: within 50 ms of the key every card that the stream
// used is silent in the WAV; so does a pause, and its end leaves no note
// sounding that was not there. Each card gets a row with a tune that would go on
// sounding. What is still sounding is measured as the largest change from one
// frame to the next, so that the DC filter settling after a chip whose output
// never goes below zero (the AY8930's) does not count as sound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <string>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

struct SilencingCase {
  const char* name;
  const char* cards;
  std::function<Bytes()> tune;  // sounds from its first frame for ten seconds unless stopped
  // The synthesizer's reverb is not a note: its last echo dies away over this
  // long after the notes have stopped, as a sound module's does.
  unsigned echoMs = 0;
  // Its sound has no key-on to wait for, so it comes back when a pause ends
  // (an FM or MIDI note is not struck again).
  bool comesBack = false;
};
void PrintTo(const SilencingCase& c, std::ostream* os) { *os << c.name; }

Bytes TenSeconds(VgmFile& vgm) {
  for (int i = 0; i < 10; ++i) vgm.WaitSamples(44100);
  vgm.Command({0x66});
  return vgm.Build();
}

Bytes Sn76489Tones() {
  VgmFile vgm;
  vgm.Command({0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90});  // 440 Hz
  vgm.Command({0x50, 0xE4, 0x50, 0xF4});              // white noise
  return TenSeconds(vgm);
}

// A held FM note: both operators at full level, attack at once, no decay, no release.
void OplNote(VgmFile& vgm, uint8_t command) {
  // clang-format off
  for (auto [reg, value] : std::initializer_list<std::pair<uint8_t, uint8_t>>{
           {0x20, 0x21}, {0x23, 0x21}, {0x40, 0x00}, {0x43, 0x00}, {0x60, 0xF0}, {0x63, 0xF0},
           {0x80, 0x00}, {0x83, 0x00}, {0xC0, 0x31}, {0xA0, 0x41}, {0xB0, 0x32}}) {
    vgm.Command({command, reg, value});
  }
  // clang-format on
}

Bytes Ym3812Note() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.ym3812Clock = 3579545;
  OplNote(vgm, 0x5A);
  return TenSeconds(vgm);
}

Bytes Ymf262Notes() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.ymf262Clock = 14318180;
  vgm.Command({0x5F, 0x05, 0x01});  // OPL3 mode, so that bank 1 sounds too
  OplNote(vgm, 0x5E);
  OplNote(vgm, 0x5F);
  return TenSeconds(vgm);
}

// A stream for the MIDI interface: an organ chord, then ten seconds of empty frames.
Bytes MidiChord() {
  Bytes body{0x00, 0x00, 11, 0xC0, 19, 0x90, 0x3C, 0x7F, 0x40, 0x7F, 0x43, 0x7F, 0x48, 0x7F};
  for (int i = 0; i < 182; ++i) body.insert(body.end(), {0x00, 0x00, 0});
  body.insert(body.end(), {0x00, 0x00});
  return PrevFile({.midi = 1}, body);
}

// Ten seconds of an AY8930 after these register writes.
Bytes AyVoices(std::initializer_list<std::pair<uint8_t, uint8_t>> writes) {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.ay8910Clock = 1789773;
  for (auto [reg, value] : writes) vgm.Command({0xA0, reg, value});
  return TenSeconds(vgm);
}

// Compatible mode: a tone of 440 Hz on A, noise on B, a repeating envelope on C.
Bytes AyCompatibleVoices() {
  // clang-format off
  return AyVoices({{0x00, 0xFE}, {0x01, 0x00}, {0x04, 0x40}, {0x06, 0x08}, {0x07, 0x2A},
                   {0x08, 0x0F}, {0x09, 0x0F}, {0x0A, 0x10}, {0x0B, 0x20}, {0x0D, 0x0E}});
  // clang-format on
}

// Expanded mode, tones of 25 % duty, left in register bank B.
Bytes AyExpandedBankB() {
  // clang-format off
  return AyVoices({{0x0D, 0xA0}, {0x00, 0xFE}, {0x02, 0x40}, {0x03, 0x01}, {0x07, 0x3C},
                   {0x08, 0x1F}, {0x09, 0x1F}, {0x0D, 0xB0}, {0x06, 0x03}, {0x07, 0x03}});
  // clang-format on
}

// Both SAA1099s of the cms card: channel 0 at 437.8 Hz (octave 4, N 0) and
// amplitude 15 on both sides, and channel 3 on noise.
Bytes SustainedSaa1099() {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.saa1099Clock = 7159090 | 0x40000000;
  for (const uint8_t chip : {0x00, 0x80}) {
    const auto write = [&](uint8_t reg, uint8_t value) {
      vgm.Command({0xBD, static_cast<uint8_t>(chip | reg), value});
    };
    write(0x00, 0xFF);
    write(0x03, 0xFF);
    write(0x10, 0x04);
    write(0x14, 0x01);
    write(0x15, 0x08);
    write(0x1C, 0x01);
  }
  return TenSeconds(vgm);
}

class Silencing : public ::testing::TestWithParam<SilencingCase> {
 protected:
  ScratchDir dir_;
};

// The sound starts with the first frame of playback: the first timer
// interrupt after the timer is set up for it.
TEST_P(Silencing, EscapeSilencesTheCardWithin50ms) {
  const WavRun run = PlayToWav("tune.bin", GetParam().tune(), GetParam().cards,
                               {{"ZANDOR_KEYS", "1.5:01,1.6:81"}, {"ZANDOR_TRACE", "trace.txt"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  uint64_t firstWrite = 0, escape = 0;
  bool timerSetUp = false;
  for (const Event& e : ReadTrace("trace.txt")) {
    if (e.kind == Event::Kind::Out && e.port == 0x43 && e.value == 0x34) timerSetUp = true;
    if (timerSetUp && firstWrite == 0 && e.kind == Event::Kind::Irq && e.port == 0) firstWrite = e.time;
    if (escape == 0 && e.kind == Event::Kind::Irq && e.port == 1) escape = e.time;
  }
  ASSERT_NE(firstWrite, 0u);
  ASSERT_NE(escape, 0u);
  const uint32_t rate = run.wav.rate;
  const auto key = static_cast<std::size_t>(OutputFrame(escape, rate) - OutputFrame(firstWrite, rate));
  for (unsigned channel = 0; channel < 2; ++channel) {
    const std::vector<float> side = run.wav.Channel(channel);
    ASSERT_GT(side.size(), key);
    const double before = PeakStep(std::span(side).subspan(key - rate / 2, rate / 2));
    ASSERT_GT(before, 0.005);
    const std::size_t quiet = key + rate / 20;
    const double after = quiet < side.size() ? PeakStep(std::span(side).subspan(quiet)) : 0.0;
    if (GetParam().echoMs == 0) {
      EXPECT_LT(Decibels(after, before), -50.0) << "channel " << channel;
    } else {
      EXPECT_LT(Decibels(after, before), -20.0) << "channel " << channel << ": the notes go on";
      const std::size_t silent = quiet + rate * GetParam().echoMs / 1000;
      const double echo = silent < side.size() ? PeakStep(std::span(side).subspan(silent)) : 0.0;
      EXPECT_LT(Decibels(echo, before), -50.0) << "channel " << channel << ": the echo goes on";
    }
    EXPECT_LT(side.size(), key + 2 * rate) << "the tail ends once the card is silent";
  }
}

// P at 1.5 s, the space bar at 3.0 s: silent within 50 ms and while paused,
// whatever the card; after it the tones and noises come back as they were,
// the FM and MIDI notes, held when the pause began, stay silent; the music
// goes on where it stopped, so it ends the pause's 1.5 s later.
TEST_P(Silencing, APauseSilencesTheCardAndLeavesNoNoteSounding) {
  const WavRun run = PlayToWav("tune.bin", GetParam().tune(), GetParam().cards,
                               {{"ZANDOR_KEYS", "1.5:19,1.6:99,3.0:39,3.1:B9"}, {"ZANDOR_TRACE", "trace.txt"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  uint64_t firstWrite = 0;
  std::vector<uint64_t> keys;
  bool timerSetUp = false;
  for (const Event& e : ReadTrace("trace.txt")) {
    if (e.kind == Event::Kind::Out && e.port == 0x43 && e.value == 0x34) timerSetUp = true;
    if (timerSetUp && firstWrite == 0 && e.kind == Event::Kind::Irq && e.port == 0) firstWrite = e.time;
    if (e.kind == Event::Kind::Irq && e.port == 1) keys.push_back(e.time);
  }
  ASSERT_NE(firstWrite, 0u);
  ASSERT_EQ(keys.size(), 4u);
  const uint32_t rate = run.wav.rate;
  const auto frame = [&](uint64_t t) {
    return static_cast<std::size_t>(OutputFrame(t, rate) - OutputFrame(firstWrite, rate));
  };
  const std::size_t pause = frame(keys[0]);
  const std::size_t resume = frame(keys[2]);
  for (unsigned channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    const std::vector<float> side = run.wav.Channel(channel);
    ASSERT_GT(side.size(), resume + rate);
    const double before = PeakStep(std::span(side).subspan(pause - rate / 2, rate / 2));
    ASSERT_GT(before, 0.005);
    // Silent: 50 dB below the music, or no more than the few units of the last bit that the mixer's
    // output steps by with nothing playing.
    const auto silent = [&](double step) { return Decibels(step, before) < -50.0 || step <= 3.0 / 32768; };
    const std::size_t quiet = pause + rate / 20 + rate * GetParam().echoMs / 1000;
    EXPECT_TRUE(silent(PeakStep(std::span(side).subspan(quiet, resume - rate / 50 - quiet)))) << "while paused";
    const double after = PeakStep(std::span(side).subspan(resume + rate / 10, rate / 2));
    if (GetParam().comesBack) {
      EXPECT_GT(Decibels(after, before), -3.0) << "the sound comes back";
    } else {
      EXPECT_TRUE(silent(after)) << "a held note sounds again";
    }
    // Ten seconds of music and the pause's 1.5 s, then the tail.
    EXPECT_GT(side.size(), 11 * rate + rate / 2 - rate / 20);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cards, Silencing,
    ::testing::Values(SilencingCase{"tandy", "tandy", Sn76489Tones, 0, true},
                      SilencingCase{"adlib", "adlib", Ym3812Note},
                      SilencingCase{"sb16", "sb16", Ymf262Notes},
                      SilencingCase{"cms", "cms", SustainedSaa1099, 0, true},
                      SilencingCase{"ay8930", "ay8930", AyCompatibleVoices, 0, true},
                      SilencingCase{"ay8930_expanded_bank_b", "ay8930", AyExpandedBankB, 0, true},
                      SilencingCase{"midi", "tandy", MidiChord, 600}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace zandor::test
