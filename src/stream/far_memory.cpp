/*
 * Manages blocks of DOS memory and moves data between them and files through PlatformIO. Sizes in
 * bytes are rounded up to 16-byte paragraphs, the unit in which blocks are requested. Transfers go
 * piece by piece through a TransferRoom, a buffer in working memory or on the stack that lasts for
 * one call. FarReadSeen holds the reading loop that FarRead shares, and can show each piece to a
 * callback on its way; FarSeen does the same for data already in a block.
 */
#include "stream/far_memory.h"

#include <algorithm>

namespace zandor {

namespace {

constexpr uint32_t kParagraph = 16;
constexpr uint32_t kAddressSpace = 0x100000;  // 1 MB: no block reaches this size
constexpr uint32_t kClearPiece = 0x8000;      // the block is cleared 32 KB at a time
// A transfer's pieces: 8 KB where the working memory has them (each piece is
// one call of the system, and DOS's calls are slow), else 1 KB.
constexpr uint32_t kTransferPiece = 8192;
constexpr uint32_t kSmallTransferPiece = 1024;
constexpr uint32_t kStackPiece = 128;

// The room a transfer moves its pieces through: 8 KB or 1 KB of working
// memory, or, when neither is to be had, a small piece on the stack (4 KB in
// all, and shared by every routine on the way here).
class TransferRoom {
 public:
  // size_ is declared before heap_, so it already holds 8 KB here; it drops to 1 KB only when the
  // first request fails.
  explicit TransferRoom(PlatformIO& io) : io_(io), heap_(Take(io, kTransferPiece)) {
    if (heap_ == nullptr) heap_ = Take(io, size_ = kSmallTransferPiece);
  }
  // A copy would free the same heap_ twice.
  TransferRoom(const TransferRoom&) = delete;
  TransferRoom& operator=(const TransferRoom&) = delete;
  ~TransferRoom() {
    if (heap_ != nullptr) io_.NearFree(heap_);
  }
  uint8_t* data() { return heap_ != nullptr ? heap_ : stack_; }
  // size_ counts only while heap_ is set; after two refusals it still says 1 KB, though the stack
  // piece has 128 bytes.
  uint32_t size() const { return heap_ != nullptr ? size_ : kStackPiece; }

 private:
  static uint8_t* Take(PlatformIO& io, uint32_t bytes) { return static_cast<uint8_t*>(io.NearAllocate(bytes)); }

  PlatformIO& io_;
  uint32_t size_ = kTransferPiece;
  uint8_t* heap_;
  uint8_t stack_[kStackPiece];
};

}  // namespace

FarPtr FarAlloc(PlatformIO& io, uint32_t bytes) {
  // 17 bytes take 2 paragraphs, 32 bytes. A count so near 2^32 that the addition wraps gives 0
  // paragraphs and is refused below, as a request for 0 bytes is.
  const uint32_t paragraphs = (bytes + (kParagraph - 1)) / kParagraph;
  const uint32_t total = paragraphs * kParagraph;
  // 1 MB would be 0x10000 paragraphs, one more than the 16-bit count passed to DosAllocate can
  // hold.
  if (total == 0 || total >= kAddressSpace) return FarPtr{};
  const uint16_t segment = io.DosAllocate(static_cast<uint16_t>(paragraphs));
  if (segment == 0) return FarPtr{};

  const FarPtr block{segment, 0};
  // A second pointer walks the block, so that the caller gets its start. All of the rounded size
  // is cleared: 0x12000 bytes go as 0x8000, 0x8000 and 0x2000.
  FarPtr at = block;
  for (uint32_t left = total; left > 0;) {
    const uint32_t piece = std::min(left, kClearPiece);
    io.Memory().Fill(at.Linear(), 0, piece);
    at = at.Advanced(piece);
    left -= piece;
  }
  return block;
}

// Only the segment is passed on, so `block` must be the pointer FarAlloc returned, not an advanced
// one.
void FarFree(PlatformIO& io, FarPtr block) { io.DosFree(block.segment); }

bool FarResize(PlatformIO& io, FarPtr block, uint32_t bytes) {
  // A size of 0 still keeps one paragraph. Unlike FarAlloc, nothing here clears what a growing
  // block gains.
  const uint32_t paragraphs = std::max<uint32_t>((bytes + (kParagraph - 1)) / kParagraph, 1);
  return paragraphs < kAddressSpace / kParagraph && io.DosResize(block.segment, static_cast<uint16_t>(paragraphs));
}

uint32_t LargestFarBlock(PlatformIO& io) {
  // The cap, 0xFFFF0 bytes, is the largest size FarAlloc accepts, so the result can be handed
  // straight to it.
  return std::min(uint32_t{io.DosLargestFree()} * kParagraph, kAddressSpace - kParagraph);
}

// With a null destination the bytes are read and shown to `seen` but stored nowhere. The result is
// the number of bytes read, less than asked when the stream ends early.
uint32_t FarReadSeen(PlatformIO& io, FarPtr destination, uint32_t bytes, FileHandle stream, PieceSeen seen) {
  if (bytes == 0) return 0;
  TransferRoom room(io);
  uint8_t* const buffer = room.data();
  // Settled before the loop, because the destination is advanced even when it is null and could
  // not be tested later.
  const bool kept = !destination.IsNull();
  uint32_t remainder = bytes;
  uint32_t done = 0;
  while (remainder != 0) {
    const uint32_t chunk = std::min(remainder, room.size());
    const auto got = static_cast<uint32_t>(io.ReadFile(stream, std::span<uint8_t>(buffer, chunk)));
    if (seen.see != nullptr) seen.see(seen.context, std::span<const uint8_t>(buffer, got));
    if (kept) io.Memory().CopyIn(destination.Linear(), buffer, got);
    destination = destination.Advanced(got);
    done += got;
    remainder -= got;
    // A short piece ends the transfer: asked for 20000 bytes of a 10000-byte file in 8 KB pieces,
    // it gets 8192, then 1808, and returns 10000.
    if (got != chunk) break;
  }
  return done;
}

// `seen.see` must be set here, as it is called untested. The piece size depends on the room
// obtained, so a callback cannot count on where pieces divide.
void FarSeen(PlatformIO& io, FarPtr source, uint32_t bytes, PieceSeen seen) {
  TransferRoom room(io);
  uint8_t* const buffer = room.data();
  for (uint32_t left = bytes; left != 0;) {
    const uint32_t chunk = std::min(left, room.size());
    io.Memory().CopyOut(source.Linear(), buffer, chunk);
    seen.see(seen.context, std::span<const uint8_t>(buffer, chunk));
    source = source.Advanced(chunk);
    left -= chunk;
  }
}

uint32_t FarRead(PlatformIO& io, FarPtr destination, uint32_t elementSize, uint32_t elementCount, FileHandle stream) {
  const uint32_t total = elementSize * elementCount;
  // Also keeps an element size of 0 from reaching the division below.
  if (total == 0) return 0;
  // Only whole elements count: 10 bytes read of 4-byte elements return 2, though the last 2 bytes
  // are in memory too.
  return FarReadSeen(io, destination, total, stream, PieceSeen{}) / elementSize;
}

uint32_t FarWrite(PlatformIO& io, FarPtr source, uint32_t elementSize, uint32_t elementCount, FileHandle stream) {
  const uint32_t total = elementSize * elementCount;
  if (total == 0) return 0;
  TransferRoom room(io);
  uint8_t* const buffer = room.data();
  uint32_t remainder = total;
  uint32_t done = 0;
  while (remainder != 0) {
    const uint32_t chunk = std::min(remainder, room.size());
    io.Memory().CopyOut(source.Linear(), buffer, chunk);
    const auto put = static_cast<uint32_t>(io.WriteFile(stream, std::span<const uint8_t>(buffer, chunk)));
    // A piece written short is left out of the count altogether, so a result below elementCount
    // means the write failed, not exactly how much reached the file.
    if (put != chunk) break;
    done += put;
    source = source.Advanced(put);
    remainder -= put;
  }
  return done / elementSize;
}

}  // namespace zandor
