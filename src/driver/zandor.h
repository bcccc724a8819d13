// The program as the user starts it: zandor <file> <port>.
#pragma once

#include <cstdint>

#include "platform/platform_io.h"

namespace zandor {

struct ProgramState;

enum class InputKind : uint8_t { Unsupported = 0, Vgm = 1, Midi = 2, Preprocessed = 3 };

inline constexpr const char* kPreprocessedName = "out.pre";

// The program's exit statuses (on MS-DOS the errorlevel). A file that played
// is a success, also when Escape stopped it or no card heard it; a file that
// could not be played, or not whole, is a failure. The statuses of the tracks
// of one run combine by OR: one failure makes the run's.
inline constexpr int kExitPlayed = 0;
inline constexpr int kExitFailed = 1;

// What the first bytes of the file open at `stream` say it is; the file is put back at its start.
InputKind DetectFileType(PlatformIO& io, FileHandle stream);
// Converts, loads and plays the named file; returns kExitFailed when it could
// not (the file is gone, unsupported or refused by its converter, or its
// stream cannot be created, loaded or read to its end) or when working memory
// ran short so that some of it was lost, each after its own line.
int ConvertAndPlay(ProgramState& state, const char* name);
// The main routine; returns the exit status: kExitFailed also for the usage
// line, a file that is not found and a list with nothing to play.
int ZandorMain(ProgramState& state, int argc, char** argv);

}  // namespace zandor
