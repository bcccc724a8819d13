// What a converter works on, lent by the program for one conversion, and the
// start and end of the stream it makes: a file, or a block of DOS memory when
// no file can be made.
#pragma once

#include <cstdint>

#include "platform/platform_io.h"
#include "stream/far_ptr.h"
#include "stream/frame_builder.h"
#include "stream/stream_format.h"

namespace zandor {

struct Conversion {
  PlatformIO& io;
  FrameBuilder& Frames;
  PrevHeader& Header;  // the counts are the converter's to set
  // The stop signal: cleared by Escape between any two instructions, and by
  // a converter that ends its input early; read afresh at every test.
  volatile uint16_t& RunFlag;
  // Where the converter leaves its finished stream, open at its start, for the
  // loader (KeepConvertedStream).
  FileHandle& ConvertedStream;
  // Or, for a stream made in memory, its body: a far block of its own,
  // Header.BodySize bytes long, whose header is the image above.
  FarPtr& ConvertedBody;
};

// Starts the stream of `input`: the file `name` (CreateStreamFile), open as
// `output`; or, when `name` is null, in memory: the body goes into a far block
// as large as DOS can give (Frames.MemoryBody), and `output` is none. False,
// after the line that says why, when neither can be made.
bool StartStream(const Conversion& job, FileHandle input, const char* name, FileHandle& output);

// The header image's 23 bytes at the start of the file; in memory the image
// itself is the header.
void WriteStreamHeader(const Conversion& job, FileHandle output);

// Ends a stream whose final delay word is written. A file: FinishStreamFile,
// and the file kept as job.ConvertedStream. In memory: the body's size goes
// into the header image, the block is cut to the body and kept as
// job.ConvertedBody. False, after the line that says why, when the body is
// not whole (the block is then freed) or the file could not be put in place.
bool FinishStream(const Conversion& job, FileHandle output, const char* name);

}  // namespace zandor
