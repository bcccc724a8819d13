// What the stream has written to each chip, kept by the player as it plays
// each frame, so that a pause can silence the chips and the resume can put
// every register back as the stream left it.
//
//   SN76489   each of its eight registers (the tones' ten bits, the noise and
//             the attenuations' four), and the register the last latch chose
//   pair      the 256 registers of an SAA1099, an AY8930 (its expanded mode's
//   kinds     bank B at 10h-1Fh, chosen by register 0Dh), a YM3812 or a bank
//             of a YMF262, and which of them were written
//   MIDI      each channel's program, controllers and pitch bend, and the
//             stream's running status
//
// The restore writes no key-on: an OPL channel's note, and a MIDI note, is
// not struck again; it sounds again at its next key-on. Nothing else of a
// chip changes, so a note that was held stays silent until the stream goes
// on, and no note is left sounding after the pause.
#pragma once

#include <array>
#include <cstdint>

#include "devices/midi_out.h"
#include "platform/platform_io.h"
#include "stream/chip_kinds.h"
#include "stream/stream_format.h"

namespace zandor {

struct SnShadow {
  std::array<uint16_t, 8> Value{};
  uint8_t Latched = 0;  // register number 0..7
  uint8_t Written = 0;  // bit n: register n was written
};

inline constexpr int kPairKinds = 5;  // SAA1099, AY8930, YM3812, YMF262 bank 0 and bank 1

struct PairShadow {
  std::array<uint8_t, 256> Value{};
  std::array<uint8_t, 32> Written{};  // bit n % 8 of byte n / 8: register n was written
  uint8_t Bank = 0;                   // AY8930: 10h while bank B is chosen
};

inline constexpr uint8_t kNoValue = 0xFF;  // a MIDI program or controller never set

struct MidiShadow {
  std::array<std::array<uint8_t, 128>, 16> Controller;
  std::array<uint8_t, 16> Program;
  std::array<uint16_t, 16> Bend;  // 14 bits; 0xFFFF: never bent
  uint8_t Status = 0;             // the running status; 0: none
  uint8_t Count = 0;              // data bytes of the message so far
  uint8_t First = 0;              // its first data byte
  bool Exclusive = false;         // inside a System Exclusive message
};

struct ChipShadows {
  std::array<SnShadow, kInstances> Sn;
  std::array<std::array<PairShadow, kInstances>, kPairKinds> Pairs;
  MidiShadow Midi;
  // After a restore the interface has been sent other messages: the stream's
  // running status goes out again before the stream's next data byte.
  bool ResendStatus = false;
};

// Nothing written yet: at the start of each track.
void ResetShadows(ChipShadows& shadows);

// Under IRQ0, as PlayFrame writes.
void ShadowSn(SnShadow& shadow, uint8_t value);
void ShadowPair(PairShadow& shadow, ChipKind kind, uint8_t reg, uint8_t value);
void ShadowMidi(MidiShadow& shadow, uint8_t value);

// Writes every register that the stream has written to the chips that
// `header` counts, at their `ports`, key-ons left out.
void RestoreShadows(PlatformIO& io, ChipShadows& shadows, const PrevHeader& header, const PortTable& ports,
                    MidiInterface& midi);

}  // namespace zandor
