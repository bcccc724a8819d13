// What a file opened for reading on the simulated PC gives its reader: the
// bytes of a plain file (PlainFile) or the decompressed content of a gzip
// file (GzipFile), each held in a buffer of its own so that the converters'
// byte reading and their short seeks stay in memory.
#pragma once

#include <cstdint>
#include <span>

#include "platform/gzip.h"

namespace zandor {

class FileContent {
 public:
  FileContent() = default;
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;
  virtual ~FileContent() = default;

  virtual std::size_t Read(std::span<uint8_t> into) = 0;
  // Up to `most` bytes from the position on, where they lie, not taken;
  // valid until the next call. Empty at the end.
  virtual std::span<const uint8_t> Held(std::size_t most) = 0;
  virtual int GetByte() = 0;  // -1 at the end
  // A target past the end of the content is allowed, as on a plain file;
  // nothing is read there. A negative one is refused.
  virtual bool Seek(int64_t position) = 0;
  virtual int64_t Tell() const = 0;
  // How the content ended; None while it goes on, and always for a plain file.
  virtual GzipEnd End() const { return GzipEnd::None; }
};

}  // namespace zandor
