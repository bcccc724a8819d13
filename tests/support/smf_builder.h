// Builds small Standard MIDI Files and the streams expected from them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/stream_files.h"
#include "support/test_support.h"

namespace zandor::test {

struct Smf {
  uint16_t format = 1;
  uint16_t division = 96;
  std::vector<Bytes> tracks{};  // each track's data, deltas included
};

Bytes VarLen(uint32_t value);
Bytes TrackChunk(const Bytes& data);
Bytes BuildSmf(const Smf& smf);

// Meta events with a delta time of 0.
Bytes EndOfTrack();                     // 00 FF 2F 00
Bytes SetTempo(uint32_t microseconds);  // 00 FF 51 03 tt tt tt
// Tempo 88 us per quarter note at division 105 makes one MIDI tick one timer
// tick (the factor is the single just above 1.0) for distances below 2^22.
inline constexpr uint16_t kUnitDivision = 105;
Bytes UnitTempo();
// Tempo 0 turns every distance into 0 ticks: all events land in the last frame.
Bytes ZeroTempo();

// One frame: the delay word and the MIDI group (at most 255 bytes).
Bytes Frame(uint16_t delay, const Bytes& midi);
// "out.pre" with one MIDI instance holding these frames, then the final delay word.
Bytes Stream(std::initializer_list<Bytes> frames);
// The stream of a conversion whose events all fall at the same instant.
Bytes LastFrameOnly(const Bytes& midi);

}  // namespace zandor::test
