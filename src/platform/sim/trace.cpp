// Trace lines and the trace file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/simulated_pc.h"

namespace zandor {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char* PutDecimal(char* out, Ticks value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* PutHex(char* out, unsigned value, int width) {
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) *out++ = kHexDigits[(value >> shift) & 0xF];
  return out;
}

char* PutText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

class TraceFile final : public TraceSink {
 public:
  explicit TraceFile(std::FILE* file) : file_(file), buffer_(1 << 20) {
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~TraceFile() override { std::fclose(file_); }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void Record(const TraceRecord& record) override {
    char line[kTraceLineMax];
    std::fwrite(line, 1, FormatTraceLine(record, line), file_);
  }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
};

}  // namespace

std::size_t FormatTraceLine(const TraceRecord& record, char* out) {
  char* p = PutDecimal(out, record.time);
  switch (record.kind) {
    case TraceRecord::Kind::Out:
    case TraceRecord::Kind::In:
      p = PutText(p, record.kind == TraceRecord::Kind::Out ? " out " : " in ");
      p = PutHex(p, record.port, 4);
      *p++ = ' ';
      p = PutHex(p, record.value, 2);
      break;
    case TraceRecord::Kind::Bios:
      p = PutText(p, " bios ");
      p = PutHex(p, record.port & 0xFF, 2);
      *p++ = ' ';
      p = PutHex(p, record.ah, 2);
      *p++ = ' ';
      p = PutHex(p, record.al, 2);
      break;
    case TraceRecord::Kind::Irq:
      p = PutText(p, " irq ");
      p = PutHex(p, record.port & 0xF, 1);
      break;
  }
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

std::string FormatTraceLine(const TraceRecord& record) {
  char line[kTraceLineMax];
  const std::size_t length = FormatTraceLine(record, line);
  return std::string(line, length - 1);  // without the newline
}

std::unique_ptr<TraceSink> OpenTraceFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return nullptr;
  return std::make_unique<TraceFile>(file);
}

}  // namespace zandor
