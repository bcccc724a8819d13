#include "player/shadow.h"

#include "devices/chip_write.h"

namespace zandor {

namespace {

// SN76489: a byte with bit 7 set latches register (byte >> 4) & 7 and sets
// its low four bits; a data byte sets a tone's high six bits, or the whole of
// a noise or attenuation register. Registers 0, 2 and 4 are the tones.
constexpr uint8_t kSnLatch = 0x80;
bool IsTone(uint8_t reg) { return reg < 6 && (reg & 1) == 0; }

constexpr uint8_t kAyEnvelopeShape = 0x0D;  // its high four bits: the mode and the bank
constexpr uint8_t kAyBankB = 0xB0;
constexpr uint8_t kAyBankA = 0xA0;
constexpr uint8_t kAyBankBOffset = 0x10;
constexpr uint8_t kOplNew = 0x05;         // in bank 1: OPL3 mode, before the bank's other registers
constexpr uint8_t kOplKeyOn = 0x20;       // in B0h-B8h
constexpr uint8_t kOplRhythmKeys = 0x1F;  // in BDh

constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kSysEx = 0xF0;
constexpr uint8_t kFirstModeController = 120;  // 120-127 are channel mode messages, not settings
// Bank select goes before the program; the parameter numbers before the data entry that follows them.
constexpr uint8_t kBankSelect = 0;
constexpr uint8_t kBankSelectLow = 32;
constexpr uint8_t kLastOfOrder[] = {99, 98, 101, 100, 6, 38};

bool Written(const PairShadow& shadow, uint8_t reg) { return (shadow.Written[reg >> 3] >> (reg & 7) & 1) != 0; }

void RestoreSn(PlatformIO& io, const SnShadow& shadow, const ChipPorts& at) {
  const auto latch = [&](uint8_t reg) {
    WriteChipByte(io, at, static_cast<uint8_t>(kSnLatch | reg << 4 | (shadow.Value[reg] & 0x0F)));
  };
  for (uint8_t reg = 0; reg < 8; ++reg) {
    if ((shadow.Written >> reg & 1) == 0) continue;
    latch(reg);
    if (IsTone(reg)) WriteChipByte(io, at, static_cast<uint8_t>(shadow.Value[reg] >> 4 & 0x3F));
  }
  // A data byte that the stream sends next goes to the register it latched.
  if (shadow.Written != 0) latch(shadow.Latched);
}

// What goes back into register `reg` (at `index` of the shadow): all of it
// but an OPL key-on.
uint8_t Restored(const PairShadow& shadow, ChipKind kind, uint8_t reg, uint16_t index) {
  const uint8_t value = shadow.Value[index];
  if (kind != ChipKind::YM3812 && kind != ChipKind::YMF262Port0 && kind != ChipKind::YMF262Port1) return value;
  if (reg >= 0xB0 && reg <= 0xB8) return value & static_cast<uint8_t>(~kOplKeyOn);
  if (reg == 0xBD) return value & static_cast<uint8_t>(~kOplRhythmKeys);
  return value;
}

void RestorePair(PlatformIO& io, const PairShadow& shadow, ChipKind kind, const ChipPorts& at) {
  const auto put = [&](uint8_t reg, uint16_t index) {
    if (Written(shadow, static_cast<uint8_t>(index))) WriteChipPair(io, at, reg, Restored(shadow, kind, reg, index));
  };
  const bool ay = kind == ChipKind::AY8930;
  if (ay) {
    // Bank B first, in expanded mode, then bank A; register 0Dh last, as
    // the stream left it, which chooses the mode and the bank again.
    const uint8_t shape = shadow.Value[kAyEnvelopeShape] & 0x0F;
    bool bankB = false;
    for (uint8_t reg = 0; reg < kAyBankBOffset; ++reg) bankB = bankB || Written(shadow, reg + kAyBankBOffset);
    if (bankB) {
      WriteChipPair(io, at, kAyEnvelopeShape, kAyBankB | shape);
      for (uint8_t reg = 0; reg < kAyBankBOffset; ++reg) {
        if (reg != kAyEnvelopeShape) put(reg, reg + kAyBankBOffset);
      }
      WriteChipPair(io, at, kAyEnvelopeShape, kAyBankA | shape);
    }
  }
  if (kind == ChipKind::YMF262Port1) put(kOplNew, kOplNew);
  const uint16_t registers = ay ? kAyBankBOffset : 256;
  for (uint16_t reg = 0; reg < registers; ++reg) {
    if ((ay && reg == kAyEnvelopeShape) || (kind == ChipKind::YMF262Port1 && reg == kOplNew)) continue;
    put(static_cast<uint8_t>(reg), reg);
  }
  if (ay) put(kAyEnvelopeShape, kAyEnvelopeShape);
}

void RestoreMidi(PlatformIO& io, const MidiShadow& shadow, MidiInterface& midi) {
  const auto send = [&](uint8_t status, uint8_t first, uint8_t second, bool two) {
    MidiOutWriteData(io, midi, status);
    MidiOutWriteData(io, midi, first);
    if (two) MidiOutWriteData(io, midi, second);
  };
  for (uint8_t channel = 0; channel < 16; ++channel) {
    const auto& controllers = shadow.Controller[channel];
    const auto control = [&](uint8_t controller) {
      if (controllers[controller] != kNoValue) {
        send(static_cast<uint8_t>(kControlChange | channel), controller, controllers[controller], true);
      }
    };
    control(kBankSelect);
    control(kBankSelectLow);
    if (shadow.Program[channel] != kNoValue) {
      send(static_cast<uint8_t>(kProgramChange | channel), shadow.Program[channel], 0, false);
    }
    for (uint8_t controller = 1; controller < kFirstModeController; ++controller) {
      bool later = controller == kBankSelectLow;
      for (const uint8_t last : kLastOfOrder) later = later || controller == last;
      if (!later) control(controller);
    }
    for (const uint8_t last : kLastOfOrder) control(last);
    const uint16_t bend = shadow.Bend[channel];
    if (bend != 0xFFFF) {
      send(static_cast<uint8_t>(kPitchBend | channel), bend & 0x7F, static_cast<uint8_t>(bend >> 7), true);
    }
  }
}

}  // namespace

// Field by field: a whole ChipShadows is too large for a stack frame on DOS.
void ResetShadows(ChipShadows& shadows) {
  for (SnShadow& sn : shadows.Sn) sn = SnShadow{};
  for (auto& instances : shadows.Pairs) {
    for (PairShadow& pair : instances) {
      pair.Written.fill(0);
      pair.Bank = 0;
    }
  }
  MidiShadow& midi = shadows.Midi;
  for (auto& controllers : midi.Controller) controllers.fill(kNoValue);
  midi.Program.fill(kNoValue);
  midi.Bend.fill(0xFFFF);
  midi.Status = 0;
  midi.Count = 0;
  midi.Exclusive = false;
  shadows.ResendStatus = false;
}

void ShadowSn(SnShadow& shadow, uint8_t value) {
  if ((value & kSnLatch) != 0) shadow.Latched = value >> 4 & 7;
  const uint8_t reg = shadow.Latched;
  uint16_t& held = shadow.Value[reg];
  if (!IsTone(reg)) {
    held = value & 0x0F;
  } else if ((value & kSnLatch) != 0) {
    held = static_cast<uint16_t>((held & 0x3F0) | (value & 0x0F));
  } else {
    held = static_cast<uint16_t>((held & 0x0F) | (value & 0x3F) << 4);
  }
  shadow.Written = static_cast<uint8_t>(shadow.Written | 1 << reg);
}

void ShadowPair(PairShadow& shadow, ChipKind kind, uint8_t reg, uint8_t value) {
  uint8_t index = reg;
  if (kind == ChipKind::AY8930) {
    if (reg >= kAyBankBOffset) return;  // no such register
    if (reg == kAyEnvelopeShape) {
      shadow.Bank = (value & 0xF0) == kAyBankB ? kAyBankBOffset : 0;
    } else {
      index = static_cast<uint8_t>(reg + shadow.Bank);
    }
  }
  shadow.Value[index] = value;
  shadow.Written[index >> 3] = static_cast<uint8_t>(shadow.Written[index >> 3] | 1 << (index & 7));
}

void ShadowMidi(MidiShadow& shadow, uint8_t value) {
  if (value >= 0xF8) return;  // real-time messages leave the running status as it is
  if (value >= kSysEx) {
    // System messages end the running status; F7 ends an exclusive one.
    shadow.Exclusive = value == kSysEx;
    shadow.Status = 0;
    return;
  }
  if ((value & 0x80) != 0) {
    shadow.Status = value;
    shadow.Count = 0;
    return;
  }
  if (shadow.Exclusive || shadow.Status == 0) return;
  const uint8_t type = shadow.Status & 0xF0;
  const uint8_t channel = shadow.Status & 0x0F;
  if (type != kProgramChange && type != 0xD0 && shadow.Count == 0) {
    shadow.First = value;
    shadow.Count = 1;
    return;
  }
  shadow.Count = 0;
  if (type == kControlChange) shadow.Controller[channel][shadow.First] = value;
  if (type == kProgramChange) shadow.Program[channel] = value;
  if (type == kPitchBend) shadow.Bend[channel] = static_cast<uint16_t>(shadow.First | value << 7);
}

void RestoreShadows(PlatformIO& io, ChipShadows& shadows, const PrevHeader& header, const PortTable& ports,
                    MidiInterface& midi) {
  ForEachGroup(header.ChipCount, [&](ChipKind kind, const ChipKindRow& row, int instance) {
    const ChipPorts at = ChipPortsOf(row, ports, instance);
    switch (row.route) {
      case Route::BytePort: RestoreSn(io, shadows.Sn[instance], at); break;
      case Route::RegisterPair: RestorePair(io, shadows.Pairs[static_cast<int>(kind) - 1][instance], kind, at); break;
      case Route::Midi:
        RestoreMidi(io, shadows.Midi, midi);
        shadows.ResendStatus = true;
        break;
    }
  });
}

}  // namespace zandor
