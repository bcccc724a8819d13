// Playing a file with the built zandor into a WAV, for the tests that measure
// what the cards sound like.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/audio_measure.h"
#include "support/test_support.h"

namespace zandor::test {

struct WavRun {
  RunResult result;
  Wav wav;
};

// Writes `file` as `name` in the current directory and plays it in virtual
// time with ZANDOR_CARDS=`cards` (empty: auto), the WAV going to "run.wav"
// and TimGM6mb as the soundfont. `environment` adds or replaces settings
// (ZANDOR_RATE, ZANDOR_KEYS, ZANDOR_TRACE, ...); `extraArgs` follow the file
// name on the command line.
WavRun PlayToWav(const std::string& name, const Bytes& file, const std::string& cards,
                 std::map<std::string, std::string> environment = {}, std::vector<std::string> extraArgs = {});

// The output frame that 8254 time `ticks` falls in at `rate`: floor(t * rate / 1,193,182).
constexpr int64_t OutputFrame(uint64_t ticks, uint32_t rate) {
  return static_cast<int64_t>(ticks / 1193182 * rate + ticks % 1193182 * rate / 1193182);
}

}  // namespace zandor::test
