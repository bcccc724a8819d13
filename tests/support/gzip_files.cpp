/*
 * Builds gzip members either through zlib or byte by byte from a header, deflate blocks and a
 * trailer. GzipStored joins the hand-made pieces, giving a file whose layout does not depend on a
 * compressor's choices.
 */
#include "support/gzip_files.h"

#include <zlib.h>

#include <stdexcept>

#include "gzip_harness.h"

namespace zandor::test {

Bytes Gzip(const Bytes& content, int level, int strategy) { return fuzz::CompressWithZlib(content, level, strategy); }

Bytes GzipHeader() { return {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}; }

Bytes GzipTrailer(const Bytes& content) {
  Bytes out;
  PutU32(out, static_cast<uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size()))));
  PutU32(out, static_cast<uint32_t>(content.size()));
  return out;
}

Bytes StoredBlock(const Bytes& bytes, bool final) {
  if (bytes.size() > 0xFFFF) throw std::invalid_argument("stored block too long");
  Bytes out{static_cast<uint8_t>(final ? 1 : 0)};
  PutU16(out, static_cast<uint16_t>(bytes.size()));
  // The length is followed by its one's complement, which inflaters check: 5 bytes give 0005 and
  // FFFA.
  PutU16(out, static_cast<uint16_t>(~bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Bytes GzipStored(const Bytes& content) {
  Bytes out = GzipHeader();
  std::size_t at = 0;
  // The body runs at least once because even empty content needs a final block. For 70000 bytes it
  // writes 65535 as a non-final block, then 4465 as the final one.
  do {
    const std::size_t piece = std::min<std::size_t>(content.size() - at, 0xFFFF);
    const Bytes block(content.begin() + static_cast<std::ptrdiff_t>(at),
                      content.begin() + static_cast<std::ptrdiff_t>(at + piece));
    at += piece;
    const Bytes stored = StoredBlock(block, at == content.size());
    out.insert(out.end(), stored.begin(), stored.end());
  } while (at < content.size());
  const Bytes trailer = GzipTrailer(content);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace zandor::test
