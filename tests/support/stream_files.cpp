/*
 * Builds stream files byte by byte and checks their layout. Both PrevFile forms and SnWritesStream
 * end in PrevHeaderBytes, whose sizes are taken as given, so a test can make a header that
 * disagrees with its body. WellFormedStream shares no code with the builders and can therefore
 * catch their mistakes.
 */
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

// The fields lie at 0 (name), 4 (offset), 8 (size), 12 (reserved) and 17 (counts), the places
// WellFormedStream reads.
Bytes PrevHeaderBytes(const Counts& counts, uint32_t bodySize, uint32_t bodyOffset,
                      const std::array<uint8_t, 5>& reserved) {
  Bytes out{'P', 'r', 'e', 'V'};
  PutU32(out, bodyOffset);
  PutU32(out, bodySize);
  out.insert(out.end(), reserved.begin(), reserved.end());
  const std::array<uint8_t, 6> bytes = counts.InHeaderOrder();
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Bytes PrevFile(const Counts& counts, const Bytes& body) {
  return PrevFile(counts, body, static_cast<uint32_t>(body.size()));
}

Bytes PrevFile(const Counts& counts, const Bytes& body, uint32_t bodySize, uint32_t bodyOffset) {
  Bytes file = PrevHeaderBytes(counts, bodySize, bodyOffset);
  // An offset below 23 must not cut the header short: the body then follows the header, which
  // still states the smaller offset.
  file.resize(bodyOffset < file.size() ? file.size() : bodyOffset, 0);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes SnWritesStream(uint32_t frames, uint8_t writes, uint16_t delay, SnWriteOf write) {
  Bytes body{static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8)};
  body.reserve(2 + std::size_t{frames} * (writes + 3u));
  for (uint32_t k = 0; k < frames; ++k) {
    body.push_back(writes);
    for (uint32_t i = 0; i < writes; ++i) body.push_back(write(k, i));
    // The delay after the last frame is the final word 0. Two frames of three writes make 2 + 2 x
    // 6 = 14 bytes.
    const uint16_t next = k + 1 == frames ? 0 : delay;
    body.insert(body.end(), {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)});
  }
  return PrevFile({.sn76489 = 1}, body);
}

std::string CountLines(const Counts& counts) {
  // The names must stay in the order of InHeaderOrder, which pairs them with the counts.
  static constexpr const char* kNames[] = {"SN76479", "SAA1099", "AY8930", "YM3812", "YMF262", "MIDI"};
  const std::array<uint8_t, 6> bytes = counts.InHeaderOrder();
  std::string lines;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    lines += std::string("# ") + kNames[i] + ": " + std::to_string(bytes[i]) + "\n";
  }
  return lines;
}

// An independent reading of the stream layout: header, then delay word,
// frames and the final delay word, ending exactly at the end of the body.
bool WellFormedStream(const Bytes& file) {
  if (file.size() < 23) return false;
  auto u32 = [&](std::size_t at) {
    return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
           uint32_t{file[at + 3]} << 24;
  };
  // Held in 64 bits so that the sum below cannot wrap; bytes after the body are allowed.
  const uint64_t offset = u32(4), size = u32(8);
  if (offset + size > file.size() || size == 0) return false;
  std::array<int, 7> groups{};
  // Seven groups from six counts: a YMF262 has two, one for each bank, so its count is used twice.
  const std::array<int, 7> countOf{0, 1, 2, 3, 4, 4, 5};
  for (int kind = 0; kind < 7; ++kind) {
    const int count = file[17 + countOf[kind]];
    if (count > 2) return false;
    groups[kind] = count;
  }
  std::size_t at = offset, end = offset + size;
  if (end - at < 2) return false;
  at += 2;
  int frames = 0;
  while (true) {
    for (int kind = 0; kind < 7; ++kind) {
      for (int i = 0; i < groups[kind]; ++i) {
        if (at >= end) return false;
        const std::size_t n = file[at++];
        // SN76489 and MIDI groups hold single bytes, the others register and value pairs.
        const std::size_t width = (kind == 0 || kind == 6) ? 1 : 2;
        if (end - at < n * width) return false;
        at += n * width;
      }
    }
    // Compared by subtraction, which cannot wrap because `at` never passes `end`.
    if (end - at < 2) return false;
    at += 2;
    ++frames;
    // A delay word that ends the body is the final one; otherwise another whole frame must follow.
    // With one SN76489, a 7-byte body holds a delay, a count of 2, two writes and the final delay.
    if (at == end) return frames > 0;
  }
}

}  // namespace zandor::test
