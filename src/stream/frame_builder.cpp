#include "stream/frame_builder.h"

#include <algorithm>
#include <cstring>

#include "driver/program_state.h"

namespace zandor {

namespace {

constexpr uint32_t kEmptyPos = 1;         // the first data byte follows the count byte
constexpr uint32_t kMaxGroupEntries = 255;  // what a count byte can say
constexpr uint32_t kInitialBufferSize = 256;

constexpr std::array<const char*, kChipKinds> kTooManyWarning{
    "Too many SN76489 commands: %u!\n",       "Too many SAA1099 commands: %u!\n",
    "Too many AY8930 commands: %u!\n",        "Too many YM3812 commands: %u!\n",
    "Too many YMF262 port 0 commands: %u!\n", "Too many YMF262 port 1 commands: %u!\n",
    nullptr,  // MIDI groups are split silently
};

// Makes room for `extra` more bytes at the write position of a buffer.
uint8_t* Reserve(FrameBuilder& builder, int instance, ChipKind kind, std::size_t extra) {
  auto& buffer = builder.CommandBuffer[instance][static_cast<int>(kind)];
  const uint32_t pos = builder.CommandWritePos[instance][static_cast<int>(kind)];
  const std::size_t needed = std::size_t{pos} + extra;
  if (needed > buffer.size()) buffer.resize(std::max(needed, buffer.size() * 2));
  return buffer.data() + pos;
}

struct Group {
  int instance;
  ChipKind kind;
};

// The declared groups of a frame in stream order: SN76489, SAA1099, AY8930 and
// YM3812 instances, then each YMF262 instance's two banks, then MIDI.
int DeclaredGroups(const PrevHeader& header, std::array<Group, kChipKinds * kInstances>& groups) {
  int n = 0;
  auto instances = [&](CountIndex index) { return std::min<int>(header.Count(index), kInstances); };
  for (ChipKind kind : {ChipKind::SN76489, ChipKind::SAA1099, ChipKind::AY8930, ChipKind::YM3812}) {
    for (int i = 0; i < instances(CountIndexOf(kind)); ++i) groups[n++] = {i, kind};
  }
  for (int i = 0; i < instances(CountIndex::YMF262); ++i) {
    groups[n++] = {i, ChipKind::YMF262Port0};
    groups[n++] = {i, ChipKind::YMF262Port1};
  }
  for (int i = 0; i < instances(CountIndex::Midi); ++i) groups[n++] = {i, ChipKind::Midi};
  return n;
}

uint32_t EntrySize(ChipKind kind) { return IsPairKind(kind) ? 2 : 1; }

uint32_t EntryCount(const FrameBuilder& builder, Group group) {
  return BufferFill(builder, group.instance, group.kind) / EntrySize(group.kind);
}

}  // namespace

FrameBuilder::FrameBuilder() {
  for (auto& instance : CommandBuffer) {
    for (auto& buffer : instance) buffer.assign(kInitialBufferSize, 0);
  }
  ResetCommandBuffers(*this);
}

void ResetCommandBuffers(FrameBuilder& builder) {
  for (auto& instance : builder.CommandWritePos) instance.fill(kEmptyPos);
}

void AppendByte(FrameBuilder& builder, int instance, ChipKind kind, uint8_t value) {
  *Reserve(builder, instance, kind, 1) = value;
  builder.CommandWritePos[instance][static_cast<int>(kind)] += 1;
}

void AppendPair(FrameBuilder& builder, int instance, ChipKind kind, uint8_t reg, uint8_t value) {
  uint8_t* at = Reserve(builder, instance, kind, 2);
  at[0] = reg;
  at[1] = value;
  builder.CommandWritePos[instance][static_cast<int>(kind)] += 2;
}

void AppendRun(FrameBuilder& builder, int instance, ChipKind kind, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(Reserve(builder, instance, kind, bytes.size()), bytes.data(), bytes.size());
  builder.CommandWritePos[instance][static_cast<int>(kind)] += static_cast<uint32_t>(bytes.size());
}

uint32_t BufferFill(const FrameBuilder& builder, int instance, ChipKind kind) {
  return builder.CommandWritePos[instance][static_cast<int>(kind)] - kEmptyPos;
}

void FlushFrame(ProgramState& state, FileHandle output) {
  PlatformIO& io = state.io;
  FrameBuilder& builder = state.Frames;
  std::array<Group, kChipKinds * kInstances> groups{};
  const int groupCount = DeclaredGroups(state.Header, groups);

  uint32_t mostEntries = 0;
  for (int g = 0; g < groupCount; ++g) {
    const uint32_t entries = EntryCount(builder, groups[g]);
    mostEntries = std::max(mostEntries, entries);
    const char* warning = kTooManyWarning[static_cast<int>(groups[g].kind)];
    if (entries > kMaxGroupEntries && warning != nullptr) Printf(io, warning, entries);
  }

  if (mostEntries <= kMaxGroupEntries) {
    // The usual frame: each group's count byte and data go out in one write.
    for (int g = 0; g < groupCount; ++g) {
      const Group group = groups[g];
      const uint32_t entries = EntryCount(builder, group);
      auto& buffer = builder.CommandBuffer[group.instance][static_cast<int>(group.kind)];
      buffer[0] = static_cast<uint8_t>(entries);
      io.WriteFile(output, std::span<const uint8_t>(buffer.data(), 1 + entries * EntrySize(group.kind)));
    }
    return;
  }

  const uint32_t pieces = (mostEntries + kMaxGroupEntries - 1) / kMaxGroupEntries;
  static constexpr std::array<uint8_t, 2> kPieceDelay{0x02, 0x00};
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    if (piece > 0) io.WriteFile(output, kPieceDelay);
    const uint32_t firstEntry = piece * kMaxGroupEntries;
    for (int g = 0; g < groupCount; ++g) {
      const Group group = groups[g];
      const uint32_t entries = EntryCount(builder, group);
      const uint32_t count = entries > firstEntry ? std::min(entries - firstEntry, kMaxGroupEntries) : 0;
      const uint8_t countByte = static_cast<uint8_t>(count);
      io.WriteFile(output, std::span<const uint8_t>(&countByte, 1));
      if (count == 0) continue;
      const auto& buffer = builder.CommandBuffer[group.instance][static_cast<int>(group.kind)];
      const uint32_t size = EntrySize(group.kind);
      io.WriteFile(output, std::span<const uint8_t>(buffer.data() + kEmptyPos + firstEntry * size, count * size));
    }
  }
}

}  // namespace zandor
