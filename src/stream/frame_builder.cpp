#include "stream/frame_builder.h"

#include <algorithm>
#include <cstring>

namespace zandor {

namespace {

constexpr uint32_t kEmptyPos = 1;             // the first data byte follows the count byte
constexpr uint32_t kMaxGroupEntries = 255;    // what a count byte can say
constexpr uint32_t kInitialBufferSize = 256;  // 255 data bytes; never less
// Groups are short: each is copied as one 32-byte move, and the rest, if any,
// after it. The buffers and the stage keep that much room beyond their data.
constexpr std::size_t kShortCopy = 32;
// On the MS-DOS machine a move costs the CPU a cycle a byte (REP MOVSB): a
// group is copied as long as it is.
#if defined(ZANDOR_DOS)
constexpr bool kCopiesByTheByte = true;
#else
constexpr bool kCopiesByTheByte = false;
#endif
// The stage: as large as working memory allows, between these sizes, made at
// its first use, so that what a converter allocates before it writes (the
// MIDI track table, the fade) comes first.
constexpr uint32_t kLargestStage = 16 * 1024;
// Frames closed by waits are small; they go to the file some kilobytes at a time.
constexpr std::size_t kStagedBytes = 16 * 1024;
constexpr uint32_t kSmallestStage = 512;

using Group = FrameBuilder::Group;

// The declared groups of a frame in stream order.
void WorkOutLayout(FrameBuilder& builder, const PrevHeader& header) {
  int n = 0;
  ForEachGroup(header.ChipCount, [&](ChipKind kind, const ChipKindRow&, int instance) {
    builder.Layout[n++] = {static_cast<uint8_t>(instance), kind};
  });
  builder.LayoutGroups = n;
}

// The counts as one number.
uint64_t CountsKey(const PrevHeader& header) {
  static_assert(kChipCounts == 6);
  const uint8_t* c = header.ChipCount.data();
  const uint32_t low = c[0] | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
  return low | uint64_t{static_cast<uint32_t>(c[4] | c[5] << 8)} << 32;
}

[[gnu::always_inline]] inline std::span<const Group> Layout(FrameBuilder& builder, const PrevHeader& header) {
  const uint64_t key = CountsKey(header);
  if (builder.LayoutGroups < 0 || builder.LayoutKey != key) {
    WorkOutLayout(builder, header);
    builder.LayoutKey = key;
  }
  return {builder.Layout.data(), static_cast<std::size_t>(builder.LayoutGroups)};
}

constexpr int EntryShift(ChipKind kind) { return IsPairKind(kind) ? 1 : 0; }

[[gnu::always_inline]] inline uint32_t EntryCount(const FrameBuilder& builder, Group group) {
  // Whole entries: an odd trailing byte of a pair group stays behind.
  return BufferFill(builder, group.instance, group.kind) >> EntryShift(group.kind);
}

bool StageHasRoom(const FrameBuilder& builder, std::size_t bytes) {
  return bytes <= builder.Staged.size() - builder.StagedSize;
}

// Bytes to the stage, which is written first when they do not fit; what is
// larger than the stage itself goes to the file directly.
void Put(FrameBuilder& builder, FileHandle output, const uint8_t* bytes, std::size_t count) {
  if (!StageHasRoom(builder, count)) WriteStaged(builder, output);
  if (!StageHasRoom(builder, count)) {
    WriteBody(builder, output, {bytes, count});
    return;
  }
  std::memcpy(builder.Staged.data() + builder.StagedSize, bytes, count);
  builder.StagedSize += count;
}

void PutGroup(FrameBuilder& builder, FileHandle output, uint8_t count, const uint8_t* data, std::size_t bytes) {
  Put(builder, output, &count, 1);
  if (bytes > 0) Put(builder, output, data, bytes);
}

const uint8_t* GroupData(const FrameBuilder& builder, Group group) {
  return builder.CommandBuffer[group.instance][static_cast<int>(group.kind)].data() + kEmptyPos;
}

// How many pieces of at most 255 entries per group the frame takes: 1 for a
// frame whose groups all fit their count bytes.
uint32_t PiecesOf(const FrameBuilder& builder, std::span<const Group> groups) {
  uint32_t mostEntries = 0;
  for (const Group& group : groups) mostEntries = std::max(mostEntries, EntryCount(builder, group));
  return mostEntries <= kMaxGroupEntries ? 1 : (mostEntries + kMaxGroupEntries - 1) / kMaxGroupEntries;
}

// "Too many <kind> commands: N!" for each group of more than 255 entries.
void WarnOfOversizedGroups(FrameBuilder& builder, std::span<const Group> groups) {
  for (const Group& group : groups) {
    const uint32_t entries = EntryCount(builder, group);
    const char* name = RowOf(group.kind).tooManyName;
    if (entries > kMaxGroupEntries && name != nullptr) Printf(builder.io, "Too many %s commands: %u!\n", name, entries);
  }
}

// Piece `piece` of an oversized frame: every group with its next (at most) 255
// entries, count 0 where none remain.
void StagePiece(FrameBuilder& builder, FileHandle output, std::span<const Group> groups, uint32_t piece) {
  const uint32_t firstEntry = piece * kMaxGroupEntries;
  for (const Group& group : groups) {
    const uint32_t entries = EntryCount(builder, group);
    const uint32_t count = entries > firstEntry ? std::min(entries - firstEntry, kMaxGroupEntries) : 0;
    const int shift = EntryShift(group.kind);
    PutGroup(builder, output, static_cast<uint8_t>(count),
             GroupData(builder, group) + (std::size_t{firstEntry} << shift), std::size_t{count} << shift);
  }
}

// A frame with a group of more than 255 entries, after the delay word that
// the caller wrote: the warnings, then the frame in pieces 2 ticks apart.
void StageOversizedFrame(FrameBuilder& builder, FileHandle output, std::span<const Group> groups) {
  WarnOfOversizedGroups(builder, groups);
  const uint32_t pieces = PiecesOf(builder, groups);
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    if (piece > 0) StageDelay(builder, output, kShortestDelay);
    StagePiece(builder, output, groups, piece);
  }
}

NearBuffer Allocate(PlatformIO& io, uint32_t bytes) {
  auto* block = static_cast<uint8_t*>(io.NearAllocate(bytes));
  return block == nullptr ? NearBuffer{} : NearBuffer{block, bytes};
}

void MakeStage(FrameBuilder& builder) {
  if (builder.StageMade) return;
  builder.StageMade = true;
  for (uint32_t size = kLargestStage; size >= kSmallestStage && builder.Staged.bytes == nullptr; size /= 2) {
    builder.Staged = Allocate(builder.io, size);
  }
}

void Release(PlatformIO& io, NearBuffer& buffer) {
  if (buffer.bytes != nullptr) io.NearFree(buffer.bytes);
  buffer = NearBuffer{};
}

// An append that does not fit is dropped, the first of the frame after a line.
bool NoRoom(FrameBuilder& builder, uint32_t bytes) {
  if (!builder.ShortOfRoom) Printf(builder.io, "Not enough memory for %lu bytes!\n", static_cast<unsigned long>(bytes));
  builder.ShortOfRoom = true;
  builder.MemoryShort = true;
  return false;
}

}  // namespace

FrameBuilder::FrameBuilder(PlatformIO& platform) : io(platform) {
  for (auto& instance : CommandBuffer) {
    for (auto& buffer : instance) buffer = Allocate(io, kInitialBufferSize);
  }
  ResetCommandBuffers(*this);
}

FrameBuilder::~FrameBuilder() {
  for (auto& instance : CommandBuffer) {
    for (auto& buffer : instance) Release(io, buffer);
  }
  Release(io, Staged);
}

bool GrowCommandBuffer(FrameBuilder& builder, int instance, ChipKind kind, uint32_t extra) {
  NearBuffer& buffer = builder.CommandBuffer[instance][static_cast<int>(kind)];
  const uint32_t pos = builder.CommandWritePos[instance][static_cast<int>(kind)];
  const uint32_t needed = pos + extra;
  if (needed < pos) return false;
  if (needed <= buffer.size()) return true;
  if (needed > kLargestCommandBuffer && pos > kEmptyPos && builder.FullFrameHeader != nullptr) {
    // The frame so far goes out before the rest of its instant, its pieces
    // 2 ticks apart and 2 ticks before the rest, the ticks owed to the waits
    // that follow; the append starts anew.
    StageFrame(builder, *builder.FullFrameHeader, builder.FullFrameOutput, 0);
    ResetCommandBuffers(builder);
    return GrowCommandBuffer(builder, instance, kind, extra);
  }
  if (needed > kLargestCommandBuffer) return NoRoom(builder, needed);
  // Twice the size, or just enough when that much is not to be had; the copy
  // slack of StageGroups stays inside every buffer.
  NearBuffer grown{};
  const uint32_t least = std::max(needed, kInitialBufferSize);
  if (buffer.size() <= UINT32_MAX / 2 && 2 * buffer.size() > least) grown = Allocate(builder.io, 2 * buffer.size());
  if (grown.bytes == nullptr) grown = Allocate(builder.io, least);
  if (grown.bytes == nullptr) return NoRoom(builder, least);
  if (buffer.bytes != nullptr) std::memcpy(grown.bytes, buffer.bytes, pos);
  Release(builder.io, buffer);
  buffer = grown;
  return true;
}

uint8_t* AppendRoom(FrameBuilder& builder, int instance, ChipKind kind, uint32_t count) {
  uint32_t& pos = builder.CommandWritePos[instance][static_cast<int>(kind)];
  if (!GrowCommandBuffer(builder, instance, kind, count)) return nullptr;
  uint8_t* at = builder.CommandBuffer[instance][static_cast<int>(kind)].data() + pos;
  pos += count;
  builder.Written |= WrittenBit(instance, kind);
  return at;
}

void AppendRun(FrameBuilder& builder, int instance, ChipKind kind, std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return;
  uint8_t* at = AppendRoom(builder, instance, kind, static_cast<uint32_t>(bytes.size()));
  if (at != nullptr) std::memcpy(at, bytes.data(), bytes.size());
}

void StageDelayAfterWriting(FrameBuilder& builder, FileHandle output, uint16_t delay) {
  MakeStage(builder);
  const uint8_t word[2] = {static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8)};
  if (builder.StagedSize > 0) WriteBody(builder, output, {builder.Staged.data(), builder.StagedSize});
  builder.StagedSize = 0;
  if (StageHasRoom(builder, sizeof word)) {
    std::memcpy(builder.Staged.data(), word, sizeof word);
    builder.StagedSize = sizeof word;
  } else {
    WriteBody(builder, output, word);
  }
}

// The groups of a frame that holds at most 255 entries in each, in one piece.
void StageWholeFrame(FrameBuilder& builder, FileHandle output, std::span<const Group> groups) {
  std::size_t frameBytes = 0;
  bool everyBufferWhole = true;  // a buffer that memory was short for may be missing
  for (const Group& group : groups) {
    const uint32_t entries = EntryCount(builder, group);
    frameBytes += 1 + (std::size_t{entries} << EntryShift(group.kind));
    everyBufferWhole &= builder.CommandBuffer[group.instance][static_cast<int>(group.kind)].size() >=
                        kInitialBufferSize;
  }
  // Each group is copied as one 32-byte move, and the rest, if any, after it:
  // the stage keeps that much room beyond the frame.
  if (!StageHasRoom(builder, frameBytes + kShortCopy)) WriteStaged(builder, output);
  if (!everyBufferWhole || !StageHasRoom(builder, frameBytes + kShortCopy)) {
    for (const Group& group : groups) {
      const uint32_t entries = EntryCount(builder, group);
      PutGroup(builder, output, static_cast<uint8_t>(entries), GroupData(builder, group),
               std::size_t{entries} << EntryShift(group.kind));
    }
    return;
  }
  uint8_t* const start = builder.Staged.data() + builder.StagedSize;
  uint8_t* at = start;
  for (const Group& group : groups) {
    const uint32_t entries = EntryCount(builder, group);
    const std::size_t length = std::size_t{entries} << EntryShift(group.kind);
    const uint8_t* data = GroupData(builder, group);
    *at++ = static_cast<uint8_t>(entries);
    if constexpr (kCopiesByTheByte) {
      std::memcpy(at, data, length);
    } else {
      std::memcpy(at, data, kShortCopy);  // buffers hold at least 256 bytes
      if (length > kShortCopy) std::memcpy(at + kShortCopy, data + kShortCopy, length - kShortCopy);
    }
    at += length;
  }
  builder.StagedSize += static_cast<std::size_t>(at - start);
}

void StageGroups(FrameBuilder& builder, const PrevHeader& header, FileHandle output) {
  MakeStage(builder);
  const std::span<const Group> groups = Layout(builder, header);
  if (PiecesOf(builder, groups) > 1) {
    StageOversizedFrame(builder, output, groups);
    return;
  }
  StageWholeFrame(builder, output, groups);
}

void StageFrame(FrameBuilder& builder, const PrevHeader& header, FileHandle output, uint32_t ticks) {
  MakeStage(builder);
  const std::span<const Group> groups = Layout(builder, header);
  const uint32_t pieces = PiecesOf(builder, groups);
  if (pieces == 1 && ticks >= kShortestDelay) {
    StageDelay(builder, output, static_cast<uint16_t>(ticks));  // 65536 becomes 0
    StageWholeFrame(builder, output, groups);
    return;
  }
  if (pieces > 1) WarnOfOversizedGroups(builder, groups);
  // Every piece but the last 2 ticks before the next; the last keeps what is
  // left of the frame's own ticks, and at least 2.
  const uint32_t early = kShortestDelay * (pieces - 1);
  const uint32_t last = ticks >= early + kShortestDelay ? ticks - early : kShortestDelay;
  builder.OwedTicks += early + last - ticks;
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    StageDelay(builder, output, static_cast<uint16_t>(piece + 1 < pieces ? kShortestDelay : last));
    StagePiece(builder, output, groups, piece);
  }
}

void WriteStaged(FrameBuilder& builder, FileHandle output) {
  if (builder.StagedSize > 0) WriteBody(builder, output, {builder.Staged.data(), builder.StagedSize});
  builder.StagedSize = 0;
}

void WriteBody(FrameBuilder& builder, FileHandle output, std::span<const uint8_t> bytes) {
  if (builder.Stopped != StreamStop::None || bytes.empty()) return;
  // The header's size counts the body in 32 bits.
  if (bytes.size() > UINT32_MAX - builder.BodyWritten) {
    builder.Stopped = StreamStop::TooLarge;
    return;
  }
  if (builder.MemoryRoom != 0) {
    if (bytes.size() > builder.MemoryRoom - builder.BodyWritten) {
      builder.Stopped = StreamStop::NoRoom;
      return;
    }
    builder.io.Memory().CopyIn(builder.MemoryBody.Advanced(builder.BodyWritten).Linear(), bytes.data(),
                               static_cast<uint32_t>(bytes.size()));
  } else if (builder.io.WriteFile(output, bytes) != bytes.size()) {
    builder.Stopped = StreamStop::DiskFull;
    return;
  }
  builder.BodyWritten += static_cast<uint32_t>(bytes.size());
}

void StartBody(FrameBuilder& builder) {
  builder.StagedSize = 0;
  builder.PendingTicks = 0;
  builder.OwedTicks = 0;
  builder.BodyWritten = 0;
  builder.Stopped = StreamStop::None;
  builder.FullFrameHeader = nullptr;
  ResetCommandBuffers(builder);
}

bool BodyWhole(const FrameBuilder& builder) {
  switch (builder.Stopped) {
    case StreamStop::None: return true;
    case StreamStop::DiskFull: Printf(builder.io, "The disk is full!\n"); return false;
    case StreamStop::TooLarge: Printf(builder.io, "The stream passes 4 GB!\n"); return false;
    case StreamStop::NoRoom: Printf(builder.io, "Not enough memory for the stream!\n"); return false;
  }
  return false;
}

void FlushFrame(FrameBuilder& builder, const PrevHeader& header, FileHandle output) {
  StageGroups(builder, header, output);
  WriteStaged(builder, output);
}

uint32_t EmitWait(FrameBuilder& frames, const PrevHeader& header, FileHandle output, uint32_t ticks) {
  while (ticks >= kShortestDelay) {
    const uint32_t delay = std::min(ticks, kLongestDelay);
    ticks -= delay;
    StageFrame(frames, header, output, delay);
    ResetCommandBuffers(frames);
  }
  if (frames.StagedSize >= kStagedBytes) WriteStaged(frames, output);
  return ticks;
}

void AddWait(FrameBuilder& frames, const PrevHeader& header, FileHandle output, uint32_t ticks) {
  const uint32_t paid = std::min(frames.OwedTicks, ticks);
  frames.OwedTicks -= paid;
  uint32_t& pending = frames.PendingTicks;
  pending += ticks - paid;  // below 65536 before, so no wait can overflow it
  if (pending < kLongestDelay) return;
  // The whole 65536s go out now as the frames of delay 0 that the close would
  // give them; the first one carries the frame's writes.
  const uint32_t rest = pending % kLongestDelay;
  EmitWait(frames, header, output, pending - rest);
  pending = rest;
}

void CloseFrame(FrameBuilder& frames, const PrevHeader& header, FileHandle output) {
  frames.PendingTicks = EmitWait(frames, header, output, frames.PendingTicks);
}

}  // namespace zandor
