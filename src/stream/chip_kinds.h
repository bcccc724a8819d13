// The chip kinds of a stream and everything that follows from a kind, in one
// table: where it is counted, the shape and order of its groups in a frame,
// its names in messages, its default ports and wiring, how it is silenced, and
// the waits its chip needs after each write.
// The frame builder, the loader, the player, the silencing and the count
// lines all walk this table; a new kind is a new row (and its enumerators).
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "platform/far_table.h"

namespace zandor {

// The fixed order of command groups in a frame, of the command buffers and of
// the port table. The YMF262's two register banks are kinds of their own.
enum class ChipKind : uint8_t {
  SN76489 = 0,
  SAA1099 = 1,
  AY8930 = 2,
  YM3812 = 3,
  YMF262Port0 = 4,
  YMF262Port1 = 5,
  Midi = 6,
};
inline constexpr int kChipKinds = 7;
inline constexpr int kInstances = 2;

// The header counts the YMF262 once: six counts for seven kinds.
enum class CountIndex : uint8_t { SN76489 = 0, SAA1099 = 1, AY8930 = 2, YM3812 = 3, YMF262 = 4, Midi = 5 };
inline constexpr int kChipCounts = 6;

// Twelve entries: SN76489 0/1, SAA1099 0/1, AY8930 0/1, YM3812 0/1, then for
// each YMF262 instance its port-0 bank and its port-1 bank.
inline constexpr int kPortEntries = 12;
using PortTable = std::array<uint16_t, kPortEntries>;

// How the bytes of a group reach the chip.
enum class Route : uint8_t {
  BytePort,      // each byte to the instance's port
  RegisterPair,  // register number, then value, each to its own port
  Midi,          // each byte to the MIDI interface chosen at start-up
};

// What is written at the end of a run to stop what a kind left sounding
// (devices/chip_silence.h has the bytes).
enum class Silencing : uint8_t {
  Separately,  // the SN76489: silenced at the end of every run, by the driver
  Saa1099,
  Ay8930,
  OplWithRhythm,  // a YM3812, or a YMF262's bank 0
  OplBank,        // a YMF262's bank 1
  Midi,
};

inline constexpr uint8_t kNoPortEntry = 0xFF;

struct ChipKindRow {
  CountIndex count;                              // the header count that declares its instances
  uint8_t entrySize;                             // bytes per group entry: 1, or 2 for a register/value pair
  uint8_t groupsPerInstance;                     // groups of this and the next kinds that one instance
                                                 // has together in a frame; 0: a kind of the row above
  const char* tooManyName;                       // in "Too many %s commands: %u!"; none: split silently
  const char* countName;                         // in the count line "# %s: %u"; none: counted above
  std::array<uint8_t, kInstances> portEntry;     // PortTable index per instance
  std::array<uint16_t, kInstances> defaultPort;  // the PortTable's starting values
  Route route;
  uint8_t registerOffset;  // pair routes: port offsets from the instance's entry
  uint8_t dataOffset;
  Silencing silencing;
  // The time the chip needs to take a write, waited out after each by reading
  // its status port: the reads after the register number and after the data
  // (the byte-port route uses the second). 0: one bus cycle is time enough.
  uint8_t addressWait;
  uint8_t dataWait;
  std::array<uint8_t, kInstances> statusEntry;  // PortTable index of the port the waits read
};

using ChipKindTable = std::array<ChipKindRow, kChipKinds>;

// One row to a kind, laid out by hand.
//
// The waits, in status-port reads of about 1 us each (one ISA I/O cycle):
//   SN76489: none. The chip holds its READY line low for the 32 clocks it
//     takes to latch a byte, and the Tandy and PCjr stretch the bus cycle
//     with it: the OUT itself lasts until the chip has the byte.
//   SAA1099, AY8930: none. Both latch the address and the data within the
//     bus cycle that writes them.
//   YM3812: 6 after the register number and 35 after the data, the AdLib's
//     documented counts for the chip's 3.3 us and 23 us (12 and 84 cycles of
//     its 3.58 MHz clock); a PC faster than an XT loses writes without them.
//   YMF262: 4 after either. Its data sheet asks 32 cycles of its 14.32 MHz
//     clock (2.24 us) after an address and after a data write; 4 reads cover
//     that as the AdLib's counts cover theirs, down to 0.56 us a read.
//     The status register is bank 0's address port, for either bank.
//   MIDI: none here; the interface routines pace every byte themselves (the
//     MPU-401's ready poll, the parallel-port interface's delay reads).
// clang-format off
// In ChipKind order. "SN76479" is the count line's own spelling.
inline constexpr ChipKindTable kChipKindTable{{
    {CountIndex::SN76489, 1, 1, "SN76489", "SN76479", {0, 1}, {0x00C0, 0x00C0}, Route::BytePort, 0, 0,
     Silencing::Separately, 0, 0, {kNoPortEntry, kNoPortEntry}},
    {CountIndex::SAA1099, 2, 1, "SAA1099", "SAA1099", {2, 3}, {0x0220, 0x0222}, Route::RegisterPair, 1, 0,
     Silencing::Saa1099, 0, 0, {kNoPortEntry, kNoPortEntry}},
    {CountIndex::AY8930, 2, 1, "AY8930", "AY8930", {4, 5}, {0x0220, 0x0220}, Route::RegisterPair, 0, 4,
     Silencing::Ay8930, 0, 0, {kNoPortEntry, kNoPortEntry}},
    {CountIndex::YM3812, 2, 1, "YM3812", "YM3812", {6, 7}, {0x0388, 0x0388}, Route::RegisterPair, 0, 1,
     Silencing::OplWithRhythm, 6, 35, {6, 7}},
    {CountIndex::YMF262, 2, 2, "YMF262 port 0", "YMF262", {8, 10}, {0x0220, 0x0220}, Route::RegisterPair, 0, 1,
     Silencing::OplWithRhythm, 4, 4, {8, 10}},
    {CountIndex::YMF262, 2, 0, "YMF262 port 1", nullptr, {9, 11}, {0x0222, 0x0222}, Route::RegisterPair, 0, 1,
     Silencing::OplBank, 4, 4, {8, 10}},
    {CountIndex::Midi, 1, 1, nullptr, "MIDI", {kNoPortEntry, kNoPortEntry}, {0, 0}, Route::Midi, 0, 0,
     Silencing::Midi, 0, 0, {kNoPortEntry, kNoPortEntry}},
}};
// clang-format on

constexpr PortTable MakeDefaultPortTable() {
  PortTable ports{};
  for (const ChipKindRow& row : kChipKindTable) {
    for (int i = 0; i < kInstances; ++i) {
      if (row.portEntry[i] != kNoPortEntry) ports[row.portEntry[i]] = row.defaultPort[i];
    }
  }
  return ports;
}

inline constexpr PortTable kDefaultPortTable = MakeDefaultPortTable();

// Every PortTable entry belongs to exactly one instance of one kind.
constexpr bool PortEntriesAreOneEach() {
  std::array<int, kPortEntries> uses{};
  for (const ChipKindRow& row : kChipKindTable) {
    for (const uint8_t entry : row.portEntry) {
      if (entry == kNoPortEntry) continue;
      if (entry >= kPortEntries) return false;
      ++uses[entry];
    }
  }
  for (const int n : uses) {
    if (n != 1) return false;
  }
  return true;
}
static_assert(PortEntriesAreOneEach());

// A kind that waits reads a port of the table.
constexpr bool WaitsReadAPort() {
  for (const ChipKindRow& row : kChipKindTable) {
    if (row.addressWait == 0 && row.dataWait == 0) continue;
    for (const uint8_t entry : row.statusEntry) {
      if (entry >= kPortEntries) return false;
    }
  }
  return true;
}
static_assert(WaitsReadAPort());

// The table as the running program reads it: on the MS-DOS machine it lies in
// the far table section, so rows are read through FarTableRead only.
extern const ChipKindTable kChipKindRows;

inline ChipKindRow RowOf(ChipKind kind) { return FarTableRead(kChipKindRows[static_cast<int>(kind)]); }

constexpr CountIndex CountIndexOf(ChipKind kind) { return kChipKindTable[static_cast<int>(kind)].count; }

// Byte groups carry single bytes, pair groups register/value pairs.
constexpr bool IsPairKind(ChipKind kind) { return kChipKindTable[static_cast<int>(kind)].entrySize == 2; }

constexpr int PortIndex(ChipKind kind, int instance) {
  return kChipKindTable[static_cast<int>(kind)].portEntry[instance];
}

// Calls visit(kind, row, instance) for every group of a frame whose counts
// are `counts` (header order), in stream order: for each counted kind its
// instances, and within an instance its groups (a YMF262's bank 0, then bank
// 1). Counts above 2 are taken as 2: there are two instances of each kind.
#if !defined(ZANDOR_DOS)
// The groups of kind K's instances, the rows known to the compiler, so that
// a visit for a kind is made for that kind alone.
template <int K, class Counts, class Visit>
inline void ForEachGroupOfKind(const Counts& counts, Visit& visit) {
  constexpr int kGroups = kChipKindTable[K].groupsPerInstance;
  if constexpr (kGroups != 0) {
    const int count = counts[static_cast<int>(kChipKindTable[K].count)];
    const int instances = count < kInstances ? count : kInstances;
    for (int i = 0; i < instances; ++i) {
      [&]<int... G>(std::integer_sequence<int, G...>) {
        (visit(static_cast<ChipKind>(K + G), kChipKindTable[K + G], i), ...);
      }
      (std::make_integer_sequence<int, kGroups>{});
    }
  }
}
#endif

template <class Counts, class Visit>
inline void ForEachGroup(const Counts& counts, Visit&& visit) {
#if defined(ZANDOR_DOS)
  // Small code: one loop over the rows, each read from the far table.
  for (int k = 0; k < kChipKinds; ++k) {
    const ChipKindRow row = FarTableRead(kChipKindRows[k]);
    if (row.groupsPerInstance == 0) continue;
    const int count = counts[static_cast<int>(row.count)];
    const int instances = count < kInstances ? count : kInstances;
    for (int i = 0; i < instances; ++i) {
      for (int g = 0; g < row.groupsPerInstance; ++g) {
        const auto kind = static_cast<ChipKind>(k + g);
        visit(kind, g == 0 ? row : FarTableRead(kChipKindRows[k + g]), i);
      }
    }
  }
#else
  // Fast code: the same walk unrolled over the kinds, each row a constant.
  [&]<int... K>(std::integer_sequence<int, K...>) { (ForEachGroupOfKind<K>(counts, visit), ...); }
  (std::make_integer_sequence<int, kChipKinds>{});
#endif
}

}  // namespace zandor
