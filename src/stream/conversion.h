// What a converter works on, lent by the program for one conversion.
#pragma once

#include <cstdint>

#include "platform/platform_io.h"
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
};

}  // namespace zandor
