// A plain file opened for reading on the simulated PC, read ahead in large
// blocks at their offsets (pread): a seek that lands within the bytes read
// ahead only moves the position, and no seek reaches the system, so skipping
// a few bytes costs no system call. The last bytes of a block are kept when
// the next is read, for a reader that steps back over them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/sim/file_content.h"

namespace zandor {

class PlainFile final : public FileContent {
 public:
  // `fd` is open for reading; it stays its owner's.
  explicit PlainFile(int fd);

  std::size_t Read(std::span<uint8_t> into) override;
  std::span<const uint8_t> Held(std::size_t most) override {
    if (next_ == held_ && !ReadAhead()) return {};
    return {buffer_.get() + next_, std::min(most, held_ - next_)};
  }
  int GetByte() override { return next_ < held_ || ReadAhead() ? buffer_[next_++] : -1; }
  bool Seek(int64_t position) override;
  int64_t Tell() const override { return heldStart_ + static_cast<int64_t>(next_); }

 private:
  // Reads the block after the bytes held, keeping the last ones; false at
  // the end of the file (or when it cannot be read).
  bool ReadAhead();

  int fd_;
  std::unique_ptr<uint8_t[]> buffer_;  // not zero-filled: only what is read is touched
  int64_t heldStart_ = 0;              // file offset of buffer_[0]
  std::size_t next_ = 0;               // the next byte to read in buffer_
  std::size_t held_ = 0;               // bytes held in buffer_
};

}  // namespace zandor
