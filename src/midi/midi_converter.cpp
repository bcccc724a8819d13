#include "midi/midi_converter.h"

#include <new>

#include "driver/program_state.h"
#include "midi/midi_phases.h"

namespace zandor {

bool PreProcessMIDI(ProgramState& state, FileHandle input, const char* outputName) {
  // Made afresh in place: the track table is far too large for a temporary
  // on the stack of a DOS program.
  new (&state.Midi) MidiState();
  if (!LoadMidiTracks(state, input)) return false;
  const FileHandle output = StartMidiOutput(state, input, outputName);
  if (!output) {
    ReleaseTracks(state, state.Midi.TrackCount);
    return false;
  }
  MergeTracks(state, output);
  return FinishMidiOutput(state, output, outputName);
}

}  // namespace zandor
