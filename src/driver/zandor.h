// The program as the user starts it: zandor <file> <port>.
#pragma once

#include <cstdint>

#include "platform/platform_io.h"

namespace zandor {

struct ProgramState;

enum class InputKind : uint8_t { Unsupported = 0, Vgm = 1, Midi = 2, Preprocessed = 3 };

inline constexpr const char* kPreprocessedName = "out.pre";

// What the first bytes of the file open at `stream` say it is; the file is put back at its start.
InputKind DetectFileType(PlatformIO& io, FileHandle stream);
void ConvertAndPlay(ProgramState& state, const char* name);
// The main routine; returns the exit status (0 on every path).
int ZandorMain(ProgramState& state, int argc, char** argv);

}  // namespace zandor
