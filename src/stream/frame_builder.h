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
// the next free byte (1 when empty). The buffers grow when an append needs
// room, so nothing appended between two flushes is lost.
struct FrameBuilder {
  FrameBuilder();
  std::array<std::array<std::vector<uint8_t>, kChipKinds>, kInstances> CommandBuffer;
  std::array<std::array<uint32_t, kChipKinds>, kInstances> CommandWritePos;
};

void ResetCommandBuffers(FrameBuilder& builder);
void AppendByte(FrameBuilder& builder, int instance, ChipKind kind, uint8_t value);
void AppendPair(FrameBuilder& builder, int instance, ChipKind kind, uint8_t reg, uint8_t value);
void AppendRun(FrameBuilder& builder, int instance, ChipKind kind, std::span<const uint8_t> bytes);
// Number of data bytes in a buffer (its write position - 1).
uint32_t BufferFill(const FrameBuilder& builder, int instance, ChipKind kind);

// Writes the groups of the current frame for every instance the header image
// declares; writes no delay word and leaves the write positions as they are.
void FlushFrame(ProgramState& state, FileHandle output);

}  // namespace zandor
