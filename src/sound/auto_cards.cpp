#include "sound/auto_cards.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "midi/midi_converter.h"
#include "platform/sim/host_files.h"
#include "sound/cards.h"
#include "sound/text.h"
#include "stream/stream_format.h"
#include "vgm/vgm_converter.h"
#include "vgm/vgm_header.h"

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
// take them; all 0 for a MIDI file or anything else.
PrevHeader CountChips(const VgmHeader& head, std::size_t got) {
  PrevHeader header;
  if (Signed(head, got, kVgmSignature)) {
    TakeVgmInventory(head, header);
  } else if (IsStream(head, got)) {
    header = ParseHeader(std::span<const uint8_t, kPrevHeaderSize>(head.data(), kPrevHeaderSize));
  }
  return header;
}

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

std::string Listed(const std::vector<const char*>& names) {
  std::string list;
  for (const char* name : names) list = list.empty() ? std::string(name) : Join({list, ", ", name});
  return list;
}

}  // namespace

std::string UnplayedChipsLine(const char* path, const std::vector<CardChoice>& cards, uint16_t sn76489Port) {
  VgmHeader head{};
  const std::size_t got = ReadHead(path, head);
  const bool vgm = Signed(head, got, kVgmSignature);
  if (!vgm && !IsStream(head, got)) return "";
  const PrevHeader header = CountChips(head, got);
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
      case CountIndex::Midi: return true;  // the synthesizer is always there
    }
    return false;
  };
  // The chips of the header, in its order, that no card plays.
  bool heard = false;
  std::vector<const char*> unheard;
  if (vgm) {
    for (const VgmClockField& field : kVgmClockFields) {
      if (!VgmHeaderHas(head, field.offset, field.firstVersion)) continue;
      const bool there = field.played ? header.Count(field.count) != 0
                                      : (VgmHeaderField(head, field.offset) & 0x3FFFFFFFu) != 0;
      if (!there) continue;
      if (field.played && played(field.count)) {
        heard = true;
      } else {
        unheard.push_back(field.chip);
      }
    }
  } else {
    for (int k = 0; k < kChipCounts; ++k) {
      const auto kind = static_cast<CountIndex>(k);
      if (header.Count(kind) == 0) continue;
      if (played(kind)) {
        heard = true;
      } else {
        unheard.push_back(StreamChipName(kind));
      }
    }
  }
  if (heard) {
    if (unheard.empty()) return "";
    return Join({"not played: the file's ", Listed(unheard),
                 unheard.size() == 1 ? " (no card plays it)" : " (no card plays them)"});
  }
  if (unheard.empty()) return "the run is silent: the file's header names no chip";
  return Join({"the run is silent: no card plays the file's ", Listed(unheard)});
}

bool PlaysMidi(const char* path) {
  VgmHeader head{};
  const std::size_t got = ReadHead(path, head);
  return Signed(head, got, kMidiSignature) || CountChips(head, got).Count(CountIndex::Midi) != 0;
}

AutoCards ChooseCards(const char* path, uint16_t sn76489Port) {
  VgmHeader head{};
  const PrevHeader header = CountChips(head, ReadHead(path, head));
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
  std::vector<const char*> owner(0x10000, nullptr);  // the card on each port
  bool sb16Left = false;
  for (const Need& need : needs) {
    const CardRow* row = FindCard(need.card);
    if (row == nullptr) continue;  // no card is built for this chip yet
    const uint16_t base = row->settableBase && std::strcmp(need.card, "tandy") == 0 ? sn76489Port : row->defaultBase;
    const std::vector<uint16_t> ports = PortsOf(*row, base);
    const char* taken = nullptr;
    for (const uint16_t port : ports) taken = taken != nullptr ? taken : owner[port];
    if (taken != nullptr) {
      leftChips = leftChips.empty() ? Join({"the ", need.chip}) : Join({leftChips, " and the ", need.chip});
      if (takenBy.find(taken) == std::string::npos) takenBy = takenBy.empty() ? taken : Join({takenBy, ", ", taken});
      sb16Left = sb16Left || std::strcmp(need.card, "sb16") == 0;
      continue;
    }
    for (const uint16_t port : ports) owner[port] = need.card;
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
      for (const uint16_t port : PortsOf(*adlib, adlib->defaultBase)) free = free && owner[port] == nullptr;
      if (free) result.cards.push_back({"adlib", adlib->defaultBase});
    }
  }
  return result;
}

}  // namespace zandor::sound
