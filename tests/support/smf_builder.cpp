/*
 * Builds MIDI files and expected streams from the inside out: events make a track's data, BuildSmf
 * wraps each track in a chunk, and Stream joins frames into a body for PrevFile. BuildSmf adds no
 * End of Track, so each track's data must carry its own.
 */
#include "support/smf_builder.h"

#include <stdexcept>

namespace zandor::test {

// Seven bits a byte, the last one alone without the top bit: 200 gives 81 48, and 0 still gives
// one byte, 00.
Bytes VarLen(uint32_t value) {
  Bytes groups{static_cast<uint8_t>(value & 0x7F)};
  for (value >>= 7; value != 0; value >>= 7) {
    groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  }
  return groups;
}

Bytes TrackChunk(const Bytes& data) {
  Bytes out{'M', 'T', 'r', 'k'};
  PutBigU32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes BuildSmf(const Smf& smf) {
  Bytes out{'M', 'T', 'h', 'd'};
  PutBigU32(out, 6);
  PutBigU16(out, smf.format);
  PutBigU16(out, static_cast<uint16_t>(smf.tracks.size()));
  PutBigU16(out, smf.division);
  for (const Bytes& track : smf.tracks) {
    const Bytes chunk = TrackChunk(track);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

Bytes EndOfTrack() { return {0x00, 0xFF, 0x2F, 0x00}; }

// Only the low 24 bits are kept: 500,000 gives 07 A1 20.
Bytes SetTempo(uint32_t microseconds) {
  // clang-format off
  return {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
          static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)};
  // clang-format on
}

Bytes UnitTempo() { return SetTempo(88); }
Bytes ZeroTempo() { return SetTempo(0); }

Bytes Frame(uint16_t delay, const Bytes& midi) {
  if (midi.size() > 255) throw std::invalid_argument("a frame's MIDI group holds 255 bytes");
  Bytes out;
  PutU16(out, delay);
  out.push_back(static_cast<uint8_t>(midi.size()));
  out.insert(out.end(), midi.begin(), midi.end());
  return out;
}

Bytes Stream(std::initializer_list<Bytes> frames) {
  Bytes body = Cat(frames);
  // Each frame begins with its delay, so this word closes the last one.
  PutU16(body, 0);
  return PrevFile({.midi = 1}, body);
}

Bytes LastFrameOnly(const Bytes& midi) { return Stream({Frame(0, midi)}); }

}  // namespace zandor::test
