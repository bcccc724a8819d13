#include "sound/auto_cards.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/sim/host_files.h"
#include "sound/cards.h"
#include "sound/text.h"
#include "stream/stream_format.h"
#include "vgm/vgm_converter.h"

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
// take them; all 0 for a MIDI file or anything else.
PrevHeader CountChips(const std::array<uint8_t, kVgmHeaderSize>& head, std::size_t got) {
  PrevHeader header;
  if (Signed(head, got, "Vgm ")) {
    TakeVgmInventory(head, header);
  } else if (Signed(head, got, "PreV") && got >= kPrevHeaderSize) {
    header = ParseHeader(std::span<const uint8_t, kPrevHeaderSize>(head.data(), kPrevHeaderSize));
  }
  return header;
}

struct Need {
  const char* chip;
  const char* card;
};

}  // namespace

bool PlaysMidi(const char* path) {
  std::array<uint8_t, kVgmHeaderSize> head{};
  const std::size_t got = ReadHead(path, head);
  return Signed(head, got, "MThd") || CountChips(head, got).Count(CountIndex::Midi) != 0;
}

AutoCards ChooseCards(const char* path, uint16_t sn76489Port) {
  std::array<uint8_t, kVgmHeaderSize> head{};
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
