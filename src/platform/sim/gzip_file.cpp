/*
 * Decompresses gzip data into out_, a sliding window on the content. Readers take the bytes from
 * next_ to held_; when none are left, Produce keeps the window's tail and inflates more, with
 * FillInput supplying compressed bytes and EndMember joining members into one run of content. Seek
 * moves next_ inside the window where it can, and otherwise goes back to the restart point or a
 * member's start and inflates forward.
 */
#include "platform/sim/gzip_file.h"

#include <algorithm>
#include <cstring>

namespace zandor {

namespace {

constexpr std::size_t kInputSize = 1 << 16;
constexpr std::size_t kOutputSize = 1 << 18;
constexpr std::size_t kKeptBehind = 1 << 13;  // more than any reader steps back
constexpr int kGzipWindow = 15 + 16;          // a 32 KB window, gzip wrapper only

}  // namespace

GzipFile::GzipFile(std::FILE* file) : file_(file), in_(kInputSize), out_(kOutputSize) {
  inflateInit2(&z_, kGzipWindow);
  StartMember(0, 0);
}

GzipFile::~GzipFile() {
  ForgetRestartPoint();
  inflateEnd(&z_);
}

void GzipFile::ForgetRestartPoint() {
  if (restart_.kept) inflateEnd(&restart_.z);
  restart_.kept = false;
  restart_.bytes.clear();
}

// Called once the bytes held reach past mark_ (which is not before them).
void GzipFile::KeepRestartPoint() {
  ForgetRestartPoint();
  const int64_t at = mark_;
  mark_ = -1;
  // The copied state stands after the last byte held, not at the target, so the bytes between are
  // saved too: 10000 of them for a target of 300000 with content held up to 310000. If the copy
  // fails, no point is kept and seeks start a member again.
  if (inflateCopy(&restart_.z, &z_) != Z_OK) return;
  restart_.kept = true;
  restart_.contentAt = at;
  restart_.compressedAt = inStart_ + (z_.next_in - in_.data());
  restart_.bytes.assign(out_.begin() + (at - heldStart_), out_.begin() + static_cast<std::ptrdiff_t>(held_));
  restart_.memberIn = memberIn_;
  restart_.memberOut = memberOut_;
  // Restored on resuming, so that Produce does not inflate on when the content ended within the
  // saved bytes.
  restart_.end = end_;
}

bool GzipFile::ResumeAtRestartPoint() {
  if (fseeko(file_, restart_.compressedAt, SEEK_SET) != 0) return false;
  // inflateCopy sets up a new state in z_, so the old one is freed first; the kept copy stays
  // usable for the next seek.
  inflateEnd(&z_);
  if (inflateCopy(&z_, &restart_.z) != Z_OK) {
    inflateInit2(&z_, kGzipWindow);  // for the seek to start the member again
    return false;
  }
  inStart_ = restart_.compressedAt;
  z_.next_in = in_.data();
  z_.avail_in = 0;
  std::copy(restart_.bytes.begin(), restart_.bytes.end(), out_.begin());
  heldStart_ = restart_.contentAt;
  next_ = 0;
  held_ = restart_.bytes.size();
  memberIn_ = restart_.memberIn;
  memberOut_ = restart_.memberOut;
  end_ = restart_.end;
  return true;
}

void GzipFile::StartMember(int64_t compressedAt, int64_t contentAt) {
  inflateReset(&z_);
  memberIn_ = compressedAt;
  memberOut_ = contentAt;
  end_ = GzipEnd::None;
}

// Reads more compressed bytes after those not yet taken; false at the end of the file.
bool GzipFile::FillInput() {
  const std::size_t left = z_.avail_in;
  const std::size_t used = left == 0 ? 0 : static_cast<std::size_t>(z_.next_in - in_.data());
  if (left != 0) std::memmove(in_.data(), z_.next_in, left);
  inStart_ += static_cast<int64_t>(used);
  // A seek may have moved the file, so its position, taken before the read, gives the offset of
  // in_[0].
  if (left == 0) inStart_ = ftello(file_);
  const std::size_t got = std::fread(in_.data() + left, 1, in_.size() - left, file_);
  z_.next_in = in_.data();
  z_.avail_in = static_cast<uInt>(left + got);
  return got != 0;
}

// After a member's trailer: another member follows, or the content ends
// (whatever else follows is ignored).
void GzipFile::EndMember() {
  // The two signature bytes may be split between two reads; a single leftover byte is joined with
  // the next ones before the test.
  if (z_.avail_in < 2) FillInput();
  if (z_.avail_in >= 2 && z_.next_in[0] == kGzipId1 && z_.next_in[1] == kGzipId2) {
    StartMember(inStart_ + (z_.next_in - in_.data()), heldStart_ + static_cast<int64_t>(held_));
  } else {
    end_ = GzipEnd::Whole;
  }
}

bool GzipFile::Produce() {
  if (end_ != GzipEnd::None) return false;
  const std::size_t keep = std::min(held_, kKeptBehind);
  // Callers arrive with next_ at held_. With 262144 bytes held, the last 8192 move to the front
  // and heldStart_ grows by 253952, so next_ = 8192 is still the same content offset.
  std::memmove(out_.data(), out_.data() + held_ - keep, keep);
  heldStart_ += static_cast<int64_t>(held_ - keep);
  next_ = keep;
  held_ = keep;
  // One inflate call may take only header bytes or finish an empty member, hence the loop until a
  // byte comes out or the content ends.
  while (end_ == GzipEnd::None && held_ == keep) {
    if (z_.avail_in == 0 && !FillInput()) {
      end_ = GzipEnd::CutShort;
      break;
    }
    z_.next_out = out_.data() + held_;
    z_.avail_out = static_cast<uInt>(out_.size() - held_);
    const int status = inflate(&z_, Z_NO_FLUSH);
    const std::size_t produced = out_.size() - z_.avail_out;
    inflated_ += produced - held_;
    held_ = produced;
    if (status == Z_STREAM_END) {
      EndMember();
    } else if (status == Z_DATA_ERROR) {
      // zlib returns one status for damaged data and for both trailer checks; only its message
      // text tells them apart.
      const char* why = z_.msg != nullptr ? z_.msg : "";
      end_ = std::strcmp(why, "incorrect data check") == 0     ? GzipEnd::CrcMismatch
             : std::strcmp(why, "incorrect length check") == 0 ? GzipEnd::LengthMismatch
                                                               : GzipEnd::Invalid;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      end_ = GzipEnd::Invalid;
    }
  }
  if (mark_ >= heldStart_ && mark_ < heldStart_ + static_cast<int64_t>(held_)) KeepRestartPoint();
  return held_ > next_;
}

int GzipFile::Underflow() {
  if (beyond_ != 0 || !Produce()) return -1;
  return out_[next_++];
}

std::size_t GzipFile::Read(std::span<uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size() && beyond_ == 0) {
    if (next_ == held_ && !Produce()) break;
    const std::size_t piece = std::min(into.size() - done, held_ - next_);
    std::memcpy(into.data() + done, out_.data() + next_, piece);
    next_ += piece;
    done += piece;
  }
  return done;
}

bool GzipFile::Seek(int64_t position) {
  if (position < 0) return false;
  beyond_ = 0;
  const bool resumable = position < heldStart_ && restart_.kept && position >= restart_.contentAt;
  if (resumable && ResumeAtRestartPoint()) {
    // Going on from the restart point, with the bytes from it held.
  } else if (position < heldStart_) {
    // Back before what is held: the member again, or the file from its start.
    ForgetRestartPoint();
    mark_ = position;
    // Only the current member's start is remembered. If that is content offset 500000, a seek to
    // 600000 starts there, but one to 400000 starts at the beginning of the file.
    const bool thisMember = position >= memberOut_;
    const int64_t compressedAt = thisMember ? memberIn_ : 0;
    if (fseeko(file_, compressedAt, SEEK_SET) != 0) return false;
    inStart_ = compressedAt;
    z_.avail_in = 0;
    heldStart_ = thisMember ? memberOut_ : 0;
    next_ = 0;
    held_ = 0;
    StartMember(compressedAt, heldStart_);
  }
  while (position > heldStart_ + static_cast<int64_t>(held_)) {
    next_ = held_;
    if (!Produce()) {
      // For a target of 1200 in 1000 bytes of content beyond_ becomes 200: Tell gives 1200, and
      // reads yield nothing until another seek.
      beyond_ = position - Tell();
      return true;
    }
  }
  next_ = static_cast<std::size_t>(position - heldStart_);
  return true;
}

}  // namespace zandor
