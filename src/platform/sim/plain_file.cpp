#include "platform/sim/plain_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zandor {

namespace {

constexpr std::size_t kBlockSize = 1 << 18;
constexpr std::size_t kKeptBehind = 1 << 13;  // more than any reader steps back

// Up to `count` bytes at `offset`, fewer only at the end of the file or on a
// read error.
std::size_t ReadAt(int fd, uint8_t* into, std::size_t count, int64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

PlainFile::PlainFile(int fd) : fd_(fd), buffer_(new uint8_t[kKeptBehind + kBlockSize]) {}

bool PlainFile::ReadAhead() {
  const std::size_t keep = std::min(next_, kKeptBehind);
  std::memmove(buffer_.get(), buffer_.get() + next_ - keep, keep);
  heldStart_ += static_cast<int64_t>(next_ - keep);
  next_ = keep;
  held_ = keep + ReadAt(fd_, buffer_.get() + keep, kBlockSize, heldStart_ + static_cast<int64_t>(keep));
  return held_ > next_;
}

std::size_t PlainFile::Read(std::span<uint8_t> into) {
  if (into.empty()) return 0;  // an empty span may have no storage at all
  const std::size_t fromHeld = std::min(into.size(), held_ - next_);
  std::memcpy(into.data(), buffer_.get() + next_, fromHeld);
  next_ += fromHeld;
  const std::size_t left = into.size() - fromHeld;
  if (left == 0) return fromHeld;
  if (left >= kBlockSize) {
    // A large read goes straight into its place; the read-ahead starts after it.
    const std::size_t got = ReadAt(fd_, into.data() + fromHeld, left, Tell());
    heldStart_ = Tell() + static_cast<int64_t>(got);
    next_ = 0;
    held_ = 0;
    return fromHeld + got;
  }
  if (!ReadAhead()) return fromHeld;
  const std::size_t piece = std::min(left, held_ - next_);
  std::memcpy(into.data() + fromHeld, buffer_.get() + next_, piece);
  next_ += piece;
  return fromHeld + piece;
}

bool PlainFile::Seek(int64_t position) {
  if (position < 0) return false;
  if (position >= heldStart_ && position <= heldStart_ + static_cast<int64_t>(held_)) {
    next_ = static_cast<std::size_t>(position - heldStart_);
  } else {
    heldStart_ = position;
    next_ = 0;
    held_ = 0;
  }
  return true;
}

}  // namespace zandor
