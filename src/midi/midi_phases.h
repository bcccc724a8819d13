// The three phases of a MIDI conversion and the helpers they share; used by
// PreProcessMIDI and by the converter's own sources only.
#pragma once

#include <cstdint>

#include "midi/midi_converter.h"
#include "midi/midi_state.h"
#include "platform/platform_io.h"
#include "stream/far_ptr.h"

namespace zandor {

// Reads the header chunk and every track chunk into far memory. On a refusal
// prints why, releases what was loaded and returns false.
bool LoadMidiTracks(PlatformIO& io, MidiState& midi, FileHandle input);
// Releases the blocks of tracks 0 to count - 1, and the track table.
void ReleaseTracks(PlatformIO& io, MidiState& midi, uint16_t count);

// Starts the output (StartStream: the file `outputName`, or memory when it is
// null), writes the header image and reads every track's first delta time.
// False when the output cannot be made (or would be the input file itself).
bool StartMidiOutput(const MidiConversion& job, FileHandle input, const char* outputName, FileHandle& output);
// Merges the tracks into frames until every track has ended or RunFlag drops.
void MergeTracks(const MidiConversion& job, FileHandle output);
// Writes the final frame, patches BodySize, puts the output in place and
// keeps it (FinishStream), releases the tracks. False, after the line that
// says why, when the output could not be written whole.
bool FinishMidiOutput(const MidiConversion& job, FileHandle output, const char* outputName);

// A frame holds at most one group of MIDI bytes, on every machine alike, so
// that a frame never needs more working memory than it starts with. Room for
// one more byte in the frame under construction: when it is full, it is
// written now, 2 ticks before the rest of its instant (as the pieces of an
// oversized frame are), and the 2 ticks are taken from its delay.
inline constexpr uint32_t kMostFrameMidiBytes = 255;
void MakeRoomForMidiByte(const MidiConversion& job);

// Reads the track's next delta time at `from` into Pending. A track whose data
// end before a whole delta time ends here.
void ReadNextDelta(PlatformIO& io, MidiState& midi, TrackRecord& track, FarPtr from);

// Counts the track whose event stands at `at` as ended, exactly as its End of
// Track does, and returns `at`.
inline FarPtr EndTrackAt(MidiState& midi, FarPtr at) {
  ++midi.EndedTracks;
  return at;
}

// `value` rounded to single precision through a 32-bit store. An x87 holds a
// result in its register wider than single whenever its precision control is
// not obeyed (DOSBox's FPU ignores it, as do other emulators and some clones),
// and a product truncated from there can land a tick off; the store makes the
// tempo arithmetic round alike on every FPU. On the host it costs a store.
inline float RoundedToSingle(float value) {
  volatile float stored = value;
  return stored;
}

// Bytes from `from` up to `end` (0 when `from` is at or past it).
constexpr uint32_t BytesLeft(FarPtr from, FarPtr end) { return from < end ? end.Linear() - from.Linear() : 0; }

}  // namespace zandor
