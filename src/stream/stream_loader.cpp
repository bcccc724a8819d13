#include "stream/stream_loader.h"

#include <array>

#include "stream/far_memory.h"

namespace zandor {

namespace {

constexpr uint8_t kMaxInstances = kInstances;

bool CountsFit(const PrevHeader& header) {
  for (uint8_t count : header.ChipCount) {
    if (count > kMaxInstances) return false;
  }
  return true;
}

// Walks a body of `size` bytes, byte i read through byteAt(i), with the frame
// layout the counts give (ForEachGroup): per frame one group for each
// instance of each kind, a YMF262 two. `ticks`, when given, gets the sum of
// the frames' delays: the time the body plays.
template <class ByteAt>
bool WalkStreamBody(const PrevHeader& header, uint32_t size, ByteAt byteAt, uint64_t* ticks = nullptr) {
  if (!CountsFit(header)) return false;
  std::array<uint8_t, kInstances * kChipKinds> entrySizes{};
  int groups = 0;
  ForEachGroup(header.ChipCount, [&](ChipKind, const ChipKindRow& row, int) { entrySizes[groups++] = row.entrySize; });

  constexpr uint64_t kDelayWord = 2;
  uint64_t pos = kDelayWord;  // the delay of the first frame
  if (pos > size) return false;
  do {
    if (ticks != nullptr) {
      const uint32_t delay = byteAt(static_cast<uint32_t>(pos - 2)) | byteAt(static_cast<uint32_t>(pos - 1)) << 8;
      *ticks += delay == 0 ? 0x10000 : delay;
    }
    for (int g = 0; g < groups; ++g) {
      if (pos >= size) return false;
      pos += 1 + uint64_t{byteAt(static_cast<uint32_t>(pos))} * entrySizes[g];
    }
    pos += kDelayWord;  // the delay of the next frame, or the final delay word
    if (pos > size) return false;
  } while (pos < size);
  return true;
}

}  // namespace

bool ParseStreamBody(const PrevHeader& header, std::span<const uint8_t> body) {
  if (body.size() > UINT32_MAX) return false;
  return WalkStreamBody(header, static_cast<uint32_t>(body.size()), [&](uint32_t i) { return body[i]; });
}

void KeepConvertedStream(PlatformIO& io, FileHandle& kept, FileHandle stream) {
  if (kept && kept != stream) io.CloseFile(kept);
  kept = stream;
}

bool LoadPreprocessed(PlatformIO& io, PrevHeader& header, StreamState& stream, volatile uint16_t& runFlag,
                      const char* name, FileHandle opened) {
  stream = StreamState{};

  const FileHandle file = opened ? opened : io.OpenFile(name, "rb");
  if (!file) {
    Printf(io, "Cannot open %s!\n", name);
    return false;
  }
  auto refuse = [&](FarPtr block) {
    if (!block.IsNull()) FarFree(io, block);
    io.CloseFile(file);
    Printf(io, "Invalid preprocessed stream: %s!\n", name);
    return false;
  };

  std::array<uint8_t, kPrevHeaderSize> raw{};
  if (io.ReadFile(file, raw) != raw.size()) return refuse(FarPtr{});
  header = ParseHeader(raw);

  Printf(io, "Preprocessed size: %lu\n", static_cast<unsigned long>(header.BodySize));
  PrintChipCounts(io, header);

  if (!CountsFit(header) || header.BodySize == 0) return refuse(FarPtr{});
  // The body's last byte must be in the file.
  const int64_t lastByte = int64_t{header.BodyOffset} + header.BodySize - 1;
  if (!io.SeekFile(file, lastByte, SeekOrigin::Start) || io.GetByte(file) < 0) return refuse(FarPtr{});

  const FarPtr block = FarAlloc(io, header.BodySize);
  if (block.IsNull()) {
    io.CloseFile(file);
    Printf(io, "Not enough memory for %lu bytes!\n", static_cast<unsigned long>(header.BodySize));
    return false;
  }
  const bool seeked = io.SeekFile(file, header.BodyOffset, SeekOrigin::Start);
  if (!seeked || FarRead(io, block, header.BodySize, 1, file) != 1) return refuse(block);
  // The body is checked where it now lies, walking the block as the player will.
  uint64_t ticks = 0;
  const bool whole = WalkStreamBody(
      header, header.BodySize, [&](uint32_t i) { return PeekFar(io, block.Advanced(i)); }, &ticks);
  if (!whole) return refuse(block);
  io.CloseFile(file);

  stream.StreamBase = block;
  stream.StreamCursor = block;
  stream.StreamEnd = block.Advanced(header.BodySize);
  stream.Ticks = ticks;
  runFlag = 1;
  return true;
}

}  // namespace zandor
