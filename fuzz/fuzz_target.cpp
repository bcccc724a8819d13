// libFuzzer entry; ZANDOR_FUZZ_ENTRY names the way the input comes in.
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  zandor::fuzz::RunOneInput(zandor::fuzz::Entry::ZANDOR_FUZZ_ENTRY, {data, size});
  return 0;
}
