// Collects the register writes that fall due together, one buffer per chip
// kind and instance, and writes them out as the groups of one frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/platform_io.h"
#include "stream/stream_format.h"

namespace zandor {

struct ProgramState;

// CommandBuffer[instance][kind]: byte 0 is the group's count byte, filled in
// by FlushFrame; the data follow from byte 1. CommandWritePos is the index of
// the next free byte (1 when empty). A buffer starts with room for 255 data
// bytes and grows when an append needs more, so nothing appended between two
// flushes is lost and no append goes past a buffer's end. Buffers keep their
// size across resets: memory follows the largest frame, not the input.
struct FrameBuilder {
  FrameBuilder();
  std::array<std::array<std::vector<uint8_t>, kChipKinds>, kInstances> CommandBuffer;
  std::array<std::array<uint32_t, kChipKinds>, kInstances> CommandWritePos;
};

// instance is 0 or 1 in every call below.
void ResetCommandBuffers(FrameBuilder& builder);
void AppendByte(FrameBuilder& builder, int instance, ChipKind kind, uint8_t value);
void AppendPair(FrameBuilder& builder, int instance, ChipKind kind, uint8_t reg, uint8_t value);
void AppendRun(FrameBuilder& builder, int instance, ChipKind kind, std::span<const uint8_t> bytes);
// Number of data bytes in a buffer (its write position - 1).
uint32_t BufferFill(const FrameBuilder& builder, int instance, ChipKind kind);

// Writes the groups of the current frame for every instance that the counts
// of state.Header declare; writes no delay word and leaves the write
// positions as they are.
//
// A group holds at most 255 entries. When a declared group has more, the frame
// goes out in pieces separated by the delay word 2: each piece holds every
// declared group, in the usual order, with its next (at most) 255 entries not
// yet written, count 0 where none remain. For every kind but MIDI the warning
// "Too many <kind> commands: %u!" is printed once for each oversized group,
// before anything of the frame is written. A pair group whose buffer holds an
// odd trailing byte writes the whole pairs only.
void FlushFrame(ProgramState& state, FileHandle output);

}  // namespace zandor
