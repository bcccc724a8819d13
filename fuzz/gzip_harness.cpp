/*
 * Decompresses one gzip image with two independent readers and compares what they return.
 * CompareReaders runs both and aborts the process on a difference. Each reader loop collects
 * content until a read returns less than was asked for, and only then asks how the stream ended.
 * GzipRead pulls its input through two callbacks that keep their place in a MemoryFile.
 * CompressWithZlib stands apart and makes a gzip member in a single deflate call.
 */
#include "gzip_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <zlib.h>

#include "platform/sim/gzip_file.h"

namespace zandor::fuzz {

namespace {

// Gives the least of what is asked for, the piece limit and what is left. With 10 bytes left, a
// piece of 4 and a count of 512, the calls return 4, 4, 2 and then 0, which marks the end.
uint16_t ReadMemory(void* context, uint8_t* into, uint16_t count) {
  auto& file = *static_cast<MemoryFile*>(context);
  const std::size_t n = std::min({std::size_t{count}, file.piece, file.bytes.size() - file.position});
  // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (n != 0) std::memcpy(into, file.bytes.data() + file.position, n);
  file.position += n;
  return static_cast<uint16_t>(n);
}

bool RewindMemory(void* context, uint32_t position) {
  auto& file = *static_cast<MemoryFile*>(context);
  // The position just past the last byte is allowed, and the next read then returns 0. Beyond it
  // the old position stays.
  if (position > file.bytes.size()) return false;
  file.position = position;
  return true;
}

}  // namespace

// The source keeps a pointer to `file`, so the MemoryFile must outlive every read made through it.
GzipSource MemorySource(MemoryFile& file) { return GzipSource{ReadMemory, RewindMemory, &file}; }

namespace {

bool Damaged(GzipEnd end) { return end == GzipEnd::CutShort || end == GzipEnd::Invalid; }

}  // namespace

// `outputPiece` must be 1 to 65535: it is narrowed to 16 bits for GzipRead, and with 0 no read
// could come up short and end the loop. An `inputPiece` of 0 would look like the end of the file.
GzipOutcome InflateWithOurs(std::span<const uint8_t> file, std::size_t inputPiece, std::size_t outputPiece) {
  MemoryFile memory{file, 0, inputPiece};
  const auto block = std::make_unique<GzipBlock>();
  GzipStart(*block, MemorySource(memory));
  GzipOutcome outcome;
  std::vector<uint8_t> piece(outputPiece);
  for (;;) {
    const uint16_t got = GzipRead(*block, piece.data(), static_cast<uint16_t>(piece.size()));
    outcome.content.insert(outcome.content.end(), piece.begin(), piece.begin() + got);
    if (got < piece.size()) break;
  }
  outcome.end = GzipEnded(*block);
  return outcome;
}

GzipOutcome InflateWithZlib(std::span<const uint8_t> file) {
  GzipOutcome outcome;
  // fmemopen may refuse a length of 0, so an empty file gets its answer here.
  if (file.empty()) {
    outcome.end = GzipEnd::CutShort;
    return outcome;
  }
  std::FILE* stream = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
  if (stream == nullptr) std::abort();
  {
    GzipFile gzip(stream);
    std::vector<uint8_t> piece(1 << 16);
    for (;;) {
      const std::size_t got = gzip.Read(piece);
      outcome.content.insert(outcome.content.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
      if (got < piece.size()) break;
    }
    outcome.end = gzip.End();
  }
  // The inner scope has already destroyed the GzipFile, so it does not outlive its stream.
  std::fclose(stream);
  return outcome;
}

std::vector<uint8_t> CompressWithZlib(std::span<const uint8_t> content, int level, int strategy, void* header) {
  z_stream z{};
  // Window bits of 15 plus 16 make zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  if (header != nullptr) deflateSetHeader(&z, static_cast<gz_header*>(header));
  // Asked after the header is set, so that the bound counts its fields; the one deflate call below
  // has to fit everything.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(content.size())) + 256);
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Freed before the status is checked, so that the throw leaks nothing.
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

bool SameOutcome(const GzipOutcome& a, const GzipOutcome& b) {
  return a.content == b.content && (a.end == b.end || (Damaged(a.end) && Damaged(b.end)));
}

void CompareReaders(std::span<const uint8_t> file) {
  const GzipOutcome zlib = InflateWithZlib(file);
  // The piece sizes follow from the file size, so a finding repeats exactly. A file of 5000 bytes
  // is read in pieces of 905 and 1001; adding 1 keeps both from being 0.
  const GzipOutcome ours = InflateWithOurs(file, 1 + file.size() % 4096, 1 + file.size() % 2000);
  if (!SameOutcome(ours, zlib)) {
    std::fprintf(stderr, "the readers disagree: ours %zu bytes, end %d; zlib %zu bytes, end %d\n", ours.content.size(),
                 static_cast<int>(ours.end), zlib.content.size(), static_cast<int>(zlib.end));
    std::abort();
  }
}

}  // namespace zandor::fuzz
