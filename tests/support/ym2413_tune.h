// A YM2413 tune for tests, as a Sega Master System's FM sound unit would log
// it: built from the chip's register layout, since no published file may be
// used. A melody on the flute, a bass line on the synthesizer bass, and the
// rhythm section (bass drum, snare drum, high hat), 60 frames a second, in a
// loop of two bars.
#pragma once

#include <cstdint>

#include "support/test_support.h"

namespace zandor::test {

struct Ym2413TuneNotes {
  static constexpr uint32_t kFramesPerBeat = 15;  // a quarter second
  static constexpr uint32_t kIntroFrames = 30;    // the rhythm set up, two beats of silence
  static constexpr uint32_t kBeats = 8;           // the loop: two bars
  // The melody's first note, A4 at F-number 290, block 4: 290 x 3,579,545 / 72 / 2^15 Hz.
  static constexpr double kFirstNoteHz = 290 * 3579545.0 / 72 / 32768;
};

// The VGM file (version 1.51, data at 0x80), a YM2413 at 3,579,545 Hz; the
// loop covers the eight beats after the intro, `loop` false leaves the
// header without one.
Bytes Ym2413Tune(bool loop = true);

}  // namespace zandor::test
