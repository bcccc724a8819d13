// The conversion of a VGM or MIDI file into a stream, as the driver calls it.
//
// On the host and inside ZANDOR.EXE's converter program (dos_converter_main.cpp)
// this runs the converter in place (convert.cpp). ZANDOR.EXE's player has no
// converter of its own: its ConvertFile (dos_convert_call.cpp) hands the names
// to the converter program, which lies in code and data segments of its own,
// and takes the results back.
#pragma once

#include "driver/program_state.h"
#include "driver/zandor.h"

namespace zandor {

// Writes the stream of `input` (a file of `kind`, Vgm or Midi, open at its
// start) as `output`. True when the stream was
// written whole; it is then open at its start in state.ConvertedStream. With
// no `output` the stream is made in DOS memory: then state.ConvertedBody
// holds its body and state.Header its header (BodySize included).
// The converter follows state.Settings; state.Header, state.Loop,
// state.RunFlag and state.Frames.MemoryShort are its to set.
bool ConvertFile(ProgramState& state, InputKind kind, FileHandle input, const char* output);

}  // namespace zandor
