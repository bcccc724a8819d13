#include "support/stream_files.h"

namespace zandor::test {

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes PrevHeaderBytes(const Counts& counts, uint32_t bodySize, uint32_t bodyOffset,
                      const std::array<uint8_t, 5>& reserved) {
  Bytes out{'P', 'r', 'e', 'V'};
  PutU32(out, bodyOffset);
  PutU32(out, bodySize);
  out.insert(out.end(), reserved.begin(), reserved.end());
  out.insert(out.end(), counts.begin(), counts.end());
  return out;
}

Bytes PrevFile(const Counts& counts, const Bytes& body) {
  return PrevFile(counts, body, static_cast<uint32_t>(body.size()));
}

Bytes PrevFile(const Counts& counts, const Bytes& body, uint32_t bodySize, uint32_t bodyOffset) {
  Bytes file = PrevHeaderBytes(counts, bodySize, bodyOffset);
  file.resize(bodyOffset < file.size() ? file.size() : bodyOffset, 0);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::string CountLines(const Counts& counts) {
  static constexpr const char* kNames[] = {"SN76479", "SAA1099", "AY8930", "YM3812", "YMF262", "MIDI"};
  std::string lines;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    lines += std::string("# ") + kNames[i] + ": " + std::to_string(counts[i]) + "\n";
  }
  return lines;
}

}  // namespace zandor::test
