// Trace lines and the trace file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/output_file.h"
#include "platform/sim/simulated_pc.h"

namespace zandor {

namespace {

// Turns trace records into text lines and collects them in a large buffer that goes to a file
// descriptor in blocks. Record formats straight into the buffer and calls Flush when room runs
// short; Finish flushes the rest, closes the descriptor and puts a temporary file, if there is
// one, in place of the target. The first write error is kept in writeError_ and decides the
// outcome in Finish.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kTraceBufferSize = 1 << 20;

char* PutDecimal(char* out, Ticks value) {
  // The largest 64-bit value has 20 digits; they come out lowest first and are copied back in
  // reverse.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Fixed width with leading zeros: 0x388 at width 4 gives "0388". Bits above the width are dropped.
char* PutHex(char* out, unsigned value, int width) {
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) *out++ = kHexDigits[(value >> shift) & 0xF];
  return out;
}

char* PutText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

}  // namespace

// Writes no terminating zero and checks no bounds: `out` must have room for the whole line. The
// length returned counts the newline.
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
    case TraceRecord::Kind::Tick:
      p = PutText(p, " tick ");
      p = PutDecimal(p, record.count);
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

std::unique_ptr<TraceFile> OpenTraceFile(const std::string& path, std::string* error) {
  std::unique_ptr<TraceFile> trace(new TraceFile());
  ReplacementFile file;
  if (OpenOutputFile(path, file)) {
    trace->target_ = file.target;
    trace->fd_ = file.fd;
    trace->temporary_ = file.temporary;
  }
  if (trace->fd_ < 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return nullptr;
  }
  trace->buffer_.resize(kTraceBufferSize);
  return trace;
}

TraceFile::~TraceFile() {
  std::string ignored;
  if (fd_ >= 0) Finish(ignored);
}

void TraceFile::Record(const TraceRecord& record) {
  // Flushing while a longest line might not fit lets the formatter write without checks.
  if (used_ + kTraceLineMax > buffer_.size()) Flush();
  used_ += FormatTraceLine(record, buffer_.data() + used_);
}

void TraceFile::Flush() {
  const char* next = buffer_.data();
  std::size_t left = used_;
  // Emptied even if the write fails: after an error, records are discarded and the run goes on.
  used_ = 0;
  while (left > 0 && writeError_ == 0) {
    const ssize_t put = ::write(fd_, next, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A return of 0 sets no errno, so ENOSPC stands in to stop the loop.
      writeError_ = put < 0 ? errno : ENOSPC;
      break;
    }
    next += put;
    left -= static_cast<std::size_t>(put);
  }
}

bool TraceFile::Finish(std::string& error) {
  // A repeated call, such as the destructor's, only reports the earlier result.
  if (fd_ < 0) return writeError_ == 0;
  Flush();
  if (::close(fd_) != 0 && writeError_ == 0) writeError_ = errno;
  fd_ = -1;
  if (!temporary_.empty()) {
    // A failed replacement becomes the error too, so the next line removes the temporary file.
    if (writeError_ == 0 && !PutReplacementInPlace(ReplacementFile{target_, temporary_, -1})) writeError_ = errno;
    if (writeError_ != 0) RemoveReplacement(ReplacementFile{target_, temporary_, -1});
  }
  if (writeError_ != 0) error = std::strerror(writeError_);
  return writeError_ == 0;
}

}  // namespace zandor
