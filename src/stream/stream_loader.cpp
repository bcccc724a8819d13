#include "stream/stream_loader.h"

#include <algorithm>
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

constexpr uint32_t kDelayWord = 2;
// A body larger than memory: the block it plays through is refused below
// this size, and its last KB is where the loader checks the rest of the body.
constexpr uint32_t kSmallestRing = 16 * 1024;
constexpr uint32_t kCheckPiece = 1024;
constexpr uint32_t kLoadPiece = 16 * 1024;  // read and walked between two looks at RunFlag
// The largest piece ReadStreamAhead reads at once, and the least room it waits for.
constexpr uint32_t kReadPiece = 4096;

// Byte i of the far memory from `from` on.
auto FarBytes(PlatformIO& io, FarPtr from) {
  return [&io, from](uint32_t i) { return PeekFar(io, from.Advanced(i)); };
}

// How long a body plays: its first delay word, at `block`, and the delay
// words that `walked` saw after it but the last, the final delay word, which
// follows the last frame and is not played.
uint64_t BodyTicks(PlatformIO& io, FarPtr block, const FrameWalker& walked) {
  const auto ticksOf = [](uint32_t delay) { return delay == 0 ? uint64_t{0x10000} : uint64_t{delay}; };
  const uint32_t firstDelay = PeekFar(io, block) | uint32_t{PeekFar(io, block.Advanced(1))} << 8;
  return ticksOf(firstDelay) + walked.DelayTicks() - ticksOf(walked.LastDelay());
}

// The stream's pointers for a block of `blockSize` bytes at `block`, with
// `ready` whole frames in it.
void HoldBlock(StreamState& stream, FarPtr block, uint32_t blockSize, uint32_t ready, uint64_t ticks) {
  stream.StreamBase = block;
  stream.StreamCursor = block;
  stream.StreamEnd = block.Advanced(blockSize);
  stream.ReadyFrames = ready;
  stream.Ticks = ticks;
}

void PrintStreamLines(PlatformIO& io, const PrevHeader& header) {
  Printf(io, "Preprocessed size: %lu\n", static_cast<unsigned long>(header.BodySize));
  PrintChipCounts(io, header);
}

}  // namespace

FrameWalker::FrameWalker(const PrevHeader& header) {
  ForEachGroup(header.ChipCount,
               [&](ChipKind, const ChipKindRow& row, int) { entrySizes_[groups_++] = row.entrySize; });
  StartFrame();
}

bool ParseStreamBody(const PrevHeader& header, std::span<const uint8_t> body) {
  if (!CountsFit(header) || body.size() < kDelayWord || body.size() > UINT32_MAX) return false;
  FrameWalker walker(header);
  const uint32_t frames = walker.Walk(static_cast<uint32_t>(body.size() - kDelayWord),
                                      [&](uint32_t i) { return body[kDelayWord + i]; });
  return frames != 0 && walker.BetweenFrames();
}

void KeepConvertedStream(PlatformIO& io, FileHandle& kept, FileHandle stream) {
  if (kept && kept != stream) io.CloseFile(kept);
  kept = stream;
}

bool LoadPreprocessed(PlatformIO& io, PrevHeader& header, StreamState& stream, volatile uint16_t& runFlag,
                      const char* name, FileHandle opened) {
  stream = StreamState{};
  // A refusal leaves the flag as it was; while the body is read it is set, so
  // that Escape stops the loading (what was converted before it still plays).
  const uint16_t flagBefore = runFlag;

  const FileHandle file = opened ? opened : io.OpenFile(name, "rb");
  if (!file) {
    Printf(io, "Cannot open %s!\n", name);
    return false;
  }
  auto drop = [&](FarPtr block) {
    if (!block.IsNull()) FarFree(io, block);
    io.CloseFile(file);
    return false;
  };
  auto refuse = [&](FarPtr block) {
    drop(block);
    runFlag = flagBefore;
    Printf(io, "Invalid preprocessed stream: %s!\n", name);
    return false;
  };

  std::array<uint8_t, kPrevHeaderSize> raw{};
  if (io.ReadFile(file, raw) != raw.size()) return refuse(FarPtr{});
  header = ParseHeader(raw);
  const uint32_t bodySize = header.BodySize;
  PrintStreamLines(io, header);

  if (!CountsFit(header) || bodySize < kDelayWord) return refuse(FarPtr{});
  // The body's last byte must be in the file.
  const int64_t lastByte = int64_t{header.BodyOffset} + bodySize - 1;
  if (!io.SeekFile(file, lastByte, SeekOrigin::Start) || io.GetByte(file) < 0) return refuse(FarPtr{});

  // The whole body, or a ring as large as DOS can give that holds its start.
  uint32_t blockSize = bodySize;
  FarPtr block = FarAlloc(io, blockSize);
  if (block.IsNull()) {
    blockSize = LargestFarBlock(io);
    if (blockSize >= kSmallestRing) block = FarAlloc(io, blockSize);
  }
  if (block.IsNull()) {
    io.CloseFile(file);
    Printf(io, "Not enough memory for %lu bytes!\n", static_cast<unsigned long>(bodySize));
    return false;
  }
  const bool fits = blockSize == bodySize;
  const uint32_t inMemory = fits ? bodySize : blockSize - kCheckPiece;

  // The body is checked where it now lies, walking the block as the player
  // will; what does not fit is checked a piece at a time in the ring's last KB.
  // It is read and walked a piece at a time, and Escape stops it.
  if (!io.SeekFile(file, header.BodyOffset, SeekOrigin::Start)) return refuse(block);
  runFlag = 1;
  FrameWalker walker(header);
  uint32_t ready = 0;
  for (uint32_t done = 0; done < inMemory;) {
    if (runFlag == 0) return drop(block);
    const uint32_t piece = std::min(inMemory - done, kLoadPiece);
    if (FarRead(io, block.Advanced(done), piece, 1, file) != 1) return refuse(block);
    const uint32_t from = std::max(done, kDelayWord);  // the first delay word is not walked
    ready += walker.Walk(done + piece - from, FarBytes(io, block.Advanced(from)));
    done += piece;
  }
  FrameWalker check = walker;
  uint32_t frames = ready;
  const FarPtr checkPiece = block.Advanced(inMemory);
  for (uint32_t left = bodySize - inMemory; left != 0;) {
    if (runFlag == 0) return drop(block);
    const uint32_t piece = std::min(left, kCheckPiece);
    if (FarRead(io, checkPiece, piece, 1, file) != 1) return refuse(block);
    frames += check.Walk(piece, FarBytes(io, checkPiece));
    left -= piece;
  }
  if (frames == 0 || !check.BetweenFrames()) return refuse(block);
  const uint64_t ticks = BodyTicks(io, block, check);
  if (!fits && !io.SeekFile(file, int64_t{header.BodyOffset} + inMemory, SeekOrigin::Start)) return refuse(block);

  HoldBlock(stream, block, blockSize, ready, ticks);
  if (fits) {
    io.CloseFile(file);
  } else {
    stream.Reading = 1;
    stream.File = file;
    stream.Name = name;
    stream.Unread = bodySize - inMemory;
    stream.Fill = checkPiece;
    stream.Walker = walker;
  }
  return true;
}

bool LoadMemoryStream(PlatformIO& io, const PrevHeader& header, StreamState& stream, volatile uint16_t& runFlag,
                      FarPtr body) {
  stream = StreamState{};
  const uint16_t flagBefore = runFlag;
  const uint32_t bodySize = header.BodySize;
  PrintStreamLines(io, header);
  // Checked where it lies, as the player will walk it, a piece at a time
  // between two looks at RunFlag.
  bool whole = CountsFit(header) && bodySize >= kDelayWord;
  runFlag = 1;
  FrameWalker walker(whole ? header : PrevHeader{});
  uint32_t frames = 0;
  for (uint32_t done = kDelayWord; whole && done < bodySize;) {
    if (runFlag == 0) {
      FarFree(io, body);
      return false;
    }
    const uint32_t piece = std::min(bodySize - done, kLoadPiece);
    frames += walker.Walk(piece, FarBytes(io, body.Advanced(done)));
    done += piece;
  }
  if (!whole || frames == 0 || !walker.BetweenFrames()) {
    FarFree(io, body);
    runFlag = flagBefore;
    Printf(io, "Invalid preprocessed stream in memory!\n");
    return false;
  }
  HoldBlock(stream, body, bodySize, frames, BodyTicks(io, body, walker));
  return true;
}

void ReadStreamAhead(PlatformIO& io, StreamState& s, const volatile uint16_t& runFlag) {
  const uint32_t base = s.StreamBase.Linear();
  const uint32_t ringSize = s.StreamEnd.Linear() - base;
  while (s.Reading != 0 && runFlag != 0) {
    io.DisableInterrupts();
    const FarPtr cursor = s.StreamCursor;
    io.EnableInterrupts();
    // Places in the ring; the ring is never filled up, so that the fill
    // meeting the cursor means that every byte read has been played.
    const uint32_t played = (cursor.Linear() - base) % ringSize;
    const uint32_t fill = s.Fill.Linear() - base;
    const uint32_t held = fill >= played ? fill - played : fill + ringSize - played;
    const uint32_t room = ringSize - 1 - held;
    if (room < std::min(kReadPiece, s.Unread)) return;  // wait until more has been played
    const uint32_t piece = std::min({room, s.Unread, kReadPiece, ringSize - fill});

    const uint32_t got = FarRead(io, s.Fill, 1, piece, s.File);
    const uint32_t frames = s.Walker.Walk(got, FarBytes(io, s.Fill));
    s.Fill = fill + got == ringSize ? s.StreamBase : s.Fill.Advanced(got);
    s.Unread -= got;
    io.DisableInterrupts();
    s.ReadyFrames = s.ReadyFrames + frames;
    io.EnableInterrupts();

    if (got != piece) {
      Printf(io, "Cannot read %s!\n", s.Name);
      s.ReadFailed = true;
    }
    if (got != piece || s.Unread == 0) {
      s.Reading = 0;
      io.CloseFile(s.File);
      s.File = FileHandle{};
    }
  }
}

void ReleaseStream(PlatformIO& io, StreamState& s) {
  if (s.File) io.CloseFile(s.File);
  if (!s.StreamBase.IsNull()) FarFree(io, s.StreamBase);
  s = StreamState{};
}

}  // namespace zandor
