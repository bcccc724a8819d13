// Reads a preprocessed stream whole into one far block before playback.
#pragma once

#include <cstdint>
#include <span>

#include "stream/far_ptr.h"
#include "stream/stream_format.h"

namespace zandor {

// StreamBase, StreamCursor and StreamEnd of the loaded body.
struct StreamState {
  FarPtr StreamBase{};
  FarPtr StreamCursor{};
  FarPtr StreamEnd{};
  uint64_t Ticks = 0;  // how long the body plays: the sum of its frames' delays
};

// Loads the named stream: its first 23 bytes replace `header`, its body goes
// into a far block at stream.StreamBase, and `runFlag` becomes 1. The size line
// and the six count lines are printed whenever the 23 header bytes could be
// read.
//
// Returns true when the stream was loaded and may be played. It returns false,
// after one line on the console, when the file cannot be opened, is shorter
// than the header, declares more than two instances of a kind, has a body that
// passes the end of the file or is not a whole stream (see ParseStreamBody),
// or when the body does not fit into memory. Then no block is kept, the three
// stream pointers are null and `runFlag` is left as it was.
//
// `opened`, when given, is the stream already open at its start (a
// converter's ConvertedStream): it is read instead of opening `name`, which
// then only names it in the messages, and it is closed.
bool LoadPreprocessed(PlatformIO& io, PrevHeader& header, StreamState& stream, volatile uint16_t& runFlag,
                      const char* name, FileHandle opened = {});

// Keeps a converter's finished stream in `kept`, closing the one kept before.
void KeepConvertedStream(PlatformIO& io, FileHandle& kept, FileHandle stream);

// True when `body` is exactly a stream body for the counts of `header`: a
// delay word, then one or more frames each followed by its delay word (the
// last of them the final delay word), ending at the last byte.
bool ParseStreamBody(const PrevHeader& header, std::span<const uint8_t> body);

}  // namespace zandor
