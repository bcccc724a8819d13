/*
 * Collects VGM commands through chained calls, then Build lays out a zero-filled header, the
 * commands and the optional tag, and fills in the header fields from the members.
 */
#include "support/vgm_file.h"

#include <algorithm>

namespace zandor::test {

namespace {

void SetU32(Bytes& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

VgmFile& VgmFile::Command(std::initializer_list<uint8_t> bytes) {
  commands.insert(commands.end(), bytes);
  return *this;
}

VgmFile& VgmFile::WaitSamples(uint16_t samples) {
  // Low byte first: 735 samples become 0x61 0xDF 0x02.
  return Command({0x61, static_cast<uint8_t>(samples), static_cast<uint8_t>(samples >> 8)});
}

Bytes VgmFile::Build() const {
  constexpr std::size_t kDataStart = 0x100;
  Bytes file(kDataStart + commands.size(), 0);
  file.insert(file.end(), tag.begin(), tag.end());
  file[0] = 'V';
  file[1] = 'g';
  file[2] = 'm';
  file[3] = ' ';
  std::copy(commands.begin(), commands.end(), file.begin() + kDataStart);
  // Header offsets count from their own field: commands starting at 0x100 are stored at 0x34 as
  // 0xCC.
  SetU32(file, 0x04, static_cast<uint32_t>(file.size() - 4));
  SetU32(file, 0x08, 0x171);
  SetU32(file, 0x0C, sn76489Clock);
  if (!tag.empty()) SetU32(file, 0x14, static_cast<uint32_t>(kDataStart + commands.size() - 0x14));
  if (loopStart != 0) SetU32(file, 0x1C, loopStart - 0x1C);
  SetU32(file, 0x20, loopSamples);
  SetU32(file, 0x24, 60);
  SetU32(file, 0x34, kDataStart - 0x34);
  SetU32(file, 0x50, ym3812Clock);
  SetU32(file, 0x5C, ymf262Clock);
  SetU32(file, 0x74, ay8910Clock);
  SetU32(file, 0xC8, saa1099Clock);
  // Written last, so an entry here replaces any field set above at the same offset.
  for (const auto& [at, value] : fields) SetU32(file, at, value);
  return file;
}

}  // namespace zandor::test
