// DOS memory blocks (INT 21h AH=48h/49h) over real-mode memory: a chain of
// paragraph blocks, each behind a one-paragraph memory control block, ending
// at the video memory (segment A000h). Allocation is first fit, as DOS does
// by default.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/real_mode_memory.h"

namespace zandor {

class DosArena {
 public:
  static constexpr uint16_t kArenaEnd = 0xA000;
  static constexpr uint16_t kOwner = 0x0100;  // the program's PSP segment

  // `freeParagraphs` is the largest block the program can get at start.
  DosArena(RealModeMemory& memory, uint32_t freeParagraphs);

  // The segment of a zero-filled block, or 0 when no free block is large enough.
  uint16_t Allocate(uint16_t paragraphs);
  // Frees the block that starts at `segment`; false when none does.
  bool Free(uint16_t segment);
  // The block that starts at `segment` made `paragraphs` long, in place: a
  // shrink frees its end, a growth takes from the free block after it; false
  // when there is no such block or the growth does not fit.
  bool Resize(uint16_t segment, uint16_t paragraphs);

  uint32_t LargestFreeBlock() const;
  uint16_t FirstMcb() const { return first_; }

 private:
  struct Block {
    uint16_t mcb;         // segment of the control block; the data follows it
    uint16_t paragraphs;  // size of the data
    bool used;
  };

  void WriteMcbs();

  RealModeMemory& memory_;
  uint16_t first_;
  std::vector<Block> blocks_;  // in address order, covering the arena
};

}  // namespace zandor
