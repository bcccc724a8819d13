#include "sound/auto_cards.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "midi/midi_converter.h"
#include "platform/sim/host_files.h"
#include "sound/cards.h"
#include "sound/text.h"
#include "stream/stream_format.h"
#include "vgm/vgm_converter.h"
#include "vgm/vgm_header.h"
#include "vgm/vgm_map.h"

namespace zandor::sound {

namespace {

// The first bytes of the file as the program will read them (decompressed,
// and none of a FIFO or a device); fewer, or none, when it is short or cannot
// be read.
std::size_t ReadHead(const char* path, VgmHeader& head) {
  HostFiles files;
  const FileHandle file = files.Open(path, "rb");
  return file ? files.Read(file, head) : 0;
}

bool Signed(const VgmHeader& head, std::size_t got, const std::array<uint8_t, 4>& signature) {
  return got >= signature.size() && std::memcmp(head.data(), signature.data(), signature.size()) == 0;
}

bool IsStream(const VgmHeader& head, std::size_t got) {
  return Signed(head, got, kStreamSignature) && got >= kPrevHeaderSize;
}

// The stream header's counts of the file, as the converter or loader would
// take them; all 0 for a MIDI file or anything else. `plan`, when given, gets
// what plays mapped.
PrevHeader CountChips(const VgmHeader& head, std::size_t got, bool mapped, MapPlan* plan = nullptr) {
  PrevHeader header;
  if (Signed(head, got, kVgmSignature)) {
    TakeVgmInventory(head, header, mapped, plan);
  } else if (IsStream(head, got)) {
    header = ParseHeader(std::span<const uint8_t, kPrevHeaderSize>(head.data(), kPrevHeaderSize));
  }
  return header;
}

// Both strings must be literals or live as long: ChooseCards keeps the bare card pointer in its
// port table.
struct Need {
  const char* chip;
  const char* card;
};

// A chip of a stream's counts, by the name that its card's chip has.
const char* StreamChipName(CountIndex kind) {
  switch (kind) {
    case CountIndex::SN76489: return "SN76489";
    case CountIndex::SAA1099: return "SAA1099";
    case CountIndex::AY8930: return "AY8930";
    case CountIndex::YM3812: return "YM3812";
    case CountIndex::YMF262: return "YMF262";
    case CountIndex::Midi: return "MIDI";
  }
  return "";
}

std::string Listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list = list.empty() ? name : Join({list, ", ", name});
  return list;
}

// Whether a card of `cards` is named `name`.
bool HasCard(const std::vector<CardChoice>& cards, const char* name) {
  for (const CardChoice& c : cards) {
    if (c.name == name) return true;
  }
  return false;
}

// The chip that the run has for a mapped part's target: an OPL2 on an AdLib,
// the OPL3 of a Sound Blaster 16 (at 388h in its OPL2 mode), the AY8930;
// none when no card of `cards` carries it.
const char* MappedTargetOf(const std::vector<CardChoice>& cards, ChipKind kind) {
  switch (kind) {
    case ChipKind::YM3812: return HasCard(cards, "adlib") ? "OPL2" : HasCard(cards, "sb16") ? "OPL3" : nullptr;
    case ChipKind::YMF262Port0:
    case ChipKind::YMF262Port1: return HasCard(cards, "sb16") ? "OPL3" : nullptr;
    case ChipKind::AY8930: return HasCard(cards, "ay8930") ? "AY8930" : nullptr;
    case ChipKind::SN76489:
    case ChipKind::SAA1099:
    case ChipKind::Midi: return nullptr;  // no chip plays on them
  }
  return nullptr;
}

// The parts of a chip that may play mapped: its FM, and its SSG where it has one.
std::vector<MapPart> PartsOf(VgmFmChip chip) {
  if (ChipHasSsg(chip)) return {MapPart::Fm, MapPart::Ssg};
  return {MapPart::Fm};
}

bool PlaysMapped(const MapPlan& plan, VgmFmChip chip, MapPart part) {
  return plan.Target(chip, 0, part) != kNotMapped || plan.Target(chip, 1, part) != kNotMapped;
}

// A mapped chip's part in messages: "the YM2203's SSG", "the YM2413".
std::string PartName(VgmFmChip chip, MapPart part) {
  if (!ChipHasSsg(chip)) return VgmFmChipName(chip);
  return Join({VgmFmChipName(chip), part == MapPart::Ssg ? "'s SSG" : "'s FM"});
}

// The chip of the mapping that a clock field of the header is; false for
// the chips that never play mapped.
bool MappedChipOf(const VgmClockField& field, VgmFmChip& chip) {
  for (int c = 0; c < kVgmFmChips; ++c) {
    if (std::strcmp(VgmFmChipName(static_cast<VgmFmChip>(c)), field.chip) != 0) continue;
    chip = static_cast<VgmFmChip>(c);
    return true;
  }
  return false;
}

}  // namespace

std::string MappedRunLine(const char* path, const std::vector<CardChoice>& cards, bool mapped) {
  VgmHeader head{};
  const std::size_t got = ReadHead(path, head);
  if (!mapped || !Signed(head, got, kVgmSignature)) return "";
  MapPlan plan;
  CountChips(head, got, mapped, &plan);
  std::string line;
  for (int c = 0; c < kVgmFmChips; ++c) {
    const auto chip = static_cast<VgmFmChip>(c);
    for (const MapPart part : PartsOf(chip)) {
      const char* on = MappedTargetOf(cards, TargetKind(chip, part));
      if (!PlaysMapped(plan, chip, part) || on == nullptr) continue;
      const std::string what = Join({"the ", PartName(chip, part)});
      line = line.empty() ? Join({what, " plays on the ", on}) : Join({line, ", ", what, " on the ", on});
    }
  }
  return line.empty() ? line : Join({line, ", mapped: an approximation"});
}

namespace {

// What of one file the run's cards play: whether its chips can be told (a
// VGM file or a stream), whether any of them is heard, and those that are
// not, in its header's order (of a chip that plays mapped in part, the part
// that does not).
struct HeardChips {
  bool told = false;
  bool heard = false;
  std::vector<std::string> unheard;
};

HeardChips HeardChipsOf(const char* path, const std::vector<CardChoice>& cards, uint16_t sn76489Port, bool mapped) {
  HeardChips result;
  VgmHeader head{};
  const std::size_t got = ReadHead(path, head);
  const bool vgm = Signed(head, got, kVgmSignature);
  if (!vgm && !IsStream(head, got)) return result;
  result.told = true;
  bool& heard = result.heard;
  std::vector<std::string>& unheard = result.unheard;
  MapPlan plan;
  const PrevHeader header = CountChips(head, got, mapped, &plan);
  const auto played = [&](CountIndex kind) {
    switch (kind) {
      case CountIndex::SN76489:
        for (const CardChoice& c : cards) {
          if (c.name == "tandy" && c.base == sn76489Port) return true;
        }
        return false;
      case CountIndex::SAA1099: return HasCard(cards, "cms");
      case CountIndex::AY8930: return HasCard(cards, "ay8930");
      case CountIndex::YM3812: return HasCard(cards, "adlib") || HasCard(cards, "sb16");  // sb16 answers at 388h too
      case CountIndex::YMF262: return HasCard(cards, "sb16");
      case CountIndex::Midi: return true;  // the synthesizer is always there
    }
    return false;
  };
  if (vgm) {
    for (const VgmClockField& field : kVgmClockFields) {
      if (!VgmHeaderHas(head, field.offset, field.firstVersion)) continue;
      const uint32_t clock = VgmHeaderField(head, field.offset);
      if (field.played ? ClockInstances(clock) == 0 : (clock & 0x3FFFFFFFu) == 0) continue;
      VgmFmChip chip{};
      if (field.played) {
        if (played(field.count)) {
          heard = true;
        } else {
          unheard.emplace_back(field.chip);
        }
      } else if (MappedChipOf(field, chip)) {
        std::vector<std::string> silentParts;
        for (const MapPart part : PartsOf(chip)) {
          if (PlaysMapped(plan, chip, part) && MappedTargetOf(cards, TargetKind(chip, part)) != nullptr) {
            heard = true;
          } else {
            silentParts.push_back(PartName(chip, part));
          }
        }
        const bool whole = silentParts.size() == PartsOf(chip).size();
        if (whole) unheard.emplace_back(field.chip);
        if (!whole) unheard.insert(unheard.end(), silentParts.begin(), silentParts.end());
      } else {
        unheard.emplace_back(field.chip);
      }
    }
  } else {
    for (int k = 0; k < kChipCounts; ++k) {
      const auto kind = static_cast<CountIndex>(k);
      if (header.Count(kind) == 0) continue;
      if (played(kind)) {
        heard = true;
      } else {
        unheard.emplace_back(StreamChipName(kind));
      }
    }
  }
  return result;
}

}  // namespace

std::string UnplayedChipsLine(const std::vector<std::string>& paths, const std::vector<CardChoice>& cards,
                              uint16_t sn76489Port, bool mapped) {
  std::vector<HeardChips> files;
  bool heard = false;
  for (const std::string& path : paths) {
    files.push_back(HeardChipsOf(path.c_str(), cards, sn76489Port, mapped));
    heard = heard || !files.back().told || files.back().heard;
  }
  if (files.empty()) return "";
  if (!heard) {
    // The first track's chips.
    const std::vector<std::string>& chips = files.front().unheard;
    if (chips.empty()) return "the run is silent: the file's header names no chip";
    return Join({"the run is silent: no card plays the file's ", Listed(chips)});
  }
  // Each chip once, in the order of the tracks.
  std::vector<std::string> unheard;
  for (const HeardChips& file : files) {
    for (const std::string& chip : file.unheard) {
      if (std::find(unheard.begin(), unheard.end(), chip) == unheard.end()) unheard.push_back(chip);
    }
  }
  if (unheard.empty()) return "";
  return Join({"not played: the ", files.size() == 1 ? "file's " : "tracks' ", Listed(unheard),
               unheard.size() == 1 ? " (no card plays it)" : " (no card plays them)"});
}

bool PlaysMidi(const char* path) {
  VgmHeader head{};
  const std::size_t got = ReadHead(path, head);
  return Signed(head, got, kMidiSignature) || CountChips(head, got, false).Count(CountIndex::Midi) != 0;
}

namespace {

// The most of each chip that any of the files counts.
PrevHeader CountChipsOfAll(const std::vector<std::string>& paths, bool mapped) {
  PrevHeader most;
  for (const std::string& path : paths) {
    VgmHeader head{};
    const PrevHeader header = CountChips(head, ReadHead(path.c_str(), head), mapped);
    for (int i = 0; i < kChipCounts; ++i) most.ChipCount[i] = std::max(most.ChipCount[i], header.ChipCount[i]);
  }
  return most;
}

// `own` counts the files' own chips, `header` those with the chips they play
// mapped onto.
AutoCards ChooseCardsFor(const PrevHeader& header, const PrevHeader& own, uint16_t sn76489Port) {
  const auto counted = [&](CountIndex kind) { return header.Count(kind) != 0; };
  // An AY8930 that only the SSGs of OPN chips play on yields to the YMF262:
  // both cards sit at 220h, and such a chip's FM is most of its music.
  const bool ssgYields = counted(CountIndex::YMF262) && own.Count(CountIndex::AY8930) == 0;
  std::vector<Need> needs;
  if (counted(CountIndex::SN76489)) needs.push_back({"SN76489", "tandy"});
  if (counted(CountIndex::SAA1099)) needs.push_back({"SAA1099", "cms"});
  if (counted(CountIndex::AY8930) && !ssgYields) needs.push_back({"AY8930", "ay8930"});
  if (counted(CountIndex::YM3812) && !counted(CountIndex::YMF262)) needs.push_back({"YM3812", "adlib"});
  if (counted(CountIndex::YMF262)) needs.push_back({"YMF262", "sb16"});
  if (counted(CountIndex::AY8930) && ssgYields) needs.push_back({"AY8930", "ay8930"});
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
  return ChooseCardsFor(CountChipsOfAll(paths, mapped), CountChipsOfAll(paths, false), sn76489Port);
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
