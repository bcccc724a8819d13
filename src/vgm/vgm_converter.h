// Converts a VGM register log into a preprocessed stream.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform_io.h"

namespace zandor {

struct ProgramState;

// Timer ticks for waits of 0 to 4095 samples.
using SampleTickTable = std::array<uint32_t, 4096>;

void BuildSampleTickTable(SampleTickTable& table);
uint32_t SamplesToTicks(const SampleTickTable& table, uint16_t samples);
void EmitWait(ProgramState& state, FileHandle output, uint32_t ticks);
void PreProcessVGM(ProgramState& state, FileHandle input, const char* outputName);

}  // namespace zandor
