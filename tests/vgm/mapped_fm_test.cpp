// The YM2612's and YM2151's writes converted into the OPL3's, in the stream:
// at the tick of the source's write, keyed again after a gap, off byte for
// byte as before, and faded through the OPL3's carriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "vgm/vgm_files.h"

namespace zandor::test {
namespace {

constexpr uint32_t kYm2612Field = 0x2C;
constexpr uint32_t kYm2612Clock = 7670453;
constexpr uint32_t kYm2151Field = 0x30;
constexpr uint32_t kYm2151Clock = 3579545;
const std::vector<int> kOpl3Groups{2, 2};  // a stream of one YMF262: bank 0, bank 1

// A4 on channel 0: F-number 1083, block 4; the OPL3's 580 at block 4 (A0h 44h, B0h 12h).
const Bytes kA4{0x52, 0xA4, 0x24, 0x52, 0xA0, 0x3B};
const Bytes kKeyOn{0x52, 0x28, 0xF0};
const Bytes kKeyOff{0x52, 0x28, 0x00};
const Bytes kHundredSamples{0x61, 0x64, 0x00};  // 2705 ticks
const Bytes kFrame60Hz{0x62};                   // 19886 ticks

TEST(MappedFm, TheOpl3IsSetUpFirstAndEveryKeyFallsAtItsSourcesTick) {
  const Vgm vgm = WithChips({{kYm2612Field, kYm2612Clock}}, kA4 + kHundredSamples + kKeyOn + kFrame60Hz + kKeyOff +
                                                                kFrame60Hz + kKeyOn + kFrame60Hz + Bytes{0x66});
  const Conversion c = ConvertWith(vgm, {});
  ASSERT_TRUE(c.wrote);
  EXPECT_NE(c.console.find("# YMF262: 1\n"), std::string::npos) << c.console;
  uint64_t end = 0;
  const std::vector<Frame> frames = FramesWithWrites(c.out, kOpl3Groups, &end);
  ASSERT_EQ(frames.size(), 5u);
  // The set-up: OPL3 mode and the six 4-operator pairs on bank 1, in a frame of
  // its own 60 ticks before the file's writes.
  EXPECT_EQ(frames[0].time, 0u);
  ASSERT_GE(frames[0].groups[1].size(), 4u);
  EXPECT_EQ(Bytes(frames[0].groups[1].begin(), frames[0].groups[1].begin() + 4), (Bytes{0x05, 0x01, 0x04, 0x3F}));
  EXPECT_EQ(frames[1], (Frame{60, {{0xA0, 0x44, 0xB0, 0x12}, {}}}));
  // The wait after it pays the 60 back: the key-on at 2705, the key-off 19886 later.
  EXPECT_EQ(frames[2], (Frame{2705, {{0xA0, 0x44, 0xB0, 0x32}, {}}}));
  EXPECT_EQ(frames[3], (Frame{22591, {{0xA0, 0x44, 0xB0, 0x12}, {}}}));
  // Keyed again a frame later: no gap, time has passed.
  EXPECT_EQ(frames[4], (Frame{42477, {{0xA0, 0x44, 0xB0, 0x32}, {}}}));
  EXPECT_EQ(end, 42477u + 19886u);
}

// A key-off and a key-on in the same instant: the key-on 60 ticks later, so
// that the OPL3 starts the note again; the wait after pays them back.
TEST(MappedFm, AChannelKeyedAgainAtOnceIsKeyedAfterAGap) {
  const Vgm vgm = WithChips({{kYm2612Field, kYm2612Clock}},
                            kA4 + kKeyOn + kFrame60Hz + kKeyOff + kKeyOn + kFrame60Hz + Bytes{0x66});
  const Conversion c = ConvertWith(vgm, {});
  uint64_t end = 0;
  const std::vector<Frame> frames = FramesWithWrites(c.out, kOpl3Groups, &end);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1], (Frame{60, {{0xA0, 0x44, 0xB0, 0x12, 0xA0, 0x44, 0xB0, 0x32}, {}}}));
  EXPECT_EQ(frames[2], (Frame{19886, {{0xA0, 0x44, 0xB0, 0x12}, {}}}));
  EXPECT_EQ(frames[3], (Frame{19946, {{0xA0, 0x44, 0xB0, 0x32}, {}}}));
  EXPECT_EQ(end, 2u * 19886u);
}

// The YM2151 on channel 0: key code 4Ah (A4), all four operators keyed.
TEST(MappedFm, TheYm2151sKeyOn) {
  const Vgm vgm = WithChips({{kYm2151Field, kYm2151Clock}},
                            Bytes{0x54, 0x28, 0x4A, 0x54, 0x08, 0x78} + kFrame60Hz + Bytes{0x54, 0x08, 0x00, 0x66});
  const std::vector<Frame> frames = FramesWithWrites(ConvertWith(vgm, {}).out, kOpl3Groups);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1], (Frame{60, {{0xA0, 0x44, 0xB0, 0x12, 0xA0, 0x44, 0xB0, 0x32}, {}}}));
  EXPECT_EQ(frames[2], (Frame{19886, {{0xA0, 0x44, 0xB0, 0x12}, {}}}));
}

// The OPL3 is the FM chip's only where nothing else plays on the OPL: not
// beside the file's own YM3812 or YMF262, nor beside a YM2413 (on a Sound
// Blaster 16 the OPL2 at 388h is the OPL3's bank 0), and for one chip.
TEST(MappedFm, TheOpl3IsTakenWhereNoOtherOplPlays) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> clocks;
    const char* counts;  // YM3812, YMF262
  };
  const Case cases[] = {
      {"alone", {{kYm2612Field, kYm2612Clock}}, "# YM3812: 0\n# YMF262: 1\n"},
      {"with a YM3812", {{kYm2612Field, kYm2612Clock}, {0x50, 3579545}}, "# YM3812: 1\n# YMF262: 0\n"},
      {"with a YMF262", {{kYm2151Field, kYm2151Clock}, {0x5C, 14318180}}, "# YM3812: 0\n# YMF262: 1\n"},
      {"with a YM2413", {{kYm2612Field, kYm2612Clock}, {0x10, 3579545}}, "# YM3812: 1\n# YMF262: 0\n"},
      {"two of them",
       {{kYm2612Field, kYm2612Clock | kDual}, {kYm2151Field, kYm2151Clock}},
       "# YM3812: 0\n# YMF262: 1\n"},
  };
  for (const Case& c : cases) {
    const Conversion converted = ConvertWith(WithChips(c.clocks, kA4 + kKeyOn + kFrame60Hz + Bytes{0x66}), {});
    EXPECT_NE(converted.console.find(c.counts), std::string::npos) << c.name << "\n" << converted.console;
  }
  // Beside the file's own YM3812 the YM2612's writes are skipped: its frame has none.
  const Conversion beside = ConvertWith(
      WithChips({{kYm2612Field, kYm2612Clock}, {0x50, 3579545}}, kA4 + kKeyOn + kFrame60Hz + Bytes{0x66}), {});
  EXPECT_EQ(beside.out, StreamFile({.ym3812 = 1}, Delay(19886) + Empty(1) + Delay(0) + Empty(1) + Delay(0)));
}

// Before version 1.10 the YM2413's field (0x10) gave the YM2612's clock too: a
// clock of 5 MHz or more there is a YM2612's, and its writes play.
TEST(MappedFm, AnOldFilesYm2612ClockInTheYm2413sField) {
  Vgm old = WithChips({{0x10, kYm2612Clock}}, kA4 + kKeyOn + kFrame60Hz + Bytes{0x66});
  old.version = 0x101;
  old.dataOffset = 0;  // the commands at 0x40
  const Conversion c = ConvertWith(old, {});
  EXPECT_NE(c.console.find("# YM3812: 0\n# YMF262: 1\n"), std::string::npos) << c.console;
  const std::vector<Frame> frames = FramesWithWrites(c.out, kOpl3Groups);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], (Frame{60, {{0xA0, 0x44, 0xB0, 0x12, 0xA0, 0x44, 0xB0, 0x32}, {}}}));
}

// ZANDOR_MAP=off: a Mega Drive file and an arcade file convert as if their
// FM chip were not there, byte for byte as the file without it.
TEST(MappedFm, OffConvertsAsIfTheChipWereNotThere) {
  const Bytes sn{0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90};
  const Bytes ym2612 = kA4 + kKeyOn + Bytes{0x53, 0x30, 0x71, 0x52, 0x2B, 0x80};
  const Bytes ym2151{0x54, 0x28, 0x4A, 0x54, 0x08, 0x78, 0x54, 0x20, 0xC7};
  for (const auto& [field, clock, fm] :
       {std::tuple{kYm2612Field, kYm2612Clock, ym2612}, std::tuple{kYm2151Field, kYm2151Clock, ym2151}}) {
    const Vgm with = WithChips({{0x0C, kSnClock}, {field, clock}}, sn + fm + kFrame60Hz + fm + sn + Bytes{0x66});
    const Vgm without = WithChips({{0x0C, kSnClock}}, sn + kFrame60Hz + sn + Bytes{0x66});
    const Conversion off = ConvertWith(with, {{"ZANDOR_MAP", "off"}});
    ASSERT_TRUE(off.wrote);
    EXPECT_EQ(off.out, Convert(without).out) << std::hex << field;
    EXPECT_NE(off.console.find("# YMF262: 0\n"), std::string::npos);
    EXPECT_NE(ConvertWith(with, {}).out, off.out) << "on, it plays";
  }
}

// The fade lowers the mapped voice through its OPL3 carrier: algorithm 0's
// operator 4 (TL at 4Ch) is the second operator of the pair's channel 3 (43h
// + 8 = 4Bh); operator 1 (40h, a modulator) keeps the file's level.
TEST(MappedFm, TheFadeLowersTheCarrierOnTheOpl3) {
  const Bytes intro = Bytes{0x52, 0x40, 0x20, 0x52, 0x4C, 0x00, 0x52, 0xB0, 0x00} + kA4 + kKeyOn;
  const Bytes loop{0x61, 0x44, 0xAC};  // one second
  Vgm vgm = WithChips({{kYm2612Field, kYm2612Clock}}, intro + loop + Bytes{0x66});
  vgm.fields.push_back({0x1C, 0x100 + static_cast<uint32_t>(intro.size()) - 0x1C});
  vgm.fields.push_back({0x20, 44100});
  const Conversion c = ConvertWith(vgm, {{"ZANDOR_LOOPS", "1"}, {"ZANDOR_FADE", "1"}});
  const std::map<uint8_t, Bytes> levels = ValuesByRegister(FramesWithWrites(c.out, kOpl3Groups));
  ASSERT_TRUE(levels.count(0x4B));
  const Bytes& carrier = levels.at(0x4B);
  ASSERT_GT(carrier.size(), 60u) << "0.75 dB a step over 48 dB";
  EXPECT_EQ(carrier.back(), 0x3F);
  // The set-up's, the file's and the connection's 0, then one step at a time.
  const auto first = std::find(carrier.begin(), carrier.end(), 0x01);
  ASSERT_NE(first, carrier.end());
  EXPECT_TRUE(std::all_of(carrier.begin(), first, [](uint8_t v) { return v == 0; }));
  for (auto it = first + 1; it != carrier.end(); ++it) EXPECT_EQ(*it, *(it - 1) + 1);
  EXPECT_EQ(levels.at(0x40).back(), 0x20) << "the modulator";
}

}  // namespace
}  // namespace zandor::test
