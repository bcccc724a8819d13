/*
 * Runs a MIDI conversion as phases that share one job: load, start output, merge, finish; failure
 * in either of the first two skips the rest.
 */
#include "midi/midi_converter.h"

#include "midi/midi_phases.h"

namespace zandor {

bool PreProcessMIDI(const Conversion& conversion, MidiState& midi, FileHandle input, const char* outputName) {
  midi = MidiState();
  const MidiConversion job{conversion, midi};
  if (!LoadMidiTracks(job.io, midi, input)) return false;
  FileHandle output{};
  if (!StartMidiOutput(job, input, outputName, output)) {
    // The tracks are already loaded by now, so this early return must release them.
    ReleaseTracks(job.io, midi, midi.TrackCount);
    return false;
  }
  MergeTracks(job, output);
  return FinishMidiOutput(job, output, outputName);
}

}  // namespace zandor
