// Converts a Standard MIDI File into a preprocessed stream: every track is
// loaded whole into far memory, the tracks are merged in time order and each
// event becomes the bytes the MIDI interface receives, in frames timed in
// 8254 ticks.
#pragma once

#include <array>
#include <cstdint>

#include "midi/midi_state.h"
#include "platform/platform_io.h"
#include "stream/conversion.h"
#include "stream/far_ptr.h"

namespace zandor {

// The type of a Standard MIDI File's header chunk, its first four bytes.
inline constexpr std::array<uint8_t, 4> kMidiSignature{'M', 'T', 'h', 'd'};

// What the phases of a MIDI conversion work on: the conversion's own, and
// the tracks.
struct MidiConversion : Conversion {
  MidiState& Midi;
};

// Converts the file open at `input` (positioned at its start) into the stream
// `outputName` (in memory when it is null: StartStream, stream/conversion.h). Returns true when a complete stream was
// written; false when the file was refused, or the output could not be created, and nothing was written. The input
// stays open.
bool PreProcessMIDI(const Conversion& job, MidiState& midi, FileHandle input, const char* outputName);

// Reads the variable-length quantity at `position`, keeping the low 32 bits of
// a quantity of any length, and moves `position` just past it. Returns false,
// leaving `position` and `value` alone, when the quantity does not end before `end`.
// (Inline: it runs for every delta time and every length.)
inline bool ReadVarLen(PlatformIO& io, FarPtr& position, FarPtr end, uint32_t& value) {
  const RealModeMemory& memory = io.Memory();
  const uint32_t start = position.Linear();
  const uint32_t available = position < end ? end.Linear() - start : 0;
  uint32_t v = 0;
  for (uint32_t i = 0; i < available; ++i) {
    const uint8_t b = memory.Read(start + i);
    v = (v << 7) + (b & 0x7Fu);
    if ((b & 0x80) == 0) {
      value = v;
      position = position.Advanced(i + 1);
      return true;
    }
  }
  return false;
}

// PitTicksPerMidiTick from Tempo and Division, in single precision.
void ComputeTickFactor(MidiState& midi);

// Translates the event at `position` of `track` into MIDI output bytes and
// returns the position past it. An event cut off by the end of the track's
// data appends nothing and ends the track, as its End of Track would.
FarPtr TranslateEvent(const MidiConversion& job, TrackRecord& track, FarPtr position);
// Handles the meta event whose type byte is at `position`; `end` bounds the
// track's data. Appends nothing.
FarPtr HandleMetaEvent(const MidiConversion& job, FarPtr position, FarPtr end);

// A delta time as a single-precision value, rounded to the nearest with
// halves going upwards.
float SingleFromDelta(uint32_t delta);
// A delta time in timer ticks at `factor` ticks per MIDI tick, truncated;
// 2^32 ticks or more give 0xFFFFFFFF.
uint32_t PitTicksForDelta(uint32_t delta, float factor);

}  // namespace zandor
