/*
 * Streams 16-bit stereo samples to a WAV file whose sizes are known only at the end. Create opens
 * the output and writes a provisional header, Write appends samples and counts their bytes, and
 * Finish goes back to fill in the sizes, closes the stream and puts the temporary file in place.
 * The first failure stays in error_: it turns later writes into no-ops and is reported by Finish.
 * An object destroyed before Finish closes its stream and discards the temporary file.
 */
#include "sound/wav_output.h"

#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "files/output_file.h"

namespace zandor::sound {

namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBitsPerSample = 16;
// The RIFF size counts 36 header bytes besides the data, so at this limit of 4294967251 it is
// 4294967287 and still fits 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;  // what the RIFF sizes can count
constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

void Put16(std::array<uint8_t, kHeaderBytes>& h, std::size_t at, uint16_t v) {
  h[at] = static_cast<uint8_t>(v);
  h[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::array<uint8_t, kHeaderBytes>& h, std::size_t at, uint32_t v) {
  Put16(h, at, static_cast<uint16_t>(v));
  Put16(h, at + 2, static_cast<uint16_t>(v >> 16));
}

// Depends on dataBytes being at most kMaxDataBytes, or the RIFF size wraps. At 44100 Hz the byte
// rate comes to 44100 * 2 * 2 = 176400 and the size of one stereo frame to 4.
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

std::unique_ptr<WavOutput> WavOutput::Create(const std::string& path, uint32_t rateHz, std::string* why) {
  // Reads errno, so it has to run before any other call can change it.
  const auto refused = [why] {
    if (why != nullptr) *why = std::strerror(errno);
    return nullptr;
  };
  if (path.empty()) return nullptr;
  ReplacementFile target;
  if (!OpenOutputFile(path, target)) return refused();
  std::FILE* file = fdopen(target.fd, "wb");
  if (file == nullptr) {
    // close and RemoveReplacement may overwrite errno, so fdopen's error is kept across them for
    // the message.
    const int error = errno;
    close(target.fd);
    RemoveReplacement(target);
    errno = error;
    return refused();
  }
  // From here the object owns the stream: the early return below closes it and removes the
  // temporary file through the destructor.
  auto output = std::unique_ptr<WavOutput>(new WavOutput(target.target, target.temporary, file, rateHz));
  // A device or FIFO cannot be gone back to: its header counts the most a WAV can hold.
  const auto header = Header(rateHz, target.temporary.empty() ? static_cast<uint32_t>(kMaxDataBytes) : 0);
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return refused();
  return output;
}

WavOutput::WavOutput(std::string path, std::string temporary, std::FILE* file, uint32_t rateHz)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      file_(file),
      buffer_(std::make_unique<char[]>(kBufferBytes)),
      rateHz_(rateHz) {
  // setvbuf must come before the first write to the stream. The buffer has to outlive the stream,
  // which holds because fclose runs before the members are destroyed.
  std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
}

WavOutput::~WavOutput() {
  if (file_ != nullptr) {
    std::fclose(file_);
    RemoveReplacement(ReplacementFile{path_, temporary_, -1});
  }
}

void WavOutput::Write(std::span<const int16_t> frames) {
  if (file_ == nullptr || error_ != 0) return;
  // size() counts single samples, left and right apart, of two bytes each.
  const uint64_t bytes = frames.size() * 2;
  if (dataBytes_ + bytes > kMaxDataBytes) {
    error_ = EFBIG;  // past what the header's 32-bit sizes count
    return;
  }
  const auto put = [this](const void* data, std::size_t size, std::size_t count) {
    if (error_ != 0) return;
    // fwrite need not set errno when it falls short, so an old value is cleared first and EIO
    // stands in when none is given.
    errno = 0;
    if (std::fwrite(data, size, count, file_) != count) error_ = errno != 0 ? errno : EIO;
  };
  if constexpr (std::endian::native == std::endian::little) {
    // The samples are already in the file's byte order.
    put(frames.data(), sizeof(int16_t), frames.size());
    dataBytes_ += bytes;
    return;
  }
  std::array<uint8_t, 4096> buffer;
  std::size_t used = 0;
  for (const int16_t sample : frames) {
    const auto value = static_cast<uint16_t>(sample);
    buffer[used++] = static_cast<uint8_t>(value);
    buffer[used++] = static_cast<uint8_t>(value >> 8);
    // The buffer's size is even, so it fills exactly at the end of a sample, after 2048 of them.
    if (used == buffer.size()) {
      put(buffer.data(), 1, used);
      used = 0;
    }
  }
  put(buffer.data(), 1, used);
  // Counted even if a put failed; the total is then unused, since Finish skips the header once
  // error_ is set.
  dataBytes_ += bytes;
}

bool WavOutput::Finish(std::string* why) {
  if (file_ == nullptr) return false;
  // Takes the result of a step already carried out and keeps only the first error.
  const auto failed = [this](bool step) {
    if (!step && error_ == 0) error_ = errno != 0 ? errno : EIO;
  };
  if (!temporary_.empty() && error_ == 0) {
    const auto header = Header(rateHz_, static_cast<uint32_t>(dataBytes_));
    failed(std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), file_) == header.size());
  }
  failed(std::fclose(file_) == 0);  // writes what is buffered: a full disk or device shows here
  // Keeps the destructor from closing the stream again, and makes a second call return false.
  file_ = nullptr;
  if (!temporary_.empty()) {
    const ReplacementFile replacing{path_, temporary_, -1};
    // Only a file that closed without error is put in place; if this step itself fails, the next
    // line removes the temporary file.
    if (error_ == 0) failed(PutReplacementInPlace(replacing));
    if (error_ != 0) RemoveReplacement(replacing);
  }
  if (error_ != 0 && why != nullptr) *why = std::strerror(error_);
  return error_ == 0;
}

}  // namespace zandor::sound
