#include "platform/dos/inflate.h"

#include <array>

#include "platform/far_table.h"

namespace zandor {

namespace {

using Block = GzipBlock ZANDOR_BLOCK;
using Table = uint16_t ZANDOR_BLOCK;

// The window size is a power of two, so this mask wraps an index: 7FFFh + 1 becomes 0, and a
// negative difference lands near the window's end.
constexpr uint16_t kWindowMask = kInflateWindow - 1;
constexpr uint16_t kLongestMatch = 258;
constexpr uint16_t kEndOfBlock = 256;
constexpr uint16_t kLiteralSymbols = 286;  // 286 and 287 have fixed codes but no meaning
constexpr uint16_t kDistanceSymbols = 30;  // so have 30 and 31
constexpr uint16_t kFixedLiterals = 288;
constexpr uint16_t kFixedDistances = 32;
constexpr uint8_t kCodeLengthSymbols = 19;
constexpr uint8_t kLongestCode = 15;

constexpr uint16_t kLink = 0x10;
// The largest value that the eleven symbol bits of an entry can hold. It lies above every
// alphabet, so the range checks in DecodeSymbols refuse it together with the meaningless symbols.
constexpr uint16_t kNoSymbol = 0x7FF;
constexpr uint16_t kUnusedPattern = kNoSymbol << 5 | 1;  // needs its one bit to be known

constexpr uint8_t kMethodDeflate = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagsReserved = 0xE0;

// RFC 1951 3.2.5: lengths 3 to 258 from codes 257 to 285, distances 1 to
// 32768 from codes 0 to 29, each a base and extra bits.
ZANDOR_FAR_TABLE constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
ZANDOR_FAR_TABLE constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
ZANDOR_FAR_TABLE constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
ZANDOR_FAR_TABLE constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code length code's lengths.
ZANDOR_FAR_TABLE constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// CRC-32 of RFC 1952 8: the reflected polynomial EDB88320h. Table 0 takes a
// byte at a time; table t carries a byte on over t more bytes, so that eight
// bytes take one step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  // Each table is the one before it advanced by one zero byte, so all eight come from table 0 and
  // must be filled in this order.
  for (std::size_t t = 1; t < tables.size(); ++t) {
    for (uint32_t n = 0; n < 256; ++n) tables[t][n] = tables[0][tables[t - 1][n] & 0xFF] ^ (tables[t - 1][n] >> 8);
  }
  return tables;
}
ZANDOR_FAR_TABLE constexpr CrcTables kCrcTables = MakeCrcTables();

// The index is masked here, so callers may pass a shifted word without cutting it to a byte first.
uint32_t CrcTable(std::size_t table, uint32_t index) { return FarTableRead(kCrcTables[table][index & 0xFF]); }

uint32_t CrcByte(uint32_t crc, uint8_t byte) { return CrcTable(0, crc ^ byte) ^ (crc >> 8); }

uint32_t Word(const uint8_t ZANDOR_BLOCK* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The running value is neither preset nor inverted here, so a run of bytes may be split over
// several calls. In a group of eight, the old CRC folds into the first four bytes. The first byte
// has seven more after it and takes table 7; the last has none and takes table 0.
uint32_t CrcBytes(uint32_t crc, const uint8_t ZANDOR_BLOCK* bytes, uint16_t count) {
  for (; count >= 8; count -= 8, bytes += 8) {
    const uint32_t low = crc ^ Word(bytes);
    const uint32_t high = Word(bytes + 4);
    crc = CrcTable(7, low) ^ CrcTable(6, low >> 8) ^ CrcTable(5, low >> 16) ^ CrcTable(4, low >> 24) ^
          CrcTable(3, high) ^ CrcTable(2, high >> 8) ^ CrcTable(1, high >> 16) ^ CrcTable(0, high >> 24);
  }
  for (; count > 0; --count) crc = CrcByte(crc, *bytes++);
  return crc;
}

// Copies `count` bytes of the block forward, a byte after the other, as the
// CPU's string move does: a match that overlaps what it copies repeats its
// bytes, as LZ77 means. On DOS the block is FS's segment, which the move's
// target must be in ES for.
void CopyInBlock(uint8_t ZANDOR_BLOCK* to, const uint8_t ZANDOR_BLOCK* from, uint16_t count) {
#if defined(ZANDOR_DOS)
  auto source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(from));
  auto target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to));
  uint32_t n = count;
  asm volatile(
      "pushw %%es\n\tmovw %%fs, %%ax\n\tmovw %%ax, %%es\n\tcld\n\trep movsb %%fs:(%%esi), %%es:(%%edi)\n\tpopw %%es"
      : "+S"(source), "+D"(target), "+c"(n)
      :
      : "ax", "memory");
#else
  for (uint16_t i = 0; i < count; ++i) to[i] = from[i];
#endif
}

// Copies `count` bytes of the block out into near memory.
void CopyOutOfBlock(uint8_t* to, const uint8_t ZANDOR_BLOCK* from, uint16_t count) {
#if defined(ZANDOR_DOS)
  auto source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(from));
  auto target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to));
  uint32_t n = count;
  asm volatile("cld\n\trep movsb %%fs:(%%esi), %%es:(%%edi)" : "+S"(source), "+D"(target), "+c"(n) : : "memory");
#else
  for (uint16_t i = 0; i < count; ++i) to[i] = from[i];
#endif
}

// Records the outcome and stops decoding: Produce gives nothing more until GzipStart sets the
// phase again. Bytes already in the window can still be read.
void End(Block& b, GzipEnd end) {
  b.end = end;
  b.phase = InflatePhase::Ended;
}

// ---- Bits in ---------------------------------------------------------------------
// The bit buffer takes bytes low bits first (RFC 1951 3.1.1); the reader works
// on copies of the block's input position, put back before any call out.

// Reads more compressed bytes into the input buffer; how many.
[[gnu::noinline]] uint16_t ReadInput(Block& b, uint16_t taken) {
  if (b.inputEnded) return 0;
  // `taken` is the end of the old buffer, all of it consumed. The offset moves on before input[0]
  // is replaced, or BitReader::Offset would give wrong member positions.
  b.inputStart += taken;
  const uint16_t got = b.source.read(b.source.context, b.input, kInflateInput);
  // A read of 0 bytes counts as the end for good; the source is not asked again, whether it was
  // the end of the file or an error.
  b.inputEnded = got == 0;
  b.inNext = 0;
  b.inEnd = got;
  return got;
}

struct BitReader {
  Block* b;
  uint32_t bits;
  uint8_t count;
  uint16_t next;
  uint16_t end;

  explicit BitReader(Block& block)
      : b(&block), bits(block.bits), count(block.bitCount), next(block.inNext), end(block.inEnd) {}
  void Save() const {
    b->bits = bits;
    b->bitCount = count;
    b->inNext = next;
    b->inEnd = end;
  }

  // At least 24 bits, unless the input has ended. Above them the buffer
  // holds 0 or the bits that follow, so a byte may be put in twice.
  [[gnu::always_inline]] void Fill() {
    if (count >= 24) return;
    if (end - next >= 4) {
      bits |= Word(b->input + next) << count;
      next += (31 - count) >> 3;
      count |= 24;
      return;
    }
    FillFromTheEdge();
  }
  // Fill near the end of the input buffer: a byte at a time, reading more.
  [[gnu::noinline]] void FillFromTheEdge() {
    while (count < 24) {
      if (next == end) {
        const uint16_t got = ReadInput(*b, end);
        if (got == 0) {
          next = end = 0;
          return;
        }
        next = 0;
        end = got;
      }
      bits |= uint32_t{b->input[next++]} << count;
      count += 8;
    }
  }
  bool Need(uint8_t n) {
    if (count < n) Fill();
    return count >= n;
  }
  uint32_t Peek(uint8_t n) const { return bits & ((uint32_t{1} << n) - 1); }
  void Drop(uint8_t n) {
    bits >>= n;
    count -= n;
  }
  uint32_t Take(uint8_t n) {
    const uint32_t value = Peek(n);
    Drop(n);
    return value;
  }
  bool TakeByte(uint8_t& byte) {
    if (!Need(8)) return false;
    byte = static_cast<uint8_t>(Take(8));
    return true;
  }
  void ToByteBoundary() { Drop(count & 7); }
  // The compressed offset of the next whole byte not yet decoded.
  uint32_t Offset() const { return b->inputStart + next - count / 8; }

  // The entry of the code at the front of the bits. Its length may exceed
  // `count` only when the input has ended.
  [[gnu::always_inline]] uint16_t Decode(const Table* table, uint8_t rootBits) {
    Fill();
    uint16_t entry = table[Peek(rootBits)];
    if ((entry & kLink) != 0) {
      entry = table[(entry >> 5) + ((bits >> rootBits) & ((1u << (entry & 15)) - 1))];
    }
    return entry;
  }
};

// ---- Huffman tables (RFC 1951 3.2.2) ----------------------------------------------

uint16_t Reversed(uint16_t code, uint8_t length) {
  // Canonical codes are numbered from their first bit as the highest, but the bit buffer has the
  // first bit lowest. Reversing makes a code usable as a table index: 110b of length 3 becomes
  // 011b.
  uint16_t r = 0;
  for (uint8_t i = 0; i < length; ++i, code >>= 1) r = static_cast<uint16_t>(r << 1 | (code & 1));
  return r;
}

uint16_t Entry(uint16_t symbol, uint8_t length) { return static_cast<uint16_t>(symbol << 5 | length); }

// Whole demands that every bit pattern belong to a code; OneCodeOfOneBit also accepts a lone code
// of one bit, as a block with a single distance may have. BuildTable lets a code of no symbols
// through under either.
enum class Completeness : uint8_t { Whole, OneCodeOfOneBit };

// Builds the canonical code of `count` symbols with the given lengths into
// `table`: a root of rootBits, and for the longer codes second-level tables
// as wide as the longest code that shares their root pattern needs. False
// for an over-subscribed code, or an incomplete one unless `allowed`; a code
// of no symbols gives a table of unused patterns.
bool BuildTable(Table* table, uint16_t capacity, uint8_t rootBits, const uint8_t ZANDOR_BLOCK* lengths, uint16_t count,
                Completeness allowed) {
  uint16_t perLength[kLongestCode + 1] = {};
  for (uint16_t s = 0; s < count; ++s) ++perLength[lengths[s]];
  // Symbols of length 0 have no code; left in, their number would shift the first code of every
  // length.
  perLength[0] = 0;
  int32_t left = 1;
  uint8_t longest = 0;
  for (uint8_t len = 1; len <= kLongestCode; ++len) {
    // `left` is the number of patterns of this length still free. Lengths 1, 2, 2 give 1 and then
    // 0, a complete code; three codes of length 1 give -1, more than one bit can tell apart.
    left = left * 2 - perLength[len];
    if (left < 0) return false;
    if (perLength[len] != 0) longest = len;
  }
  if (left > 0 && longest != 0 && !(allowed == Completeness::OneCodeOfOneBit && longest == 1)) return false;

  uint16_t first[kLongestCode + 1] = {};
  uint16_t code = 0;
  for (uint8_t len = 1; len <= kLongestCode; ++len) {
    // The first code of a length follows the last of the shorter ones, with a bit appended.
    // Lengths 1, 2, 2 give first codes 0 and 10b, so the symbols get 0, 10b and 11b.
    code = static_cast<uint16_t>((code + perLength[len - 1]) << 1);
    first[len] = code;
  }
  const uint16_t rootSize = static_cast<uint16_t>(1u << rootBits);
  const uint16_t rootMask = rootSize - 1;
  for (uint16_t i = 0; i < rootSize; ++i) table[i] = 0;

  // The widest second-level table each root pattern needs, then their places.
  uint16_t next[kLongestCode + 1];
  for (uint8_t len = 0; len <= kLongestCode; ++len) next[len] = first[len];
  // Until the links are made, the root table itself holds the width each pattern needs, 0 for
  // none. With an 8-bit root, codes of 10 and 11 bits that share a pattern need 3 bits, a table of
  // 8 entries.
  for (uint16_t s = 0; s < count; ++s) {
    const uint8_t len = lengths[s];
    if (len <= rootBits) continue;
    const uint16_t root = Reversed(next[len]++, len) & rootMask;
    const uint16_t extra = len - rootBits;
    if (table[root] < extra) table[root] = extra;
  }
  uint16_t used = rootSize;
  for (uint16_t i = 0; i < rootSize; ++i) {
    const uint16_t extra = table[i];
    // No long code starts with this pattern. A short code may still claim it in the pass below;
    // otherwise the mark stays and decoding refuses it.
    if (extra == 0) {
      table[i] = kUnusedPattern;
      continue;
    }
    const uint16_t size = static_cast<uint16_t>(1u << extra);
    // Checked before the second-level table is written, so that lengths from the file cannot carry
    // the writes past the array.
    if (used + size > capacity) return false;
    table[i] = static_cast<uint16_t>(used << 5 | kLink | extra);
    for (uint16_t j = 0; j < size; ++j) table[used + j] = kUnusedPattern;
    used += size;
  }

  // The numbering starts again, and symbols must be taken in the same order as before, so that
  // each long code meets the link made for it.
  for (uint8_t len = 0; len <= kLongestCode; ++len) next[len] = first[len];
  for (uint16_t s = 0; s < count; ++s) {
    const uint8_t len = lengths[s];
    if (len == 0) continue;
    const uint16_t pattern = Reversed(next[len]++, len);
    const uint16_t entry = Entry(s, len);
    if (len <= rootBits) {
      // The bits above a short code belong to whatever follows, so each of their values gets the
      // same entry. In a root of 256, a 3-bit code with pattern 3 fills 3, 11, 19 and so on, 32
      // entries.
      for (uint16_t i = pattern; i < rootSize; i += static_cast<uint16_t>(1u << len)) table[i] = entry;
      continue;
    }
    const uint16_t link = table[pattern & rootMask];
    const uint16_t start = link >> 5;
    const uint16_t size = static_cast<uint16_t>(1u << (link & 15));
    // The same filling within the second-level table, by the bits beyond the root. The entry keeps
    // the full length `len`, root bits included.
    for (uint16_t i = pattern >> rootBits; i < size; i += static_cast<uint16_t>(1u << (len - rootBits))) {
      table[start + i] = entry;
    }
  }
  return true;
}

// All 288 and 32 symbols take part, the meaningless ones too, because the codes are complete only
// with them. The results need no check: these lengths are constant and fit in the root tables.
void BuildFixedTables(Block& b) {
  for (uint16_t s = 0; s < kFixedLiterals; ++s) b.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  BuildTable(b.literals, kLiteralTable, kLiteralRootBits, b.lengths, kFixedLiterals, Completeness::Whole);
  for (uint16_t s = 0; s < kFixedDistances; ++s) b.lengths[s] = 5;
  BuildTable(b.distances, kDistanceTable, kDistanceRootBits, b.lengths, kFixedDistances, Completeness::Whole);
  b.fixedTables = true;
}

// A dynamic block's code lengths and its two codes (RFC 1951 3.2.7).
GzipEnd ReadDynamicTables(BitReader& in) {
  Block& b = *in.b;
  // The shared tables are about to be overwritten, so the next fixed block has to build its own
  // again.
  b.fixedTables = false;
  if (!in.Need(14)) return GzipEnd::CutShort;
  const uint16_t literalCount = static_cast<uint16_t>(257 + in.Take(5));
  const uint16_t distanceCount = static_cast<uint16_t>(1 + in.Take(5));
  const uint8_t codeLengthCount = static_cast<uint8_t>(4 + in.Take(4));
  // The 5-bit fields can reach 288 and 32. This limit also keeps the two sets of lengths within
  // the 316 entries of b.lengths.
  if (literalCount > kLiteralSymbols || distanceCount > kDistanceSymbols) return GzipEnd::Invalid;

  for (uint8_t i = 0; i < kCodeLengthSymbols; ++i) b.lengths[i] = 0;
  for (uint8_t i = 0; i < codeLengthCount; ++i) {
    if (!in.Need(3)) return GzipEnd::CutShort;
    b.lengths[FarTableRead(kCodeLengthOrder[i])] = static_cast<uint8_t>(in.Take(3));
  }
  bool anyCode = false;
  for (uint8_t i = 0; i < kCodeLengthSymbols; ++i) anyCode = anyCode || b.lengths[i] != 0;
  if (!anyCode) {
    // No code at all: every length reads as 0, one bit each, and the block
    // is refused below for want of an end-of-block code.
    for (uint16_t i = 0; i < kCodeLengthTable; ++i) b.codeLengths[i] = Entry(0, 1);
  } else if (!BuildTable(b.codeLengths, kCodeLengthTable, 7, b.lengths, kCodeLengthSymbols, Completeness::Whole)) {
    return GzipEnd::Invalid;
  }

  // Both sets of lengths form one sequence, and a repeat may run from the literal lengths on into
  // the distance lengths, so they are split only after the loop.
  const uint16_t total = literalCount + distanceCount;
  uint16_t have = 0;
  while (have < total) {
    const uint16_t entry = in.Decode(b.codeLengths, 7);
    const uint8_t len = entry & 15;
    if (len > in.count) return GzipEnd::CutShort;
    const uint16_t symbol = entry >> 5;
    if (symbol < 16) {
      in.Drop(len);
      b.lengths[have++] = static_cast<uint8_t>(symbol);
      continue;
    }
    const uint8_t extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    // Code and extra bits are asked for together, at most 7 + 7, so the takes below need no check
    // of their own.
    if (!in.Need(static_cast<uint8_t>(len + extraBits))) return GzipEnd::CutShort;
    in.Drop(len);
    uint8_t value = 0;
    uint16_t repeat = 0;
    if (symbol == 16) {
      if (have == 0) return GzipEnd::Invalid;
      value = b.lengths[have - 1];
      repeat = static_cast<uint16_t>(3 + in.Take(2));
    } else {
      // Symbol 17 stands for 3 to 10 zeros and symbol 18 for 11 to 138.
      repeat = static_cast<uint16_t>((symbol == 17 ? 3 : 11) + in.Take(extraBits));
    }
    // Tested before the copying, as a repeat near the end could otherwise run past the lengths
    // that were announced.
    if (have + repeat > total) return GzipEnd::Invalid;
    while (repeat-- > 0) b.lengths[have++] = value;
  }
  // Without a code for end of block, the symbols could never lead back to the next block header.
  if (b.lengths[kEndOfBlock] == 0) return GzipEnd::Invalid;
  if (!BuildTable(b.literals, kLiteralTable, kLiteralRootBits, b.lengths, literalCount,
                  Completeness::OneCodeOfOneBit)) {
    return GzipEnd::Invalid;
  }
  // The distance lengths follow the literal/length lengths.
  if (!BuildTable(b.distances, kDistanceTable, kDistanceRootBits, b.lengths + literalCount, distanceCount,
                  Completeness::OneCodeOfOneBit)) {
    return GzipEnd::Invalid;
  }
  return GzipEnd::None;
}

// ---- Members (RFC 1952 2.3) -------------------------------------------------------

bool TakeHeaderByte(BitReader& in, uint8_t& byte, uint32_t& crc) {
  // The running CRC covers the header bytes read through here. The stored header check is read
  // with TakeByte instead, because it does not cover itself.
  if (!in.TakeByte(byte)) return false;
  crc = CrcByte(crc, byte);
  return true;
}

GzipEnd ReadMemberHeader(BitReader& in) {
  Block& b = *in.b;
  // Noted before the first byte is taken; GzipSeek rewinds to this offset to decode the member
  // again.
  b.memberIn = in.Offset();
  uint32_t crc = 0xFFFFFFFFu;
  uint8_t head[10];
  // The first four bytes are judged on their own, so a wrong signature, method or reserved flag
  // gives Invalid even when the rest of the header is missing.
  for (int i = 0; i < 4; ++i) {
    if (!TakeHeaderByte(in, head[i], crc)) return GzipEnd::CutShort;
  }
  if (head[0] != kGzipId1 || head[1] != kGzipId2 || head[2] != kMethodDeflate || (head[3] & kFlagsReserved) != 0) {
    return GzipEnd::Invalid;
  }
  for (int i = 4; i < 10; ++i) {
    if (!TakeHeaderByte(in, head[i], crc)) return GzipEnd::CutShort;
  }
  const uint8_t flags = head[3];
  uint8_t byte = 0;
  if ((flags & kFlagExtra) != 0) {
    uint8_t low = 0;
    uint8_t high = 0;
    if (!TakeHeaderByte(in, low, crc) || !TakeHeaderByte(in, high, crc)) return GzipEnd::CutShort;
    for (uint16_t left = static_cast<uint16_t>(low | high << 8); left > 0; --left) {
      if (!TakeHeaderByte(in, byte, crc)) return GzipEnd::CutShort;
    }
  }
  for (const uint8_t text : {kFlagName, kFlagComment}) {
    if ((flags & text) == 0) continue;
    do {
      if (!TakeHeaderByte(in, byte, crc)) return GzipEnd::CutShort;
    } while (byte != 0);
  }
  if ((flags & kFlagHeaderCrc) != 0) {
    uint8_t low = 0;
    uint8_t high = 0;
    if (!in.TakeByte(low) || !in.TakeByte(high)) return GzipEnd::CutShort;
    if (static_cast<uint16_t>(low | high << 8) != static_cast<uint16_t>(~crc)) return GzipEnd::Invalid;
  }
  // Every decoded byte was added to `produced` before the previous trailer was read, so this is
  // the exact content offset. Clearing memberSize and windowFull keeps matches from reaching an
  // earlier member's bytes that are still in the window.
  b.memberOut = b.produced;
  b.memberSize = 0;
  b.windowFull = false;
  b.crc = 0xFFFFFFFFu;
  b.finalBlock = false;
  return GzipEnd::None;
}

bool TakeWord(BitReader& in, uint32_t& word) {
  word = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (!in.TakeByte(byte)) return false;
    word |= uint32_t{byte} << (8 * i);
  }
  return true;
}

// The trailer after the final block; then the next member, or the end.
GzipEnd ReadTrailer(BitReader& in) {
  Block& b = *in.b;
  in.ToByteBoundary();
  uint32_t crc = 0;
  if (!TakeWord(in, crc)) return GzipEnd::CutShort;
  // The CRC is compared before the length is read, so content wrong in both ends as CrcMismatch.
  if (crc != ~b.crc) return GzipEnd::CrcMismatch;
  uint32_t size = 0;
  if (!TakeWord(in, size)) return GzipEnd::CutShort;
  if (size != b.memberSize) return GzipEnd::LengthMismatch;
  // Only a further gzip signature continues the content. Other bytes after the trailer, or fewer
  // than two, are ignored and the end is Whole. Peek leaves the signature for ReadMemberHeader.
  if (in.Need(16) && in.Peek(16) == (uint32_t{kGzipId2} << 8 | kGzipId1)) {
    b.phase = InflatePhase::MemberHeader;
    return GzipEnd::None;
  }
  return GzipEnd::Whole;
}

GzipEnd ReadBlockHeader(BitReader& in) {
  Block& b = *in.b;
  // Both kinds of data return to this phase when they finish, so after the final block a trailer
  // comes here instead of a header.
  if (b.finalBlock) return ReadTrailer(in);
  if (!in.Need(3)) return GzipEnd::CutShort;
  b.finalBlock = in.Take(1) != 0;
  switch (in.Take(2)) {
    case 0: {
      in.ToByteBoundary();
      uint32_t lengths = 0;
      if (!TakeWord(in, lengths)) return GzipEnd::CutShort;
      // The upper half must be the complement of the length. For 5 bytes the word is FFFA0005h;
      // inverted and shifted down it gives 5 again.
      if ((lengths & 0xFFFF) != (~lengths >> 16)) return GzipEnd::Invalid;
      b.storedLeft = static_cast<uint16_t>(lengths);
      b.phase = InflatePhase::Stored;
      return GzipEnd::None;
    }
    case 1:
      if (!b.fixedTables) BuildFixedTables(b);
      b.phase = InflatePhase::Huffman;
      return GzipEnd::None;
    case 2: {
      const GzipEnd tables = ReadDynamicTables(in);
      if (tables == GzipEnd::None) b.phase = InflatePhase::Huffman;
      return tables;
    }
    default: return GzipEnd::Invalid;
  }
}

// ---- Content out ------------------------------------------------------------------

// Copies stored bytes into the window while there is room.
GzipEnd CopyStored(BitReader& in, uint16_t& write, uint16_t& room) {
  Block& b = *in.b;
  // When the window fills first, storedLeft and the phase remain as they are and the next Produce
  // goes on with the same block. An empty stored block passes straight to the next header.
  while (b.storedLeft > 0 && room > 0) {
    uint8_t byte = 0;
    if (!in.TakeByte(byte)) return GzipEnd::CutShort;
    b.window[write] = byte;
    write = (write + 1) & kWindowMask;
    --b.storedLeft;
    --room;
    ++b.memberSize;
  }
  // memberSize wraps at 2^32, so the flag is kept once set; the size alone could look small again
  // in a very long member.
  b.windowFull = b.windowFull || b.memberSize >= kInflateWindow;
  if (b.storedLeft == 0) b.phase = InflatePhase::BlockHeader;
  return GzipEnd::None;
}

// Decodes symbols while the window has room for the longest match. The
// decoder's state is in locals here, which no store to the window can reach.
GzipEnd DecodeSymbols(BitReader& reader, uint16_t& write, uint16_t& room) {
  BitReader in = reader;
  Block& b = *in.b;
  uint16_t w = write;
  uint16_t space = room;
  // The member's bytes so far are memberSize and what this call made.
  const uint32_t sizeBefore = b.memberSize + room;
  GzipEnd result = GzipEnd::None;
  while (space >= kLongestMatch) {
    const uint16_t entry = in.Decode(b.literals, kLiteralRootBits);
    const uint8_t codeBits = entry & 15;
    if (codeBits > in.count) {
      result = GzipEnd::CutShort;
      break;
    }
    in.Drop(codeBits);
    const uint16_t symbol = entry >> 5;
    if (symbol < kEndOfBlock) {
      b.window[w] = static_cast<uint8_t>(symbol);
      w = (w + 1) & kWindowMask;
      --space;
      continue;
    }
    if (symbol == kEndOfBlock) {
      b.phase = InflatePhase::BlockHeader;
      break;
    }
    if (symbol >= kLiteralSymbols) {
      result = GzipEnd::Invalid;
      break;
    }
    const uint16_t lengthCode = symbol - 257;
    const uint8_t lengthExtra = FarTableRead(kLengthExtra[lengthCode]);
    if (!in.Need(lengthExtra)) {
      result = GzipEnd::CutShort;
      break;
    }
    const uint16_t length = static_cast<uint16_t>(FarTableRead(kLengthBase[lengthCode]) + in.Take(lengthExtra));

    const uint16_t distanceEntry = in.Decode(b.distances, kDistanceRootBits);
    const uint8_t distanceBits = distanceEntry & 15;
    if (distanceBits > in.count) {
      result = GzipEnd::CutShort;
      break;
    }
    in.Drop(distanceBits);
    const uint16_t distanceCode = distanceEntry >> 5;
    if (distanceCode >= kDistanceSymbols) {
      result = GzipEnd::Invalid;
      break;
    }
    const uint8_t distanceExtra = FarTableRead(kDistanceExtra[distanceCode]);
    if (!in.Need(distanceExtra)) {
      result = GzipEnd::CutShort;
      break;
    }
    const uint32_t distance = FarTableRead(kDistanceBase[distanceCode]) + in.Take(distanceExtra);
    if (distance > sizeBefore - space && !b.windowFull) {
      result = GzipEnd::Invalid;  // before the member's first byte
      break;
    }
    uint16_t from = static_cast<uint16_t>((w - distance) & kWindowMask);
    if (from + length <= kInflateWindow && w + length <= kInflateWindow) {
      CopyInBlock(b.window + w, b.window + from, length);
      w = static_cast<uint16_t>((w + length) & kWindowMask);
    } else {
      for (uint16_t i = 0; i < length; ++i) {
        b.window[w] = b.window[from];
        w = (w + 1) & kWindowMask;
        from = (from + 1) & kWindowMask;
      }
    }
    space -= length;
  }
  reader = in;
  b.memberSize = sizeBefore - space;
  b.windowFull = b.windowFull || b.memberSize >= kInflateWindow;
  write = w;
  room = space;
  return result;
}

// Decodes as much as the window has room for; false when nothing more came.
bool Produce(Block& b) {
  // Called when nothing is unread, so the whole window is free and a call can take up to 32 KB of
  // content.
  if (b.phase == InflatePhase::Ended) return false;
  BitReader in(b);
  uint16_t write = b.write;
  const uint16_t roomAtStart = kInflateWindow - b.unread;
  uint16_t room = roomAtStart;
  // The bytes decoded since `counted` go into the check and the count.
  uint16_t counted = write;
  uint16_t roomCounted = room;
  // Takes in the bytes since its last call, in two pieces when they run past the window's end. It
  // must run before a trailer is compared and before a new member resets the CRC.
  auto count = [&] {
    const uint16_t made = roomCounted - room;
    const uint16_t toEnd = kInflateWindow - counted;
    if (made <= toEnd) {
      b.crc = CrcBytes(b.crc, b.window + counted, made);
    } else {
      b.crc = CrcBytes(CrcBytes(b.crc, b.window + counted, toEnd), b.window, made - toEnd);
    }
    counted = (counted + made) & kWindowMask;
    b.produced += made;
    roomCounted = room;
  };
  GzipEnd end = GzipEnd::None;
  while (end == GzipEnd::None && room >= kLongestMatch) {
    switch (b.phase) {
      case InflatePhase::MemberHeader:
        end = ReadMemberHeader(in);
        if (end == GzipEnd::None) b.phase = InflatePhase::BlockHeader;
        break;
      case InflatePhase::BlockHeader:
        count();  // the trailer checks the member's bytes decoded so far
        end = ReadBlockHeader(in);
        break;
      case InflatePhase::Stored: end = CopyStored(in, write, room); break;
      case InflatePhase::Huffman: end = DecodeSymbols(in, write, room); break;
      case InflatePhase::Ended: break;
    }
  }
  count();
  in.Save();
  // Bytes decoded before an error or the end are still handed out. The return value is then true,
  // and the next call gives false.
  if (end != GzipEnd::None) End(b, end);
  b.write = write;
  b.unread += roomAtStart - room;
  return room != roomAtStart;
}

}  // namespace

void GzipReadThrough(Block& b, const GzipSource& source) {
  b.source.read = source.read;
  b.source.rewind = source.rewind;
  b.source.context = source.context;
}

void GzipStart(Block& b, const GzipSource& source) {
  GzipReadThrough(b, source);
  b.bits = 0;
  b.bitCount = 0;
  b.inputEnded = false;
  b.inNext = 0;
  b.inEnd = 0;
  b.inputStart = 0;
  b.memberIn = 0;
  b.memberOut = 0;
  b.memberSize = 0;
  b.windowFull = false;
  b.crc = 0xFFFFFFFFu;
  b.produced = 0;
  b.unread = 0;
  b.write = 0;
  b.storedLeft = 0;
  b.finalBlock = false;
  b.fixedTables = false;
  b.phase = InflatePhase::MemberHeader;
  b.end = GzipEnd::None;
}

uint16_t GzipRead(Block& b, uint8_t* into, uint16_t count) {
  uint16_t done = 0;
  while (done < count) {
    if (b.unread == 0 && !Produce(b)) break;
    uint16_t from = (b.write - b.unread) & kWindowMask;
    uint16_t piece = count - done < b.unread ? count - done : b.unread;
    if (piece > kInflateWindow - from) piece = kInflateWindow - from;
    CopyOutOfBlock(into + done, b.window + from, piece);
    b.unread -= piece;
    done += piece;
  }
  return done;
}

uint32_t GzipTell(const Block& b) { return b.produced - b.unread; }

GzipEnd GzipEnded(const Block& b) { return b.end; }

bool GzipSeek(Block& b, uint32_t position) {
  if (position < GzipTell(b)) {
    // Members cannot be entered in the middle, so the restart is at the last member begun if the
    // target lies in it, and otherwise at the start of the file.
    const bool thisMember = position >= b.memberOut;
    const uint32_t compressedAt = thisMember ? b.memberIn : 0;
    const uint32_t contentAt = thisMember ? b.memberOut : 0;
    if (!b.source.rewind(b.source.context, compressedAt)) return false;
    // A copy outside the block, because GzipStart takes its source by an ordinary reference while
    // b.source is reached through ZANDOR_BLOCK.
    const GzipSource source{b.source.read, b.source.rewind, b.source.context};
    GzipStart(b, source);
    // Set after GzipStart, which zeroes both. ReadMemberHeader derives memberIn and memberOut from
    // them, so they must be offsets in the whole file and its whole content.
    b.inputStart = compressedAt;
    b.produced = contentAt;
  }
  while (GzipTell(b) < position) {
    // Content that ends before the target still gives true; GzipTell shows where the reading
    // really stands.
    if (b.unread == 0 && !Produce(b)) break;
    const uint32_t gap = position - GzipTell(b);
    // Skipping just drops unread bytes. The comparison is made in 32 bits, so a gap above 65535 is
    // not cut down before it is found larger than `unread`.
    b.unread -= gap < b.unread ? static_cast<uint16_t>(gap) : b.unread;
  }
  return true;
}

}  // namespace zandor
