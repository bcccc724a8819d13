// libFuzzer entry for the sound cards: a mix that is not finite or runs out of
// bounds is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sound_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string fault = zandor::fuzz::RunSoundInput({data, size});
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_sound: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
