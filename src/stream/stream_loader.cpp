#include "stream/stream_loader.h"

#include <array>

#include "driver/program_state.h"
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
// layout the counts give: per frame one byte group for each SN76489, pair
// groups for each SAA1099, AY8930 and YM3812, two pair groups for each
// YMF262, one byte group for each MIDI instance.
template <class ByteAt>
bool WalkStreamBody(const PrevHeader& header, uint32_t size, ByteAt byteAt) {
  if (!CountsFit(header)) return false;
  std::array<uint8_t, 2 * kInstances * kChipKinds> entrySizes{};
  int groups = 0;
  auto declare = [&](CountIndex index, uint8_t entrySize, int groupsPerInstance) {
    for (int i = 0; i < header.Count(index) * groupsPerInstance; ++i) entrySizes[groups++] = entrySize;
  };
  declare(CountIndex::SN76489, 1, 1);
  declare(CountIndex::SAA1099, 2, 1);
  declare(CountIndex::AY8930, 2, 1);
  declare(CountIndex::YM3812, 2, 1);
  declare(CountIndex::YMF262, 2, 2);
  declare(CountIndex::Midi, 1, 1);

  constexpr uint64_t kDelayWord = 2;
  uint64_t pos = kDelayWord;  // the delay of the first frame
  if (pos > size) return false;
  do {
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

void KeepConvertedStream(ProgramState& state, FileHandle stream) {
  if (state.ConvertedStream && state.ConvertedStream != stream) state.io.CloseFile(state.ConvertedStream);
  state.ConvertedStream = stream;
}

bool LoadPreprocessed(ProgramState& state, const char* name, FileHandle opened) {
  PlatformIO& io = state.io;
  state.Stream = StreamState{};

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
  state.Header = ParseHeader(raw);
  const PrevHeader& header = state.Header;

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
  const bool whole = WalkStreamBody(header, header.BodySize,
                                    [&](uint32_t i) { return PeekFar(io, block.Advanced(i)); });
  if (!whole) return refuse(block);
  io.CloseFile(file);

  state.Stream.StreamBase = block;
  state.Stream.StreamCursor = block;
  state.Stream.StreamEnd = block.Advanced(header.BodySize);
  state.RunFlag = 1;
  return true;
}

}  // namespace zandor
