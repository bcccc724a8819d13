// The adlib (YM3812) and sb16 (YMF262) cards, heard in the WAV of a run of
// the built zandor: the pitch of a note from its F-number and block, the
// stereo of the YMF262, and the frame each key-on is heard from.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

enum class Chip { Ym3812, Ymf262 };

// A VGM of one chip's register writes; YMF262 registers 100h and up go to its
// second bank.
struct OplVgm {
  Chip chip;
  VgmFile vgm;

  explicit OplVgm(Chip c) : chip(c) {
    vgm.sn76489Clock = 0;
    (chip == Chip::Ym3812 ? vgm.ym3812Clock : vgm.ymf262Clock) = chip == Chip::Ym3812 ? 3579545 : 14318180;
  }
  OplVgm& Reg(uint16_t reg, uint8_t value) {
    const uint8_t command = chip == Chip::Ym3812 ? 0x5A : (reg & 0x100 ? 0x5F : 0x5E);
    vgm.Command({command, static_cast<uint8_t>(reg), value});
    return *this;
  }
  // Channel 0 of `bank` as one sustained carrier operator at full level,
  // attacking at once; `c0` sets feedback, connection and, in OPL3 mode,
  // the outputs.
  OplVgm& Voice(uint16_t bank, uint8_t waveform, uint8_t c0) {
    // clang-format off
    return Reg(bank | 0x23, 0x21).Reg(bank | 0x43, 0x00).Reg(bank | 0x63, 0xF0).Reg(bank | 0x83, 0x0F)
        .Reg(bank | 0xE3, waveform).Reg(bank | 0xC0, c0);
    // clang-format on
  }
  OplVgm& KeyOn(uint16_t bank, uint16_t fnumber, uint8_t block) {
    return Reg(bank | 0xA0, fnumber & 0xFF).Reg(bank | 0xB0, static_cast<uint8_t>(0x20 | block << 2 | fnumber >> 8));
  }
  OplVgm& Wait(uint16_t samples) {
    vgm.WaitSamples(samples);
    return *this;
  }
  Bytes Build() {
    vgm.Command({0x66});
    return vgm.Build();
  }
};

struct PitchCase {
  const char* name;
  const char* cards;
  Chip chip;
  uint16_t bank;
  uint16_t fnumber;
  uint8_t block;
  double hz;  // F-number x 49,716 / 2^(20 - block)
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

class OplCardPitch : public testing::TestWithParam<PitchCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(OplCardPitch, NoteSoundsAtItsFnumberAndBlockFrequency) {
  const PitchCase& c = GetParam();
  OplVgm vgm(c.chip);
  if (c.chip == Chip::Ymf262) vgm.Reg(0x105, 0x01);
  vgm.Voice(c.bank, 0, 0x30).KeyOn(c.bank, c.fnumber, c.block).Wait(60000);
  const WavRun run = PlayToWav("note.vgm", vgm.Build(), c.cards);
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  const std::vector<float> left = run.wav.Channel(0);
  ASSERT_GT(left.size(), 50000u);
  const std::span<const float> steady = std::span<const float>(left).subspan(4410, 44100);
  EXPECT_NEAR(CrossingFrequency(steady, run.wav.rate), c.hz, c.hz * 0.001);
  EXPECT_GT(Peak(steady), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Notes, OplCardPitch,
                         testing::Values(PitchCase{"AdlibA440", "adlib", Chip::Ym3812, 0, 0x244, 4, 439.991455},
                                         PitchCase{"AdlibHigh", "adlib", Chip::Ym3812, 0, 0x3FF, 7, 6208.431152},
                                         PitchCase{"Sb16Bank0", "sb16", Chip::Ymf262, 0x000, 0x2AE, 5, 1040.807373},
                                         PitchCase{"Sb16Bank1", "sb16", Chip::Ymf262, 0x100, 0x181, 3, 146.031647},
                                         PitchCase{"Sb16AnswersAt388", "sb16", Chip::Ym3812, 0, 0x157, 2, 65.050461}),
                         [](const testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.name); });

// In OPL3 mode, register C0h bit 4 sends a channel left and bit 5 right.
struct StereoCase {
  const char* name;
  const char* cards;
  Chip chip;
  uint8_t c0;
  bool left, right;
};
void PrintTo(const StereoCase& c, std::ostream* os) { *os << c.name; }

class OplCardStereo : public testing::TestWithParam<StereoCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(OplCardStereo, NoteIsHeardOnTheSidesItIsSentTo) {
  const StereoCase& c = GetParam();
  OplVgm vgm(c.chip);
  if (c.chip == Chip::Ymf262) vgm.Reg(0x105, 0x01);
  vgm.Voice(0, 0, c.c0).KeyOn(0, 0x244, 4).Wait(22050);
  const WavRun run = PlayToWav("pan.vgm", vgm.Build(), c.cards);
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  ASSERT_EQ(run.wav.channels, 2);
  const std::vector<float> left = run.wav.Channel(0), right = run.wav.Channel(1);
  ASSERT_GT(left.size(), 20000u);
  const double l = Rms(std::span<const float>(left).subspan(2205, 17640));
  const double r = Rms(std::span<const float>(right).subspan(2205, 17640));
  const double loud = std::max(l, r);
  ASSERT_GT(loud, 0.02);
  if (c.left && c.right) {
    EXPECT_NEAR(Decibels(l, r), 0.0, 0.1);
  } else {
    EXPECT_LT(Decibels(c.left ? r : l, loud), -60.0) << "left " << l << ", right " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, OplCardStereo,
                         testing::Values(StereoCase{"Ymf262Left", "sb16", Chip::Ymf262, 0x10, true, false},
                                         StereoCase{"Ymf262Right", "sb16", Chip::Ymf262, 0x20, false, true},
                                         StereoCase{"Ymf262Both", "sb16", Chip::Ymf262, 0x30, true, true},
                                         StereoCase{"Ym3812IsMono", "adlib", Chip::Ym3812, 0x10, true, true}),
                         [](const testing::TestParamInfo<StereoCase>& info) { return std::string(info.param.name); });

// Each key-on is heard from frame floor(t x rate / 1,193,182), t being the
// 8254 time of its write, counted from the frame of the first write to a card.
// The YMF262 plays a square wave (waveform 6), the YM3812 its highest sine:
// both loud from the chip's first sample. Each note ends at once (release
// rate 15) before the next.
struct OnsetCase {
  const char* name;
  const char* cards;
  Chip chip;
  uint32_t rate;
};
void PrintTo(const OnsetCase& c, std::ostream* os) { *os << c.name; }

class OplCardOnset : public testing::TestWithParam<OnsetCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(OplCardOnset, EveryKeyOnIsHeardFromItsOwnFrame) {
  const OnsetCase& c = GetParam();
  const bool square = c.chip == Chip::Ymf262;
  const uint16_t fnumber = square ? 0x244 : 0x3FF;
  const uint8_t block = square ? 4 : 7;
  OplVgm vgm(c.chip);
  if (square) vgm.Reg(0x105, 0x01);
  vgm.Voice(0, square ? 6 : 0, 0x30);
  for (int k = 0; k < 8; ++k) {
    vgm.Wait(static_cast<uint16_t>(3000 + 173 * k)).KeyOn(0, fnumber, block).Wait(441);
    vgm.Reg(0xB0, static_cast<uint8_t>(block << 2 | fnumber >> 8));
  }
  vgm.Wait(4410);
  const uint16_t dataPort = square ? 0x221 : 0x389;
  const auto onCard = [&](uint16_t port) {
    return (port >= 0x388 && port <= 0x38B) || (square && port >= 0x220 && port <= 0x223);
  };
  const WavRun run = PlayToWav("keys.vgm", vgm.Build(), c.cards,
                               {{"ZANDOR_RATE", std::to_string(c.rate)}, {"ZANDOR_TRACE", "trace.txt"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  ASSERT_EQ(run.wav.rate, c.rate);

  std::vector<uint64_t> cardWrites, keyOns;
  uint8_t selected = 0;
  for (const Event& e : ReadTrace("trace.txt")) {
    if (e.kind != Event::Kind::Out || !onCard(e.port)) continue;
    cardWrites.push_back(e.time);
    if (e.port == dataPort - 1) selected = e.value;
    if (e.port == dataPort && selected == 0xB0 && (e.value & 0x20)) keyOns.push_back(e.time);
  }
  ASSERT_EQ(keyOns.size(), 8u);
  const int64_t first = OutputFrame(cardWrites.front(), c.rate);
  const std::vector<float> left = run.wav.Channel(0);
  std::size_t from = 0;
  for (const uint64_t t : keyOns) {
    const int64_t expected = OutputFrame(t, c.rate) - first;
    const std::size_t heard = Onset(left, 0.03f, from);
    EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(expected), 1.0) << "key-on at " << t;
    from = static_cast<std::size_t>(expected) + c.rate / 50;  // past this note
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, OplCardOnset,
                         testing::Values(OnsetCase{"Sb16At8000Hz", "sb16", Chip::Ymf262, 8000},
                                         OnsetCase{"Sb16At44100Hz", "sb16", Chip::Ymf262, 44100},
                                         OnsetCase{"Sb16At48000Hz", "sb16", Chip::Ymf262, 48000},
                                         OnsetCase{"AdlibAt22050Hz", "adlib", Chip::Ym3812, 22050},
                                         OnsetCase{"AdlibAt44100Hz", "adlib", Chip::Ym3812, 44100}),
                         [](const testing::TestParamInfo<OnsetCase>& info) { return std::string(info.param.name); });

// A card first written long after another is not rendered before that write,
// and is heard from that write's frame all the same.
TEST(OplCardOnset, CardFirstWrittenLateIsHeardFromItsFrame) {
  ScratchDir dir;
  OplVgm vgm(Chip::Ym3812);
  vgm.vgm.sn76489Clock = 3579545;
  vgm.vgm.Command({0x50, 0x9F});
  vgm.Wait(30000).Voice(0, 0, 0x30).KeyOn(0, 0x3FF, 7).Wait(4410);
  const WavRun run = PlayToWav("late.vgm", vgm.Build(), "tandy,adlib", {{"ZANDOR_TRACE", "trace.txt"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;
  uint64_t first = 0, keyOn = 0;
  bool any = false;
  uint8_t selected = 0;
  for (const Event& e : ReadTrace("trace.txt")) {
    if (e.kind != Event::Kind::Out || (e.port != 0xC0 && e.port != 0x388 && e.port != 0x389)) continue;
    if (!any) first = e.time;
    any = true;
    if (e.port == 0x388) selected = e.value;
    if (e.port == 0x389 && selected == 0xB0 && (e.value & 0x20)) keyOn = e.time;
  }
  ASSERT_NE(keyOn, 0u);
  const int64_t expected = OutputFrame(keyOn, run.wav.rate) - OutputFrame(first, run.wav.rate);
  ASSERT_GT(expected, 20000);
  EXPECT_NEAR(static_cast<double>(Onset(run.wav.Channel(0), 0.03f)), static_cast<double>(expected), 1.0);
}

// Every write that reaches the chip comes after it has had its data sheet's
// time to take the one before: the YM3812 12 clocks of 3,579,545 Hz after an
// address write (3.352 us) and 84 after a data write (23.466 us), the YMF262
// 32 clocks of 14,318,180 Hz after either (2.235 us). So in a frame of many
// writes, in the silencing of a pause, in the restore after it and in the
// silencing after Escape, as the trace shows them.
struct SpacingCase {
  const char* name;
  const char* cards;
  Chip chip;
  uint16_t firstPort, lastPort;
  double afterAddressUs, afterDataUs;
  // The voice and its key-on, the silencing of the pause, the restore, the
  // silencing after Escape: 46 registers a YM3812 or bank 0, 45 a bank 1.
  int pairs;
};
void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }

class OplCardSpacing : public testing::TestWithParam<SpacingCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(OplCardSpacing, EveryWriteWaitsOutTheChipsBusyTime) {
  const SpacingCase& c = GetParam();
  OplVgm vgm(c.chip);
  if (c.chip == Chip::Ymf262) vgm.Reg(0x105, 0x01);
  vgm.Voice(0, 0, 0x30).KeyOn(0, 0x244, 4).Wait(44100);
  // P at 0.3 s, the space bar at 0.5 s, Escape at 0.8 s.
  const WavRun run = PlayToWav(
      "paced.vgm", vgm.Build(), c.cards,
      {{"ZANDOR_TRACE", "trace.txt"}, {"ZANDOR_KEYS", "0.3:19,0.35:99,0.5:39,0.55:B9,0.8:01"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.wav.ok) << run.wav.error;

  int writes = 0, tooSoon = 0;
  bool havePrevious = false, previousWasAddress = false;
  uint64_t previous = 0;
  for (const Event& e : ReadTrace("trace.txt")) {
    if (e.kind != Event::Kind::Out || e.port < c.firstPort || e.port > c.lastPort) continue;
    ++writes;
    if (havePrevious) {
      const double us = static_cast<double>(e.time - previous) * 1e6 / 1193182;
      const double needed = previousWasAddress ? c.afterAddressUs : c.afterDataUs;
      if (us < needed) {
        ++tooSoon;
        ADD_FAILURE() << "write " << writes << " (" << e << ") " << us << " us after the one before";
      }
    }
    havePrevious = true;
    previous = e.time;
    previousWasAddress = (e.port & 1) == 0;
    if (tooSoon > 3) break;
  }
  EXPECT_EQ(writes, 2 * c.pairs);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, OplCardSpacing,
    testing::Values(SpacingCase{"Adlib", "adlib", Chip::Ym3812, 0x388, 0x389, 3.352, 23.466, 8 + 46 + 8 + 46},
                    SpacingCase{"Sb16", "sb16", Chip::Ymf262, 0x220, 0x223, 2.235, 2.235, 9 + 91 + 9 + 91}),
    [](const testing::TestParamInfo<SpacingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandor::test
