#include "midi/midi_converter.h"

#include "driver/program_state.h"
#include "midi/midi_phases.h"

namespace zandor {

bool PreProcessMIDI(ProgramState& state, FileHandle input, const char* outputName) {
  state.Midi = MidiState{};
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
