// A generated dense many-track Standard MIDI File, and a measure of how far
// from their exact times its events play once converted into "out.pre".
// Shared by the MIDI tests and the MIDI benchmark, so it needs nothing but
// the standard library.
#pragma once

#include <cstdint>
#include <vector>

namespace zandor::test {

using Bytes = std::vector<uint8_t>;

// Appends for generating files: a variable-length quantity, and `bytes` bytes big-endian.
void PutVarLen(Bytes& out, uint32_t value);
void PutBig(Bytes& out, uint32_t value, int bytes);

struct DenseMidiFile {
  Bytes smf;
  uint16_t division = 0;
  uint32_t tempo = 0;                  // microseconds per quarter note, never changed
  std::vector<uint32_t> messageTicks;  // MIDI tick of every event that sends bytes, in time order
};

// `tracks` tracks of three-note chords on a sixteenth-note grid at 120 beats
// a minute, every note a few milliseconds off the grid, with controllers,
// pitch bends and now and then a System Exclusive message. Running status is
// used in the file wherever the status repeats.
DenseMidiFile GenerateDenseMidiFile(uint32_t seed, int tracks, int sixteenths);

struct PlayTiming {
  std::size_t messages = 0;    // MIDI messages found in the stream
  int64_t earliestTicks = 0;   // the most that any message plays before its exact time
  int64_t lastEventTicks = 0;  // how early the last message plays (negative: late)
  double meanEarlyTicks = 0;   // mean over every message of how early it plays (negative: late)
  bool matched = false;        // the stream holds exactly the file's messages
};

// Decodes "out.pre" (one MIDI group per frame), gives each MIDI message the
// instant of the frame that holds its last byte, and compares that with the
// message's exact time in 8254 ticks: tick × tempo × 1.193182 / division.
PlayTiming MeasurePlayTiming(const DenseMidiFile& file, const Bytes& stream);

inline constexpr double kPitTicksPerMillisecond = 1193.182;

}  // namespace zandor::test
