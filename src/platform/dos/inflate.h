// ZANDOR.EXE's gzip reader: RFC 1952 members of RFC 1951 deflate data,
// decompressed as they are read. Everything it keeps, the 32 KB window, the
// Huffman tables and the input buffer included, lies in one GzipBlock of
// under 64 KB: on DOS a DOS memory block that FS holds while a Gzip routine
// runs (ZANDOR_BLOCK qualifies its accesses), on the host ordinary memory, so
// that the same code is tested and measured against zlib there.
//
// The compressed bytes are pulled through a GzipSource as the decoding needs
// them, so the decoder stops only between symbols, when the window has no
// room for the longest match, or in a stored block.
#pragma once

#include <cstdint>

#include "platform/gzip.h"

#if defined(ZANDOR_DOS)
#define ZANDOR_BLOCK __seg_fs
#else
#define ZANDOR_BLOCK
#endif

namespace zandor {

struct GzipSource {
  // Reads up to `count` bytes of the compressed file, from where it is, to
  // `into`; how many it read, 0 at the end of the file or on an error. On DOS
  // it leaves FS as it found it.
  uint16_t (*read)(void* context, uint8_t ZANDOR_BLOCK* into, uint16_t count);
  // Puts the compressed file back to `position`; false when it cannot.
  bool (*rewind)(void* context, uint32_t position);
  void* context;
};

constexpr uint16_t kInflateWindow = 0x8000;  // the farthest a match reaches back
constexpr uint16_t kInflateInput = 0x1000;
constexpr uint16_t kLiteralRootBits = 10;
constexpr uint16_t kDistanceRootBits = 8;
// Room for the root table and the second-level tables of any code the format
// allows, with some to spare (a table that would not fit refuses the block).
constexpr uint16_t kLiteralTable = 2048;
constexpr uint16_t kDistanceTable = 1024;
constexpr uint16_t kCodeLengthTable = 128;      // 19 symbols of at most 7 bits, one level
constexpr uint16_t kMaxCodeLengths = 286 + 30;  // literal/length and distance code lengths of a block

enum class InflatePhase : uint8_t { MemberHeader, BlockHeader, Stored, Huffman, Ended };

struct GzipBlock {
  GzipSource source;
  // The compressed input: bytes [inNext, inEnd) of `input` are not yet taken,
  // and the bit buffer holds `bitCount` bits taken from before them.
  uint32_t bits;
  uint8_t bitCount;
  bool inputEnded;
  uint16_t inNext;
  uint16_t inEnd;
  uint32_t inputStart;  // compressed offset of input[0]
  uint32_t memberIn;    // the current member: its compressed offset
  uint32_t memberOut;   // and the content offset of its first byte
  uint32_t memberSize;  // bytes of content the member has given (modulo 2^32)
  bool windowFull;      // 32 KB of them: every distance reaches into the member
  uint32_t crc;         // of those bytes, not yet inverted
  uint32_t produced;    // content offset of the next byte to decode
  uint16_t unread;      // decoded bytes in the window not yet read
  uint16_t write;       // window index of the next byte to decode
  uint16_t storedLeft;  // bytes of the current stored block still to copy
  bool finalBlock;
  bool fixedTables;  // the tables hold the fixed codes
  InflatePhase phase;
  GzipEnd end;
  uint8_t window[kInflateWindow];
  uint8_t input[kInflateInput];
  // Table entries: bits 0-3 the code's length (for a link: the bits that
  // index its second-level table), bit 4 marks a link, bits 5-15 the symbol
  // (or the second-level table's start). A pattern that no code begins with
  // (an incomplete code of one symbol) has a symbol past every alphabet.
  uint16_t literals[kLiteralTable];
  uint16_t distances[kDistanceTable];
  uint16_t codeLengths[kCodeLengthTable];
  uint8_t lengths[kMaxCodeLengths];  // of the block being set up
};

// Starts the reading at the file's first member; `source` is at offset 0.
void GzipStart(GzipBlock ZANDOR_BLOCK& block, const GzipSource& source);
// From here on the compressed bytes come through `source`, at the same
// position: the file is read by another reader of it.
void GzipReadThrough(GzipBlock ZANDOR_BLOCK& block, const GzipSource& source);
// Up to `count` bytes of content into `into`; fewer only at the end.
uint16_t GzipRead(GzipBlock ZANDOR_BLOCK& block, uint8_t* into, uint16_t count);
// To content offset `position`: forward by decoding, backward by starting the
// member again (or the first, for a target before the current member). A
// target past the end stops at the end. False when the file cannot be rewound.
bool GzipSeek(GzipBlock ZANDOR_BLOCK& block, uint32_t position);
// The content offset of the next byte GzipRead gives.
uint32_t GzipTell(const GzipBlock ZANDOR_BLOCK& block);
// How the content ended; None while it goes on.
GzipEnd GzipEnded(const GzipBlock ZANDOR_BLOCK& block);

}  // namespace zandor
