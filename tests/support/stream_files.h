// Building the program's own stream files ("PreV") and the lines it prints
// about them, for tests of every suite.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "support/test_support.h"

namespace zandor::test {

// The six chip counts of a stream header, by name, those not named 0:
// Counts{.sn76489 = 1, .ym3812 = 2}.
struct Counts {
  uint8_t sn76489 = 0;
  uint8_t saa1099 = 0;
  uint8_t ay8930 = 0;
  uint8_t ym3812 = 0;
  uint8_t ymf262 = 0;
  uint8_t midi = 0;

  // In the header's order: SN76489, SAA1099, AY8930, YM3812, YMF262, MIDI.
  std::array<uint8_t, 6> InHeaderOrder() const { return {sn76489, saa1099, ay8930, ym3812, ymf262, midi}; }
};

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes operator+(Bytes a, const Bytes& b);

// The 23-byte header: "PreV", BodyOffset, BodySize, the five reserved bytes, the counts.
Bytes PrevHeaderBytes(const Counts& counts, uint32_t bodySize, uint32_t bodyOffset = 23,
                      const std::array<uint8_t, 5>& reserved = {1, 0, 0, 0, 0});
// A stream file whose header counts the body as it is.
Bytes PrevFile(const Counts& counts, const Bytes& body);
// A header that claims bodySize bytes at bodyOffset, and the body there (the
// bytes between the header and bodyOffset are 0).
Bytes PrevFile(const Counts& counts, const Bytes& body, uint32_t bodySize, uint32_t bodyOffset = 23);

// A stream for one SN76489 made of writes alone: W0, then `frames` frames of
// `writes` bytes each, write(k, i) the i-th byte of frame k, every delay
// `delay` ticks, and the final delay word 0. Its body is
// 2 + frames x (writes + 3) bytes long.
constexpr uint8_t SnWrite(uint32_t frame, uint32_t i) { return static_cast<uint8_t>(frame * 7 + i); }
using SnWriteOf = uint8_t (*)(uint32_t frame, uint32_t i);
Bytes SnWritesStream(uint32_t frames, uint8_t writes, uint16_t delay, SnWriteOf write = SnWrite);

// The six count lines, "# SN76479: N" (sic) to "# MIDI: N", as the converters and the loader print them.
std::string CountLines(const Counts& counts);

// An independent reading of a stream file: the header, then the delay word,
// whole frames for its counts and the final delay word, ending exactly at the
// end of the body.
bool WellFormedStream(const Bytes& file);

}  // namespace zandor::test
