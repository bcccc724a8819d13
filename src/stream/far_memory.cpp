#include "stream/far_memory.h"

#include <algorithm>

namespace zandor {

namespace {

constexpr uint32_t kParagraph = 16;
constexpr uint32_t kAddressSpace = 0x100000;  // 1 MB: no block reaches this size
constexpr uint32_t kClearPiece = 0x8000;      // the block is cleared 32 KB at a time
constexpr uint32_t kTransferPiece = 1024;

}  // namespace

FarPtr FarAlloc(PlatformIO& io, uint32_t bytes) {
  const uint32_t paragraphs = (bytes + (kParagraph - 1)) / kParagraph;
  const uint32_t total = paragraphs * kParagraph;
  if (total == 0 || total >= kAddressSpace) return FarPtr{};
  const uint16_t segment = io.DosAllocate(static_cast<uint16_t>(paragraphs));
  if (segment == 0) return FarPtr{};

  const FarPtr block{segment, 0};
  FarPtr at = block;
  for (uint32_t left = total; left > 0;) {
    const uint32_t piece = std::min(left, kClearPiece);
    io.Memory().Fill(at.Linear(), 0, piece);
    at = at.Advanced(piece);
    left -= piece;
  }
  return block;
}

void FarFree(PlatformIO& io, FarPtr block) { io.DosFree(block.segment); }

uint32_t FarRead(PlatformIO& io, FarPtr destination, uint32_t elementSize, uint32_t elementCount,
                 FileHandle stream) {
  const uint32_t total = elementSize * elementCount;
  if (total == 0) return 0;
  uint8_t buffer[kTransferPiece];
  uint32_t remainder = total;
  uint32_t done = 0;
  while (remainder != 0) {
    const uint32_t chunk = std::min(remainder, kTransferPiece);
    const auto got = static_cast<uint32_t>(io.ReadFile(stream, std::span<uint8_t>(buffer, chunk)));
    io.Memory().CopyIn(destination.Linear(), buffer, got);
    destination = destination.Advanced(got);
    done += got;
    remainder -= got;
    if (got != chunk) break;
  }
  return done / elementSize;
}

uint32_t FarWrite(PlatformIO& io, FarPtr source, uint32_t elementSize, uint32_t elementCount,
                  FileHandle stream) {
  const uint32_t total = elementSize * elementCount;
  if (total == 0) return 0;
  uint8_t buffer[kTransferPiece];
  uint32_t remainder = total;
  uint32_t done = 0;
  while (remainder != 0) {
    const uint32_t chunk = std::min(remainder, kTransferPiece);
    io.Memory().CopyOut(source.Linear(), buffer, chunk);
    const auto put = static_cast<uint32_t>(io.WriteFile(stream, std::span<const uint8_t>(buffer, chunk)));
    if (put != chunk) break;
    done += put;
    source = source.Advanced(put);
    remainder -= put;
  }
  return done / elementSize;
}

}  // namespace zandor
