// libFuzzer entry: ZANDOR.EXE's gzip reader and zlib on the same input.
#include <cstddef>
#include <cstdint>

#include "gzip_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  zandor::fuzz::CompareReaders({data, size});
  return 0;
}
