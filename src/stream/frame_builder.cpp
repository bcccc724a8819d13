#include "stream/frame_builder.h"

#include <algorithm>
#include <cstring>

#include "driver/program_state.h"

namespace zandor {

namespace {

constexpr uint32_t kEmptyPos = 1;           // the first data byte follows the count byte
constexpr uint32_t kMaxGroupEntries = 255;  // what a count byte can say
constexpr std::size_t kInitialBufferSize = 256;  // 255 data bytes; never less
// Groups are short: each is copied as one 32-byte move, and the rest, if any,
// after it. The buffers and the stage keep that much room beyond their data.
constexpr std::size_t kShortCopy = 32;
// The most a frame can take when no group is oversized, with the copy slack.
constexpr std::size_t kLargestFrame = kChipKinds * kInstances * (1 + 2 * kMaxGroupEntries) + kShortCopy;

constexpr std::array<const char*, kChipKinds> kTooManyWarning{
    "Too many SN76489 commands: %u!\n",       "Too many SAA1099 commands: %u!\n",
    "Too many AY8930 commands: %u!\n",        "Too many YM3812 commands: %u!\n",
    "Too many YMF262 port 0 commands: %u!\n", "Too many YMF262 port 1 commands: %u!\n",
    nullptr,  // MIDI groups are split silently
};

using Group = FrameBuilder::Group;

// The declared groups of a frame in stream order: SN76489, SAA1099, AY8930 and
// YM3812 instances, then each YMF262 instance's two banks, then MIDI. Counts
// above 2 are taken as 2: there are two buffers per kind.
void WorkOutLayout(FrameBuilder& builder, const PrevHeader& header) {
  int n = 0;
  auto instances = [&](CountIndex index) { return std::min<int>(header.Count(index), kInstances); };
  for (ChipKind kind : {ChipKind::SN76489, ChipKind::SAA1099, ChipKind::AY8930, ChipKind::YM3812}) {
    for (int i = 0; i < instances(CountIndexOf(kind)); ++i) builder.Layout[n++] = {static_cast<uint8_t>(i), kind};
  }
  for (int i = 0; i < instances(CountIndex::YMF262); ++i) {
    builder.Layout[n++] = {static_cast<uint8_t>(i), ChipKind::YMF262Port0};
    builder.Layout[n++] = {static_cast<uint8_t>(i), ChipKind::YMF262Port1};
  }
  for (int i = 0; i < instances(CountIndex::Midi); ++i) builder.Layout[n++] = {static_cast<uint8_t>(i), ChipKind::Midi};
  builder.LayoutGroups = n;
}

// The six counts as one number, loaded straight from the header.
uint64_t CountsKey(const PrevHeader& header) {
  static_assert(kChipCounts == 6);
  uint32_t low = 0;
  uint16_t high = 0;
  std::memcpy(&low, header.ChipCount.data(), sizeof low);
  std::memcpy(&high, header.ChipCount.data() + sizeof low, sizeof high);
  return uint64_t{low} | uint64_t{high} << 32;
}

std::span<const Group> Layout(FrameBuilder& builder, const PrevHeader& header) {
  const uint64_t key = CountsKey(header);
  if (builder.LayoutGroups < 0 || builder.LayoutKey != key) {
    WorkOutLayout(builder, header);
    builder.LayoutKey = key;
  }
  return {builder.Layout.data(), static_cast<std::size_t>(builder.LayoutGroups)};
}

constexpr int EntryShift(ChipKind kind) { return IsPairKind(kind) ? 1 : 0; }

// Room for `extra` more staged bytes; returns where they go.
uint8_t* StageRoom(FrameBuilder& builder, std::size_t extra) {
  if (builder.StagedSize + extra > builder.Staged.size()) GrowStage(builder, extra);
  return builder.Staged.data() + builder.StagedSize;
}

uint32_t EntryCount(const FrameBuilder& builder, Group group) {
  // Whole entries: an odd trailing byte of a pair group stays behind.
  return BufferFill(builder, group.instance, group.kind) >> EntryShift(group.kind);
}

// A frame with a group of more than 255 entries: the warnings, then the frame
// in pieces of at most 255 entries per group, 2 ticks apart.
void StageOversizedFrame(ProgramState& state, std::span<const Group> groups) {
  FrameBuilder& builder = state.Frames;
  uint32_t mostEntries = 0;
  for (const Group& group : groups) {
    const uint32_t entries = EntryCount(builder, group);
    mostEntries = std::max(mostEntries, entries);
    const char* warning = kTooManyWarning[static_cast<int>(group.kind)];
    if (entries > kMaxGroupEntries && warning != nullptr) Printf(state.io, warning, entries);
  }
  const uint32_t pieces = (mostEntries + kMaxGroupEntries - 1) / kMaxGroupEntries;
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    if (piece > 0) StageDelay(builder, 2);
    const uint32_t firstEntry = piece * kMaxGroupEntries;
    for (const Group& group : groups) {
      const uint32_t entries = EntryCount(builder, group);
      const uint32_t count = entries > firstEntry ? std::min(entries - firstEntry, kMaxGroupEntries) : 0;
      const int shift = EntryShift(group.kind);
      const std::size_t bytes = std::size_t{count} << shift;
      uint8_t* at = StageRoom(builder, 1 + bytes);
      at[0] = static_cast<uint8_t>(count);
      const auto& buffer = builder.CommandBuffer[group.instance][static_cast<int>(group.kind)];
      if (bytes > 0) std::memcpy(at + 1, buffer.data() + kEmptyPos + (std::size_t{firstEntry} << shift), bytes);
      builder.StagedSize += 1 + bytes;
    }
  }
}

}  // namespace

FrameBuilder::FrameBuilder() {
  for (auto& instance : CommandBuffer) {
    for (auto& buffer : instance) buffer.assign(kInitialBufferSize, 0);
  }
  ResetCommandBuffers(*this);
}

void GrowCommandBuffer(FrameBuilder& builder, int instance, ChipKind kind, std::size_t extra) {
  auto& buffer = builder.CommandBuffer[instance][static_cast<int>(kind)];
  const std::size_t needed = std::size_t{builder.CommandWritePos[instance][static_cast<int>(kind)]} + extra;
  if (needed > buffer.size()) buffer.resize(std::max(needed, buffer.size() * 2));
}

void AppendRun(FrameBuilder& builder, int instance, ChipKind kind, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  GrowCommandBuffer(builder, instance, kind, bytes.size());
  uint32_t& pos = builder.CommandWritePos[instance][static_cast<int>(kind)];
  std::memcpy(builder.CommandBuffer[instance][static_cast<int>(kind)].data() + pos, bytes.data(), bytes.size());
  pos += static_cast<uint32_t>(bytes.size());
}

void GrowStage(FrameBuilder& builder, std::size_t extra) {
  const std::size_t needed = builder.StagedSize + extra;
  if (needed > builder.Staged.size()) builder.Staged.resize(std::max(needed, builder.Staged.size() * 2));
}

void StageGroups(ProgramState& state) {
  FrameBuilder& builder = state.Frames;
  const std::span<const Group> groups = Layout(builder, state.Header);
  uint8_t* const start = StageRoom(builder, kLargestFrame);
  uint8_t* at = start;
  for (const Group& group : groups) {
    const uint32_t entries = EntryCount(builder, group);
    if (entries > kMaxGroupEntries) {
      StageOversizedFrame(state, groups);  // starts the frame afresh
      return;
    }
    const std::size_t length = std::size_t{entries} << EntryShift(group.kind);
    const uint8_t* data = builder.CommandBuffer[group.instance][static_cast<int>(group.kind)].data() + kEmptyPos;
    *at++ = static_cast<uint8_t>(entries);
    std::memcpy(at, data, kShortCopy);  // buffers hold at least 256 bytes
    if (length > kShortCopy) std::memcpy(at + kShortCopy, data + kShortCopy, length - kShortCopy);
    at += length;
  }
  builder.StagedSize += static_cast<std::size_t>(at - start);
}

void WriteStaged(ProgramState& state, FileHandle output) {
  FrameBuilder& builder = state.Frames;
  if (builder.StagedSize > 0) state.io.WriteFile(output, {builder.Staged.data(), builder.StagedSize});
  builder.StagedSize = 0;
}

void FlushFrame(ProgramState& state, FileHandle output) {
  StageGroups(state);
  WriteStaged(state, output);
}

}  // namespace zandor
