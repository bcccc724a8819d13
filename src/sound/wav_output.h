// The WAV file of a run (ZANDOR_WAV): 16-bit stereo PCM, streamed to disk as
// the mixer makes it. It is written to a new file beside the named one and
// renamed over it when it is whole, so the named file is never half written;
// a symbolic link of that name is written through, the file it leads to
// replaced so. A device or FIFO is written directly, its header counting the
// longest WAV (as a WAV of unknown length is streamed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "sound/mixer.h"

namespace zandor::sound {

class WavOutput final : public AudioOutput {
 public:
  // nullptr when the file cannot be made, and then `why` says why.
  static std::unique_ptr<WavOutput> Create(const std::string& path, uint32_t rateHz, std::string* why = nullptr);
  ~WavOutput() override;

  void Write(std::span<const int16_t> frames) override;
  // Completes the header and puts the file in place; false when anything on
  // the way failed (then no file is left under the name, and a device keeps
  // what reached it), and then `why` says why.
  bool Finish(std::string* why = nullptr);

 private:
  WavOutput(std::string path, std::string temporary, std::FILE* file, uint32_t rateHz);

  std::string path_;
  std::string temporary_;
  std::FILE* file_;
  // The stream's buffer: the C library takes a size only with a buffer of
  // our own, and would otherwise write the file a block of 4 KB at a time.
  std::unique_ptr<char[]> buffer_;
  uint32_t rateHz_;
  uint64_t dataBytes_ = 0;
  int error_ = 0;  // errno of the first failure
};

}  // namespace zandor::sound
