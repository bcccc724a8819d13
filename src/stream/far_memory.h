// Far blocks from DOS memory and file transfer into and out of them.
#pragma once

#include <cstdint>

#include "platform/platform_io.h"
#include "stream/far_ptr.h"

namespace zandor {

inline uint8_t PeekFar(PlatformIO& io, FarPtr at) { return io.Memory().Read(at.Linear()); }
inline void PokeFar(PlatformIO& io, FarPtr at, uint8_t value) { io.Memory().Write(at.Linear(), value); }

FarPtr FarAlloc(PlatformIO& io, uint32_t bytes);
void FarFree(PlatformIO& io, FarPtr block);
uint32_t FarRead(PlatformIO& io, FarPtr destination, uint32_t elementSize, uint32_t elementCount,
                 FileHandle stream);
uint32_t FarWrite(PlatformIO& io, FarPtr source, uint32_t elementSize, uint32_t elementCount,
                  FileHandle stream);

}  // namespace zandor
