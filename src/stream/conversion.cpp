#include "stream/conversion.h"

#include "stream/far_memory.h"
#include "stream/stream_loader.h"

namespace zandor {

bool StartStream(const Conversion& job, FileHandle input, const char* name, FileHandle& output) {
  output = FileHandle{};
  if (name != nullptr) {
    output = CreateStreamFile(job.io, input, name);
    return static_cast<bool>(output);
  }
  const uint32_t room = LargestFarBlock(job.io);
  const FarPtr block = FarAlloc(job.io, room);
  if (block.IsNull()) {
    Printf(job.io, "Not enough memory for the stream!\n");
    return false;
  }
  job.Frames.MemoryBody = block;
  job.Frames.MemoryRoom = room;
  return true;
}

void WriteStreamHeader(const Conversion& job, FileHandle output) {
  if (output) job.io.WriteFile(output, SerializeHeader(job.Header));
}

bool FinishStream(const Conversion& job, FileHandle output, const char* name) {
  FrameBuilder& frames = job.Frames;
  const bool whole = BodyWhole(frames);
  if (name != nullptr) {
    if (!FinishStreamFile(job.io, job.Header, output, name, whole)) return false;
    KeepConvertedStream(job.io, job.ConvertedStream, output);
    return true;
  }
  const FarPtr block = frames.MemoryBody;
  frames.MemoryBody = FarPtr{};
  frames.MemoryRoom = 0;
  if (!whole) {
    FarFree(job.io, block);
    return false;
  }
  job.Header.BodySize = frames.BodyWritten;
  // What the body leaves of the block goes back to DOS; a shrink in place is
  // never refused, and a block that stays whole only holds more than it needs.
  FarResize(job.io, block, frames.BodyWritten);
  if (!job.ConvertedBody.IsNull()) FarFree(job.io, job.ConvertedBody);
  job.ConvertedBody = block;
  return true;
}

}  // namespace zandor
