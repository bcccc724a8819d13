// The YM2413 (OPLL) played on an OPL2: a YM3812, or a YMF262 in its OPL2 mode.
// Both are 2-operator FM chips of the same family; the YM2413 keeps its
// operators' settings in instruments (15 built in, one user instrument in
// registers 00h-07h, three for the rhythm), the OPL2 in registers of each
// operator. So:
//
//   30h-38h    instrument and volume: an instrument change writes the
//              channel's operator registers from the instrument (20h, 40h,
//              60h, 80h, E0h of both operators, C0h), a volume the carrier's
//              total level (3 dB a step: 4 steps of 0.75 dB)
//   00h-07h    the user instrument: each change is written to every channel
//              that plays it
//   10h-28h    F-number and block: the YM2413's 9-bit F-number counts at the
//              same rate as the OPL2's 10-bit one halved, so it is doubled,
//              block and key as they are
//   0Eh        rhythm mode and its five keys: the OPL2's BDh, which has them
//              in the same bits (with the deep vibrato and tremolo, as the
//              YM2413's); in rhythm mode channels 7 to 9 play the rhythm
//              instruments at the volumes of 36h-38h
//   DC, DM     the half-sine waveform (E0h = 1), which needs the OPL2's
//              waveform select (01h bit 5), set at the first write
//   EG, SUS    the EG type is the OPL2's (20h bit 5); the release after key
//              off is the instrument's RR for a sustained tone, 7 for a
//              percussive one, 5 with the channel's sustain bit (20h bit 5)
//              set, written to the operators' release rate at key off
//
// Key scale levels, whose two bits the OPL2 has the other way round, are
// swapped. A pure translator: the writes in, the OPL2's writes out through
// the sink.
#pragma once

#include <array>
#include <cstdint>

namespace zandor {

struct RegisterSink;

inline constexpr int kYm2413Channels = 9;

struct Ym2413Map {
  std::array<uint8_t, 0x40> reg{};  // the YM2413's registers as the file wrote them
  bool started = false;             // the OPL2's waveform select is on
};

void StartYm2413(Ym2413Map& opll);
// A write of `value` to YM2413 register `reg`.
void Ym2413Write(Ym2413Map& opll, uint8_t reg, uint8_t value, const RegisterSink& sink);

}  // namespace zandor
