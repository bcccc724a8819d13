// The converters run in place: on the host, and in ZANDOR.EXE's converter program.
#include "driver/convert.h"

#include "midi/midi_converter.h"
#include "vgm/vgm_converter.h"

namespace zandor {

bool ConvertFile(ProgramState& state, InputKind kind, FileHandle input, const char* output) {
  if (kind == InputKind::Midi) return PreProcessMIDI(ConversionOf(state), state.Midi, input, output);
  return PreProcessVGM(ConversionOf(state), input, output, state.Settings.Loop, state.Settings.Map, &state.Loop);
}

}  // namespace zandor
