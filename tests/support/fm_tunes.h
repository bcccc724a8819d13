// Short VGM tunes for the YM2612 and the YM2151, built from the chips'
// register layouts, with notes whose frequencies follow from the data sheets'
// formulas: for the tests and the benchmark that measure how Zandor plays
// them on the OPL3.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "support/test_support.h"

namespace zandor::test {

inline constexpr uint32_t kYm2612Clock = 7670453;  // NTSC Mega Drive
inline constexpr uint32_t kYm2151Clock = 3579545;

enum class FmTuneChip { YM2612, YM2151 };
inline void PrintTo(FmTuneChip chip, std::ostream* os) { *os << (chip == FmTuneChip::YM2612 ? "YM2612" : "YM2151"); }

struct FmTuneNote {
  uint8_t channel;
  int key;         // MIDI key number, 69 for A4
  uint32_t start;  // samples of 44,100 Hz from the tune's first note
  uint32_t length;
  double frequency = 0;  // what the chip plays for it, from its F-number and block or key code
};

struct FmTune {
  FmTuneChip chip = FmTuneChip::YM2612;
  std::vector<uint8_t> algorithms;  // per channel
  std::vector<FmTuneNote> notes;    // in the order of their starts
  uint32_t lead = 4410;             // samples of set-up before the first note
  uint32_t samples = 0;             // the tune's length after the lead
};

// One note at a time, each on the next channel (so every channel and its
// algorithm is heard alone): `keys` in turn, `length` samples each with
// `gap` samples of silence after it.
FmTune MelodyTune(FmTuneChip chip, std::vector<uint8_t> algorithms, const std::vector<int>& keys,
                  uint32_t length = 11025, uint32_t gap = 2205);

// A small piece: a melody over chords, the channels' notes overlapping.
FmTune DemoTune(FmTuneChip chip);

// The VGM file that plays the tune: version 1.50 with the data at 0x40, the
// chip's clock in its header field, each channel's voice set up during the
// lead (carriers loud, modulators softer, multiple 1), then each note keyed
// on and off at its samples. The notes' `frequency` is filled in.
Bytes FmTuneFile(FmTune& tune);

// The chips' own frequencies: YM2612 F-number and block at kYm2612Clock,
// f = F x 2^(B - 1) x clock / (144 x 2^20); YM2151 key code (octave in bits
// 6-4, note code in bits 3-0) and key fraction, 440 Hz at 4Ah at kYm2151Clock.
double Ym2612Frequency(uint16_t fnumber, uint8_t block, uint32_t clock = kYm2612Clock);
double Ym2151Frequency(uint8_t keyCode, uint8_t keyFraction, uint32_t clock = kYm2151Clock);

}  // namespace zandor::test
