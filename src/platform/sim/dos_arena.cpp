#include "platform/sim/dos_arena.h"

#include <algorithm>
#include <stdexcept>

namespace zandor {

DosArena::DosArena(RealModeMemory& memory, uint32_t freeParagraphs) : memory_(memory) {
  if (freeParagraphs >= kArenaEnd) throw std::invalid_argument("DOS arena larger than conventional memory");
  first_ = static_cast<uint16_t>(kArenaEnd - freeParagraphs - 1);
  blocks_.push_back({first_, static_cast<uint16_t>(freeParagraphs), false});
  WriteMcbs();
}

uint16_t DosArena::Allocate(uint16_t paragraphs) {
  const auto fit = std::find_if(blocks_.begin(), blocks_.end(),
                                [&](const Block& b) { return !b.used && b.paragraphs >= paragraphs; });
  if (fit == blocks_.end()) return 0;

  const uint16_t data = static_cast<uint16_t>(fit->mcb + 1);
  if (fit->paragraphs > paragraphs) {
    // The rest becomes a free block behind its own control block (possibly of size 0).
    const Block rest{static_cast<uint16_t>(data + paragraphs), static_cast<uint16_t>(fit->paragraphs - paragraphs - 1),
                     false};
    fit->paragraphs = paragraphs;
    fit->used = true;
    blocks_.insert(std::next(fit), rest);
  } else {
    fit->used = true;
  }
  const auto bytes = memory_.Bytes().subspan(uint32_t{data} << 4, uint32_t{paragraphs} << 4);
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  WriteMcbs();
  return data;
}

bool DosArena::Free(uint16_t segment) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [&](const Block& b) { return b.used && b.mcb + 1 == segment; });
  if (it == blocks_.end()) return false;
  it->used = false;
  // Join with free neighbours so that a later large request can be met.
  auto next = std::next(it);
  if (next != blocks_.end() && !next->used) {
    it->paragraphs = static_cast<uint16_t>(it->paragraphs + 1 + next->paragraphs);
    blocks_.erase(next);
  }
  if (it != blocks_.begin()) {
    auto previous = std::prev(it);
    if (!previous->used) {
      previous->paragraphs = static_cast<uint16_t>(previous->paragraphs + 1 + it->paragraphs);
      blocks_.erase(it);
    }
  }
  WriteMcbs();
  return true;
}

bool DosArena::Resize(uint16_t segment, uint16_t paragraphs) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [&](const Block& b) { return b.used && b.mcb + 1 == segment; });
  if (it == blocks_.end()) return false;
  auto next = std::next(it);
  // What follows the block: its free neighbour joins it, and the rest of the
  // two after the new size is free again behind a control block of its own.
  uint32_t room = it->paragraphs;
  if (next != blocks_.end() && !next->used) room += 1u + next->paragraphs;
  if (paragraphs > room) return false;
  if (next != blocks_.end() && !next->used) blocks_.erase(next);
  it->paragraphs = paragraphs;
  if (room > paragraphs) {
    const Block rest{static_cast<uint16_t>(segment + paragraphs), static_cast<uint16_t>(room - paragraphs - 1), false};
    blocks_.insert(std::next(it), rest);
  }
  WriteMcbs();
  return true;
}

uint32_t DosArena::LargestFreeBlock() const {
  uint32_t largest = 0;
  for (const Block& b : blocks_) {
    if (!b.used) largest = std::max<uint32_t>(largest, b.paragraphs);
  }
  return largest;
}

// The chain in memory as DOS keeps it: 'M' for every block but the last, 'Z'
// for the last; owner 0 for free blocks; size in paragraphs.
void DosArena::WriteMcbs() {
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const Block& b = blocks_[i];
    const uint32_t at = uint32_t{b.mcb} << 4;
    const uint16_t owner = b.used ? kOwner : 0;
    memory_.Write(at, i + 1 == blocks_.size() ? 'Z' : 'M');
    memory_.Write(at + 1, static_cast<uint8_t>(owner));
    memory_.Write(at + 2, static_cast<uint8_t>(owner >> 8));
    memory_.Write(at + 3, static_cast<uint8_t>(b.paragraphs));
    memory_.Write(at + 4, static_cast<uint8_t>(b.paragraphs >> 8));
  }
}

}  // namespace zandor
