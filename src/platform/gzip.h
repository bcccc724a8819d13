// gzip-compressed files (RFC 1952) as both machines read them: a file that
// begins with the signature is decompressed behind the file reading, so the
// program sees only its content. Members follow one another as one content;
// anything after the last member that is not a member is ignored.
#pragma once

#include <cstdint>

namespace zandor {

constexpr uint8_t kGzipId1 = 0x1F;
constexpr uint8_t kGzipId2 = 0x8B;

// How the decompressed data came to their end. Damage (a member cut short,
// invalid deflate data) ends them at the last whole symbol before it; a
// trailer that does not match ends them after the member it closes.
enum class GzipEnd : uint8_t { None, Whole, CutShort, Invalid, CrcMismatch, LengthMismatch };

// The one console line for an end that is worth saying, or nullptr.
constexpr const char* GzipEndNotice(GzipEnd end) {
  switch (end) {
    case GzipEnd::CrcMismatch: return "CRC of the gzip data does not match!\n";
    case GzipEnd::LengthMismatch: return "Length of the gzip data does not match!\n";
    default: return nullptr;
  }
}

}  // namespace zandor
