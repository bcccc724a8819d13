// Converts a Standard MIDI File into a preprocessed stream.
#pragma once

#include "platform/platform_io.h"

namespace zandor {

struct ProgramState;

void PreProcessMIDI(ProgramState& state, FileHandle input, const char* outputName);

}  // namespace zandor
