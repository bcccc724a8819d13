#include "sound/wav_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

namespace zandor::sound {

namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;  // what the RIFF sizes can count

void Put16(std::array<uint8_t, kHeaderBytes>& h, std::size_t at, uint16_t v) {
  h[at] = static_cast<uint8_t>(v);
  h[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::array<uint8_t, kHeaderBytes>& h, std::size_t at, uint32_t v) {
  Put16(h, at, static_cast<uint16_t>(v));
  Put16(h, at + 2, static_cast<uint16_t>(v >> 16));
}

std::array<uint8_t, kHeaderBytes> Header(uint32_t rateHz, uint32_t dataBytes) {
  std::array<uint8_t, kHeaderBytes> h{};
  const auto tag = [&](std::size_t at, const char* text) {
    for (std::size_t i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(text[i]);
  };
  tag(0, "RIFF");
  Put32(h, 4, kHeaderBytes - 8 + dataBytes);
  tag(8, "WAVE");
  tag(12, "fmt ");
  Put32(h, 16, 16);
  Put16(h, 20, 1);  // PCM
  Put16(h, 22, kChannels);
  Put32(h, 24, rateHz);
  Put32(h, 28, rateHz * kChannels * (kBitsPerSample / 8));
  Put16(h, 32, kChannels * (kBitsPerSample / 8));
  Put16(h, 34, kBitsPerSample);
  tag(36, "data");
  Put32(h, 40, dataBytes);
  return h;
}

}  // namespace

std::unique_ptr<WavOutput> WavOutput::Create(const std::string& path, uint32_t rateHz) {
  if (path.empty()) return nullptr;
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return nullptr;
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return nullptr;
  // mkstemp makes the file private; a finished WAV gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    unlink(temporary.c_str());
    return nullptr;
  }
  auto output = std::unique_ptr<WavOutput>(new WavOutput(path, temporary, file, rateHz));
  const auto header = Header(rateHz, 0);
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return nullptr;
  return output;
}

WavOutput::WavOutput(std::string path, std::string temporary, std::FILE* file, uint32_t rateHz)
    : path_(std::move(path)), temporary_(std::move(temporary)), file_(file), rateHz_(rateHz) {
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

WavOutput::~WavOutput() {
  if (file_ != nullptr) {
    std::fclose(file_);
    unlink(temporary_.c_str());
  }
}

void WavOutput::Write(std::span<const int16_t> frames) {
  if (file_ == nullptr || failed_) return;
  const uint64_t bytes = frames.size() * 2;
  if (dataBytes_ + bytes > kMaxDataBytes) {
    failed_ = true;
    return;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The samples are already in the file's byte order.
    failed_ = failed_ || std::fwrite(frames.data(), sizeof(int16_t), frames.size(), file_) != frames.size();
    dataBytes_ += bytes;
    return;
  }
  std::array<uint8_t, 4096> buffer;
  std::size_t used = 0;
  for (const int16_t sample : frames) {
    const auto value = static_cast<uint16_t>(sample);
    buffer[used++] = static_cast<uint8_t>(value);
    buffer[used++] = static_cast<uint8_t>(value >> 8);
    if (used == buffer.size()) {
      failed_ = failed_ || std::fwrite(buffer.data(), 1, used, file_) != used;
      used = 0;
    }
  }
  failed_ = failed_ || std::fwrite(buffer.data(), 1, used, file_) != used;
  dataBytes_ += bytes;
}

bool WavOutput::Finish() {
  if (file_ == nullptr) return false;
  const auto header = Header(rateHz_, static_cast<uint32_t>(dataBytes_));
  bool ok = !failed_ && std::fseek(file_, 0, SEEK_SET) == 0 &&
            std::fwrite(header.data(), 1, header.size(), file_) == header.size();
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  ok = ok && std::rename(temporary_.c_str(), path_.c_str()) == 0;
  if (!ok) unlink(temporary_.c_str());
  return ok;
}

}  // namespace zandor::sound
