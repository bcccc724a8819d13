// The chips of a VGM file that no PC card carries, played mapped onto chips
// that the cards do carry: the converter translates their register writes
// into writes for the target chip, at the tick of the source's write.
//
//   YM2413                       on the YM3812 (an AdLib, or the YMF262 of a
//                                Sound Blaster 16 in its OPL2 mode at 388h)
//   SSG of YM2203/YM2608/YM2610  on the AY8930, as AY-3-8910 writes
//
// The setting, read once from the program's environment on either machine
// (ReadMapSetting, by the driver):
//
//   ZANDOR_MAP=on|off   on (the default) maps; off converts every file as if
//                       the mapped chips were not there
//
// The targets are counted in the stream header like the file's own chips; a
// target that the file already uses itself is not taken.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform_io.h"
#include "stream/chip_kinds.h"
#include "vgm/fm_map.h"
#include "vgm/ssg_map.h"
#include "vgm/vgm_converter.h"
#include "vgm/ym2413_map.h"

namespace zandor {

inline constexpr const char* kMapSettingName = "ZANDOR_MAP";

// "on" or "off", letters in either case. False for anything else.
bool ParseMapSetting(std::string_view text, bool& on);
// The line for a value that ParseMapSetting refuses, the value shown with its
// control characters and backslashes escaped, into `line` (cut to fit, always
// ending in a NUL): "ZANDOR_MAP: "x" is neither on nor off".
void DescribeBadMapSetting(std::string_view text, std::span<char> line);
// The setting from the program's environment; a bad value gets its line
// (ending in "!") and counts as unset.
bool ReadMapSetting(PlatformIO& io);

// The chips whose writes the VGM format gives commands 0x51 to 0x59 (the
// first chip) and 0xA1 to 0xA9 (the second), in the order of those commands.
enum class VgmFmChip : uint8_t { Ym2413, Ym2612, Ym2151, Ym2203, Ym2608, Ym2610 };
inline constexpr int kVgmFmChips = 6;

// A chip's parts: its FM (the whole of a YM2413, YM2612 or YM2151) and, on
// the YM2203, YM2608 and YM2610, its SSG.
enum class MapPart : uint8_t { Fm, Ssg };
inline constexpr int kMapParts = 2;

// The chip's name in messages ("YM2413").
const char* VgmFmChipName(VgmFmChip chip);
// Where its part plays: the YM3812 for the YM2413's FM, the YMF262 for the
// other chips' FM, the AY8930 for an SSG.
ChipKind TargetKind(VgmFmChip chip, MapPart part);
// Whether registers 00h-0Fh of its port 0 are an SSG's.
bool ChipHasSsg(VgmFmChip chip);

inline constexpr uint8_t kNotMapped = 0xFF;

// Where each instance of each chip's parts plays: the target chip's instance
// (its kind is the row's fmTarget, or the AY8930 for the SSG), or kNotMapped.
struct MapPlan {
  std::array<std::array<std::array<uint8_t, kMapParts>, kInstances>, kVgmFmChips> target{};
  MapPlan() {
    for (auto& chip : target) {
      for (auto& instance : chip) instance.fill(kNotMapped);
    }
  }
  uint8_t& Target(VgmFmChip chip, int instance, MapPart part) {
    return target[static_cast<int>(chip)][instance][static_cast<int>(part)];
  }
  uint8_t Target(VgmFmChip chip, int instance, MapPart part) const {
    return target[static_cast<int>(chip)][instance][static_cast<int>(part)];
  }
  bool Any() const;
};

// Plans the mapping of the chips whose clocks the VGM header `vgm` gives
// (read where the inventory reads the file's own chips: the clock fields that
// the header has, vgm/vgm_header.h), taking the target instances that the
// file leaves free and adding them to `counts` (the stream header's,
// CountIndex order). `clocks` gets each chip's clock.
void PlanMapping(const VgmHeader& vgm, std::span<uint8_t, kChipCounts> counts, MapPlan& plan,
                 std::array<uint32_t, kVgmFmChips>& clocks);

// What a translator sends: writes to one chip's registers, bank 1 being a
// YMF262's port 1. `gap`, where the translator needs it, asks for the writes
// that follow to come a little later than those before (kMapGapTicks): the
// stream runs ahead of the file by as much until the next wait.
struct RegisterSink {
  void* context;
  void (*write)(void* context, uint8_t bank, uint8_t reg, uint8_t value);
  void (*gap)(void* context) = nullptr;
  void operator()(uint8_t bank, uint8_t reg, uint8_t value) const { write(context, bank, reg, value); }
};

// Where a mapped write goes: the target chip's kind and instance, then its bank.
struct MapSink {
  void* context;
  void (*write)(void* context, ChipKind kind, uint8_t instance, uint8_t reg, uint8_t value);
  void (*gap)(void* context);
};

// A gap: more than two samples of the OPL3 (24 ticks each) and of the output,
// so that a chip keyed off and on again sees the key-off. 50 us.
inline constexpr uint32_t kMapGapTicks = 60;

// The translators' state for one conversion.
struct VgmMapping {
  MapPlan plan;
  std::array<uint32_t, kVgmFmChips> clocks{};
  Ym2413Map opll;                      // the one YM2413 that plays
  std::array<SsgMap, kInstances> ssg;  // by the AY8930 instance it plays on
  FmMap fm;                            // the one 4-operator chip that plays
};

// Starts the translators for the planned chips.
void StartMapping(VgmMapping& mapping);

// Whether command byte `command` (0x51 to 0x59, 0xA1 to 0xA9) writes to a
// chip whose writes play mapped.
bool Maps(const VgmMapping& mapping, uint8_t command);
// A register write of a mapped chip, by its command byte: its translation goes
// to `sink`.
void MapWrite(VgmMapping& mapping, uint8_t command, uint8_t reg, uint8_t value, const MapSink& sink);
// Time has passed since the last mapped write: at least kMapGapTicks / 2.
inline void MapTimePassed(VgmMapping& mapping) { FmMapTimePassed(mapping.fm); }

}  // namespace zandor
