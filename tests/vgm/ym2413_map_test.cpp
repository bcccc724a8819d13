// The YM2413 on the OPL2: the OPL2's writes for each YM2413 write, as literal
// bytes from the instrument table of the chip and the two chips' register
// layouts.
#include "vgm/ym2413_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "support/register_writes.h"
#include "support/stream_files.h"
#include "vgm/vgm_files.h"

namespace zandor::test {
namespace {

using OplWrites = RegisterWrites::Pairs;

class Ym2413Test : public ::testing::Test {
 protected:
  Ym2413Test() { StartYm2413(opll_); }
  OplWrites Write(std::initializer_list<std::pair<uint8_t, uint8_t>> writes) {
    for (const auto& [reg, value] : writes) Ym2413Write(opll_, reg, value, sink_);
    return card_.Take();
  }
  Ym2413Map opll_;
  RegisterWrites card_;
  RegisterSink sink_ = card_.Sink();
};

// The first write turns on the OPL2's waveform select and its deep tremolo
// and vibrato; an instrument change writes both operators from the table;
// key on restores the release rate that key off had replaced by the
// YM2413's own.
TEST_F(Ym2413Test, AnInstrumentIsWrittenFromTheTableAndReleasesAsTheYm2413s) {
  // Piano: 13 01 99 00 F2 C4 11 23, a percussive tone (EG bits clear).
  // clang-format off
  EXPECT_EQ(Write({{0x30, 0x30}}), (OplWrites{{0x01, 0x20}, {0xBD, 0xC0},
                                          {0x20, 0x13}, {0x23, 0x01},
                                          {0x40, 0x59},  // KSL 3 dB/oct (10 on the YM2413, 01 on the OPL), TL 25
                                          {0x43, 0x00}, {0xE0, 0x00}, {0xE3, 0x00}, {0xC0, 0x00},
                                          {0x60, 0xF2}, {0x63, 0xC4},
                                          {0x80, 0x17}, {0x83, 0x27}}));  // key off: a percussive tone releases at 7
  // clang-format on
  // F-number 290 at block 4 (440 Hz): the OPL2's 580.
  EXPECT_EQ(Write({{0x10, 0x22}}), (OplWrites{{0xA0, 0x44}, {0xB0, 0x00}}));
  EXPECT_EQ(Write({{0x20, 0x19}}), (OplWrites{{0x80, 0x11}, {0x83, 0x23}, {0xB0, 0x32}}));  // key on
  EXPECT_EQ(Write({{0x20, 0x09}}), (OplWrites{{0x80, 0x17}, {0x83, 0x27}, {0xB0, 0x12}}));  // key off
  EXPECT_EQ(Write({{0x20, 0x29}}), (OplWrites{{0x80, 0x15}, {0x83, 0x25}, {0xB0, 0x12}}));  // sustain: 5
  EXPECT_EQ(Write({{0x20, 0x39}}), (OplWrites{{0x80, 0x11}, {0x83, 0x23}, {0xB0, 0x32}}));  // key on again
  // The same instrument at another volume: the carrier's level alone, 3 dB a step.
  EXPECT_EQ(Write({{0x30, 0x35}}), (OplWrites{{0x43, 0x14}}));
  EXPECT_EQ(Write({{0x30, 0x3F}}), (OplWrites{{0x43, 0x3C}}));
}

// Instruments of the table on channel 6 (operators 0Ah and 0Dh), at key off:
// byte 3's DM (bit 3) and DC (bit 4) as the half-sine waveforms, its FB
// (bits 2-0) as the feedback, KSL swapped, the volume on the carrier.
TEST_F(Ym2413Test, InstrumentsOfTheTable) {
  Write({{0x35, 0x00}});
  // clang-format off
  const std::pair<uint8_t, OplWrites> cases[] = {
      {0x11, {{0x2A, 0x71}, {0x2D, 0x61}, {0x4A, 0x1E}, {0x4D, 0x04}, {0xEA, 0x00}, {0xED, 0x01}, {0xC5, 0x0E},
              {0x6A, 0xEF}, {0x6D, 0x7F}, {0x8A, 0x00}, {0x8D, 0x17}}},  // violin, sustained
      {0x22, {{0x2A, 0x13}, {0x2D, 0x41}, {0x4A, 0x1A}, {0x4D, 0x08}, {0xEA, 0x01}, {0xED, 0x00}, {0xC5, 0x0A},
              {0x6A, 0xF8}, {0x6D, 0xF7}, {0x8A, 0x27}, {0x8D, 0x17}}},  // guitar, percussive
      {0xB0, {{0x2A, 0x13}, {0x2D, 0x01}, {0x4A, 0x43}, {0x4D, 0x00}, {0xEA, 0x00}, {0xED, 0x01}, {0xC5, 0x02},
              {0x6A, 0xFA}, {0x6D, 0xE4}, {0x8A, 0x17}, {0x8D, 0x07}}},  // harpsichord
      {0xD3, {{0x2A, 0x61}, {0x2D, 0x50}, {0x4A, 0x0C}, {0x4D, 0x0C}, {0xEA, 0x00}, {0xED, 0x00}, {0xC5, 0x0A},
              {0x6A, 0xF2}, {0x6D, 0xF5}, {0x8A, 0x29}, {0x8D, 0x47}}},  // synthesizer bass
      {0xF0, {{0x2A, 0x41}, {0x2D, 0x41}, {0x4A, 0x49}, {0x4D, 0x00}, {0xEA, 0x00}, {0xED, 0x00}, {0xC5, 0x06},
              {0x6A, 0xF1}, {0x6D, 0xE5}, {0x8A, 0x17}, {0x8D, 0x17}}},  // electric guitar
  };
  // clang-format on
  for (const auto& [value, want] : cases) EXPECT_EQ(Write({{0x35, value}}), want) << std::hex << int{value};
}

// The user instrument: each change goes to every channel that plays it, and
// to no other (here channels 1 and 6, operators 00h/03h and 0Ah/0Dh).
TEST_F(Ym2413Test, TheUserInstrumentIsWrittenToEveryChannelThatPlaysIt) {
  for (const uint8_t reg : {0x31, 0x32, 0x33, 0x34, 0x36, 0x37, 0x38}) Write({{reg, 0x30}});
  // clang-format off
  // A sustained modulator: its release after key off is its own RR (0), not 7.
  EXPECT_EQ(Write({{0x00, 0x21}}), (OplWrites{{0x20, 0x21}, {0x80, 0x00}, {0x2A, 0x21}, {0x8A, 0x00}}));
  EXPECT_EQ(Write({{0x00, 0x21}}), OplWrites{});  // no change
  EXPECT_EQ(Write({{0x02, 0x45}}), (OplWrites{{0x40, 0x85}, {0x4A, 0x85}}));  // KSL 1.5 dB/oct: 01 to 10
  EXPECT_EQ(Write({{0x03, 0x9D}}), (OplWrites{{0x43, 0x40}, {0xE0, 0x01}, {0xE3, 0x01}, {0xC0, 0x0A},
                                          {0x4D, 0x40}, {0xEA, 0x01}, {0xED, 0x01}, {0xC5, 0x0A}}));
  EXPECT_EQ(Write({{0x05, 0xF3}}), (OplWrites{{0x63, 0xF3}, {0x6D, 0xF3}}));
  EXPECT_EQ(Write({{0x07, 0x4F}}), (OplWrites{{0x83, 0x47}, {0x8D, 0x47}}));  // a percussive carrier: 7 after key off
  EXPECT_EQ(Write({{0x01, 0x20}}), (OplWrites{{0x23, 0x20}, {0x83, 0x4F}, {0x2D, 0x20}, {0x8D, 0x4F}}));  // sustained: its own
  EXPECT_EQ(Write({{0x07, 0x4F}}), OplWrites{});
  // clang-format on
}

// F-number and block of 10h-18h and 20h-28h as the OPL2's A0h-A8h and B0h-B8h:
// the F-number doubled, the key and the block where they were.
TEST_F(Ym2413Test, TheFNumberIsDoubled) {
  Write({{0x33, 0x30}});
  struct Case {
    uint8_t low, high, a0, b0;
  };
  // clang-format off
  const Case cases[] = {
      {0x22, 0x19, 0x44, 0x32},  // 290, block 4, key: 580
      {0xFF, 0x01, 0xFE, 0x03},  // 511: 1022
      {0x80, 0x0E, 0x00, 0x1D},  // 128, block 7: 256
      {0x00, 0x00, 0x00, 0x00},
      {0x55, 0x31, 0xAA, 0x22},  // 341, sustain and key, block 0: 682
  };
  // clang-format on
  for (const Case& c : cases) {
    Write({{0x13, c.low}, {0x23, c.high}});
    EXPECT_EQ(opll_.reg[0x13], c.low);
    card_.Take();
    Write({{0x23, 0x00}});
    const OplWrites low = Write({{0x13, c.low}});
    ASSERT_EQ(low.size(), 2u);
    EXPECT_EQ(low[0], (std::pair<uint8_t, uint8_t>{0xA3, c.a0}));
    const OplWrites high = Write({{0x23, c.high}});
    EXPECT_EQ(high.back(), (std::pair<uint8_t, uint8_t>{0xB3, c.b0})) << std::hex << int{c.low} << " " << int{c.high};
  }
}

// Rhythm mode: channels 7 to 9 (6 to 8 on the OPL) take the rhythm
// instruments, 36h-38h become the five voices' volumes, 0Eh is the OPL's BDh,
// and the channels' own keys no longer key them.
TEST_F(Ym2413Test, RhythmModeOnTheOplsRhythm) {
  // clang-format off
  EXPECT_EQ(Write({{0x0E, 0x20}}), (OplWrites{
      {0x01, 0x20}, {0xBD, 0xC0},
      // bass drum, 01 01 18 0F DF F8 6A 6D, on operators 10h and 13h
      {0x30, 0x01}, {0x33, 0x01}, {0x50, 0x18}, {0x53, 0x00}, {0xF0, 0x01}, {0xF3, 0x00}, {0xC6, 0x0E},
      {0x70, 0xDF}, {0x73, 0xF8}, {0x90, 0x6A}, {0x93, 0x6D}, {0xB6, 0x00},
      // high hat and snare drum, 01 01 00 00 C8 D8 A7 48, on 11h and 14h
      {0x31, 0x01}, {0x34, 0x01}, {0x51, 0x00}, {0x54, 0x00}, {0xF1, 0x00}, {0xF4, 0x00}, {0xC7, 0x00},
      {0x71, 0xC8}, {0x74, 0xD8}, {0x91, 0xA7}, {0x94, 0x48}, {0xB7, 0x00},
      // tom-tom and top cymbal, 05 01 00 00 F8 AA 59 55, on 12h and 15h
      {0x32, 0x05}, {0x35, 0x01}, {0x52, 0x00}, {0x55, 0x00}, {0xF2, 0x00}, {0xF5, 0x00}, {0xC8, 0x00},
      {0x72, 0xF8}, {0x75, 0xAA}, {0x92, 0x59}, {0x95, 0x55}, {0xB8, 0x00},
      {0xBD, 0xE0}}));
  // clang-format on
  EXPECT_EQ(Write({{0x36, 0x03}}), (OplWrites{{0x53, 0x0C}}));                // bass drum
  EXPECT_EQ(Write({{0x37, 0x52}}), (OplWrites{{0x54, 0x08}, {0x51, 0x14}}));  // snare drum, high hat
  EXPECT_EQ(Write({{0x38, 0xF1}}), (OplWrites{{0x55, 0x04}, {0x52, 0x3C}}));  // top cymbal, tom-tom
  EXPECT_EQ(Write({{0x0E, 0x31}}), (OplWrites{{0xBD, 0xF1}}));                // bass drum and high hat keys
  EXPECT_EQ(Write({{0x26, 0x15}}), (OplWrites{{0xB6, 0x0A}}));                // block 2 and F-number bit 8, no key
  // clang-format off
  EXPECT_EQ(Write({{0x00, 0x21}}), (OplWrites{{0x20, 0x21}, {0x80, 0x00}, {0x21, 0x21}, {0x81, 0x00}, {0x22, 0x21},
                                             {0x82, 0x00}, {0x28, 0x21}, {0x88, 0x00}, {0x29, 0x21}, {0x89, 0x00},
                                             {0x2A, 0x21}, {0x8A, 0x00}}));  // the user instrument: channels 1 to 6 only
  // clang-format on
  // Off: channel 8 plays 37h's clarinet (22 21 1E 06 BF 76 00 28) at volume 2,
  // channel 7 keys again.
  const OplWrites off = Write({{0x0E, 0x00}});
  EXPECT_THAT(off,
              ::testing::IsSupersetOf(OplWrites{
                  {0x31, 0x22}, {0x34, 0x21}, {0x51, 0x1E}, {0x54, 0x08}, {0xC7, 0x0C}, {0x30, 0x21}, {0xB6, 0x2A}}));
  EXPECT_EQ(off.back(), (std::pair<uint8_t, uint8_t>{0xBD, 0xC0}));
}

// ---- Through the converter ---------------------------------------------------------

constexpr uint32_t kYm2413Field = 0x10;

TEST(Ym2413Conversion, PlaysOnTheYm3812WhereTheFileHasNoOpl) {
  const Bytes commands{0x51, 0x10, 0x22, 0x62, 0x51, 0x30, 0x0F, 0x66};
  const Vgm vgm = WithChips({{kYm2413Field, 3579545}}, commands);
  const Bytes body = Delay(19886) + Pairs({0x01, 0x20, 0xBD, 0xC0, 0xA0, 0x44, 0xB0, 0x00}) + Delay(0) +
                     Pairs({0x43, 0x3C}) + Delay(0);
  EXPECT_EQ(ConvertWith(vgm, {}).out, StreamFile({.ym3812 = 1}, body));
  EXPECT_EQ(ConvertWith(vgm, {{"ZANDOR_MAP", "off"}}).out, StreamFile({}, Delay(19886) + Delay(0) + Delay(0)));
  // A file with an OPL of its own keeps it to itself; so does a second YM2413.
  for (const uint32_t field : {0x50u, 0x5Cu}) {
    const Vgm own = WithChips({{kYm2413Field, 3579545}, {field, field == 0x50 ? kOplClock : kOpl3Clock}}, commands);
    const Conversion c = ConvertWith(own, {});
    EXPECT_EQ(c.out, StreamFile({.ym3812 = field == 0x50 ? uint8_t{1} : uint8_t{0},
                                 .ymf262 = field == 0x5C ? uint8_t{1} : uint8_t{0}},
                                Delay(19886) + Empty(field == 0x50 ? 1 : 2) + Delay(0) + Empty(field == 0x50 ? 1 : 2) +
                                    Delay(0)))
        << std::hex << field;
  }
  // Before version 1.10 the field also held a YM2612's clock, whose writes
  // (0x52) are not the YM2413's: the YM2612 is counted on the YMF262.
  for (const auto& [clock, mapped] : {std::pair{3579545u, true}, std::pair{7670453u, false}}) {
    Vgm old = WithChips({{kYm2413Field, clock}}, commands);
    old.version = 0x101;
    old.dataOffset = 0x0C;
    const Counts counts{.ym3812 = static_cast<uint8_t>(mapped ? 1 : 0), .ymf262 = static_cast<uint8_t>(mapped ? 0 : 1)};
    EXPECT_EQ(ConvertWith(old, {}).out,
              StreamFile(counts, mapped ? body : Delay(19886) + Empty(2) + Delay(0) + Empty(2) + Delay(0)))
        << clock;
  }
  const Vgm two = WithChips({{kYm2413Field, 3579545 | kDual}}, Bytes{0xA1, 0x10, 0x22, 0x66});
  EXPECT_EQ(ConvertWith(two, {}).out, StreamFile({.ym3812 = 1}, Delay(0) + Empty(1) + Delay(0)));
}

}  // namespace
}  // namespace zandor::test
