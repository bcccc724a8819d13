// The content of a gzip file on the simulated PC, decompressed by zlib as it
// is read. A forward seek decompresses up to its target; a backward one that
// leaves the bytes still held starts the member again (or the first member,
// when the target lies before the current one). The file keeps a restart
// point for the target of its last such seek, taken when the decompression
// next passes it: zlib's state there and the bytes decompressed from the
// target on. A seek back to that target or after it (a VGM loop's start on
// every lap) resumes from the point instead of decompressing from the start.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/gzip.h"
#include "platform/sim/file_content.h"

namespace zandor {

class GzipFile final : public FileContent {
 public:
  // `file` is open for reading, at the start of the first member; it stays
  // its owner's.
  explicit GzipFile(std::FILE* file);
  ~GzipFile() override;

  std::size_t Read(std::span<uint8_t> into) override;
  std::span<const uint8_t> Held(std::size_t most) override {
    if (beyond_ != 0 || (next_ == held_ && !Produce())) return {};
    return {out_.data() + next_, std::min(most, held_ - next_)};
  }
  int GetByte() override { return next_ < held_ && beyond_ == 0 ? out_[next_++] : Underflow(); }
  bool Seek(int64_t position) override;
  int64_t Tell() const override { return heldStart_ + static_cast<int64_t>(next_) + beyond_; }
  GzipEnd End() const override { return end_; }
  // How many content bytes zlib has produced so far, restarts included.
  uint64_t Inflated() const { return inflated_; }

 private:
  int Underflow();
  // Decompresses more after the bytes held, keeping the last ones read (so
  // that a reader may step back over them); false at the end.
  bool Produce();
  bool FillInput();
  void StartMember(int64_t compressedAt, int64_t contentAt);
  void EndMember();
  void KeepRestartPoint();
  bool ResumeAtRestartPoint();
  void ForgetRestartPoint();

  // Where the content is resumed after a backward seek.
  struct RestartPoint {
    bool kept = false;
    z_stream z{};              // zlib's state after producing `bytes`
    int64_t contentAt = 0;     // the content offset of bytes[0]
    int64_t compressedAt = 0;  // the compressed offset of the next byte zlib takes
    std::vector<uint8_t> bytes;
    int64_t memberIn = 0;
    int64_t memberOut = 0;
    GzipEnd end = GzipEnd::None;
  };

  std::FILE* file_;
  z_stream z_{};
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
  int64_t inStart_ = 0;    // compressed offset of in_[0]
  int64_t heldStart_ = 0;  // content offset of out_[0]
  std::size_t next_ = 0;   // the next byte to read in out_
  std::size_t held_ = 0;   // bytes held in out_
  int64_t beyond_ = 0;     // how far a seek went past the end of the content
  int64_t memberIn_ = 0;   // the current member: its compressed offset
  int64_t memberOut_ = 0;  // and the content offset of its first byte
  GzipEnd end_ = GzipEnd::None;
  int64_t mark_ = -1;  // a backward seek's target whose restart point is still to take
  RestartPoint restart_;
  uint64_t inflated_ = 0;
};

}  // namespace zandor
