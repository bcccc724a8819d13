// The fade-out after a looped VGM track's last pass: the writes the converter
// adds for each chip kind, byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vgm/vgm_files.h"

namespace zandor::test {
namespace {

constexpr uint32_t kSnClock = 3579545;
constexpr uint32_t kOplClock = 3579545;
constexpr uint32_t kOpl3Clock = 14318180;
constexpr uint32_t kAyClock = 1789773;
constexpr uint32_t kSaaClock = 8000000;

// One pass, then a fade of 1 s: 1193182 ticks, 48 dB, 1/4 dB a step.
const std::map<std::string, std::string> kOnePassAndOneSecond{{"ZANDOR_LOOPS", "1"}, {"ZANDOR_FADE", "1"}};

// A looped file: `intro`, then the loop of `loop` (whose waits should add up
// to 44100 samples) and the end command.
Vgm LoopedFile(std::vector<std::pair<uint32_t, uint32_t>> clocks, const Bytes& intro, const Bytes& loop) {
  Vgm vgm = WithChips(std::move(clocks), intro + loop + Bytes{0x66});
  vgm.fields.push_back({0x1C, 0x100 + static_cast<uint32_t>(intro.size()) - 0x1C});
  vgm.fields.push_back({0x20, 44100});
  return vgm;
}

const Bytes kOneSecond{0x61, 0x44, 0xAC};   // 44100 samples: 1193176 ticks
const Bytes kHalfSecond{0x61, 0x22, 0x56};  // 22050 samples: 596588 ticks

TEST(VgmFade, Sn76489AttenuationsEveryTwoDecibels) {
  // Channel 0 at 2 (4 dB down) from the intro; in the loop a tone latch of
  // channel 0 whose data byte comes half a second later, with channel 1's
  // volume at 4.
  const Vgm vgm = LoopedFile({{0x0C, kSnClock}}, {0x50, 0x92},
                             Bytes{0x50, 0x8E} + kHalfSecond + Bytes{0x50, 0x0F, 0x50, 0xB4} + kHalfSecond);
  const Conversion c = ConvertWith(vgm, kOnePassAndOneSecond);
  ASSERT_TRUE(c.wrote);
  uint64_t end = 0;
  const std::vector<Frame> frames = FramesWithWrites(c.out, {1}, &end);
  // The fade starts at 1193176 and falls 2 dB, one SN76489 step, every
  // 1/24 s (49715.9 ticks): channel 0 is off after 13 steps, channel 1
  // after 11. The file's own latch and data byte at 1789764 get the fade
  // too: the data byte follows its latch again, as a fade write latched
  // another register since; the volume write of 4 goes out at 15 (off).
  const std::vector<Frame> expected{
      {0, {{0x92, 0x8E}}},
      {596588, {{0x0F, 0xB4}}},
      {1193176, {{0x8E}}},
      {1242891, {{0x93, 0xB5}}},
      {1292607, {{0x94, 0xB6}}},
      {1342323, {{0x95, 0xB7}}},
      {1392039, {{0x96, 0xB8}}},
      {1441755, {{0x97, 0xB9}}},
      {1491471, {{0x98, 0xBA}}},
      {1541187, {{0x99, 0xBB}}},
      {1590903, {{0x9A, 0xBC}}},
      {1640619, {{0x9B, 0xBD}}},
      {1690335, {{0x9C, 0xBE}}},
      {1740051, {{0x9D, 0xBF}}},
      {1789764, {{0x8E, 0x0F, 0xBF}}},
      {1789767, {{0x9E}}},
      {1839482, {{0x9F}}},
      {2386352, {{0x8E}}},  // the third lap's latch, 6 ticks before the end
  };
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(end, 1193176u + 1193182u) << "the stream ends with the fade";
}

TEST(VgmFade, Saa1099BothAmplitudeNibbles) {
  // Channel 0 at 15 on one side and 8 on the other; its amplitude is linear,
  // so the nibbles go down by the dB that each step of it lies below 15.
  const Vgm vgm = LoopedFile({{0x0C, 0}, {0xC8, kSaaClock}}, {0xBD, 0x00, 0xF8, 0xBD, 0x1C, 0x01}, kOneSecond);
  const Conversion c = ConvertWith(vgm, kOnePassAndOneSecond);
  const std::map<uint8_t, Bytes> values = ValuesByRegister(FramesWithWrites(c.out, {2}));
  EXPECT_EQ(values.at(0x00), (Bytes{0xF8, 0xE8, 0xE7, 0xD7, 0xC7, 0xC6, 0xB6, 0xA6, 0xA5, 0x95, 0x85, 0x84,
                                    0x74, 0x64, 0x63, 0x53, 0x43, 0x42, 0x32, 0x22, 0x21, 0x11, 0x10, 0x00}));
  EXPECT_EQ(values.at(0x1C), Bytes{0x01}) << "only the amplitudes are written again";
  EXPECT_EQ(values.size(), 2u);
}

// The chip decodes five address bits: an amplitude written at 20h is channel
// 0's, and the fade lowers it at 00h.
TEST(VgmFade, Saa1099AmplitudeWrittenThroughAnAliasedAddress) {
  const Vgm vgm = LoopedFile({{0x0C, 0}, {0xC8, kSaaClock}}, {0xBD, 0x20, 0xF8, 0xBD, 0x1C, 0x01}, kOneSecond);
  const Conversion c = ConvertWith(vgm, kOnePassAndOneSecond);
  const std::map<uint8_t, Bytes> values = ValuesByRegister(FramesWithWrites(c.out, {2}));
  EXPECT_EQ(values.at(0x20), Bytes{0xF8}) << "the file's own write, as it was";
  EXPECT_EQ(values.at(0x00), (Bytes{0xE8, 0xE7, 0xD7, 0xC7, 0xC6, 0xB6, 0xA6, 0xA5, 0x95, 0x85, 0x84, 0x74,
                                    0x64, 0x63, 0x53, 0x43, 0x42, 0x32, 0x22, 0x21, 0x11, 0x10, 0x00}));
  EXPECT_EQ(values.size(), 3u);
}

TEST(VgmFade, Ay8930VolumesInEachModeAndAnEnvelopeCutHalfWay) {
  struct Case {
    const char* name;
    Bytes intro;
    std::map<uint8_t, Bytes> expected;
  };
  auto down = [](uint8_t from, uint8_t to, uint8_t flags = 0) {
    Bytes b;
    for (int v = from; v >= to; --v) b.push_back(static_cast<uint8_t>(flags | v));
    return b;
  };
  const Case cases[] = {
      // 3 dB a step: 15 reaches 0 at 45 dB, 8 at 24 dB; the channel under the
      // envelope stays on it until 24 dB and is then off.
      {"Compatible",
       {0xA0, 0x08, 0x0F, 0xA0, 0x09, 0x1F, 0xA0, 0x0A, 0x08},
       {{0x08, down(15, 0)}, {0x09, {0x1F, 0x00}}, {0x0A, down(8, 0)}}},
      // The expanded mode (register 13's 101 bits): 1.5 dB a step, 31 reaching 0
      // at 46.5 dB. Register 8 in bank B is a duty cycle: it passes as it is.
      {"Expanded",
       {0xA0, 0x0D, 0xA0, 0xA0, 0x08, 0x1F, 0xA0, 0x09, 0x3F, 0xA0, 0x0D, 0xB0, 0xA0, 0x08, 0x05, 0xA0, 0x0D, 0xA0},
       {{0x08, Bytes{0x1F, 0x05} + down(30, 0)}, {0x09, {0x3F, 0x00}}, {0x0D, {0xA0, 0xB0, 0xA0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vgm vgm = LoopedFile({{0x0C, 0}, {0x74, kAyClock}}, c.intro, kOneSecond);
    const Conversion result = ConvertWith(vgm, kOnePassAndOneSecond);
    const std::map<uint8_t, Bytes> values = ValuesByRegister(FramesWithWrites(result.out, {2}));
    EXPECT_EQ(values, c.expected);
  }
}

// The values from `from` to `to`, one by one.
Bytes Values(int from, int to) {
  Bytes b;
  for (int v = from; from <= to ? v <= to : v >= to; v += from <= to ? 1 : -1) b.push_back(static_cast<uint8_t>(v));
  return b;
}

TEST(VgmFade, Ym3812CarriersOnlyByTheConnectionBit) {
  // Channel 0's first operator (0x40, key-scale 2, level 16) modulates its
  // second (0x43, key-scale 1, level 5); channel 1 (0x41 level 10, 0x44
  // level 0) adds its two. Half way through the loop the two channels swap
  // their connections, and at the loop start they swap back.
  Vgm vgm = LoopedFile({{0x0C, 0}, {0x50, kOplClock}},
                       {0x5A, 0x40, 0x90, 0x5A, 0x43, 0x45, 0x5A, 0x41, 0x0A, 0x5A, 0x44, 0x00},
                       Bytes{0x5A, 0xC0, 0x00, 0x5A, 0xC1, 0x01} + kHalfSecond +
                           Bytes{0x5A, 0xC0, 0x01, 0x5A, 0xC1, 0x00} + kHalfSecond);
  vgm.version = 0x151;
  const Conversion c = ConvertWith(vgm, kOnePassAndOneSecond);
  std::map<uint8_t, Bytes> values = ValuesByRegister(FramesWithWrites(c.out, {2}));
  values.erase(0xC0);
  values.erase(0xC1);
  // 0.75 dB a step of the total level, 63 at most. Half way through the fade
  // (23.75 dB, 31 steps) channel 0's first operator becomes a carrier and is
  // written at 16 + 31, and channel 1's first becomes a modulator and gets
  // its level of 10 back; at the third lap's start (47.75 dB) they swap again.
  const std::map<uint8_t, Bytes> expected{
      {0x40, Bytes{0x90} + Values(0xAF, 0xBF) + Bytes{0x90}},
      {0x43, Values(0x45, 0x7F)},
      {0x41, Values(0x0A, 0x29) + Bytes{0x0A, 0x3F}},
      {0x44, Values(0x00, 0x3F)},
  };
  EXPECT_EQ(values, expected);
}

TEST(VgmFade, Ymf262FourOperatorPairsAndRhythmOperators) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> clocks;
    Bytes intro;
    std::vector<int> groups;
    std::vector<std::map<uint8_t, Bytes>> expected;  // per group
  };
  const Bytes full = Values(0x00, 0x3F);
  // clang-format off
  const Case cases[] = {
      // 4-operator mode for the pairs 0-3 (bank 0) and 9-12 (bank 1). Bank 0's
      // connection bits 0, 1 (FM-AM) put operators 2 and 4 out, bank 1's 1, 1
      // (AM-AM) operators 1, 3 and 4.
      {"FourOperatorPairs",
       {{0x5C, kOpl3Clock}},
       {0x5F, 0x05, 0x01, 0x5F, 0x04, 0x09,                                         //
        0x5E, 0xC0, 0x00, 0x5E, 0xC3, 0x01, 0x5F, 0xC0, 0x01, 0x5F, 0xC3, 0x01,  //
        0x5E, 0x40, 0x00, 0x5E, 0x43, 0x00, 0x5E, 0x48, 0x00, 0x5E, 0x4B, 0x00,  //
        0x5F, 0x40, 0x00, 0x5F, 0x43, 0x00, 0x5F, 0x48, 0x00, 0x5F, 0x4B, 0x00},
       {2, 2},
       {{{0x40, {0x00}}, {0x43, full}, {0x48, {0x00}}, {0x4B, full}, {0xC0, {0x00}}, {0xC3, {0x01}}},
        {{0x04, {0x09}}, {0x05, {0x01}}, {0x40, full}, {0x43, {0x00}}, {0x48, full}, {0x4B, full}, {0xC0, {0x01}},
         {0xC3, {0x01}}}}},
      // Rhythm mode: the hi-hat (0x51), snare (0x54), tom-tom (0x52) and
      // cymbal (0x55) sound alone; the bass drum's first operator (0x50)
      // modulates its second (0x53).
      {"Rhythm",
       {{0x50, kOplClock}},
       {0x5A, 0xBD, 0x20, 0x5A, 0xC6, 0x00, 0x5A, 0xC7, 0x00, 0x5A, 0xC8, 0x00, 0x5A, 0x50, 0x00, 0x5A, 0x53, 0x00,
        0x5A, 0x51, 0x00, 0x5A, 0x54, 0x00, 0x5A, 0x52, 0x00, 0x5A, 0x55, 0x00},
       {2},
       {{{0xBD, {0x20}}, {0xC6, {0x00}}, {0xC7, {0x00}}, {0xC8, {0x00}}, {0x50, {0x00}}, {0x53, full}, {0x51, full},
         {0x54, full}, {0x52, full}, {0x55, full}}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vgm vgm = LoopedFile(c.clocks, c.intro, kOneSecond);
    vgm.version = 0x151;
    const Conversion result = ConvertWith(vgm, kOnePassAndOneSecond);
    const std::vector<Frame> frames = FramesWithWrites(result.out, c.groups);
    for (std::size_t g = 0; g < c.groups.size(); ++g) EXPECT_EQ(ValuesByRegister(frames, g), c.expected[g]) << g;
  }
}

}  // namespace
}  // namespace zandor::test
