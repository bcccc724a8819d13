// Silencing at the end of playback: every chip kind that the played stream
// counts, each instance, is put to silence before the SN76489 is, in the
// order of the chip-kind table (stream/chip_kinds.h).
//
// The bytes, in the order they go out (port p is the instance's PortTable
// entry):
//   SAA1099, register to p + 1 and data to p: 1C 00, sound off for all six
//     channels.
//   AY8930, register to p and data to p + 4: 0D A0 (expanded mode, bank A),
//     07 3F (tones and noise off), 08 00, 09 00, 0A 00 (volumes 0), then
//     0D 00 (compatible mode) and 07 3F, 08 00, 09 00, 0A 00 again, so the
//     chip is silent in either mode and is left in the compatible one.
//   YM3812, and each bank of a YMF262 (bank 0 at its port-0 entry first),
//     register to p and data to p + 1: 40+op 3F for the 18 operators (total
//     level at its lowest), 80+op 0F for the 18 operators (sustain level 0,
//     the fastest release), B0+ch 00 for the 9 channels (key off); then, in
//     a YM3812 and in bank 0 of a YMF262, BD 00 (the rhythm section off).
//     The operators are at offsets 00-05, 08-0D and 10-15.
//   MIDI, to the interface chosen at start-up: for each channel n = 0..15,
//     Bn 7B 00 (All Notes Off) and Bn 78 00 (All Sound Off).
#pragma once

#include "devices/midi_out.h"
#include "platform/platform_io.h"
#include "stream/stream_format.h"

namespace zandor {

// Silences the chips that `header` counts, at their `ports`, except the SN76489.
void SilenceCountedChips(PlatformIO& io, const PrevHeader& header, const PortTable& ports, MidiInterface& midi);

}  // namespace zandor
