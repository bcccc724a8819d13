// Building VGM files for tests of every suite.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace zandor::test {

// A VGM file of version 1.71 whose command data start at 0x100, so that every
// clock field of the header counts.
struct VgmFile {
  uint32_t sn76489Clock = 3579545;
  uint32_t saa1099Clock = 0;
  uint32_t ay8910Clock = 0;
  uint32_t ym3812Clock = 0;
  uint32_t ymf262Clock = 0;
  std::vector<std::pair<uint32_t, uint32_t>> fields;  // further header fields (offset, value): other chips' clocks
  uint32_t loopStart = 0;    // file offset of the loop (0x100 is the first command), 0 for none
  uint32_t loopSamples = 0;  // the loop's length
  Bytes commands;
  Bytes tag;  // a GD3 tag (Gd3Tag) after the commands, its offset in the header

  Bytes Build() const;
  VgmFile& Command(std::initializer_list<uint8_t> bytes);
  VgmFile& WaitSamples(uint16_t samples);  // 0x61
};

}  // namespace zandor::test
