// gzip files (RFC 1952) for tests, made by zlib or laid out by hand.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "support/test_support.h"

namespace zandor::test {

// One member made by zlib's deflate at `level` (0 to 9) with `strategy`
// (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED).
Bytes Gzip(const Bytes& content, int level = 9, int strategy = 0);

// The 10-byte member header of no options (CM 8, FLG 0, OS 255).
Bytes GzipHeader();
// A member's trailer: the CRC-32 and the length of its content.
Bytes GzipTrailer(const Bytes& content);
// A stored deflate block (BTYPE 00) of at most 65535 bytes.
Bytes StoredBlock(const Bytes& bytes, bool final);
// A member of stored blocks only: content byte i lies at 15 + i while the
// content fits one block.
Bytes GzipStored(const Bytes& content);

}  // namespace zandor::test
