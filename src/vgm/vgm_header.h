// The header of a VGM file as the format lays it out: the fields that the
// converter reads, the clock field of every chip with the version that first
// has it, and where a file's header fields end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stream/chip_kinds.h"

namespace zandor {

// The first bytes of a VGM file that the converter reads as its header.
inline constexpr std::size_t kVgmHeaderSize = 228;
using VgmHeader = std::array<uint8_t, kVgmHeaderSize>;

// The file's first four bytes, "Vgm ", and the same read as the
// little-endian u32 at 0x00.
inline constexpr std::array<uint8_t, 4> kVgmSignature{'V', 'g', 'm', ' '};
inline constexpr uint32_t kVgmIdent = uint32_t{kVgmSignature[0]} | uint32_t{kVgmSignature[1]} << 8 |
                                      uint32_t{kVgmSignature[2]} << 16 | uint32_t{kVgmSignature[3]} << 24;
static_assert(kVgmIdent == 0x206D6756);

// The little-endian u32 fields that the converter reads, by their offsets.
enum VgmField : uint32_t {
  kIdent = 0x00,
  kEofOffset = 0x04,
  kVersion = 0x08,    // BCD: 0x151 is version 1.51
  kGd3Offset = 0x14,  // counted from its own field; 0 for none
  kTotalSamples = 0x18,
  kLoopOffset = 0x1C,  // counted from its own field
  kLoopSamples = 0x20,
  kRate = 0x24,
  kDataOffset = 0x34,         // counted from its own field; 0 means the 1.00 layout
  kExtraHeaderOffset = 0xBC,  // from version 1.70, counted from its own field; 0 for none
};

uint32_t VgmHeaderField(const VgmHeader& vgm, uint32_t at);

// The file offset of the command data: 0x40 when the data offset is 0, else
// the data offset from its field (a 32-bit sum).
uint32_t VgmDataStart(const VgmHeader& vgm);

// The file offset of the GD3 tag; 0 when the header names none.
uint64_t VgmGd3Start(const VgmHeader& vgm);

// Where the header's fields end: where the command data begin or where the
// extra header begins, whichever comes first. The bytes from there on are
// data or the extra header, never a field.
uint32_t VgmFieldsEnd(const VgmHeader& vgm);

// A field of four bytes at `at` that the format gave the header with
// `firstVersion`: whether the file's header has it.
bool VgmHeaderHas(const VgmHeader& vgm, uint32_t at, uint32_t firstVersion);

// The clock field of one chip. A clock of 0 means no chip; bit 30 is the
// format's flag for a second chip of the kind, bit 31 a variant of the chip.
struct VgmClockField {
  uint8_t offset;
  uint16_t firstVersion;  // 0: every version
  const char* chip;       // as the format names it
  bool played = false;    // its writes are converted, counted as `count`
  CountIndex count = CountIndex::SN76489;
};

// Every clock field of the header, in the header's order. The fields after
// the extra header's offset (0xBC) are read from 1.70 on, as that offset is;
// where an extra header is there, the fields end before it.
// clang-format off
inline constexpr std::array<VgmClockField, 41> kVgmClockFields{{
    {0x0C, 0x000, "SN76489", true, CountIndex::SN76489},
    {0x10, 0x100, "YM2413"},
    {0x2C, 0x110, "YM2612"},
    {0x30, 0x110, "YM2151"},
    {0x38, 0x151, "SegaPCM"},
    {0x40, 0x151, "RF5C68"},
    {0x44, 0x151, "YM2203"},
    {0x48, 0x151, "YM2608"},
    {0x4C, 0x151, "YM2610"},
    {0x50, 0x151, "YM3812", true, CountIndex::YM3812},
    {0x54, 0x151, "YM3526"},
    {0x58, 0x151, "Y8950"},
    {0x5C, 0x151, "YMF262", true, CountIndex::YMF262},
    {0x60, 0x151, "YMF278B"},
    {0x64, 0x151, "YMF271"},
    {0x68, 0x151, "YMZ280B"},
    {0x6C, 0x151, "RF5C164"},
    {0x70, 0x151, "PWM"},
    {0x74, 0x151, "AY8910", true, CountIndex::AY8930},  // played on the AY8930
    {0x80, 0x161, "Game Boy DMG"},
    {0x84, 0x161, "NES APU"},
    {0x88, 0x161, "MultiPCM"},
    {0x8C, 0x161, "uPD7759"},
    {0x90, 0x161, "OKIM6258"},
    {0x98, 0x161, "OKIM6295"},
    {0x9C, 0x161, "K051649"},
    {0xA0, 0x161, "K054539"},
    {0xA4, 0x161, "HuC6280"},
    {0xA8, 0x161, "C140"},
    {0xAC, 0x161, "K053260"},
    {0xB0, 0x161, "Pokey"},
    {0xB4, 0x161, "QSound"},
    {0xB8, 0x170, "SCSP"},
    {0xC0, 0x170, "WonderSwan"},
    {0xC4, 0x170, "VSU"},
    {0xC8, 0x170, "SAA1099", true, CountIndex::SAA1099},
    {0xCC, 0x170, "ES5503"},
    {0xD0, 0x170, "ES5506"},
    {0xD8, 0x170, "X1-010"},
    {0xDC, 0x170, "C352"},
    {0xE0, 0x170, "GA20"},
}};
// clang-format on
static_assert(kVgmClockFields.back().offset + 4 <= kVgmHeaderSize);

// The clock field of the chip that the format names `chip`, for tables of
// other chips' facts made by the compiler; a name not in the table does not
// compile.
constexpr const VgmClockField& ClockFieldOf(std::string_view chip) {
  std::size_t i = 0;
  while (i < kVgmClockFields.size() && chip != kVgmClockFields[i].chip) ++i;
  return kVgmClockFields[i];
}

// The instances that a clock field declares: one for a clock, a second one
// for the dual-chip flag (bit 30).
inline uint8_t ClockInstances(uint32_t clock) {
  return static_cast<uint8_t>((clock != 0 ? 1 : 0) + ((clock & 0x40000000u) != 0 ? 1 : 0));
}

}  // namespace zandor
