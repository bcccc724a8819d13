// The 4-operator FM of the YM2612, YM2151, YM2203, YM2608 and YM2610 played on
// a YMF262 (OPL3): a translator that turns each register write of the source
// chip into the OPL3 writes that play the same notes. It knows nothing of
// time and keeps its state in FmMap; the caller puts the writes it makes where
// the source's write stood.
//
// The first six source channels play on the OPL3's six 4-operator channels
// (pairs 0+3, 1+4, 2+5 of bank 0, then of bank 1), the seventh and eighth (the
// YM2151's) on the 2-operator channels 6 and 7 of bank 0, which carry the
// source's carriers. Per operator the multiple, total level, rates, sustain
// level and key scaling go to the operator the algorithm puts it on; each of
// the eight algorithms goes to one of the OPL3's four 4-operator connections
// (kFourOpAlgorithms in fm_map.cpp, the table in docs/vgm.md). The note's
// frequency, from F-number and block (OPN) or key code and fraction (OPM) at
// the source's clock, becomes the nearest OPL3 F-number and block at the
// card's 14,318,180 Hz.
//
// Not played, as no OPL3 has them: detune (DT1, DT2), SSG-EG, the YM2612's
// DAC (channel 6 is silent while it is on, as on the chip), channel 3's special mode, the YM2151's noise, the LFO's
// rate and depths (a channel whose depth is not 0 gets the OPL's own vibrato and tremolo), and the SSG, rhythm and
// ADPCM parts of the OPN chips, which other code maps.
#pragma once

#include <array>
#include <cstdint>

namespace zandor {

enum class FmChip : uint8_t { YM2612, YM2151, YM2203, YM2608, YM2610 };

// The clock of the OPL3 on the cards that Zandor plays it on.
inline constexpr uint32_t kFmMapOplClock = 14318180;

struct RegisterSink;  // vgm/vgm_map.h: the OPL3's banks 0 and 1, and the gap

// A source operator: its six registers as the file wrote them, in the order
// that both families have them, with the same bits:
//   0  DT1 (6-4), MUL (3-0)       3  AM enable (7), D1R (4-0)
//   1  TL (6-0)                   4  DT2 (7-6, OPM), D2R (4-0)
//   2  KS (7-6), AR (4-0)         5  D1L/SL (7-4), RR (3-0)
// The OPN has them at 30h to 80h, a register each 10h; the OPM at 40h to E0h,
// each 20h. All start at 0, as from the chip's reset.
using FmOperator = std::array<uint8_t, 6>;

// The state is zero from reset but where the comments say otherwise.
struct FmChannel {
  std::array<FmOperator, 4> op;  // operators 1 to 4 (M1, C1, M2, C2 on the OPM)
  uint8_t algorithm;             // 0 to 7
  uint8_t feedback;              // 0 to 7
  uint8_t output;                // bit 0 left, bit 1 right: both from reset on the OPN
  uint8_t tremoloDepth;          // AMS
  uint8_t vibratoDepth;          // FMS (OPN), PMS (OPM)
  uint8_t octave;                // OPN: block; OPM: key code (octave and note)
  uint16_t pitch;                // OPN: F-number; OPM: key fraction (0 to 63)
  bool keyed;
};

struct FmMap {
  FmChip chip;
  uint8_t channels;              // 3, 6 or 8
  uint8_t prescaler;             // OPN: the FM's clock divisor, 6 (from reset), 3 or 2 (2Dh to 2Fh)
  bool tremoloOn;                // the source's LFO, for amplitude
  bool vibratoOn;                // and for pitch
  bool started;                  // the OPL3 is set up
  bool dacOn;                    // YM2612 2Bh bit 7: its DAC plays in channel 6's place
  uint8_t released;              // bit c: channel c keyed off since time last passed
  std::array<uint8_t, 2> latch;  // OPN: each port's last A4h-A6h write, taken with the next A0h-A2h
  uint32_t clock;
  uint32_t pitchScale;  // see PitchScale in fm_map.cpp
  std::array<FmChannel, 8> channel;
  const RegisterSink* sink;  // during MapFmWrite: where its writes go
};

// The translator for `chip` at `clock` Hz (the header's field; its flag bits
// are dropped), at the chip's reset state.
void StartFmMap(FmMap& map, FmChip chip, uint32_t clock);

// One write of the source: `port` is the register bank (0 or 1 for the OPN2
// and OPNA/OPNB, 0 for the others). The first write to the FM's registers (20h
// and up on the OPN, 08h and up on the OPM) first sets the OPL3 up
// (its OPL3 mode and 4-operator pairs, the OPL's vibrato and tremolo depths,
// each channel at the chip's reset values) and asks for a gap after it: bank
// 0's channels read the mode that bank 1 sets when they are written, and a
// frame plays its bank-0 writes first.
void MapFmWrite(FmMap& map, uint8_t port, uint8_t reg, uint8_t value, const RegisterSink& sink);

// Time has passed since the last write. An OPL channel keyed off and on again
// with no time between does not start its note again, so a key-on that follows
// its own key-off in the same instant first asks the sink for a gap.
inline void FmMapTimePassed(FmMap& map) { map.released = 0; }

// The OPL3 F-number (bits 0 to 9) and block (bits 10 to 12) nearest to
// y x 2^-shift, an F-number x 2^block in the OPL3's units; 1023 at block 7 for
// what lies above its range.
uint16_t NearestOplPitch(uint32_t y, int shift);

}  // namespace zandor
