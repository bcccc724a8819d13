#include "sound/auto_cards.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/sim/host_files.h"
#include "sound/cards.h"
#include "sound/text.h"
#include "stream/stream_format.h"
#include "vgm/vgm_converter.h"
#include "vgm/vgm_map.h"

namespace zandor::sound {

namespace {

// The first bytes of the file as the program will read them (decompressed,
// and none of a FIFO or a device); fewer, or none, when it is short or cannot
// be read.
std::size_t ReadHead(const char* path, std::array<uint8_t, kVgmHeaderSize>& head) {
  HostFiles files;
  const FileHandle file = files.Open(path, "rb");
  return file ? files.Read(file, head) : 0;
}

bool Signed(const std::array<uint8_t, kVgmHeaderSize>& head, std::size_t got, const char* signature) {
  return got >= 4 && std::memcmp(head.data(), signature, 4) == 0;
}

// The stream header's counts of the file, as the converter or loader would
// take them; all 0 for a MIDI file or anything else. `plan`, when given, gets
// what plays mapped.
PrevHeader CountChips(const std::array<uint8_t, kVgmHeaderSize>& head, std::size_t got, bool mapped,
                      MapPlan* plan = nullptr) {
  PrevHeader header;
  if (Signed(head, got, "Vgm ")) {
    TakeVgmInventory(head, header, mapped, plan);
  } else if (Signed(head, got, "PreV") && got >= kPrevHeaderSize) {
    header = ParseHeader(std::span<const uint8_t, kPrevHeaderSize>(head.data(), kPrevHeaderSize));
  }
  return header;
}

struct Need {
  const char* chip;
  const char* card;
};

// The clock fields of a VGM header (as the format lays them out), the chips
// whose writes the converter keeps by their stream kind.
struct HeaderChip {
  uint8_t offset;
  const char* name;
  bool driven = false;
  CountIndex kind = CountIndex::SN76489;
};
constexpr std::array<HeaderChip, 41> kHeaderChips{{
    {0x0C, "SN76489", true, CountIndex::SN76489},
    {0x10, "YM2413"},
    {0x2C, "YM2612"},
    {0x30, "YM2151"},
    {0x38, "SegaPCM"},
    {0x40, "RF5C68"},
    {0x44, "YM2203"},
    {0x48, "YM2608"},
    {0x4C, "YM2610"},
    {0x50, "YM3812", true, CountIndex::YM3812},
    {0x54, "YM3526"},
    {0x58, "Y8950"},
    {0x5C, "YMF262", true, CountIndex::YMF262},
    {0x60, "YMF278B"},
    {0x64, "YMF271"},
    {0x68, "YMZ280B"},
    {0x6C, "RF5C164"},
    {0x70, "PWM"},
    {0x74, "AY8910", true, CountIndex::AY8930},
    {0x80, "Game Boy DMG"},
    {0x84, "NES APU"},
    {0x88, "MultiPCM"},
    {0x8C, "uPD7759"},
    {0x90, "OKIM6258"},
    {0x98, "OKIM6295"},
    {0x9C, "K051649"},
    {0xA0, "K054539"},
    {0xA4, "HuC6280"},
    {0xA8, "C140"},
    {0xAC, "K053260"},
    {0xB0, "Pokey"},
    {0xB4, "QSound"},
    {0xB8, "SCSP"},
    {0xC0, "WonderSwan"},
    {0xC4, "VSU"},
    {0xC8, "SAA1099", true, CountIndex::SAA1099},
    {0xCC, "ES5503"},
    {0xD0, "ES5506"},
    {0xD8, "X1-010"},
    {0xDC, "C352"},
    {0xE0, "GA20"},
}};

uint32_t HeaderField(const std::array<uint8_t, kVgmHeaderSize>& head, std::size_t at) {
  return uint32_t{head[at]} | uint32_t{head[at + 1]} << 8 | uint32_t{head[at + 2]} << 16 | uint32_t{head[at + 3]} << 24;
}

// The chips that a VGM header gives a clock, in the header's order. Fields
// from 40h on count from version 1.51, and only before the command data.
std::vector<const HeaderChip*> ChipsInVgmHeader(const std::array<uint8_t, kVgmHeaderSize>& head, std::size_t got) {
  const uint32_t dataOffset = HeaderField(head, 0x34);
  const uint64_t dataStart = dataOffset == 0 ? 0x40 : uint64_t{0x34} + dataOffset;
  const bool extended = HeaderField(head, 0x08) >= 0x151;
  std::vector<const HeaderChip*> chips;
  for (const HeaderChip& chip : kHeaderChips) {
    if (chip.offset + 4u > got || chip.offset + 4u > dataStart || (chip.offset >= 0x40 && !extended)) continue;
    if ((HeaderField(head, chip.offset) & 0x3FFFFFFFu) != 0) chips.push_back(&chip);
  }
  return chips;
}

// Whether a card of `cards` is named `name`.
bool HasCard(const std::vector<CardChoice>& cards, const char* name) {
  for (const CardChoice& c : cards) {
    if (c.name == name) return true;
  }
  return false;
}

}  // namespace

std::string MappedRunLine(const char* path, const std::vector<CardChoice>& cards, bool mapped) {
  std::array<uint8_t, kVgmHeaderSize> head{};
  const std::size_t got = ReadHead(path, head);
  if (!mapped || !Signed(head, got, "Vgm ")) return "";
  MapPlan plan;
  CountChips(head, got, mapped, &plan);
  // The chip that the run has for a target: an OPL2 on an AdLib, the OPL3 of a
  // Sound Blaster 16 (at 388h in its OPL2 mode), the AY8930.
  const auto heardOn = [&](ChipKind kind) -> const char* {
    switch (kind) {
      case ChipKind::YM3812: return HasCard(cards, "adlib") ? "OPL2" : HasCard(cards, "sb16") ? "OPL3" : nullptr;
      case ChipKind::YMF262Port0: return HasCard(cards, "sb16") ? "OPL3" : nullptr;
      case ChipKind::AY8930: return HasCard(cards, "ay8930") ? "AY8930" : nullptr;
      default: return nullptr;
    }
  };
  std::string line;
  std::vector<std::string> named;
  for (int c = 0; c < kVgmFmChips; ++c) {
    const auto chip = static_cast<VgmFmChip>(c);
    for (const MapPart part : {MapPart::Fm, MapPart::Ssg}) {
      const char* on = heardOn(TargetKind(chip, part));
      const bool planned = plan.Target(chip, 0, part) != kNotMapped || plan.Target(chip, 1, part) != kNotMapped;
      if (!planned || on == nullptr) continue;
      std::string what = Join({"the ", VgmFmChipName(chip)});
      if (ChipHasSsg(chip)) what = Join({what, part == MapPart::Ssg ? "'s SSG" : "'s FM"});
      line = line.empty() ? Join({what, " plays on the ", on}) : Join({line, ", ", what, " on the ", on});
    }
  }
  return line.empty() ? line : Join({line, ", mapped: an approximation"});
}

std::string SilentRunLine(const char* path, const std::vector<CardChoice>& cards, uint16_t sn76489Port, bool mapped) {
  std::array<uint8_t, kVgmHeaderSize> head{};
  const std::size_t got = ReadHead(path, head);
  const bool vgm = Signed(head, got, "Vgm ");
  if (!vgm && !(Signed(head, got, "PreV") && got >= kPrevHeaderSize)) return "";
  const PrevHeader header = CountChips(head, got, mapped);
  if (header.Count(CountIndex::Midi) != 0) return "";  // the synthesizer is always there
  const auto card = [&](const char* name, bool atPort) {
    for (const CardChoice& c : cards) {
      if (c.name == name && (!atPort || c.base == sn76489Port)) return true;
    }
    return false;
  };
  const auto played = [&](CountIndex kind) {
    switch (kind) {
      case CountIndex::SN76489: return card("tandy", true);
      case CountIndex::SAA1099: return card("cms", false);
      case CountIndex::AY8930: return card("ay8930", false);
      case CountIndex::YM3812: return card("adlib", false) || card("sb16", false);  // sb16 answers at 388h too
      case CountIndex::YMF262: return card("sb16", false);
      default: return false;
    }
  };
  std::vector<const char*> names;
  for (const HeaderChip& chip : kHeaderChips) {
    if (!chip.driven || header.Count(chip.kind) == 0) continue;
    if (played(chip.kind)) return "";
    if (!vgm) names.push_back(chip.kind == CountIndex::AY8930 ? "AY8930" : chip.name);
  }
  if (vgm) {
    for (const HeaderChip* chip : ChipsInVgmHeader(head, got)) names.push_back(chip->name);
  }
  if (names.empty()) return "the run is silent: the file's header names no chip";
  std::string list;
  for (const char* name : names) list = list.empty() ? std::string(name) : Join({list, ", ", name});
  return Join({"the run is silent: no card plays the file's ", list});
}

bool PlaysMidi(const char* path) {
  std::array<uint8_t, kVgmHeaderSize> head{};
  const std::size_t got = ReadHead(path, head);
  return Signed(head, got, "MThd") || CountChips(head, got, false).Count(CountIndex::Midi) != 0;
}

namespace {

// The most of each chip that any of the files counts.
PrevHeader CountChipsOfAll(const std::vector<std::string>& paths, bool mapped) {
  PrevHeader most;
  for (const std::string& path : paths) {
    std::array<uint8_t, kVgmHeaderSize> head{};
    const PrevHeader header = CountChips(head, ReadHead(path.c_str(), head), mapped);
    for (int i = 0; i < kChipCounts; ++i) most.ChipCount[i] = std::max(most.ChipCount[i], header.ChipCount[i]);
  }
  return most;
}

AutoCards ChooseCardsFor(const PrevHeader& header, uint16_t sn76489Port) {
  const auto counted = [&](CountIndex kind) { return header.Count(kind) != 0; };
  std::vector<Need> needs;
  if (counted(CountIndex::SN76489)) needs.push_back({"SN76489", "tandy"});
  if (counted(CountIndex::SAA1099)) needs.push_back({"SAA1099", "cms"});
  if (counted(CountIndex::AY8930)) needs.push_back({"AY8930", "ay8930"});
  if (counted(CountIndex::YM3812) && !counted(CountIndex::YMF262)) needs.push_back({"YM3812", "adlib"});
  if (counted(CountIndex::YMF262)) needs.push_back({"YMF262", "sb16"});
  if (needs.empty()) needs = {{"SN76489", "tandy"}, {"YMF262", "sb16"}};

  AutoCards result;
  std::string leftChips;
  std::string takenBy;
  std::vector<std::pair<uint16_t, const char*>> owners;  // the ports taken, and the card of each
  const auto owner = [&owners](uint16_t port) -> const char* {
    for (const auto& [taken, card] : owners) {
      if (taken == port) return card;
    }
    return nullptr;
  };
  bool sb16Left = false;
  for (const Need& need : needs) {
    const CardRow* row = FindCard(need.card);
    if (row == nullptr) continue;  // no card is built for this chip yet
    const uint16_t base = row->settableBase && std::strcmp(need.card, "tandy") == 0 ? sn76489Port : row->defaultBase;
    const std::vector<uint16_t> ports = PortsOf(*row, base);
    const char* taken = nullptr;
    for (const uint16_t port : ports) taken = taken != nullptr ? taken : owner(port);
    if (taken != nullptr) {
      leftChips = leftChips.empty() ? Join({"the ", need.chip}) : Join({leftChips, " and the ", need.chip});
      if (takenBy.find(taken) == std::string::npos) takenBy = takenBy.empty() ? taken : Join({takenBy, ", ", taken});
      sb16Left = sb16Left || std::strcmp(need.card, "sb16") == 0;
      continue;
    }
    for (const uint16_t port : ports) owners.emplace_back(port, need.card);
    result.cards.push_back({std::string(need.card), base});
  }
  if (!leftChips.empty()) {
    const bool several = leftChips.find(" and ") != std::string::npos;
    result.leftOut = Join({"ZANDOR_CARDS=auto: ", leftChips, " of the file left out, for ",
                           several ? "their cards" : "its card", " would need the ports of ", takenBy});
  }
  // A YM3812 that the left-out YMF262's card would have played gets its own.
  if (sb16Left && counted(CountIndex::YM3812)) {
    if (const CardRow* adlib = FindCard("adlib")) {
      bool free = true;
      for (const uint16_t port : PortsOf(*adlib, adlib->defaultBase)) free = free && owner(port) == nullptr;
      if (free) result.cards.push_back({"adlib", adlib->defaultBase});
    }
  }
  return result;
}

}  // namespace

AutoCards ChooseCards(const char* path, uint16_t sn76489Port, bool mapped) {
  return ChooseCards({std::string(path)}, sn76489Port, mapped);
}

AutoCards ChooseCards(const std::vector<std::string>& paths, uint16_t sn76489Port, bool mapped) {
  return ChooseCardsFor(CountChipsOfAll(paths, mapped), sn76489Port);
}

std::string SilentRunLine(const std::vector<std::string>& paths, const std::vector<CardChoice>& cards,
                          uint16_t sn76489Port, bool mapped) {
  std::string first;
  for (const std::string& path : paths) {
    std::string line = SilentRunLine(path.c_str(), cards, sn76489Port, mapped);
    if (line.empty()) return "";
    if (first.empty()) first = std::move(line);
  }
  return first;
}

std::string MappedRunLine(const std::vector<std::string>& paths, const std::vector<CardChoice>& cards, bool mapped) {
  for (const std::string& path : paths) {
    std::string line = MappedRunLine(path.c_str(), cards, mapped);
    if (!line.empty()) return line;
  }
  return "";
}

bool PlaysMidi(const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [](const std::string& path) { return PlaysMidi(path.c_str()); });
}

}  // namespace zandor::sound
