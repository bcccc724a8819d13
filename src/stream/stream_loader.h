// Reads a preprocessed stream whole into one far block before playback.
#pragma once

#include "stream/far_ptr.h"

namespace zandor {

struct ProgramState;

// StreamBase, StreamCursor and StreamEnd of the loaded body.
struct StreamState {
  FarPtr StreamBase{};
  FarPtr StreamCursor{};
  FarPtr StreamEnd{};
};

void LoadPreprocessed(ProgramState& state, const char* name);

}  // namespace zandor
