// Collects the register writes that fall due together, one buffer per chip
// kind and instance, and writes them out as the groups of one frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/platform_io.h"
#include "stream/far_ptr.h"
#include "stream/stream_format.h"

namespace zandor {

// Why the writing of a stream's body stopped short: a write that the file did
// not take whole (a full disk), a body that would pass what the header's
// 32-bit size counts, or one that passes the memory it is made in. The
// converters read no more of their input then, and the stream is not put in
// place.
enum class StreamStop : uint8_t { None, DiskFull, TooLarge, NoRoom };

// A buffer in the program's near working memory (PlatformIO::NearAllocate).
struct NearBuffer {
  uint8_t* bytes = nullptr;
  uint32_t capacity = 0;
  uint8_t* data() const { return bytes; }
  uint32_t size() const { return capacity; }
};

// CommandBuffer[instance][kind]: byte 0 is kept for the group's count byte
// (FlushFrame writes the count straight to the stream); the data follow from
// byte 1. CommandWritePos is the index of the next free byte (1 when empty).
// A buffer starts with room for 255 data bytes and grows when an append needs
// more, so nothing appended between two flushes is lost and no append goes
// past a buffer's end. Buffers keep their size across resets: memory follows
// the largest frame, not the input. When working memory runs out, an append
// that does not fit is dropped, after "Not enough memory for N bytes!" once
// for the frame.
//
// No buffer grows past kLargestCommandBuffer bytes (its count byte included),
// on any machine: when an append would pass that and FullFrameSink is set,
// the frame so far goes out first, before the rest of its instant
// (StageFrame with no ticks of its own: pieces of 255 entries, 2 ticks apart,
// the last 2 ticks before the rest, the ticks owed to the waits that follow),
// and the append starts the next one. The bound is one 64 KB segment, more than
// a DOS build's working memory can give one buffer, so a frame that fits
// there comes out the same on every machine.
inline constexpr uint32_t kLargestCommandBuffer = 0x10000;
struct FrameBuilder {
  explicit FrameBuilder(PlatformIO& platform);
  FrameBuilder(const FrameBuilder&) = delete;
  FrameBuilder& operator=(const FrameBuilder&) = delete;
  ~FrameBuilder();

  PlatformIO& io;
  std::array<std::array<NearBuffer, kChipKinds>, kInstances> CommandBuffer{};
  std::array<std::array<uint32_t, kChipKinds>, kInstances> CommandWritePos{};
  // The buffers appended to since the last reset, one bit each (instance x
  // kChipKinds + kind): a reset moves only those back. All at first.
  uint32_t Written = (1u << (kInstances * kChipKinds)) - 1;
  bool ShortOfRoom = false;  // an append of this frame was dropped
  // Working memory ran short since the driver cleared it before a conversion:
  // an append was dropped, or the VGM converter found no room for its fade or
  // its mapping.
  bool MemoryShort = false;
  // Ticks of the waits read since the frame under construction began that no
  // delay word holds yet (AddWait and CloseFrame, below).
  uint32_t PendingTicks = 0;
  // Ticks that the pieces of oversized frames took beyond the frames' own
  // delays (StageFrame): the waits that follow pay them first (AddWait), so
  // that every later write keeps its time.
  uint32_t OwedTicks = 0;
  // Where a frame that fills a buffer goes (the header counts its groups);
  // none: such an append is dropped as when memory runs out. StartBody clears it.
  const PrevHeader* FullFrameHeader = nullptr;
  FileHandle FullFrameOutput{};

  // Stream bytes assembled but not yet written: Staged[0, StagedSize). Its
  // size is fixed at the first frame or delay staged (StageMade); whatever
  // does not fit is written.
  NearBuffer Staged;
  std::size_t StagedSize = 0;

  // A body made in memory instead of a file: it goes into the far block at
  // MemoryBody, MemoryRoom bytes long (0: the body goes to the file).
  FarPtr MemoryBody{};
  uint32_t MemoryRoom = 0;

  // The body written so far, and whether its writing has stopped.
  uint32_t BodyWritten = 0;
  StreamStop Stopped = StreamStop::None;
  bool StageMade = false;

  // The groups of a frame for the chip counts packed in LayoutKey, in stream
  // order; worked out again whenever the header's counts differ.
  struct Group {
    uint8_t instance;
    ChipKind kind;
  };
  std::array<Group, kChipKinds * kInstances> Layout{};
  int LayoutGroups = -1;  // -1: not worked out yet
  uint64_t LayoutKey = 0;
};

// instance is 0 or 1 in every call below.
inline void ResetCommandBuffers(FrameBuilder& builder);
inline void AppendByte(FrameBuilder& builder, int instance, ChipKind kind, uint8_t value);
inline void AppendPair(FrameBuilder& builder, int instance, ChipKind kind, uint8_t reg, uint8_t value);
void AppendRun(FrameBuilder& builder, int instance, ChipKind kind, std::span<const uint8_t> bytes);
// Room for `count` more bytes at the write position of a buffer, the position
// moved past them; nullptr (and nothing moved) when memory runs out.
uint8_t* AppendRoom(FrameBuilder& builder, int instance, ChipKind kind, uint32_t count);
// Number of data bytes in a buffer (its write position - 1).
inline uint32_t BufferFill(const FrameBuilder& builder, int instance, ChipKind kind);

// Writes the groups of the current frame for every instance that the counts
// of `header` declare; writes no delay word and leaves the write
// positions as they are.
//
// A group holds at most 255 entries. When a declared group has more, the frame
// (after the delay word that the caller wrote, which the first piece keeps;
// StageFrame instead takes the pieces' ticks from the frame's own)
// goes out in pieces separated by the delay word 2: each piece holds every
// declared group, in the usual order, with its next (at most) 255 entries not
// yet written, count 0 where none remain. For every kind but MIDI the warning
// "Too many <kind> commands: %u!" is printed once for each oversized group,
// before anything of the frame is written. A pair group whose buffer holds an
// odd trailing byte writes the whole pairs only.
void FlushFrame(FrameBuilder& builder, const PrevHeader& header, FileHandle output);

// The delay word and groups of the current frame, which the next frame
// follows after `ticks` (2 to 65536; 0 when the rest of its instant follows
// it, as when a full command buffer closes it), staged as StageDelay and
// StageGroups would. A declared group of more than 255 entries gives the
// warnings of FlushFrame, and the frame goes out in pieces of 255 entries per
// group, each piece but the last 2 ticks before the next, the last with the
// rest of `ticks`: the pieces together take the frame's own time. When that
// is less than 2 ticks a piece, the last takes 2 and the ticks it took beyond
// `ticks` are owed (OwedTicks). Writes no delay word of its own otherwise.
void StageFrame(FrameBuilder& builder, const PrevHeader& header, FileHandle output, uint32_t ticks);

// Staging, for a writer that makes many small frames: the bytes of delay words
// and frames collect in builder.Staged, in order, and reach the file together
// (earlier when the stage is full). FlushFrame is StageGroups followed by
// WriteStaged. A writer that stages must call WriteStaged before it writes,
// seeks or tells the output by other means.
inline void StageDelay(FrameBuilder& builder, FileHandle output, uint16_t delay);
void StageGroups(FrameBuilder& builder, const PrevHeader& header,
                 FileHandle output);  // FlushFrame's groups and warnings
void WriteStaged(FrameBuilder& builder, FileHandle output);

// Every byte of a stream's body goes to the file (or the memory block)
// through here, counted; once the writing has stopped (StreamStop) nothing
// more is written.
void WriteBody(FrameBuilder& builder, FileHandle output, std::span<const uint8_t> bytes);
// A new body: nothing staged, written, pending or owed, and no stop; no
// FullFrameHeader. Where it goes (MemoryBody) stays as it is.
void StartBody(FrameBuilder& builder);
// After the body: true when it is whole; else false after the line that says
// why ("The disk is full!", "The stream passes 4 GB!", "Not enough memory
// for the stream!").
bool BodyWhole(const FrameBuilder& builder);

// ---- Frames closed by the waits between them, as the VGM converter makes them.

// A delay word holds 2 to 65535 ticks, and 0 for 65536; a frame is never
// given less than 2.
inline constexpr uint32_t kShortestDelay = 2;
inline constexpr uint32_t kLongestDelay = 0x10000;

// Writes the frame under construction after a delay of `ticks`: one frame
// per 65536 ticks (delay word 0), the first with the frame's writes, then one
// for what remains unless less than 2 ticks remain; returns what remains
// (0 or 1). The frames (with the groups that `header` counts) are staged in
// `frames` (StageFrame) and written to `output` once some kilobytes have collected; the
// end of the conversion writes the rest.
uint32_t EmitWait(FrameBuilder& frames, const PrevHeader& header, FileHandle output, uint32_t ticks);
// A run of waits is one delay: AddWait adds a wait's ticks to
// frames.PendingTicks, less what is owed (OwedTicks), and CloseFrame, called
// before the next played write and at the end of the data, emits their sum.
// A remainder below 2 ticks stays pending for the next delay, so every write
// keeps its time.
void AddWait(FrameBuilder& frames, const PrevHeader& header, FileHandle output, uint32_t ticks);
void CloseFrame(FrameBuilder& frames, const PrevHeader& header, FileHandle output);
// Before a played write: the frame it joins starts after the waits read since
// the last one, when they make a delay.
inline void CloseFrameAfterWaits(FrameBuilder& frames, const PrevHeader& header, FileHandle output) {
  if (frames.PendingTicks >= kShortestDelay) CloseFrame(frames, header, output);
}

// ---- Inline: the converters append for every command they read.

static_assert(kInstances * kChipKinds <= 32, "FrameBuilder::Written has a bit for every buffer");
constexpr uint32_t WrittenBit(int instance, ChipKind kind) {
  return 1u << (instance * kChipKinds + static_cast<int>(kind));
}
inline void ResetCommandBuffers(FrameBuilder& builder) {
  for (uint32_t written = builder.Written; written != 0; written &= written - 1) {
    const int buffer = __builtin_ctz(written);
    builder.CommandWritePos[buffer / kChipKinds][buffer % kChipKinds] = 1;  // 1: the first data byte
  }
  builder.Written = 0;
  builder.ShortOfRoom = false;
}

inline uint32_t BufferFill(const FrameBuilder& builder, int instance, ChipKind kind) {
  return builder.CommandWritePos[instance][static_cast<int>(kind)] - 1;
}

// StageDelay when the stage is full: the stage is written first.
void StageDelayAfterWriting(FrameBuilder& builder, FileHandle output, uint16_t delay);

inline void StageDelay(FrameBuilder& builder, FileHandle output, uint16_t delay) {
  if (builder.StagedSize + 2 > builder.Staged.size()) {
    StageDelayAfterWriting(builder, output, delay);
    return;
  }
  builder.Staged.bytes[builder.StagedSize] = static_cast<uint8_t>(delay);
  builder.Staged.bytes[builder.StagedSize + 1] = static_cast<uint8_t>(delay >> 8);
  builder.StagedSize += 2;
}

// Makes room for `extra` more bytes at the write position of a buffer; false
// when working memory has no room for them.
bool GrowCommandBuffer(FrameBuilder& builder, int instance, ChipKind kind, uint32_t extra);

inline void AppendByte(FrameBuilder& builder, int instance, ChipKind kind, uint8_t value) {
  NearBuffer& buffer = builder.CommandBuffer[instance][static_cast<int>(kind)];
  uint32_t& pos = builder.CommandWritePos[instance][static_cast<int>(kind)];
  if (pos + 1 > buffer.size() && !GrowCommandBuffer(builder, instance, kind, 1)) return;
  buffer.bytes[pos] = value;
  pos += 1;
  builder.Written |= WrittenBit(instance, kind);
}

inline void AppendPair(FrameBuilder& builder, int instance, ChipKind kind, uint8_t reg, uint8_t value) {
  NearBuffer& buffer = builder.CommandBuffer[instance][static_cast<int>(kind)];
  uint32_t& pos = builder.CommandWritePos[instance][static_cast<int>(kind)];
  if (pos + 2 > buffer.size() && !GrowCommandBuffer(builder, instance, kind, 2)) return;
  buffer.bytes[pos] = reg;
  buffer.bytes[pos + 1] = value;
  pos += 2;
  builder.Written |= WrittenBit(instance, kind);
}

}  // namespace zandor
