// Far blocks from DOS memory and file transfer into and out of them.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform_io.h"
#include "stream/far_ptr.h"

namespace zandor {

inline uint8_t PeekFar(PlatformIO& io, FarPtr at) { return io.Memory().Read(at.Linear()); }
inline void PokeFar(PlatformIO& io, FarPtr at, uint8_t value) { io.Memory().Write(at.Linear(), value); }

// A zero-filled block of `bytes` rounded up to whole paragraphs, at offset 0
// of its own segment; the null pointer for 0 bytes, for 1 MB or more (DOS is
// not asked) and when DOS refuses.
FarPtr FarAlloc(PlatformIO& io, uint32_t bytes);
// Returns the block's segment to DOS; the offset is ignored.
void FarFree(PlatformIO& io, FarPtr block);
// The block made `bytes` long (rounded up to whole paragraphs, at least one)
// in place; false when DOS refuses.
bool FarResize(PlatformIO& io, FarPtr block, uint32_t bytes);
// The largest block DOS can give now, in bytes, up to the most FarAlloc takes.
uint32_t LargestFarBlock(PlatformIO& io);
// Move elementSize x elementCount bytes (a 32-bit product) between the file's
// current position and far memory, in pieces of at most 1024 bytes. Both stop
// at the first short piece and return the whole elements moved; a zero total
// returns 0 without touching the file.
uint32_t FarRead(PlatformIO& io, FarPtr destination, uint32_t elementSize, uint32_t elementCount, FileHandle stream);
// FarRead of `bytes` bytes that also shows each piece read to `seen` while it
// is still in near memory, so that it is looked at without far reads; the
// bytes moved. With a null `destination` the bytes are only shown.
struct PieceSeen {
  void (*see)(void* context, std::span<const uint8_t> piece);
  void* context;
};
uint32_t FarReadSeen(PlatformIO& io, FarPtr destination, uint32_t bytes, FileHandle stream, PieceSeen seen);
// Shows `bytes` of far memory from `source` on to `seen`, a piece at a time
// copied into near memory.
void FarSeen(PlatformIO& io, FarPtr source, uint32_t bytes, PieceSeen seen);
uint32_t FarWrite(PlatformIO& io, FarPtr source, uint32_t elementSize, uint32_t elementCount, FileHandle stream);

}  // namespace zandor
