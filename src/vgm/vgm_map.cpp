#include "vgm/vgm_map.h"

#include "platform/far_table.h"
#include "vgm/vgm_header.h"

namespace zandor {

namespace {

// What the mapping needs to know of each chip, read through FarTableRead.
struct alignas(4) ChipRow {
  uint8_t clockField;  // its clock in the VGM header
  ChipKind fmTarget;   // where its FM plays
  uint16_t version;    // the first VGM version that has the field
  bool fmMapped;       // whether its FM is translated
  // The SSG's divisors for the prescaler's settings of 2Dh (the power-on
  // one), 2Eh and 2Fh; 0: no SSG. Its clock is the chip's x 2 / divisor.
  std::array<uint8_t, 3> ssgDivisors;
};

// In VgmFmChip order. The YM2203 divides its clock by 6 for the FM and 4 for
// the SSG at power-on, by 3 and 2 after 2Eh, by 2 and 1 after 2Fh; the
// YM2608 has twice the clock and the divisors (its FM and SSG count at the
// same rates as the YM2203's at half the clock); the YM2610 is fixed at the
// YM2608's power-on setting.
// The clock field and its version are the header table's (vgm/vgm_header.h).
constexpr ChipRow Row(std::string_view chip, ChipKind fmTarget, bool fmMapped, std::array<uint8_t, 3> ssgDivisors) {
  const VgmClockField& clock = ClockFieldOf(chip);
  return {clock.offset, fmTarget, clock.firstVersion, fmMapped, ssgDivisors};
}
// clang-format off
ZANDOR_FAR_TABLE constexpr std::array<ChipRow, kVgmFmChips> kChipRows{{
    Row("YM2413", ChipKind::YM3812, true, {0, 0, 0}),
    Row("YM2612", ChipKind::YMF262Port0, true, {0, 0, 0}),
    Row("YM2151", ChipKind::YMF262Port0, true, {0, 0, 0}),
    Row("YM2203", ChipKind::YMF262Port0, true, {4, 2, 1}),
    Row("YM2608", ChipKind::YMF262Port0, true, {8, 4, 2}),
    Row("YM2610", ChipKind::YMF262Port0, true, {8, 8, 8}),
}};
// clang-format on

ChipRow RowOf(VgmFmChip chip) { return FarTableRead(kChipRows[static_cast<int>(chip)]); }

bool HasSsg(const ChipRow& row) { return row.ssgDivisors[0] != 0; }

// The chip and port of the commands 0x51 to 0x59 (and 0xA1 to 0xA9).
struct Source {
  VgmFmChip chip;
  uint8_t port;
};
// clang-format off
constexpr std::array<Source, 9> kSources{{
    {VgmFmChip::Ym2413, 0}, {VgmFmChip::Ym2612, 0}, {VgmFmChip::Ym2612, 1}, {VgmFmChip::Ym2151, 0},
    {VgmFmChip::Ym2203, 0}, {VgmFmChip::Ym2608, 0}, {VgmFmChip::Ym2608, 1}, {VgmFmChip::Ym2610, 0},
    {VgmFmChip::Ym2610, 1},
}};
// clang-format on
constexpr uint8_t kFirstChipCommand = 0x51;
constexpr uint8_t kSecondChipCommand = 0xA1;

constexpr uint32_t kOwnFmClocksVersion = 0x110;  // the YM2612 and YM2151 have fields of their own
constexpr uint32_t kLowestYm2612Clock = 5000000;

int InstanceOf(uint8_t command) { return command >= kSecondChipCommand ? 1 : 0; }

Source SourceOf(uint8_t command) {
  return kSources[command - (command >= kSecondChipCommand ? kSecondChipCommand : kFirstChipCommand)];
}

constexpr uint8_t kSsgLast = 0x0F;
constexpr uint8_t kPrescalerFirst = 0x2D;
constexpr uint8_t kPrescalerLast = 0x2F;

// A translator's writes, to the target chip's kind and instance.
struct Target {
  const MapSink& sink;
  ChipKind kind;
  uint8_t instance;
};

void WriteToTarget(void* context, uint8_t bank, uint8_t reg, uint8_t value) {
  const Target& target = *static_cast<const Target*>(context);
  const ChipKind kind = bank != 0 && target.kind == ChipKind::YMF262Port0 ? ChipKind::YMF262Port1 : target.kind;
  target.sink.write(target.sink.context, kind, target.instance, reg, value);
}

void GapToTarget(void* context) {
  const Target& target = *static_cast<const Target*>(context);
  target.sink.gap(target.sink.context);
}

// The 4-operator chips in VgmFmChip order, after the YM2413.
FmChip FourOpChip(VgmFmChip chip) { return static_cast<FmChip>(static_cast<int>(chip) - 1); }
static_assert(static_cast<int>(FmChip::YM2612) == static_cast<int>(VgmFmChip::Ym2612) - 1 &&
              static_cast<int>(FmChip::YM2610) == static_cast<int>(VgmFmChip::Ym2610) - 1);

}  // namespace

bool ParseMapSetting(std::string_view text, bool& on) {
  const auto is = [&](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if ((text[i] | 0x20) != word[i]) return false;
    }
    return true;
  };
  if (is("on")) {
    on = true;
  } else if (is("off")) {
    on = false;
  } else {
    return false;
  }
  return true;
}

void DescribeBadMapSetting(std::string_view text, std::span<char> line) {
  DescribeBadSetting(line, kMapSettingName, text, "is neither on nor off");
}

bool ReadMapSetting(PlatformIO& io) {
  char value[8];
  const int length = io.GetEnvironment(kMapSettingName, value);
  if (length <= 0) return true;
  const auto size = static_cast<std::size_t>(length);
  const std::string_view text(value, size < sizeof value ? size : sizeof value - 1);
  bool on = true;
  if (size < sizeof value && ParseMapSetting(text, on)) return on;
  char line[64];
  DescribeBadMapSetting(text, line);
  Printf(io, "%s!\n", line);
  return true;
}

const char* VgmFmChipName(VgmFmChip chip) {
  constexpr std::array<const char*, kVgmFmChips> kNames{"YM2413", "YM2612", "YM2151", "YM2203", "YM2608", "YM2610"};
  return kNames[static_cast<int>(chip)];
}

// For every write: one field of the row, not the whole row.
ChipKind TargetKind(VgmFmChip chip, MapPart part) {
  return part == MapPart::Ssg ? ChipKind::AY8930 : FarTableRead(kChipRows[static_cast<int>(chip)].fmTarget);
}

bool ChipHasSsg(VgmFmChip chip) { return FarTableRead(kChipRows[static_cast<int>(chip)].ssgDivisors[0]) != 0; }

bool MapPlan::Any() const {
  for (const auto& chip : target) {
    for (const auto& instance : chip) {
      for (const uint8_t t : instance) {
        if (t != kNotMapped) return true;
      }
    }
  }
  return false;
}

void PlanMapping(const VgmHeader& vgm, std::span<uint8_t, kChipCounts> counts, MapPlan& plan,
                 std::array<uint32_t, kVgmFmChips>& clocks) {
  plan = MapPlan{};
  const uint32_t version = VgmHeaderField(vgm, kVersion);
  std::array<uint8_t, kVgmFmChips> instances{};
  for (int c = 0; c < kVgmFmChips; ++c) {
    const ChipRow row = RowOf(static_cast<VgmFmChip>(c));
    const bool inHeader = VgmHeaderHas(vgm, row.clockField, row.version);
    uint32_t clock = inHeader ? VgmHeaderField(vgm, row.clockField) : 0;
    // Before version 1.10 the YM2413's field also gave the YM2612's clock
    // (7.6 MHz, where a YM2413's is 3.6 MHz): a clock that high is the YM2612's.
    const uint32_t shared = version < kOwnFmClocksVersion ? VgmHeaderField(vgm, 0x10) : 0;
    if ((shared & 0x3FFFFFFF) >= kLowestYm2612Clock) {
      if (c == static_cast<int>(VgmFmChip::Ym2413)) clock = 0;
      if (c == static_cast<int>(VgmFmChip::Ym2612)) clock = shared;
    }
    clocks[c] = clock & 0x3FFFFFFF;  // bits 30 and 31 are flags
    instances[c] = clocks[c] == 0 ? 0 : ClockInstances(clock);
  }
  auto count = [&](ChipKind kind) -> uint8_t& { return counts[static_cast<int>(CountIndexOf(kind))]; };
  // The YM2413 plays on the YM3812 where the file has no OPL of its own (the
  // YMF262 of a Sound Blaster 16 answers at the YM3812's port too). One
  // 4-operator chip's FM plays on the YMF262 where the file has no OPL and no
  // YM2413 plays: an OPL2 at 388h would be the same chip's bank 0. The second
  // YMF262 is not played. The SSGs take the AY8930s that the file leaves free.
  if (RowOf(VgmFmChip::Ym2413).fmMapped && instances[0] > 0 && count(ChipKind::YM3812) == 0 &&
      count(ChipKind::YMF262Port0) == 0) {
    plan.Target(VgmFmChip::Ym2413, 0, MapPart::Fm) = 0;
    count(ChipKind::YM3812) = 1;
  }
  for (int c = 0; c < kVgmFmChips; ++c) {
    const auto chip = static_cast<VgmFmChip>(c);
    const ChipRow row = RowOf(chip);
    if (!row.fmMapped || row.fmTarget != ChipKind::YMF262Port0 || instances[c] == 0) continue;
    if (count(ChipKind::YMF262Port0) != 0 || count(ChipKind::YM3812) != 0) break;
    plan.Target(chip, 0, MapPart::Fm) = 0;
    count(ChipKind::YMF262Port0) = 1;
  }
  for (int c = 0; c < kVgmFmChips; ++c) {
    const auto chip = static_cast<VgmFmChip>(c);
    if (!HasSsg(RowOf(chip))) continue;
    for (int i = 0; i < instances[c] && count(ChipKind::AY8930) < kInstances; ++i) {
      plan.Target(chip, i, MapPart::Ssg) = count(ChipKind::AY8930)++;
    }
  }
}

void StartMapping(VgmMapping& mapping) {
  StartYm2413(mapping.opll);
  for (int c = 0; c < kVgmFmChips; ++c) {
    const auto chip = static_cast<VgmFmChip>(c);
    if (chip != VgmFmChip::Ym2413 && mapping.plan.Target(chip, 0, MapPart::Fm) != kNotMapped) {
      StartFmMap(mapping.fm, FourOpChip(chip), mapping.clocks[c]);
    }
    for (int i = 0; i < kInstances; ++i) {
      const uint8_t ay = mapping.plan.Target(chip, i, MapPart::Ssg);
      if (ay != kNotMapped) StartSsg(mapping.ssg[ay], mapping.clocks[c], RowOf(chip).ssgDivisors);
    }
  }
}

bool Maps(const VgmMapping& mapping, uint8_t command) {
  const Source source = SourceOf(command);
  const int instance = InstanceOf(command);
  return mapping.plan.Target(source.chip, instance, MapPart::Fm) != kNotMapped ||
         mapping.plan.Target(source.chip, instance, MapPart::Ssg) != kNotMapped;
}

void MapWrite(VgmMapping& mapping, uint8_t command, uint8_t reg, uint8_t value, const MapSink& sink) {
  const Source source = SourceOf(command);
  const int instance = InstanceOf(command);
  if (source.port == 0 && ChipHasSsg(source.chip)) {
    const bool ssg = reg <= kSsgLast;
    const uint8_t ay = mapping.plan.Target(source.chip, instance, MapPart::Ssg);
    if (ay != kNotMapped && (ssg || (reg >= kPrescalerFirst && reg <= kPrescalerLast))) {
      Target target{sink, ChipKind::AY8930, ay};
      SsgWrite(mapping.ssg[ay], reg, value, RegisterSink{&target, &WriteToTarget});
    }
    if (ssg) return;  // the prescaler sets the FM's clock too
  }
  const uint8_t opl = mapping.plan.Target(source.chip, instance, MapPart::Fm);
  if (opl == kNotMapped) return;
  Target target{sink, TargetKind(source.chip, MapPart::Fm), opl};
  const RegisterSink toOpl{&target, &WriteToTarget, &GapToTarget};
  if (source.chip == VgmFmChip::Ym2413) {
    Ym2413Write(mapping.opll, reg, value, toOpl);
  } else {
    MapFmWrite(mapping.fm, source.port, reg, value, toOpl);
  }
}

}  // namespace zandor
