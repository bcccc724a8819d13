// The YM2612, YM2151 and OPN FM translated into OPL3 writes, byte for byte:
// the expected bytes come from the chips' data sheets (register layouts,
// operator slots, connections, the OPL3's F-number formula), not from the
// translator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vgm/fm_map.h"
#include "vgm/vgm_map.h"

namespace zandor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct OplWrite {
  int bank;  // 0, 1; -1 for a gap
  uint8_t reg;
  uint8_t value;
  friend bool operator==(const OplWrite&, const OplWrite&) = default;
  friend std::ostream& operator<<(std::ostream& os, const OplWrite& w) {
    if (w.bank < 0) return os << "gap";
    return os << w.bank << ":" << std::hex << int{w.reg} << "=" << int{w.value} << std::dec;
  }
};
constexpr OplWrite kGap{-1, 0, 0};

// A translator and the writes it made since the last Take. It starts with
// a write that plays nothing (27h on the OPN, 18h on the OPM), which sets the
// OPL3 up.
class Translator {
 public:
  Translator(FmChip chip, uint32_t clock) {
    StartFmMap(map_, chip, clock);
    MapFmWrite(map_, 0, chip == FmChip::YM2151 ? 0x18 : 0x27, 0x00, Sink());
  }
  std::vector<OplWrite> Write(uint8_t port, uint8_t reg, uint8_t value) {
    writes_.clear();
    MapFmWrite(map_, port, reg, value, Sink());
    return Take();
  }
  std::vector<OplWrite> Write(uint8_t reg, uint8_t value) { return Write(0, reg, value); }
  std::vector<OplWrite> Take() {
    std::vector<OplWrite> taken;
    taken.swap(writes_);
    return taken;
  }
  // The value last written to a register of bank `bank`.
  std::optional<uint8_t> Last(const std::vector<OplWrite>& writes, int bank, uint8_t reg) const {
    std::optional<uint8_t> last;
    for (const OplWrite& w : writes) {
      if (w.bank == bank && w.reg == reg) last = w.value;
    }
    return last;
  }
  FmMap& map() { return map_; }

 private:
  RegisterSink Sink() {
    return {this,
            [](void* self, uint8_t bank, uint8_t reg, uint8_t value) {
              static_cast<Translator*>(self)->writes_.push_back({bank, reg, value});
            },
            [](void* self) { static_cast<Translator*>(self)->writes_.push_back(kGap); }};
  }
  FmMap map_;
  std::vector<OplWrite> writes_;
};

std::vector<OplWrite> StartWrites(FmChip chip, uint32_t clock) {
  Translator t(chip, clock);
  return t.Take();
}

// ---- Set-up -------------------------------------------------------------------------

TEST(FmMapStart, TheFirstWriteSetsTheOpl3ModeItsFourOperatorPairsAndTheLfoDepthsThenAsksForAGap) {
  struct Case {
    FmChip chip;
    uint8_t pairs;  // 104h: one bit for each 4-operator pair used
  };
  for (const Case c : {Case{FmChip::YM2612, 0x3F}, Case{FmChip::YM2151, 0x3F}, Case{FmChip::YM2203, 0x07},
                       Case{FmChip::YM2608, 0x3F}, Case{FmChip::YM2610, 0x3F}}) {
    const std::vector<OplWrite> writes = StartWrites(c.chip, 7670453);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0], (OplWrite{1, 0x05, 0x01})) << "OPL3 mode";
    EXPECT_EQ(writes[1], (OplWrite{1, 0x04, c.pairs}));
    EXPECT_EQ(writes[2], (OplWrite{0, 0xBD, 0xC0})) << "tremolo 4.8 dB, vibrato 14 cents";
    EXPECT_EQ(writes.back(), kGap);
  }
  Translator t(FmChip::YM2612, 7670453);
  t.Take();
  EXPECT_THAT(t.Write(0x27, 0x00), ElementsAre()) << "once";
  // The SSG, rhythm and ADPCM registers below 20h do not set it up.
  FmMap map;
  StartFmMap(map, FmChip::YM2608, 7987200);
  std::vector<OplWrite> none;
  const RegisterSink sink{&none, [](void* w, uint8_t bank, uint8_t reg, uint8_t value) {
                            static_cast<std::vector<OplWrite>*>(w)->push_back({bank, reg, value});
                          }};
  MapFmWrite(map, 0, 0x08, 0x0F, sink);
  MapFmWrite(map, 1, 0x10, 0x80, sink);
  EXPECT_THAT(none, ElementsAre());
}

// The reset state: outputs on for the OPN chips (B4h's C0h), off on the OPM
// until 20h sets them; channel 0 is 4-operator pair 0+3 in the FM-FM connection.
TEST(FmMapStart, ChannelsStartFromTheChipsResetState) {
  Translator opn(FmChip::YM2612, 7670453);
  const std::vector<OplWrite> opnStart = opn.Take();
  EXPECT_EQ(opn.Last(opnStart, 0, 0xC0), 0x30);
  EXPECT_EQ(opn.Last(opnStart, 0, 0xC3), 0x30);
  EXPECT_EQ(opn.Last(opnStart, 1, 0xC2), 0x30) << "channel 5: bank 1's pair 2+5";
  EXPECT_EQ(opn.Last(opnStart, 0, 0xB0), 0x00) << "not keyed";
  EXPECT_EQ(opn.Last(opnStart, 0, 0x20), 0x20) << "multiple 0 is x 1/2 on both; second decay 0: sustained";
  Translator opm(FmChip::YM2151, 3579545);
  const std::vector<OplWrite> opmStart = opm.Take();
  EXPECT_EQ(opm.Last(opmStart, 0, 0xC0), 0x00);
  EXPECT_EQ(opm.Last(opmStart, 0, 0xC6), 0x00) << "channel 6: a 2-operator channel of bank 0";
  EXPECT_EQ(opm.Last(opmStart, 0, 0xC7), 0x00);
  EXPECT_FALSE(opm.Last(opmStart, 0, 0xC8).has_value()) << "eight channels only";
}

// ---- Algorithms ---------------------------------------------------------------------

// The OPL3's operator register offsets of 4-operator channel 0 (pair 0+3) and
// 2-operator channel 6, operators 1 to 4.
constexpr uint8_t kPair0Slots[4] = {0x00, 0x03, 0x08, 0x0B};
constexpr uint8_t kChannel6Slots[2] = {0x10, 0x13};

// The carriers of the OPL3's connections, from its data sheet (bit n: operator n + 1).
uint8_t FourOpCarriers(int first, int second) {
  constexpr uint8_t kCarriers[2][2] = {{0x8, 0xA}, {0x9, 0xD}};  // FM-FM, FM-AM; AM-FM, AM-AM
  return kCarriers[first][second];
}
uint8_t TwoOpCarriers(int connection) { return connection == 0 ? 0x2 : 0x3; }

struct AlgorithmCase {
  int algorithm;
  int first, second;      // the OPL3 connection bits: C0h bit 0, C3h bit 0
  uint8_t carriers;       // the source operators heard (bit n: operator n + 1)
  uint8_t silent;         // source operators not heard at all
  int twoOp;              // the 2-operator channel's connection bit
  uint8_t twoOpCarriers;  // and the source operators it plays as carriers
  bool feedback;          // the source's feedback kept on the 4-operator channel
};
void PrintTo(const AlgorithmCase& c, std::ostream* os) { *os << "algorithm " << c.algorithm; }

// The YM2612's and YM2151's algorithms hear operators 4 (0 to 3), 2 and 4 (4),
// 2, 3 and 4 (5, 6), and all four (7).
// clang-format off
const AlgorithmCase kAlgorithms[] = {
    {0, 0, 0, 0x8, 0x0, 0, 0x8, true},
    {1, 0, 0, 0x8, 0x0, 0, 0x8, true},
    {2, 0, 0, 0x8, 0x0, 0, 0x8, true},
    {3, 0, 0, 0x8, 0x0, 0, 0x8, true},
    {4, 0, 1, 0xA, 0x0, 0, 0x2, true},
    {5, 1, 1, 0xE, 0x0, 0, 0x8, false},
    {6, 1, 1, 0xE, 0x0, 0, 0x2, false},
    {7, 1, 1, 0xD, 0x2, 1, 0x9, true},  // four carriers: the OPL3 has three at most
};
// clang-format on

class FmMapAlgorithm : public ::testing::TestWithParam<AlgorithmCase> {};

// Each source operator gets a total level of its own (operator n: 10h + n),
// so the OPL3's level registers tell which operator went where.
TEST_P(FmMapAlgorithm, GoesToTheConnectionWithTheSameCarriers) {
  const AlgorithmCase& c = GetParam();
  for (const FmChip chip : {FmChip::YM2612, FmChip::YM2151}) {
    SCOPED_TRACE(chip == FmChip::YM2612 ? "YM2612" : "YM2151");
    Translator t(chip, chip == FmChip::YM2612 ? 7670453 : 3579545);
    const int channel = chip == FmChip::YM2612 ? 0 : 6;  // the YM2151's channel 6: a 2-operator one
    std::vector<OplWrite> writes;
    const auto collect = [&](const std::vector<OplWrite>& w) { writes.insert(writes.end(), w.begin(), w.end()); };
    for (int slot = 0; slot < 4; ++slot) {
      const int op = (slot & 1) << 1 | slot >> 1;  // slots 0 to 3 are operators 1, 3, 2, 4
      if (chip == FmChip::YM2612) {
        collect(t.Write(static_cast<uint8_t>(0x40 + 4 * slot), static_cast<uint8_t>(0x11 + op)));
      } else {
        collect(t.Write(static_cast<uint8_t>(0x60 + 8 * slot + channel), static_cast<uint8_t>(0x11 + op)));
      }
    }
    // Feedback 5, both outputs.
    if (chip == FmChip::YM2612) {
      collect(t.Write(0xB0, static_cast<uint8_t>(0x28 | c.algorithm)));
      collect(t.Write(0xB4, 0xC0));
    } else {
      collect(t.Write(static_cast<uint8_t>(0x20 + channel), static_cast<uint8_t>(0xC0 | 0x28 | c.algorithm)));
    }
    // Which source operator each OPL operator plays, from its level.
    const bool fourOp = chip == FmChip::YM2612;
    const int operators = fourOp ? 4 : 2;
    uint8_t heard = 0, played = 0;
    const uint8_t carriers = fourOp ? FourOpCarriers(c.first, c.second) : TwoOpCarriers(c.twoOp);
    for (int n = 0; n < operators; ++n) {
      const uint8_t slot = fourOp ? kPair0Slots[n] : kChannel6Slots[n];
      const std::optional<uint8_t> level = t.Last(writes, 0, static_cast<uint8_t>(0x40 + slot));
      ASSERT_TRUE(level.has_value()) << "operator " << n + 1;
      if (*level == 0x3F) continue;  // silent
      ASSERT_GE(*level, 0x11);
      ASSERT_LE(*level, 0x14);
      const int source = *level - 0x11;
      played |= static_cast<uint8_t>(1 << source);
      if ((carriers >> n & 1) != 0) heard |= static_cast<uint8_t>(1 << source);
    }
    const uint8_t c0 = t.Last(writes, 0, fourOp ? 0xC0 : 0xC6).value_or(0xFF);
    if (fourOp) {
      EXPECT_EQ(c0 & 1, c.first) << "connection of channel 0";
      EXPECT_EQ(t.Last(writes, 0, 0xC3).value_or(0xFF) & 1, c.second) << "connection of channel 3";
      EXPECT_EQ(heard, c.carriers);
      EXPECT_EQ(played, 0xF & ~c.silent);
      EXPECT_EQ(c0 >> 1 & 7, c.feedback ? 5 : 0);
    } else {
      EXPECT_EQ(c0 & 1, c.twoOp);
      EXPECT_EQ(heard, c.twoOpCarriers);
    }
    EXPECT_EQ(c0 & 0x30, 0x30) << "left and right";
  }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, FmMapAlgorithm, ::testing::ValuesIn(kAlgorithms),
                         [](const auto& info) { return "Algorithm" + std::to_string(info.param.algorithm); });

// ---- Pitch --------------------------------------------------------------------------

// An OPL3 F-number and block on the card's 14,318,180 Hz: F x 49,715.9 / 2^(20 - B) Hz.
double OplFrequency(uint8_t a0, uint8_t b0) {
  const int fnumber = (b0 & 3) << 8 | a0;
  const int block = b0 >> 2 & 7;
  return fnumber * (14318180.0 / 288.0) * std::ldexp(1.0, block - 20);
}

struct PitchCase {
  const char* name;
  FmChip chip;
  uint32_t clock;
  std::vector<std::pair<uint8_t, uint8_t>> writes;  // port 0: the note's registers, channel 0
  double frequency;                                 // by the chip's data sheet
  std::optional<std::pair<uint8_t, uint8_t>> opl;   // A0h, B0h where the bytes are known
};
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.name; }

// OPN: f = F x 2^(B - 1) x clock / (divisor x 2^20), the divisor 144 on the
// YM2612 and YM2610, 72 on the YM2203 and 144 on the YM2608 at the prescaler's
// reset value (1/6; 2Eh sets 1/3, 2Fh 1/2). OPM: 440 Hz at key code 4Ah and
// 3,579,545 Hz, a semitone per note code (0, 1, 2, 4, 5, 6, 8, ... from C#),
// an octave per octave, 1/64 semitone per key fraction.
double Opn(int fnumber, int block, double clock, double divisor) {
  return fnumber * std::ldexp(1.0, block - 1) * clock / (divisor * 1048576.0);
}
double Opm(int semitonesFromA4, int fraction = 0, double clock = 3579545) {
  return 440.0 * std::pow(2.0, (semitonesFromA4 + fraction / 64.0) / 12.0) * clock / 3579545.0;
}

// clang-format off
const PitchCase kPitches[] = {
    // A4 on the YM2612: F-number 1083 at block 4 is 440.15 Hz; on the OPL3 580 at block 4 (440.0 Hz).
    {"Ym2612A4", FmChip::YM2612, 7670453, {{0xA4, 0x24}, {0xA0, 0x3B}}, Opn(1083, 4, 7670453, 144), {{0x44, 0x12}}},
    {"Ym2612LowC", FmChip::YM2612, 7670453, {{0xA4, 0x02}, {0xA0, 0x84}}, Opn(644, 0, 7670453, 144), {}},
    {"Ym2612Block7", FmChip::YM2612, 7670453, {{0xA4, 0x3C}, {0xA0, 0x00}}, Opn(1024, 7, 7670453, 144), {}},
    {"Ym2612Pal", FmChip::YM2612, 7600489, {{0xA4, 0x24}, {0xA0, 0x3B}}, Opn(1083, 4, 7600489, 144), {}},
    {"Ym2610", FmChip::YM2610, 8000000, {{0xA4, 0x1A}, {0xA0, 0x10}}, Opn(528, 3, 8000000, 144), {}},
    {"Ym2608", FmChip::YM2608, 7987200, {{0xA4, 0x22}, {0xA0, 0x6A}}, Opn(618, 4, 7987200, 144), {}},
    {"Ym2203", FmChip::YM2203, 3993600, {{0xA4, 0x22}, {0xA0, 0x6A}}, Opn(618, 4, 3993600, 72), {}},
    {"Ym2203OneThird", FmChip::YM2203, 3993600, {{0x2D, 0x00}, {0x2E, 0x00}, {0xA4, 0x22}, {0xA0, 0x6A}},
     Opn(618, 4, 3993600, 36), {}},
    {"Ym2203OneHalf", FmChip::YM2203, 3993600, {{0x2F, 0x00}, {0xA4, 0x1A}, {0xA0, 0x6A}}, Opn(618, 3, 3993600, 24), {}},
    {"Ym2608OneThird", FmChip::YM2608, 7987200, {{0x2E, 0x00}, {0xA4, 0x1A}, {0xA0, 0x6A}}, Opn(618, 3, 7987200, 72), {}},
    // A4 on the YM2151, and the OPL3's 580 at block 4 again.
    {"Ym2151A4", FmChip::YM2151, 3579545, {{0x30, 0x00}, {0x28, 0x4A}}, Opm(0), {{0x44, 0x12}}},
    {"Ym2151C5", FmChip::YM2151, 3579545, {{0x30, 0x00}, {0x28, 0x4E}}, Opm(3), {}},
    {"Ym2151CSharp0", FmChip::YM2151, 3579545, {{0x30, 0x00}, {0x28, 0x00}}, Opm(-56), {}},
    {"Ym2151B7", FmChip::YM2151, 3579545, {{0x30, 0x00}, {0x28, 0x7D}}, Opm(38), {}},
    {"Ym2151Fraction", FmChip::YM2151, 3579545, {{0x30, 0x80}, {0x28, 0x45}}, Opm(-4, 32), {}},
    {"Ym2151Fraction63", FmChip::YM2151, 3579545, {{0x30, 0xFC}, {0x28, 0x32}}, Opm(-18, 63), {}},
    {"Ym2151FourMhz", FmChip::YM2151, 4000000, {{0x30, 0x00}, {0x28, 0x4A}}, Opm(0, 0, 4000000), {}},
};
// clang-format on

class FmMapPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(FmMapPitch, TheNearestOpl3FrequencyWithinThreeCents) {
  const PitchCase& c = GetParam();
  Translator t(c.chip, c.clock);
  t.Take();
  std::vector<OplWrite> writes;
  for (const auto& [reg, value] : c.writes) {
    const std::vector<OplWrite> w = t.Write(reg, value);
    writes.insert(writes.end(), w.begin(), w.end());
  }
  const std::optional<uint8_t> a0 = t.Last(writes, 0, 0xA0), b0 = t.Last(writes, 0, 0xB0);
  ASSERT_TRUE(a0.has_value() && b0.has_value());
  const double played = OplFrequency(*a0, *b0);
  EXPECT_NEAR(1200.0 * std::log2(played / c.frequency), 0.0, 3.0) << played << " Hz for " << c.frequency;
  if ((*b0 & 0x1C) != 0) {
    EXPECT_GE((*b0 & 3) << 8 | *a0, 512) << "the finest step: the smallest block that holds it";
  }
  if (c.opl) {
    EXPECT_EQ(*a0, c.opl->first);
    EXPECT_EQ(*b0, c.opl->second);
  }
}

INSTANTIATE_TEST_SUITE_P(Notes, FmMapPitch, ::testing::ValuesIn(kPitches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FmMapPitch, AboveTheOpl3sRangeStaysAtItsTop) {
  // 2047 at block 7 on a YM2203 at 4 MHz with the prescaler at 1/2: 10.7 kHz.
  Translator t(FmChip::YM2203, 4000000);
  t.Write(0x2F, 0x00);
  t.Write(0xA4, 0x3F);
  EXPECT_THAT(t.Write(0xA0, 0xFF), ElementsAre(OplWrite{0, 0xA0, 0xFF}, OplWrite{0, 0xB0, 0x1F}));
}

// The YM2612 takes the F-number's high bits from one latch per port (A4h to
// A6h), on the next write of A0h to A2h.
TEST(FmMapPitch, TheHighBitsWaitForTheLowByte) {
  Translator t(FmChip::YM2612, 7670453);
  t.Take();
  EXPECT_THAT(t.Write(0, 0xA5, 0x24), ElementsAre());
  EXPECT_THAT(t.Write(0, 0xA1, 0x3B), ElementsAre(OplWrite{0, 0xA1, 0x44}, OplWrite{0, 0xB1, 0x12}));
  // Channel 3 (port 1's first) plays on bank 1's pair 0+3.
  t.Write(1, 0xA4, 0x24);
  EXPECT_THAT(t.Write(1, 0xA0, 0x3B), ElementsAre(OplWrite{1, 0xA0, 0x44}, OplWrite{1, 0xB0, 0x12}));
}

// ---- Operators ----------------------------------------------------------------------

struct OperatorCase {
  const char* name;
  uint8_t ym2612Reg;  // channel 0, operator 1 (slot 0)
  uint8_t value;
  uint8_t oplReg;  // 4-operator channel 0's operator 1
  uint8_t oplValue;
};
void PrintTo(const OperatorCase& c, std::ostream* os) { *os << c.name; }

// The second decay is 0 from reset: sustained (20h bit 5).
// clang-format off
const OperatorCase kOperatorFields[] = {
    {"Multiple1", 0x30, 0x01, 0x20, 0x21},
    {"DetuneNotPlayed", 0x30, 0x71, 0x20, 0x21},
    {"Multiple11IsTheOplsTwelve", 0x30, 0x0B, 0x20, 0x2C},
    {"Multiple13IsTwelve", 0x30, 0x0D, 0x20, 0x2C},
    {"Multiple14IsFifteen", 0x30, 0x0E, 0x20, 0x2F},
    {"Multiple15", 0x30, 0x0F, 0x20, 0x2F},
    {"TotalLevel", 0x40, 0x2A, 0x40, 0x2A},
    {"TotalLevelBeyondTheOpls", 0x40, 0x7F, 0x40, 0x3F},
    {"KeyScale2IsTheRateKeyScale", 0x50, 0x9F, 0x20, 0x30},
    {"KeyScale1IsNot", 0x50, 0x5F, 0x20, 0x20},
    {"FastestAttack", 0x50, 0x1F, 0x60, 0xF0},
    {"SlowAttack", 0x50, 0x04, 0x60, 0x10},
    {"Attack1MovesStill", 0x50, 0x01, 0x60, 0x10},
    {"Attack20", 0x50, 0x14, 0x60, 0x90},
    {"FirstDecay6", 0x60, 0x06, 0x60, 0x02},
    {"FirstDecay17", 0x60, 0x11, 0x60, 0x07},
    {"TremoloWithoutTheLfo", 0x60, 0x86, 0x20, 0x20},
    {"SustainLevelAndRelease", 0x80, 0x5A, 0x80, 0x59},
    {"Release15", 0x80, 0xFF, 0x80, 0xFF},
    {"Release0StillMoves", 0x80, 0x20, 0x80, 0x21},
    {"SecondDecayIsNotSustained", 0x70, 0x05, 0x20, 0x00},
};
// clang-format on

class FmMapOperator : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(FmMapOperator, FieldsInTheOplsUnits) {
  const OperatorCase& c = GetParam();
  Translator t(FmChip::YM2612, 7670453);
  t.Take();
  EXPECT_THAT(t.Write(c.ym2612Reg, c.value), ::testing::Contains(OplWrite{0, c.oplReg, c.oplValue}));
}

INSTANTIATE_TEST_SUITE_P(Fields, FmMapOperator, ::testing::ValuesIn(kOperatorFields),
                         [](const auto& info) { return std::string(info.param.name); });

// The YM2151's operator registers: M1, M2, C1, C2 (operators 1, 3, 2, 4) at
// steps of 8, channel 0 at 40h (DT1/MUL) to E0h (D1L/RR).
TEST(FmMapOperator, TheYm2151sOperatorRegisters) {
  Translator t(FmChip::YM2151, 3579545);
  t.Take();
  EXPECT_THAT(t.Write(0x48, 0x03), ElementsAre(OplWrite{0, 0x28, 0x23})) << "M2: operator 3, pair 0's channel 3";
  EXPECT_THAT(t.Write(0x70, 0x15), ElementsAre(OplWrite{0, 0x43, 0x15})) << "C1: operator 2";
  EXPECT_THAT(t.Write(0x98, 0x1F), ElementsAre(OplWrite{0, 0x2B, 0x20}, OplWrite{0, 0x6B, 0xF0})) << "C2: operator 4";
  EXPECT_THAT(t.Write(0xE1, 0x5A), ElementsAre(OplWrite{0, 0x81, 0x59})) << "M1 of channel 1";
  EXPECT_THAT(t.Write(0xC0, 0xC5), ElementsAre(OplWrite{0, 0x20, 0x00}, OplWrite{0, 0x80, 0x01}))
      << "DT2 not played, D2R 5: not sustained";
}

// ---- Keys ---------------------------------------------------------------------------

TEST(FmMapKey, KeyOnAndOffSetTheChannelsKeyBit) {
  Translator t(FmChip::YM2612, 7670453);
  t.Write(0xA4, 0x24);
  t.Write(0xA0, 0x3B);
  EXPECT_THAT(t.Write(0x28, 0xF0), ElementsAre(OplWrite{0, 0xA0, 0x44}, OplWrite{0, 0xB0, 0x32}));
  EXPECT_THAT(t.Write(0x28, 0x10), ElementsAre()) << "still keyed";
  EXPECT_THAT(t.Write(0x28, 0x00), ElementsAre(OplWrite{0, 0xA0, 0x44}, OplWrite{0, 0xB0, 0x12}));
  // Channel 5 is 28h's code 6: bank 1's pair 2+5.
  t.Write(1, 0xA6, 0x24);
  t.Write(1, 0xA2, 0x3B);
  EXPECT_THAT(t.Write(0x28, 0xF6), ElementsAre(OplWrite{1, 0xA2, 0x44}, OplWrite{1, 0xB2, 0x32}));
  EXPECT_THAT(t.Write(0x28, 0xF3), ElementsAre()) << "code 3 is no channel";
  Translator opm(FmChip::YM2151, 3579545);
  opm.Write(0x28, 0x4A);
  EXPECT_THAT(opm.Write(0x08, 0x78), ElementsAre(OplWrite{0, 0xA0, 0x44}, OplWrite{0, 0xB0, 0x32}));
  EXPECT_THAT(opm.Write(0x08, 0x07), ElementsAre()) << "channel 7 was not keyed";
}

// While the YM2612's DAC is on (2Bh bit 7) it plays in channel 6's place: the
// channel's key is off on the OPL3 (bank 1's pair 2+5) until the DAC is off.
TEST(FmMapKey, TheDacSilencesChannel6) {
  Translator t(FmChip::YM2612, 7670453);
  t.Write(1, 0xA6, 0x24);
  t.Write(1, 0xA2, 0x3B);
  EXPECT_THAT(t.Write(0x2B, 0x80), ElementsAre(OplWrite{1, 0xA2, 0x44}, OplWrite{1, 0xB2, 0x12}));
  EXPECT_THAT(t.Write(0x28, 0xF6), ElementsAre(OplWrite{1, 0xA2, 0x44}, OplWrite{1, 0xB2, 0x12}));
  EXPECT_THAT(t.Write(0x2B, 0x00), ElementsAre(OplWrite{1, 0xA2, 0x44}, OplWrite{1, 0xB2, 0x32}));
  EXPECT_THAT(t.Write(0x28, 0xF5), ElementsAre(OplWrite{1, 0xA1, 0x00}, OplWrite{1, 0xB1, 0x20})) << "channel 5 plays";
  Translator opn(FmChip::YM2608, 7987200);
  opn.Take();
  EXPECT_THAT(opn.Write(0x2B, 0x80), ElementsAre()) << "the YM2612's alone";
}

// The OPL has one decay after the sustain level: while keyed it falls at the
// second decay's rate (release 5 for D2R 11), after the key-off at the release's.
TEST(FmMapKey, TheReleaseRateStandsForTheSecondDecayWhileKeyed) {
  Translator t(FmChip::YM2612, 7670453);
  t.Write(0x70, 0x0B);  // operator 1: D2R 11
  t.Write(0x80, 0x38);  // SL 3, RR 8
  const std::vector<OplWrite> on = t.Write(0x28, 0xF0);
  EXPECT_EQ(on.front(), (OplWrite{0, 0x80, 0x34}));
  const std::vector<OplWrite> off = t.Write(0x28, 0x00);
  EXPECT_EQ(off.front(), (OplWrite{0, 0x80, 0x37}));
  EXPECT_EQ(off.back(), (OplWrite{0, 0xB0, 0x00}));
}

// A key-off and a key-on of a channel with no time between would leave the
// OPL's envelope where it was: the translator asks for a gap first, once.
TEST(FmMapKey, AKeyOnAfterItsOwnKeyOffInTheSameInstantAsksForAGap) {
  Translator t(FmChip::YM2612, 7670453);
  t.Write(0x28, 0xF0);
  t.Write(0x28, 0xF1);
  t.Write(0x28, 0x00);
  t.Write(0x28, 0x01);
  EXPECT_EQ(t.Write(0x28, 0xF0).front(), kGap);
  EXPECT_NE(t.Write(0x28, 0xF1).front(), kGap) << "the gap has passed for channel 1 too";
  t.Write(0x28, 0x00);
  FmMapTimePassed(t.map());
  EXPECT_NE(t.Write(0x28, 0xF0).front(), kGap);
}

// ---- Outputs and the LFO -------------------------------------------------------------

TEST(FmMapOutput, LeftAndRightBits) {
  struct Case {
    FmChip chip;
    uint8_t reg, value;  // channel 0, algorithm 0, no feedback
    uint8_t c0;
  };
  // YM2612 B4h: bit 7 left, bit 6 right. YM2151 20h: bit 6 left, bit 7 right.
  // OPL3 C0h: bit 4 left, bit 5 right.
  for (const Case c : {Case{FmChip::YM2612, 0xB4, 0x80, 0x10}, Case{FmChip::YM2612, 0xB4, 0x40, 0x20},
                       Case{FmChip::YM2612, 0xB4, 0x00, 0x00}, Case{FmChip::YM2151, 0x20, 0x40, 0x10},
                       Case{FmChip::YM2151, 0x20, 0x80, 0x20}, Case{FmChip::YM2151, 0x20, 0xC0, 0x30}}) {
    Translator t(c.chip, 7670453);
    const std::vector<OplWrite> w = t.Write(c.reg, c.value);
    EXPECT_EQ(t.Last(w, 0, 0xC0), c.c0) << std::hex << int{c.reg} << "=" << int{c.value};
    EXPECT_EQ(t.Last(w, 0, 0xC3), c.c0);
  }
}

TEST(FmMapOutput, TheYm2203IsMonoAndHasNoLfo) {
  Translator t(FmChip::YM2203, 3993600);
  EXPECT_EQ(t.Last(t.Take(), 0, 0xC0), 0x30);
  EXPECT_THAT(t.Write(0xB4, 0x00), ElementsAre());
  EXPECT_THAT(t.Write(0x22, 0x08), ElementsAre());
  EXPECT_THAT(t.Write(1, 0xA0, 0x10), ElementsAre()) << "one port";
}

// The OPL's vibrato (20h bit 6) on every operator of a channel whose FMS is
// not 0, its tremolo (bit 7) on the operators whose AM bit is set, while the
// LFO runs (YM2612 22h bit 3; YM2151 19h, PMD with bit 7, AMD without).
TEST(FmMapLfo, TheOplsVibratoAndTremoloWhereTheSourcesDepthsAreNotZero) {
  Translator t(FmChip::YM2612, 7670453);
  t.Write(0x60, 0x80);  // operator 1: AM
  t.Write(0xB4, 0xF3);  // both outputs, AMS 3, FMS 3
  EXPECT_EQ(t.Last(t.Write(0x22, 0x08), 0, 0x20), 0x20 | 0x80 | 0x40);
  EXPECT_EQ(t.Last(t.Write(0xB4, 0xC3), 0, 0x20), 0x20 | 0x40) << "AMS 0";
  EXPECT_EQ(t.Last(t.Write(0x22, 0x00), 0, 0x20), 0x20) << "LFO off";

  Translator opm(FmChip::YM2151, 3579545);
  opm.Write(0xA0, 0x80);  // M1: AMS-EN
  opm.Write(0x38, 0x13);  // PMS 1, AMS 3
  EXPECT_EQ(opm.Last(opm.Write(0x19, 0x85), 0, 0x20), 0x20 | 0x40) << "PMD 5";
  EXPECT_EQ(opm.Last(opm.Write(0x19, 0x05), 0, 0x20), 0x20 | 0x40 | 0x80) << "AMD 5";
  EXPECT_EQ(opm.Last(opm.Write(0x19, 0x80), 0, 0x20), 0x20 | 0x80) << "PMD 0";
}

TEST(FmMapIgnored, WritesThatNoOpl3Plays) {
  Translator t(FmChip::YM2612, 7670453);
  t.Take();
  for (const auto& [reg, value] : std::vector<std::pair<uint8_t, uint8_t>>{
           {0x2A, 0x80}, {0x27, 0x40}, {0x90, 0x08}, {0xA8, 0x10}, {0xAC, 0x20}, {0x33, 0x01}, {0x24, 0x00}}) {
    EXPECT_THAT(t.Write(reg, value), ElementsAre()) << std::hex << int{reg};
  }
  Translator opm(FmChip::YM2151, 3579545);
  opm.Take();
  for (const auto& [reg, value] :
       std::vector<std::pair<uint8_t, uint8_t>>{{0x0F, 0x80}, {0x18, 0x40}, {0x1B, 0x02}, {0x01, 0x02}}) {
    EXPECT_THAT(opm.Write(reg, value), ElementsAre()) << std::hex << int{reg};
  }
}

}  // namespace
}  // namespace zandor
