#include "vgm/fm_map.h"

#include <array>

#include "platform/far_table.h"
#include "vgm/vgm_map.h"

namespace zandor {

namespace {

// ---- The OPL3's side ----------------------------------------------------------------

// The first operator's register offset of 2-operator channels 0 to 8 of a
// bank; the second operator's is 3 above it.
ZANDOR_FAR_TABLE constexpr uint8_t kOplSlot[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};

// The OPL's multiples are those of the source but for 11, 13 and 14, which it
// has not (its 11 plays as 10, 13 as 12, 14 as 15): each goes to the nearest
// in cents.
ZANDOR_FAR_TABLE constexpr uint8_t kMultiple[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 12, 12, 15, 15};

// How an algorithm plays on an OPL3 channel, as one word: bits 2n and 2n+1 the
// source operator (0 to 3) on the channel's operator n, bit 8 the connection
// bit of the first (or only) channel, bit 9 that of the second, bit 12 + n
// operator n silent.
constexpr uint16_t Connection(int op1, int op2, int op3, int op4, int first, int second, int silent = 0) {
  return static_cast<uint16_t>(op1 | op2 << 2 | op3 << 4 | op4 << 6 | first << 8 | second << 9 | silent << 12);
}

// The OPL3's four 4-operator connections (1 to 4 its operators):
//   FM-FM  1-2-3-4 (carrier 4)        AM-FM  1 + 2-3-4 (carriers 1, 4)
//   FM-AM  1-2 + 3-4 (carriers 2, 4)  AM-AM  1 + 2-3 + 4 (carriers 1, 3, 4)
// Each algorithm goes to the connection whose carriers are the same source
// operators, the operators put in its places to make them so; where none has
// (algorithm 7, four carriers), to AM-AM with operator 2 silent.
// clang-format off
ZANDOR_FAR_TABLE constexpr uint16_t kFourOpAlgorithms[8] = {
    Connection(0, 1, 2, 3, 0, 0),     // 1-2-3-4
    Connection(0, 1, 2, 3, 0, 0),     // (1 + 2)-3-4: 1-2-3-4
    Connection(0, 1, 2, 3, 0, 0),     // (1 + 2-3)-4: 1-2-3-4
    Connection(0, 1, 2, 3, 0, 0),     // (1-2 + 3)-4: 1-2-3-4
    Connection(0, 1, 2, 3, 0, 1),     // 1-2 + 3-4
    Connection(1, 0, 2, 3, 1, 1),     // 1-(2 + 3 + 4): 2 + 1-3 + 4
    Connection(2, 0, 1, 3, 1, 1),     // 1-2 + 3 + 4: 3 + 1-2 + 4
    Connection(0, 1, 2, 3, 1, 1, 2),  // 1 + 2 + 3 + 4: 1 + 3 + 4
};
// On a 2-operator channel, the last carrier and its modulator; in algorithm
// 7, carriers 1 and 4 side by side.
ZANDOR_FAR_TABLE constexpr uint16_t kTwoOpAlgorithms[8] = {
    Connection(2, 3, 0, 0, 0, 0), Connection(2, 3, 0, 0, 0, 0), Connection(2, 3, 0, 0, 0, 0),
    Connection(2, 3, 0, 0, 0, 0), Connection(0, 1, 0, 0, 0, 0), Connection(0, 3, 0, 0, 0, 0),
    Connection(0, 1, 0, 0, 0, 0), Connection(0, 3, 0, 0, 1, 0),
};
// clang-format on

constexpr uint8_t kOplFourOp = 0x04;  // bank 1: the 4-operator pairs
constexpr uint8_t kOplNew = 0x05;     // bank 1: OPL3 mode
constexpr uint8_t kOplDepth = 0xBD;   // bank 0: tremolo 4.8 dB (bit 7), vibrato 14 cents (bit 6)
constexpr uint8_t kOplHighestLevel = 63;

// The OPL3 channel that source channel c plays on: one of the six 4-operator
// channels (pairs a, a + 3), then the 2-operator channels 6 and 7 of bank 0.
struct OplChannel {
  uint8_t bank;
  uint8_t first;
  bool fourOp;
  uint16_t connection;  // of the channel's algorithm, as Connection makes it

  uint8_t Slot(int n) const {
    const uint8_t base = FarTableRead(kOplSlot[n >= 2 ? first + 3 : first]);
    return static_cast<uint8_t>(base + ((n & 1) != 0 ? 3 : 0));
  }
  int Operators() const { return fourOp ? 4 : 2; }
  int Source(int n) const { return connection >> (2 * n) & 3; }
  bool Silent(int n) const { return (connection >> (12 + n) & 1) != 0; }
};

OplChannel OplChannelOf(const FmMap& map, int c) {
  const uint8_t algorithm = map.channel[c].algorithm;
  if (c < 6)
    return {static_cast<uint8_t>(c / 3), static_cast<uint8_t>(c % 3), true, FarTableRead(kFourOpAlgorithms[algorithm])};
  return {0, static_cast<uint8_t>(c), false, FarTableRead(kTwoOpAlgorithms[algorithm])};
}

// ---- Rates ----------------------------------------------------------------------

// A source rate of 0 to 31 (twice it the envelope's rate of 0 to 63, before
// key scaling) as the OPL's 4-bit rate (four times it) whose time is nearest.
// At the same envelope rate the OPN's and OPM's envelopes take about 2.3
// times the OPL's time, 5 steps of that rate (measured: docs/measurements.md),
// so rate r goes to (2r - 5) / 4, rounded. The fastest, 31, is at once on
// both; a rate that moves does not become 0, which stops the envelope.
uint8_t OplRate(uint8_t rate) {
  if (rate == 0) return 0;
  if (rate >= 31) return 15;
  const int nearest = (2 * rate - 3) / 4;
  return static_cast<uint8_t>(nearest < 1 ? 1 : nearest);
}

// The release rate of 0 to 15 is the 5-bit rate 2 RR + 1.
uint8_t OplRelease(uint8_t release) { return OplRate(static_cast<uint8_t>(2 * release + 1)); }

// ---- Pitch ----------------------------------------------------------------------

// 2^((n - 8) / 12) for the OPM's notes from C# (n = 0) to the next C# (12),
// and 2^(k / 768) for its 64 key fractions of a semitone, both x 65536.
// clang-format off
constexpr uint32_t kSemitone[13] = {
    41285, 43740, 46341, 49097, 52016, 55109, 58386, 61858, 65536, 69433, 73562, 77936, 82570};
constexpr uint32_t kKeyFraction[64] = {
    65536, 65595, 65654, 65714, 65773, 65832, 65892, 65951, 66011, 66071, 66130, 66190, 66250, 66309, 66369, 66429,
    66489, 66549, 66609, 66670, 66730, 66790, 66850, 66911, 66971, 67032, 67092, 67153, 67213, 67274, 67335, 67395,
    67456, 67517, 67578, 67639, 67700, 67761, 67823, 67884, 67945, 68007, 68068, 68129, 68191, 68252, 68314, 68376,
    68438, 68499, 68561, 68623, 68685, 68747, 68809, 68871, 68933, 68996, 69058, 69120, 69183, 69245, 69308, 69370};
// clang-format on

// Their products, x 65536, for every note and fraction: 64 n + k.
constexpr std::array<uint32_t, 13 * 64> MakeNoteRatios() {
  std::array<uint32_t, 13 * 64> ratios{};
  for (int i = 0; i < 13 * 64; ++i) {
    ratios[i] = static_cast<uint32_t>((uint64_t{kSemitone[i / 64]} * kKeyFraction[i % 64] + 32768) >> 16);
  }
  return ratios;
}
ZANDOR_FAR_TABLE constexpr std::array<uint32_t, 13 * 64> kNoteRatio = MakeNoteRatios();

// An OPL3 F-number x 2^block for a frequency f is f x 2^20 x 288 / 14,318,180.
//
// OPN: f = F x 2^(B - 1) x clock / (divisor x 2^20), the divisor 144 on the
// YM2612 and YM2610, the prescaler (6 from reset) times 12 on the YM2203 and
// times 24 on the YM2608. The scale is clock x 288 x 2^15 / (divisor x
// 14,318,180), so that the OPL3's value is F x scale x 2^(B - 16).
//
// OPM: key code 4Ah (octave 4, A) is 440 Hz at 3,579,545 Hz. The scale is
// the OPL3's value for 440 Hz at the chip's clock, x 16 (x 2^20 and 440 x 288
// fit 64 bits with clocks up to 8.6 MHz).
uint32_t PitchScale(const FmMap& map) {
  uint64_t times = 288u << 15;
  uint64_t over = uint64_t{144} * kFmMapOplClock;
  if (map.chip == FmChip::YM2151) {
    times = uint64_t{440u * 288u} << 24;
    over = uint64_t{kFmMapOplClock} * 3579545u;
  } else if (map.chip == FmChip::YM2203 || map.chip == FmChip::YM2608) {
    over = uint64_t{map.chip == FmChip::YM2203 ? 12u : 24u} * map.prescaler * kFmMapOplClock;
  }
  return static_cast<uint32_t>((map.clock * times + over / 2) / over);
}

uint16_t OplPitchOf(const FmMap& map, const FmChannel& ch) {
  if (map.chip != FmChip::YM2151) return NearestOplPitch(ch.pitch * map.pitchScale, 16 - ch.octave);
  const int code = ch.octave & 0x0F;
  const int note = code - code / 4;  // the codes 3, 7, 11 and 15 are not notes: each plays as the next
  const uint64_t value = uint64_t{map.pitchScale} * FarTableRead(kNoteRatio[note * 64 + ch.pitch]);
  return NearestOplPitch(static_cast<uint32_t>(value >> 12), 12 - (ch.octave >> 4 & 7));
}

// ---- Writing --------------------------------------------------------------------

// The OPL's operator registers 20h, 40h, 60h and 80h, as bits of a mask.
enum OperatorRegister : uint8_t { kCharacter = 1, kLevel = 2, kAttackDecay = 4, kSustainRelease = 8, kAll = 15 };

// The OPL registers that each of the source operator's six registers sets.
ZANDOR_FAR_TABLE constexpr uint8_t kFieldRegisters[6] = {
    kCharacter,     kLevel, kCharacter | kAttackDecay, kCharacter | kAttackDecay, kCharacter | kSustainRelease,
    kSustainRelease};

// A write to OPL register `reg` of bank `bank`.
// The sink's gap, where it has one.
void Gap(const FmMap& map) {
  if (map.sink->gap != nullptr) map.sink->gap(map.sink->context);
}

[[gnu::noinline]] void Put(const FmMap& map, uint16_t bankAndReg, uint8_t value) {
  (*map.sink)(static_cast<uint8_t>(bankAndReg >> 8), static_cast<uint8_t>(bankAndReg), value);
}
uint16_t At(const OplChannel& opl, int reg) { return static_cast<uint16_t>(opl.bank << 8 | reg); }

// OPL register 20h + 20h x r of the channel's operator n.
uint8_t OperatorValue(const FmMap& map, const FmChannel& ch, const OplChannel& opl, int n, int r) {
  const FmOperator& op = ch.op[opl.Source(n)];
  const uint8_t sustainRate = op[4] & 0x1F;
  switch (r) {
    case 0: {
      uint8_t value = FarTableRead(kMultiple[op[0] & 0x0F]);
      if (map.tremoloOn && ch.tremoloDepth != 0 && (op[3] & 0x80) != 0) value |= 0x80;
      if (map.vibratoOn && ch.vibratoDepth != 0) value |= 0x40;
      if (sustainRate == 0) value |= 0x20;  // sustained: no second decay
      if (op[2] >= 0x80) value |= 0x10;     // KS 2 and 3: the OPL's rate key scaling
      return value;
    }
    case 1: {
      const uint8_t level = op[1] & 0x7F;
      return opl.Silent(n) || level > kOplHighestLevel ? kOplHighestLevel : level;
    }
    case 2: return static_cast<uint8_t>(OplRate(op[2] & 0x1F) << 4 | OplRate(op[3] & 0x1F));
    default: {
      // The OPL has one decay after the sustain level, at its release rate:
      // while the key is down that is the source's second decay.
      const uint8_t release = ch.keyed && sustainRate != 0 ? OplRate(sustainRate) : OplRelease(op[5] & 0x0F);
      return static_cast<uint8_t>((op[5] & 0xF0) | release);
    }
  }
}

// The registers of `which` of every OPL operator that source operator s (or,
// for s of 4, any) is on.
void WriteOperators(const FmMap& map, int c, int s, uint8_t which) {
  const FmChannel& ch = map.channel[c];
  const OplChannel opl = OplChannelOf(map, c);
  for (int n = 0; n < opl.Operators(); ++n) {
    if (s != 4 && opl.Source(n) != s) continue;
    for (int r = 0; r < 4; ++r) {
      if ((which >> r & 1) != 0) {
        Put(map, At(opl, 0x20 + 0x20 * r + opl.Slot(n)), OperatorValue(map, ch, opl, n, r));
      }
    }
  }
}

void WritePitch(const FmMap& map, int c) {
  const OplChannel opl = OplChannelOf(map, c);
  const uint16_t pitch = OplPitchOf(map, map.channel[c]);
  Put(map, At(opl, 0xA0 + opl.first), static_cast<uint8_t>(pitch));
  // The YM2612's DAC, while on (2Bh bit 7), takes channel 6's place.
  const bool dac = c == 5 && map.dacOn;
  const uint8_t key = map.channel[c].keyed && !dac ? 0x20 : 0x00;
  Put(map, At(opl, 0xB0 + opl.first), static_cast<uint8_t>(key | pitch >> 8));
}

// The channel's outputs, feedback and connection, and with them its operators.
void WriteChannel(const FmMap& map, int c) {
  const FmChannel& ch = map.channel[c];
  const OplChannel opl = OplChannelOf(map, c);
  const auto outputs = static_cast<uint8_t>(ch.output << 4);  // C0h bit 4 left, bit 5 right
  // The OPL's feedback is its first operator's: the source's operator 1 has it.
  const uint8_t feedback = opl.Source(0) == 0 ? static_cast<uint8_t>(ch.feedback << 1) : 0;
  for (int half = 0; half < (opl.fourOp ? 2 : 1); ++half) {
    Put(map, At(opl, 0xC0 + 3 * half + opl.first),
        static_cast<uint8_t>(outputs | (half == 0 ? feedback : 0) | (opl.connection >> (8 + half) & 1)));
  }
  WriteOperators(map, c, 4, kAll);
}

void Key(FmMap& map, int c, bool on) {
  FmChannel& ch = map.channel[c];
  if (on == ch.keyed) return;
  const auto bit = static_cast<uint8_t>(1u << c);
  if (on && (map.released & bit) != 0) {
    Gap(map);
    map.released = 0;
  }
  if (!on) map.released |= bit;
  ch.keyed = on;
  // The release rates that stand for the second decay while keyed.
  for (int s = 0; s < 4; ++s) {
    if ((ch.op[s][4] & 0x1F) != 0) WriteOperators(map, c, s, kSustainRelease);
  }
  WritePitch(map, c);
}

// The LFO's use changed: every operator's vibrato and tremolo bits.
void WriteLfo(FmMap& map, bool tremolo, bool vibrato) {
  if (tremolo == map.tremoloOn && vibrato == map.vibratoOn) return;
  map.tremoloOn = tremolo;
  map.vibratoOn = vibrato;
  for (int c = 0; c < map.channels; ++c) WriteOperators(map, c, 4, kCharacter);
}

// Register `field` (0 to 5) of source operator s; 6 and 7 (the OPN's SSG-EG
// at 90h, and nothing) are not played.
void SetOperatorField(FmMap& map, int c, int s, int field, uint8_t v) {
  if (field >= 6) return;
  map.channel[c].op[s][field] = v;
  WriteOperators(map, c, s, FarTableRead(kFieldRegisters[field]));
}

// The register slots step through operators 1, 3, 2, 4.
constexpr uint8_t SlotOperator(int slot) { return static_cast<uint8_t>((slot & 1) << 1 | slot >> 1); }

void MapOpnWrite(FmMap& map, uint8_t port, uint8_t reg, uint8_t v) {
  const bool hasLfo = map.chip != FmChip::YM2203;
  if (reg < 0x30) {
    if (port != 0) return;
    if (reg == 0x22 && hasLfo) {
      WriteLfo(map, (v & 0x08) != 0, (v & 0x08) != 0);
    } else if (reg == 0x2B && map.chip == FmChip::YM2612) {
      map.dacOn = (v & 0x80) != 0;
      WritePitch(map, 5);
    } else if (reg == 0x28) {
      const int code = v & 7;
      const int c = code < 4 ? code : code - 1;
      if ((code & 3) != 3 && c < map.channels) Key(map, c, (v & 0xF0) != 0);
    } else if (reg >= 0x2D && reg <= 0x2F && (map.chip == FmChip::YM2203 || map.chip == FmChip::YM2608)) {
      map.prescaler = reg == 0x2D ? 6 : reg == 0x2E ? 3 : 2;
      map.pitchScale = PitchScale(map);
      for (int c = 0; c < map.channels; ++c) WritePitch(map, c);
    }
    return;
  }
  if ((reg & 3) == 3) return;
  const int c = port * 3 + (reg & 3);
  if (c >= map.channels) return;
  FmChannel& ch = map.channel[c];
  if (reg < 0xA0) {
    SetOperatorField(map, c, SlotOperator(reg >> 2 & 3), (reg >> 4) - 3, v);
    return;
  }
  switch (reg & 0xFC) {
    case 0xA0:  // the F-number's low bits; block and high bits from the latch
      ch.pitch = static_cast<uint16_t>((map.latch[port] & 7) << 8 | v);
      ch.octave = map.latch[port] >> 3 & 7;
      WritePitch(map, c);
      break;
    case 0xA4: map.latch[port] = v; break;
    case 0xB0:
      ch.feedback = v >> 3 & 7;
      ch.algorithm = v & 7;
      WriteChannel(map, c);
      break;
    case 0xB4:
      if (!hasLfo) break;
      ch.output = static_cast<uint8_t>(v >> 7 | (v >> 5 & 2));  // bit 7 left, bit 6 right
      ch.tremoloDepth = v >> 4 & 3;
      ch.vibratoDepth = v & 7;
      WriteChannel(map, c);
      break;
    default: break;  // A8h to AEh: channel 3's special mode, not played
  }
}

void MapOpmWrite(FmMap& map, uint8_t reg, uint8_t v) {
  if (reg < 0x20) {
    if (reg == 0x08) {
      Key(map, v & 7, (v & 0x78) != 0);
    } else if (reg == 0x19) {
      // One register for two depths: bit 7 chooses the phase's.
      bool tremolo = map.tremoloOn;
      bool vibrato = map.vibratoOn;
      ((v & 0x80) != 0 ? vibrato : tremolo) = (v & 0x7F) != 0;
      WriteLfo(map, tremolo, vibrato);
    }
    return;
  }
  const int c = reg & 7;
  FmChannel& ch = map.channel[c];
  if (reg >= 0x40) {
    SetOperatorField(map, c, SlotOperator(reg >> 3 & 3), (reg >> 5) - 2, v);
    return;
  }
  switch (reg & 0xF8) {
    case 0x20:
      ch.output = v >> 6 & 3;  // bit 6 left, bit 7 right
      ch.feedback = v >> 3 & 7;
      ch.algorithm = v & 7;
      WriteChannel(map, c);
      break;
    case 0x28:
      ch.octave = v & 0x7F;
      WritePitch(map, c);
      break;
    case 0x30:
      ch.pitch = v >> 2;
      WritePitch(map, c);
      break;
    default:  // 38h: the LFO's depths
      ch.vibratoDepth = v >> 4 & 7;
      ch.tremoloDepth = v & 3;
      WriteOperators(map, c, 4, kCharacter);
      break;
  }
}

}  // namespace

uint16_t NearestOplPitch(uint32_t y, int shift) {
  for (int block = 0; block < 8; ++block) {
    const int s = shift + block;
    uint32_t f = 0;
    if (s <= 0) {
      if (-s >= 10 || (y >> (10 + s)) != 0) continue;  // above 1023
      f = y << -s;
    } else if (s < 32) {
      f = ((y >> (s - 1)) + 1) >> 1;  // rounded
    }
    if (f <= 1023) return static_cast<uint16_t>(f | block << 10);
  }
  return 1023 | 7 << 10;
}

void StartFmMap(FmMap& map, FmChip chip, uint32_t clock) {
  map = FmMap{};
  map.chip = chip;
  map.clock = clock & 0x3FFFFFFF;  // without the header's flag bits
  map.channels = chip == FmChip::YM2151 ? 8 : chip == FmChip::YM2203 ? 3 : 6;
  map.prescaler = 6;
  map.pitchScale = PitchScale(map);
  // An OPN chip's outputs are both on from reset (the YM2203 has but one);
  // the OPM's are off until the file sets them.
  if (chip != FmChip::YM2151) {
    for (FmChannel& ch : map.channel) ch.output = 3;
  }
}

void MapFmWrite(FmMap& map, uint8_t port, uint8_t reg, uint8_t value, const RegisterSink& sink) {
  map.sink = &sink;
  // Set up at the first write to the FM's registers (not the OPN's SSG,
  // rhythm or ADPCM below 20h).
  if (!map.started && reg >= (map.chip == FmChip::YM2151 ? 0x08 : 0x20)) {
    map.started = true;
    const int fourOps = map.channels < 6 ? map.channels : 6;
    Put(map, 0x100 | kOplNew, 0x01);
    Put(map, 0x100 | kOplFourOp, static_cast<uint8_t>((1u << fourOps) - 1));
    Put(map, kOplDepth, 0xC0);
    for (int c = 0; c < map.channels; ++c) {
      WriteChannel(map, c);
      WritePitch(map, c);
    }
    Gap(map);
  }
  if (map.chip == FmChip::YM2151) {
    if (port == 0) MapOpmWrite(map, reg, value);
  } else if (port < 2 && (port == 0 || map.channels == 6)) {
    MapOpnWrite(map, port, reg, value);
  }
}

}  // namespace zandor
