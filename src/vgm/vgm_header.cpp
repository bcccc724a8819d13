/*
 * Decodes little-endian fields from the raw header bytes and tells which fields a file has: its
 * version must be new enough, and the field must end before the command data and any extra header.
 */
#include "vgm/vgm_header.h"

namespace zandor {

namespace {

constexpr uint32_t kExtraHeaderVersion = 0x170;

bool Within(const VgmHeader& vgm, uint32_t at, uint32_t firstVersion, uint32_t end) {
  return VgmHeaderField(vgm, kVersion) >= firstVersion && at + 4 <= end;
}

}  // namespace

// `at` may be at most 224, as the four reads are not bounds-checked.
uint32_t VgmHeaderField(const VgmHeader& vgm, uint32_t at) {
  return uint32_t{vgm[at]} | uint32_t{vgm[at + 1]} << 8 | uint32_t{vgm[at + 2]} << 16 | uint32_t{vgm[at + 3]} << 24;
}

uint32_t VgmDataStart(const VgmHeader& vgm) {
  const uint32_t dataOffset = VgmHeaderField(vgm, kDataOffset);
  return dataOffset == 0 ? 0x40 : kDataOffset + dataOffset;
}

uint64_t VgmGd3Start(const VgmHeader& vgm) {
  const uint32_t gd3Offset = VgmHeaderField(vgm, kGd3Offset);
  return gd3Offset == 0 ? 0 : uint64_t{kGd3Offset} + gd3Offset;
}

uint32_t VgmFieldsEnd(const VgmHeader& vgm) {
  const uint32_t dataStart = VgmDataStart(vgm);
  // VgmHeaderHas would recurse into this function, so the data start is the limit here: data at
  // 0x40 rules out a field ending at 0xC0.
  if (!Within(vgm, kExtraHeaderOffset, kExtraHeaderVersion, dataStart)) return dataStart;
  const uint32_t extraOffset = VgmHeaderField(vgm, kExtraHeaderOffset);
  if (extraOffset == 0) return dataStart;
  // In 32 bits an offset of 0xFFFFFF44 would wrap to 0 and leave no fields.
  const uint64_t extraStart = uint64_t{kExtraHeaderOffset} + extraOffset;
  return extraStart < dataStart ? static_cast<uint32_t>(extraStart) : dataStart;
}

bool VgmHeaderHas(const VgmHeader& vgm, uint32_t at, uint32_t firstVersion) {
  return Within(vgm, at, firstVersion, VgmFieldsEnd(vgm));
}

}  // namespace zandor
