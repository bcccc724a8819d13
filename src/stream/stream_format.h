// The preprocessed stream ("PreV"): a 23-byte header that counts the chips,
// then frames of a 16-bit timer delay followed by one command group per chip.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/platform_io.h"
#include "stream/chip_kinds.h"

namespace zandor {

inline constexpr uint32_t kChipCountsOffset = 17;
inline constexpr uint32_t kPrevHeaderSize = kChipCountsOffset + kChipCounts;  // 23
inline constexpr uint32_t kBodySizeOffset = 8;

// The stream file's first four bytes.
inline constexpr std::array<uint8_t, 4> kStreamSignature{'P', 'r', 'e', 'V'};

// The in-memory image of the stream header.
struct PrevHeader {
  std::array<uint8_t, 4> Magic = kStreamSignature;
  uint32_t BodyOffset = kPrevHeaderSize;
  uint32_t BodySize = 0;
  std::array<uint8_t, 5> Reserved{0x01, 0x00, 0x00, 0x00, 0x00};
  std::array<uint8_t, kChipCounts> ChipCount{};

  uint8_t& Count(CountIndex index) { return ChipCount[static_cast<int>(index)]; }
  uint8_t Count(CountIndex index) const { return ChipCount[static_cast<int>(index)]; }
};

std::array<uint8_t, kPrevHeaderSize> SerializeHeader(const PrevHeader& header);
PrevHeader ParseHeader(std::span<const uint8_t, kPrevHeaderSize> bytes);

// Starts the stream file `name` for a converter reading `input`: a new file
// that replaces `name` only when FinishStreamFile has made it whole. Prints
// "Cannot create NAME!" and gives no handle when it cannot be made, or when
// `name` is the input itself (by any name or link), which writing would destroy.
FileHandle CreateStreamFile(PlatformIO& io, FileHandle input, const char* name);

// Ends the writing of a stream file whose final delay word is written: the
// body's size (the file's length less the header) goes into the header image
// and into the file's BodySize field, and the file takes the place of its
// name. True when it did; the handle then stays open at the file's start, for
// the loader. False, after "Cannot create NAME!", when the body is not
// `whole` (its writing stopped short), a write failed or the file could not be
// put in place: the handle is closed and the name keeps what it held.
bool FinishStreamFile(PlatformIO& io, PrevHeader& header, FileHandle output, const char* name, bool whole);

// The six count lines, "# SN76479: %u" to "# MIDI: %u", in header order.
void PrintChipCounts(PlatformIO& io, const PrevHeader& header);

}  // namespace zandor
