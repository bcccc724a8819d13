// The SN76489 tune of the render benchmarks: three minutes of a tracker's
// VGM for the Tandy 1000's chip.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/bench_support.h"

namespace zandor::bench {

// A busy SN76489 tune: a new note on one of the three tone channels every
// eighth of a second, a volume envelope step on every channel and a noise
// hit every 60th of a second, as a tracker's VGM has it.
inline std::vector<uint8_t> Sn76489Tune() {
  constexpr int kFrames = 180 * 60;
  std::vector<uint8_t> file = VgmHeader(kFrames * 735);
  PutU32At(file, 0x0C, 3579545);
  static constexpr uint16_t kScale[] = {254, 226, 202, 190, 169, 151, 134, 127, 113, 101, 95, 85};
  for (int f = 0; f < kFrames; ++f) {
    if (f % 8 == 0) {
      const int channel = (f / 8) % 3;
      const uint16_t divider = kScale[(f / 8 * 5) % 12] >> ((f / 24) % 2);
      file.insert(file.end(), {0x50, static_cast<uint8_t>(0x80 | channel << 5 | (divider & 0x0F)), 0x50,
                               static_cast<uint8_t>(divider >> 4)});
    }
    for (int channel = 0; channel < 3; ++channel) {
      const int age = (f - channel * 8) % 24;
      file.insert(file.end(), {0x50, static_cast<uint8_t>(0x90 | channel << 5 | std::min(age / 2, 15))});
    }
    if (f % 15 == 0) file.insert(file.end(), {0x50, 0xE5, 0x50, 0xF2});
    if (f % 15 == 4) file.insert(file.end(), {0x50, 0xFF});
    file.push_back(0x62);
  }
  EndVgm(file);
  return file;
}

}  // namespace zandor::bench
