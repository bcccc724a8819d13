// Chips that no card carries, played mapped: the ZANDOR_MAP setting, the
// targets counted in the stream header, and the SSG of the OPN chips on the
// AY8930.
#include "vgm/vgm_map.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "support/register_writes.h"
#include "support/stream_files.h"
#include "support/ym2413_tune.h"
#include "vgm/vgm_files.h"

namespace zandor::test {
namespace {

constexpr uint32_t kYm2203Clock = 3993600;  // the PC-8801's
constexpr uint32_t kYm2608Clock = 7987200;
constexpr uint32_t kYm2610Clock = 8000000;

// ---- The setting -------------------------------------------------------------------

TEST(MapSetting, OnOrOffInEitherCase) {
  const std::pair<const char*, bool> good[] = {
      {"on", true}, {"ON", true}, {"oN", true}, {"off", false}, {"OFF", false}};
  for (const auto& [text, want] : good) {
    bool on = !want;
    EXPECT_TRUE(ParseMapSetting(text, on)) << text;
    EXPECT_EQ(on, want) << text;
  }
  for (const char* text : {"", "1", "0", "yes", "no", "of", "onn", " on", "off ", "o\xE6"}) {
    bool on = false;
    EXPECT_FALSE(ParseMapSetting(text, on)) << text;
  }
  char line[64];
  DescribeBadMapSetting("maybe", line);
  EXPECT_STREQ(line, "ZANDOR_MAP: \"maybe\" is neither on nor off");
}

// ---- The SSG -----------------------------------------------------------------------

struct RescaleCase {
  const char* name;
  uint32_t clock;
  std::array<uint8_t, 3> divisors;
  uint32_t period, largest, want;
};
void PrintTo(const RescaleCase& c, std::ostream* os) { *os << c.name; }

// The SSG counts at clock x 2 / divisor; the card at 1,789,773 Hz. Each want
// is period x 1,789,773 / that clock, rounded to the nearest.
// clang-format off
const RescaleCase kRescaleCases[] = {
    {"Ym2203At3993600", kYm2203Clock, {4, 2, 1}, 254, 0x0FFF, 228},       // 227.67
    {"Ym2203TonePeriod33", kYm2203Clock, {4, 2, 1}, 33, 0x0FFF, 30},      // 29.58
    {"Ym2203PeriodOneStaysOne", kYm2203Clock, {4, 2, 1}, 1, 0x0FFF, 1},   // 0.90
    {"Ym2203PeriodZero", kYm2203Clock, {4, 2, 1}, 0, 0x0FFF, 0},
    {"Ym2203Noise31", kYm2203Clock, {4, 2, 1}, 31, 0x1F, 28},             // 27.79
    {"Ym2203AtTheCardsClockTimesTwo", 3579545, {4, 2, 1}, 1000, 0x0FFF, 1000},
    {"Ym2203LongestTone", 3579545, {4, 2, 1}, 4095, 0x0FFF, 4095},
    {"Ym2203SlowClockClampsTheTone", 1500000, {4, 2, 1}, 4095, 0x0FFF, 4095},   // 9772.16
    {"Ym2203SlowClockClampsTheEnvelope", 1500000, {4, 2, 1}, 65535, 0xFFFF, 65535},
    {"Ym2203Envelope", 4000000, {4, 2, 1}, 0x1234, 0xFFFF, 4170},          // 4170.17
    {"Ym2608At7987200", kYm2608Clock, {8, 4, 2}, 254, 0x0FFF, 228},        // 227.67
    {"Ym2610At8000000", kYm2610Clock, {8, 8, 8}, 4095, 0x0FFF, 3665},      // 3664.56
};
// clang-format on

class RescaleTest : public ::testing::TestWithParam<RescaleCase> {};

TEST_P(RescaleTest, PeriodAtTheCardsClock) {
  const RescaleCase& c = GetParam();
  SsgMap ssg;
  StartSsg(ssg, c.clock, c.divisors);
  EXPECT_EQ(RescaleSsgPeriod(ssg, c.period, c.largest), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, RescaleTest, ::testing::ValuesIn(kRescaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The registers as an AY-3-8910's: periods rescaled, the envelope shape's top
// nibble (the AY8930's mode bits) cleared, the prescaler's 2Fh rescaling what
// was written at the clock before it.
TEST(SsgMap, WritesTheRegistersAsAnAy8910s) {
  SsgMap ssg;
  StartSsg(ssg, kYm2203Clock, {4, 2, 1});
  RegisterWrites card;
  const RegisterSink sink = card.Sink();
  // clang-format off
  const std::pair<uint8_t, uint8_t> file[] = {
      {0x00, 0xFE}, {0x01, 0x00},  // tone A 254
      {0x02, 0x00}, {0x03, 0x01},  // tone B 256: 229.46
      {0x06, 0x1F},                // noise 31
      {0x07, 0x38}, {0x08, 0x0F}, {0x09, 0x10}, {0x0A, 0xEF},
      {0x0B, 0x34}, {0x0C, 0x12},  // envelope 0x34, then 0x1234
      {0x0D, 0xAE}, {0x0D, 0x0E},  // each shape write restarts the envelope
      {0x10, 0x55}, {0x28, 0xF0},  // not the SSG's
      {0x2F, 0x00},                // SSG clock x 4: the periods again
  };
  // clang-format on
  for (const auto& [reg, value] : file) SsgWrite(ssg, reg, value, sink);
  // clang-format off
  const std::vector<std::pair<uint8_t, uint8_t>> want = {
      {0x00, 0xE4}, {0x01, 0x00},
      {0x02, 0x00}, {0x03, 0x00},  // 256 with the coarse not yet written
      {0x02, 0xE5},                // 229
      {0x06, 0x1C},
      {0x07, 0x38}, {0x08, 0x0F}, {0x09, 0x10}, {0x0A, 0x0F},
      {0x0B, 0x2F}, {0x0C, 0x00}, {0x0B, 0x51}, {0x0C, 0x10},  // 0x34: 46.61; 0x1234: 4176.85
      {0x0D, 0x0E}, {0x0D, 0x0E},
      {0x00, 0x39},                // 254: 56.92
      {0x02, 0x39},                // 256: 57.37
      {0x06, 0x07},                // 31: 6.95
      {0x0B, 0x14}, {0x0C, 0x04},  // 0x1234: 1044.21
  };
  // clang-format on
  EXPECT_EQ(card.Take(), want);
}

// ---- Through the converter ---------------------------------------------------------

constexpr uint32_t kYm2203Field = 0x44;

// A YM2203 file: tone A of its SSG at period 254 (its FM, which plays on the
// OPL3, is not written: fm_map_test and mapped_fm_test have it).
Bytes Ym2203Tone(uint8_t command) {
  return Bytes{command, 0x00, 0xFE, command, 0x07, 0x3E, command, 0x08, 0x0F, 0x62, command, 0x08, 0x00, 0x66};
}

TEST(MappedConversion, TheSsgPlaysOnTheAy8930) {
  const Vgm vgm = WithChips({{kYm2203Field, kYm2203Clock}}, Ym2203Tone(0x55));
  // The YM2203's FM has the YMF262 (its groups empty: no FM writes).
  const Bytes body = Delay(19886) + Pairs({0x00, 0xE4, 0x01, 0x00, 0x07, 0x3E, 0x08, 0x0F}) + Empty(2) + Delay(0) +
                     Pairs({0x08, 0x00}) + Empty(2) + Delay(0);
  for (const char* setting : {"", "on", "ON"}) {
    const Conversion c = ConvertWith(vgm, {{"ZANDOR_MAP", setting}});
    EXPECT_EQ(c.out, StreamFile({.ay8930 = 1, .ymf262 = 1}, body)) << setting;
    EXPECT_NE(c.console.find("# AY8930: 1\n"), std::string::npos) << c.console;
  }
  // A bad value counts as unset, after its line.
  const Conversion bad = ConvertWith(vgm, {{"ZANDOR_MAP", "maybe"}});
  EXPECT_EQ(bad.out, StreamFile({.ay8930 = 1, .ymf262 = 1}, body));
  EXPECT_NE(bad.console.find("ZANDOR_MAP: \"maybe\" is neither on nor off!\n"), std::string::npos) << bad.console;
}

// Off, the file converts as if its YM2203 were not there: no AY8930 is
// counted, and the writes are skipped whole without parting the waits.
TEST(MappedConversion, OffSkipsTheMappedChipsAsBefore) {
  const Vgm vgm = WithChips({{0x0C, kSnClock}, {kYm2203Field, kYm2203Clock}, {0x10, 3579545}},
                            Bytes{0x50, 0x9F} + Ym2203Tone(0x55) + Bytes{0x51, 0x30, 0x1F});
  const Conversion c = ConvertWith(vgm, {{"ZANDOR_MAP", "off"}});
  EXPECT_EQ(c.out, StreamFile({.sn76489 = 1}, Delay(19886) + Bytes1({0x9F}) + Delay(0) + Empty(1) + Delay(0)));
  EXPECT_EQ(c.console.find("ZANDOR_MAP"), std::string::npos);
}

// Off, files with every mapped chip convert exactly as the same files with
// those chips' clocks cleared, which the converter never read before: a
// YM2413 tune, and a mix of every mapped command among played writes and waits.
TEST(MappedConversion, OffConvertsAsIfTheMappedChipsWereNotThere) {
  Bytes mix;
  for (int i = 0; i < 64; ++i) {
    const auto v = static_cast<uint8_t>(i * 37);
    for (const uint8_t command : {0x51, 0x55, 0x56, 0x57, 0x58, 0x59, 0xA1, 0xA5}) {
      mix = mix + Bytes{command, static_cast<uint8_t>(i & 0x3F), v};
    }
    mix = mix +
          Bytes{0x50, static_cast<uint8_t>(0x80 | (i & 0x0F)), 0xA0, 0x08, v, static_cast<uint8_t>(0x70 + i % 16)};
  }
  mix.push_back(0x66);
  const std::vector<std::pair<uint32_t, uint32_t>> mapped = {
      {0x10, 3579545}, {kYm2203Field, kYm2203Clock | kDual}, {0x48, kYm2608Clock}, {0x4C, kYm2610Clock}};
  const Vgm with = WithChips({{0x0C, kSnClock}, {0x74, kAyClock}, mapped[0], mapped[1], mapped[2], mapped[3]}, mix);
  const Vgm without = WithChips({{0x0C, kSnClock}, {0x74, kAyClock}}, mix);
  const Conversion off = ConvertWith(with, {{"ZANDOR_MAP", "off"}});
  EXPECT_EQ(off.out, ConvertWith(without, {}).out);
  EXPECT_NE(off.out, ConvertWith(with, {}).out) << "on, they play";

  Bytes tune = Ym2413Tune();
  const Conversion tuneOff = [&] {
    TestMachine m(WithEnvironment({{"ZANDOR_MAP", "off"}}));
    return Convert(m, tune);
  }();
  for (int i = 0; i < 4; ++i) tune[0x10 + i] = 0;
  TestMachine m;
  EXPECT_EQ(tuneOff.out, Convert(m, tune).out);
}

// The SSG takes the AY8930 that the file leaves free: beside the file's own
// AY8910 it is the second, as a second YM2203 (0xA5) is beside the first.
TEST(MappedConversion, EachSsgTakesTheNextFreeAy8930) {
  const Vgm own = WithChips({{0x74, kAyClock}, {kYm2203Field, kYm2203Clock}},
                            Bytes{0xA0, 0x08, 0x0C} + Ym2203Tone(0x55));
  const Bytes body = Delay(19886) + Pairs({0x08, 0x0C}) + Pairs({0x00, 0xE4, 0x01, 0x00, 0x07, 0x3E, 0x08, 0x0F}) +
                     Empty(2) + Delay(0) + Empty(1) + Pairs({0x08, 0x00}) + Empty(2) + Delay(0);
  EXPECT_EQ(ConvertWith(own, {}).out, StreamFile({.ay8930 = 2, .ymf262 = 1}, body));

  const Vgm two = WithChips({{kYm2203Field, kYm2203Clock | kDual}}, Bytes{0x55, 0x08, 0x0C} + Ym2203Tone(0xA5));
  EXPECT_EQ(ConvertWith(two, {}).out, StreamFile({.ay8930 = 2, .ymf262 = 1}, body));
  // A third SSG finds no AY8930 left.
  const Vgm three = WithChips({{0x74, kAyClock}, {kYm2203Field, kYm2203Clock | kDual}},
                              Bytes{0xA0, 0x08, 0x0C} + Ym2203Tone(0x55) + Bytes{0xA5, 0x08, 0x0F});
  EXPECT_EQ(ConvertWith(three, {}).out, StreamFile({.ay8930 = 2, .ymf262 = 1}, body));
}

// The YM2608's and YM2610's SSG at their clocks, port 1 (0x57, 0x59) not the SSG's.
TEST(MappedConversion, Ym2608AndYm2610) {
  for (const auto& [field, clock, command] :
       {std::tuple{0x48u, kYm2608Clock, uint8_t{0x56}}, std::tuple{0x4Cu, kYm2610Clock, uint8_t{0x58}}}) {
    const Vgm vgm = WithChips({{field, clock}},
                              Bytes{command, 0x00, 0xFE, static_cast<uint8_t>(command + 1), 0x08, 0x0F, 0x66});
    // 254 at 1,996,800 Hz is 227.67; at 2,000,000 Hz 227.30.
    const uint8_t want = command == 0x56 ? 0xE4 : 0xE3;
    EXPECT_EQ(ConvertWith(vgm, {}).out,
              StreamFile({.ay8930 = 1, .ymf262 = 1}, Delay(0) + Pairs({0x00, want, 0x01, 0x00}) + Empty(2) + Delay(0)))
        << std::hex << field;
  }
}

// A clock field that is not in the header (before version 1.51, or where
// the command data lie) maps nothing.
TEST(MappedConversion, OnlyClocksInTheHeaderCount) {
  Vgm old = WithChips({{kYm2203Field, kYm2203Clock}}, Ym2203Tone(0x55));
  old.version = 0x150;
  EXPECT_EQ(ConvertWith(old, {}).out, StreamFile({}, Delay(19886) + Delay(0) + Delay(0)));
  Vgm inside = WithChips({}, Ym2203Tone(0x55));
  inside.dataOffset = 0x44 - 0x34;  // the commands start at the YM2203's field
  EXPECT_EQ(ConvertWith(inside, {}).out, StreamFile({}, Delay(19886) + Delay(0) + Delay(0)));
}

}  // namespace
}  // namespace zandor::test
