// A compressed file read whole by ZANDOR.EXE's own gzip reader (its host
// build) and by the simulated PC's, which is zlib: for the fuzz target that
// gives both the same damaged input, and for the tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/dos/inflate.h"
#include "platform/gzip.h"

namespace zandor::fuzz {

// A compressed file in memory for ZANDOR.EXE's reader, given to it at most
// `piece` bytes at a time.
struct MemoryFile {
  std::span<const uint8_t> bytes;
  std::size_t position = 0;
  std::size_t piece = 4096;
};
GzipSource MemorySource(MemoryFile& file);

struct GzipOutcome {
  std::vector<uint8_t> content;
  GzipEnd end = GzipEnd::None;
};

// `inputPiece`: the most compressed bytes the reader is given at a time;
// `outputPiece`: the most content asked for at a time.
GzipOutcome InflateWithOurs(std::span<const uint8_t> file, std::size_t inputPiece = 4096,
                            std::size_t outputPiece = 1024);
GzipOutcome InflateWithZlib(std::span<const uint8_t> file);

// One member made by zlib's deflate at `level` (0 to 9) with `strategy`
// (Z_DEFAULT_STRATEGY 0 to Z_FIXED 4), with the optional header fields of
// `header` (a gz_header*) when it is given.
std::vector<uint8_t> CompressWithZlib(std::span<const uint8_t> content, int level, int strategy,
                                      void* header = nullptr);

// The same content and the same kind of end; a member cut short and invalid
// data are one kind, damage, as the program treats them alike.
bool SameOutcome(const GzipOutcome& a, const GzipOutcome& b);

// The fuzz entry: aborts when the two readers disagree.
void CompareReaders(std::span<const uint8_t> file);

}  // namespace zandor::fuzz
