#include "vgm/vgm_fade.h"

#include "bus/pit_clock.h"
#include "platform/far_table.h"
#include "stream/frame_builder.h"

namespace zandor {

namespace {

constexpr uint8_t kFullAttenuation = 192;  // 48 dB in quarter dB
constexpr uint32_t kStepsPerSecond = 60;

// Quarter dB per step of each chip's volume.
constexpr uint8_t kSnStep = 8;          // 2 dB
constexpr uint8_t kAyFourBitStep = 12;  // 3 dB
constexpr uint8_t kAyFiveBitStep = 6;   // 1.5 dB
constexpr uint8_t kOplStep = 3;         // 0.75 dB
constexpr uint8_t kEnvelopeCut = kFullAttenuation / 2;

// The register counts attenuation, so fading adds to it: 5 at level 20 becomes 5 + 20 / 8 = 7. The
// cap keeps the sum within the 4 bits, where an overflow would turn the channel loud again.
uint8_t SnAttenuated(uint8_t attenuation, uint8_t level) {
  const unsigned value = attenuation + level / kSnStep;
  return static_cast<uint8_t>(value > 15 ? 15 : value);
}

// An SAA1099 amplitude n gives n / 15 of the loudest level: how far below it
// each lies, in quarter dB (80 log10(15 / n), rounded). Silence counts as the
// step after 1, 6 dB further as from 2 to 1.
ZANDOR_FAR_TABLE constexpr std::array<uint8_t, 16> kSaaAttenuation{118, 94, 70, 56, 46, 38, 32, 26,
                                                                   22,  18, 14, 11, 8,  5,  2,  0};

// `amplitude` faded by `level`: lowered a step each time the fade has fallen
// as far as that step lies below it.
uint8_t SaaNibble(uint8_t amplitude, uint8_t level) {
  if (level == 0 || amplitude == 0) return amplitude;
  // Both terms are distances below the loudest amplitude in quarter dB. Amplitude 8 at level 12
  // wants 22 + 12 = 34; the loop passes 7 (26) and 6 (32) and stops before 5 (38), so the result
  // is 6. From level 118 on, every amplitude ends at 0.
  const unsigned wanted = FarTableRead(kSaaAttenuation[amplitude]) + unsigned{level};
  uint8_t n = amplitude;
  while (n > 0 && FarTableRead(kSaaAttenuation[n - 1]) <= wanted) --n;
  return n;
}

// The two nibbles are faded separately because each has its own place on the uneven scale;
// lowering the byte as a whole would shift their balance.
uint8_t SaaAttenuated(uint8_t amplitudes, uint8_t level) {
  return static_cast<uint8_t>(SaaNibble(amplitudes >> 4, level) << 4 | SaaNibble(amplitudes & 0x0F, level));
}

// Bits outside the envelope and volume fields pass unchanged. Volume 12 at level 30 drops by 30 /
// 12 = 2 to 10 in the 4-bit mode; volume 25 drops by 30 / 6 = 5 to 20 in the 5-bit mode. The
// subtraction stops at 0 instead of wrapping round.
uint8_t AyAttenuated(uint8_t value, uint8_t level, bool expanded) {
  const uint8_t envelope = expanded ? 0x20 : 0x10;
  const uint8_t volume = expanded ? 0x1F : 0x0F;
  if ((value & envelope) != 0) return level < kEnvelopeCut ? value : static_cast<uint8_t>(value & ~(envelope | volume));
  const unsigned drop = level / (expanded ? kAyFiveBitStep : kAyFourBitStep);
  const unsigned v = value & volume;
  return static_cast<uint8_t>((value & ~volume) | (v > drop ? v - drop : 0));
}

// A larger total level is quieter, so the fade adds: 0x4A at level 30 holds 10, gets 10 more and
// becomes 0x54, its top two bits kept.
uint8_t OplAttenuated(uint8_t value, uint8_t level) {
  const unsigned total = (value & 0x3Fu) + level / kOplStep;
  return static_cast<uint8_t>((value & 0xC0) | (total > 63 ? 63 : total));
}

// ---- Appending

void Put(const FadeSink& sink, int instance, ChipKind kind, uint8_t reg, uint8_t value) {
  CloseFrameAfterWaits(sink.frames, sink.header, sink.output);
  AppendPair(sink.frames, instance, kind, reg, value);
}

void PutByte(const FadeSink& sink, int instance, uint8_t value) {
  CloseFrameAfterWaits(sink.frames, sink.header, sink.output);
  AppendByte(sink.frames, instance, ChipKind::SN76489, value);
}

// Sets the chip's copy of a register to `value`, writing it when it differs.
template <class PutValue>
void Show(FadedRegister& r, uint8_t value, PutValue put) {
  // Many steps leave a coarse register where it was: on the SN76489, levels 8 to 15 all add 1, so
  // only the first of them causes a write.
  if (r.chip == value) return;
  r.chip = value;
  put(value);
}

// ---- SN76489

constexpr bool IsVolumeLatch(uint8_t latch) { return (latch & 0x90) == 0x90; }
// The shift binds tighter than the mask: 0xD7 gives 6 & 3, channel 2.
constexpr int LatchedChannel(uint8_t latch) { return latch >> 5 & 3; }

void SnRefresh(Sn76489Volumes& sn, const FadeSink& sink, int instance, uint8_t level) {
  for (int ch = 0; ch < 4; ++ch) {
    // A channel that the file has not set has no value to fade from, so it is left alone.
    if ((sn.known >> ch & 1) == 0) continue;
    FadedRegister& r = sn.channel[ch];
    Show(r, SnAttenuated(r.file, level), [&](uint8_t v) {
      PutByte(sink, instance, static_cast<uint8_t>(0x90 | ch << 5 | v));
      // The byte just written is itself a latch byte, so the chip no longer points at the file's
      // register. SnWrite must know this before it passes on a data byte.
      sn.latchTaken = true;
    });
  }
}

void SnWrite(Sn76489Volumes& sn, const FadeSink& sink, int instance, uint8_t byte, uint8_t level) {
  if ((byte & 0x80) != 0) {
    sn.latch = byte;
    // The file's own latch byte is about to reach the chip, which makes the two agree again.
    sn.latchTaken = false;
  } else if (sn.latchTaken && sn.latch != 0) {
    // A data byte goes to the latched register: the file's own latch first,
    // where a fade write has latched another one since.
    const uint8_t latch = IsVolumeLatch(sn.latch)
                              ? static_cast<uint8_t>((sn.latch & 0xF0) | sn.channel[LatchedChannel(sn.latch)].chip)
                              : sn.latch;
    // A latch byte also carries 4 bits of data. For a volume register these are the attenuated
    // ones the chip already holds, so that latching again does not let the unfaded volume through
    // for a moment.
    PutByte(sink, instance, latch);
    sn.latchTaken = false;
  }
  // Tone and noise bytes pass unchanged, and so do data bytes before any latch. 0 can stand for no
  // latch because a real latch byte has bit 7 set.
  if (sn.latch == 0 || !IsVolumeLatch(sn.latch)) {
    PutByte(sink, instance, byte);
    return;
  }
  const int ch = LatchedChannel(sn.latch);
  FadedRegister& r = sn.channel[ch];
  r.file = byte & 0x0F;
  r.chip = SnAttenuated(r.file, level);
  sn.known |= static_cast<uint8_t>(1 << ch);
  // The upper bits are the file's own, so this serves a latch byte and a data byte alike. Unlike a
  // refresh, a file write goes out even when the chip's value stays the same.
  PutByte(sink, instance, static_cast<uint8_t>((byte & 0xF0) | r.chip));
}

// ---- SAA1099

void SaaRefresh(Saa1099Volumes& saa, const FadeSink& sink, int instance, uint8_t level) {
  for (int ch = 0; ch < 6; ++ch) {
    if ((saa.known >> ch & 1) == 0) continue;
    FadedRegister& r = saa.amplitude[ch];
    Show(r, SaaAttenuated(r.file, level),
         [&](uint8_t v) { Put(sink, instance, ChipKind::SAA1099, static_cast<uint8_t>(ch), v); });
  }
}

// The chip decodes five address bits: 20h, 40h and 60h are amplitude 0 too.
constexpr uint8_t kSaaAddressBits = 0x1F;

void SaaWrite(Saa1099Volumes& saa, const FadeSink& sink, int instance, uint8_t reg, uint8_t value, uint8_t level) {
  const uint8_t decoded = reg & kSaaAddressBits;
  if (decoded >= 6) {
    Put(sink, instance, ChipKind::SAA1099, reg, value);
    return;
  }
  FadedRegister& r = saa.amplitude[decoded];
  r.file = value;
  r.chip = SaaAttenuated(value, level);
  saa.known |= static_cast<uint8_t>(1 << decoded);
  Put(sink, instance, ChipKind::SAA1099, reg, r.chip);
}

// ---- AY8930

constexpr uint8_t kAyFirstVolume = 8;
constexpr uint8_t kAyModeRegister = 13;

void AyRefresh(Ay8930Volumes& ay, const FadeSink& sink, int instance, uint8_t level) {
  // The chip's volumes may fall behind the level here; AyWrite calls this again at the next mode
  // write, and they catch up once bank A is back.
  if (ay.bankB) return;  // registers 8 to 10 are not the volumes there
  for (int ch = 0; ch < 3; ++ch) {
    if ((ay.known >> ch & 1) == 0) continue;
    FadedRegister& r = ay.volume[ch];
    Show(r, AyAttenuated(r.file, level, ay.expanded),
         [&](uint8_t v) { Put(sink, instance, ChipKind::AY8930, static_cast<uint8_t>(kAyFirstVolume + ch), v); });
  }
}

void AyWrite(Ay8930Volumes& ay, const FadeSink& sink, int instance, uint8_t reg, uint8_t value, uint8_t level) {
  if (reg == kAyModeRegister) {
    // The mode write goes first, so that the volumes rewritten below reach the bank and mode it
    // selects. 0xA0 selects the expanded mode with bank A, 0xB0 with bank B; without the bits 101,
    // the bank bit is ignored.
    Put(sink, instance, ChipKind::AY8930, reg, value);
    ay.expanded = (value >> 5) == 0x5;
    ay.bankB = ay.expanded && (value & 0x10) != 0;
    // The volumes read differently in the other mode; the chip keeps their bits.
    AyRefresh(ay, sink, instance, level);
    return;
  }
  // In bank B, registers 8 to 10 must not overwrite the kept volumes, so they pass like any other
  // register.
  if (ay.bankB || reg < kAyFirstVolume || reg >= kAyFirstVolume + 3) {
    Put(sink, instance, ChipKind::AY8930, reg, value);
    return;
  }
  const int ch = reg - kAyFirstVolume;
  FadedRegister& r = ay.volume[ch];
  r.file = value;
  r.chip = AyAttenuated(value, level, ay.expanded);
  ay.known |= static_cast<uint8_t>(1 << ch);
  Put(sink, instance, ChipKind::AY8930, reg, r.chip);
}

// ---- YM3812 and YMF262

constexpr uint8_t kOplFirstLevel = 0x40;
constexpr uint8_t kOplFirstConnection = 0xC0;
constexpr uint8_t kOplRhythm = 0xBD;
constexpr uint8_t kOplFourOp = 0x04;  // bank 1
constexpr uint8_t kOplNew = 0x05;     // bank 1

bool IsAdditive(const OplVolumes& opl, int channel) { return (opl.additive >> channel & 1) != 0; }

// Whether the operator in `slot` of `bank` reaches the output. Channel c of
// a bank (0 to 8) has its first operator at slot (c / 3) * 8 + c % 3, its
// second three slots on.
bool IsCarrier(const OplVolumes& opl, int bank, int slot) {
  // Slot 11 gives 1 * 3 + 3 % 3 = 3, and 11 % 8 = 3 makes it the second operator of channel 3.
  const int c = slot / 8 * 3 + slot % 8 % 3;  // the channel within the bank
  const bool second = slot % 8 >= 3;
  const int channel = bank * 9 + c;
  if (bank == 0 && opl.rhythm && c >= 6) {
    // Hi-hat, snare, tom-tom and cymbal sound alone; the bass drum is a
    // channel of two operators.
    if (c > 6) return true;
    return second || IsAdditive(opl, channel);
  }
  const int pair = c % 3;  // the 4-operator pair channel c may belong to
  // Bits 0 to 2 of fourOp are bank 0's pairs and bits 3 to 5 bank 1's. Each pair joins channels c
  // and c + 3, so channel 4 of bank 1 belongs to pair 1, bit 4.
  if (opl.opl3 && c < 6 && (opl.fourOp >> (bank * 3 + pair) & 1) != 0) {
    // Operators 1 and 2 are the first channel's, 3 and 4 the second's.
    const int op = (c >= 3 ? 2 : 0) + (second ? 1 : 0);
    // Operator 4 is always heard. The two connection bits choose what is heard beside it: neither
    // bit nothing, the first alone operator 1, the second alone operator 2, both operators 1 and
    // 3.
    const bool first = IsAdditive(opl, bank * 9 + pair);
    const bool last = IsAdditive(opl, bank * 9 + pair + 3);
    if (op == 3) return true;
    if (!first && !last) return false;
    if (first && !last) return op == 0;
    if (!first && last) return op == 1;
    return op == 0 || op == 2;
  }
  return second || IsAdditive(opl, channel);
}

constexpr bool IsSlot(uint8_t reg) {
  // The last test leaves out offsets 6, 7, 14 and 15, which belong to no operator.
  return reg >= kOplFirstLevel && reg < kOplFirstLevel + OplVolumes::kSlots && (reg - kOplFirstLevel) % 8 < 6;
}

void OplRefresh(OplVolumes& opl, const FadeSink& sink, int instance, ChipKind kind, uint8_t level) {
  const int banks = kind == ChipKind::YM3812 ? 1 : 2;
  for (int bank = 0; bank < banks; ++bank) {
    const ChipKind bankKind = kind == ChipKind::YM3812 ? kind
                              : bank == 0              ? ChipKind::YMF262Port0
                                                       : ChipKind::YMF262Port1;
    for (int slot = 0; slot < OplVolumes::kSlots; ++slot) {
      if ((opl.known[bank] >> slot & 1) == 0) continue;
      FadedRegister& r = opl.level[bank][slot];
      // A modulator gets the file's value, since attenuating it would change the timbre and not
      // the loudness. This also restores an operator that was a carrier at an earlier step.
      const uint8_t value = IsCarrier(opl, bank, slot) ? OplAttenuated(r.file, level) : r.file;
      Show(r, value, [&](uint8_t v) { Put(sink, instance, bankKind, static_cast<uint8_t>(kOplFirstLevel + slot), v); });
    }
  }
}

void OplWrite(OplVolumes& opl, const FadeSink& sink, int instance, ChipKind kind, uint8_t reg, uint8_t value,
              uint8_t level) {
  const int bank = kind == ChipKind::YMF262Port1 ? 1 : 0;
  // OplRefresh covers both banks of a YMF262, so either port is passed on to it as port 0.
  const ChipKind chip = kind == ChipKind::YM3812 ? kind : ChipKind::YMF262Port0;
  if (IsSlot(reg)) {
    const int slot = reg - kOplFirstLevel;
    FadedRegister& r = opl.level[bank][slot];
    r.file = value;
    r.chip = IsCarrier(opl, bank, slot) ? OplAttenuated(value, level) : value;
    opl.known[bank] |= 1u << slot;
    Put(sink, instance, kind, reg, r.chip);
    return;
  }
  // The mode or connection change reaches the chip before the levels that follow from it.
  Put(sink, instance, kind, reg, value);
  bool connection = true;
  if (reg >= kOplFirstConnection && reg < kOplFirstConnection + 9) {
    const uint32_t bit = 1u << (bank * 9 + reg - kOplFirstConnection);
    opl.additive = (value & 1) != 0 ? opl.additive | bit : opl.additive & ~bit;
  } else if (bank == 0 && reg == kOplRhythm) {
    opl.rhythm = (value & 0x20) != 0;
  } else if (chip != ChipKind::YM3812 && bank == 1 && reg == kOplFourOp) {
    // Kept even while opl3 is clear; IsCarrier asks for both, so the file may set the two
    // registers in either order.
    opl.fourOp = value & 0x3F;
  } else if (chip != ChipKind::YM3812 && bank == 1 && reg == kOplNew) {
    opl.opl3 = (value & 1) != 0;
  } else {
    connection = false;
  }
  // The carriers may have changed: those that are no more get the file's level back.
  if (connection && level > 0) OplRefresh(opl, sink, instance, chip, level);
}

// Chips the track does not use cost no writes, as none of their registers are known.
void Refresh(VgmFade& fade, const FadeSink& sink) {
  for (int i = 0; i < 2; ++i) {
    SnRefresh(fade.sn[i], sink, i, fade.level);
    SaaRefresh(fade.saa[i], sink, i, fade.level);
    AyRefresh(fade.ay[i], sink, i, fade.level);
    OplRefresh(fade.opl2[i], sink, i, ChipKind::YM3812, fade.level);
  }
  OplRefresh(fade.opl3, sink, 0, ChipKind::YMF262Port0, fade.level);
}

}  // namespace

void FadeWrite(VgmFade& fade, const FadeSink& sink, int instance, ChipKind kind, uint8_t reg, uint8_t value) {
  switch (kind) {
    case ChipKind::SAA1099: SaaWrite(fade.saa[instance], sink, instance, reg, value, fade.level); return;
    case ChipKind::AY8930: AyWrite(fade.ay[instance], sink, instance, reg, value, fade.level); return;
    case ChipKind::YM3812: OplWrite(fade.opl2[instance], sink, instance, kind, reg, value, fade.level); return;
    case ChipKind::YMF262Port0:
    case ChipKind::YMF262Port1:
      if (instance == 0) {
        OplWrite(fade.opl3, sink, instance, kind, reg, value, fade.level);
        return;
      }
      break;  // the second YMF262 is not played
    // The SN76489's bytes come through FadeWriteByte; MIDI has no volumes here.
    case ChipKind::SN76489:
    case ChipKind::Midi: break;
  }
  Put(sink, instance, kind, reg, value);
}

void FadeWriteByte(VgmFade& fade, const FadeSink& sink, int instance, uint8_t value) {
  SnWrite(fade.sn[instance], sink, instance, value, fade.level);
}

void StartFade(VgmFade& fade, uint64_t now, uint32_t ticks) {
  fade.running = true;
  fade.level = 0;
  fade.start = now;
  fade.length = ticks;
  const uint64_t perSecond = (uint64_t{ticks} * kStepsPerSecond + kPitClockHz - 1) / kPitClockHz;
  fade.steps = perSecond > kFullAttenuation ? static_cast<uint32_t>(perSecond) : kFullAttenuation;
  fade.step = 0;
}

// The level stays as it is, and file writes still get it until StartFade sets it back to 0.
void StopFade(VgmFade& fade) { fade.running = false; }

// Counted from the start each time, so rounding does not add up and the last step falls exactly at
// start + length. StartFade must have run, since `steps` is 0 before it.
uint64_t NextFadeStep(const VgmFade& fade) { return fade.start + uint64_t{fade.length} * (fade.step + 1) / fade.steps; }

bool TakeFadeStep(VgmFade& fade, const FadeSink& sink) {
  ++fade.step;
  // Of 300 steps, the first still gives level 0 (192 / 300), the second 1 (384 / 300) and the last
  // exactly 192. The writes land at the stream's present time, so the delay up to this step must
  // have been added before.
  fade.level = static_cast<uint8_t>(uint32_t{kFullAttenuation} * fade.step / fade.steps);
  Refresh(fade, sink);
  if (fade.step < fade.steps) return true;
  fade.running = false;
  return false;
}

}  // namespace zandor
