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
// this size, and the loader fills it but for its last KB, where the reading
// during playback begins.
constexpr uint32_t kSmallestRing = 16 * 1024;
constexpr uint32_t kCheckPiece = 1024;
constexpr uint32_t kLoadPiece = 16 * 1024;  // read and walked between two looks at RunFlag
// The largest piece ReadStreamAhead reads at once, and the least room it waits for.
constexpr uint32_t kReadPiece = 4096;

// A read into far memory whose pieces are walked while they are near: the
// first `skip` bytes read are passed (the body's first delay word), and
// `frames` counts the frames the walk completes.
struct WalkedRead {
  FrameWalker& walker;
  uint32_t skip = 0;
  uint32_t frames = 0;
};

void WalkPiece(void* context, std::span<const uint8_t> piece) {
  WalkedRead& read = *static_cast<WalkedRead*>(context);
  const auto passed = static_cast<uint32_t>(std::min<std::size_t>(read.skip, piece.size()));
  read.skip -= passed;
  read.frames += read.walker.Walk(piece.subspan(passed));
}

// Reads `bytes` of `file` into far memory at `into`, walking them; true when all came.
bool ReadWalked(PlatformIO& io, FarPtr into, uint32_t bytes, FileHandle file, WalkedRead& read) {
  return FarReadSeen(io, into, bytes, file, PieceSeen{&WalkPiece, &read}) == bytes;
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

uint32_t FrameWalker::Walk(std::span<const uint8_t> piece) {
  const uint8_t* const bytes = piece.data();
  const auto size = static_cast<uint32_t>(piece.size());
  // The walk's place is kept in locals meanwhile: the bytes read may be any
  // memory to the compiler, which would otherwise store and reload every
  // member around each byte. The piece's delays fit 32 bits: each takes 2
  // bytes or more and counts at most 65536.
  uint32_t frames = 0;
  uint32_t at = 0;
  uint32_t skip = skip_;
  uint8_t next = next_;
  uint8_t delayBytes = delayBytes_;
  uint32_t delay = delay_;
  uint32_t ticks = 0;
  const uint8_t groups = groups_;
  while (true) {
    if (next == 0 && skip == 0 && delayBytes == FirstDelayBytes()) {
      // At a frame's start: whole frames at once while they lie in the piece
      // (each entry at most 511 bytes, so `end` passes `size` by less than
      // 64 KB). A frame that the piece ends in is walked byte by byte below.
      uint32_t lastWord = size;
      while (true) {
        uint32_t end = at;
        uint8_t group = 0;
        for (; group < groups && end < size; ++group) end += 1 + uint32_t{bytes[end]} * entrySizes_[group];
        if (group < groups || end > size || size - end < kDelayWord) break;
        const uint32_t word = bytes[end] | uint32_t{bytes[end + 1]} << 8;
        ticks += word == 0 ? 0x10000 : word;
        lastWord = end;
        at = end + kDelayWord;
        ++frames;
      }
      if (lastWord != size) lastDelay_ = bytes[lastWord] | uint32_t{bytes[lastWord + 1]} << 8;
    }
    if (skip > size - at) {
      skip -= size - at;
      break;
    }
    at += skip;
    skip = 0;
    if (delayBytes != 0) {  // the delay word after the frame, low byte first
      if (at == size) break;
      delay |= uint32_t{bytes[at++]} << (delayBytes == 2 ? 0 : 8);
      if (--delayBytes == 0) {
        ticks += delay == 0 ? 0x10000 : delay;
        lastDelay_ = delay;
        delay = 0;
      }
      continue;
    }
    if (next == groups) {
      ++frames;
      next = 0;
      delayBytes = FirstDelayBytes();
      continue;
    }
    if (at == size) break;
    skip = uint32_t{bytes[at++]} * entrySizes_[next++];
    if (next == groups) delayBytes = kDelayWord;
  }
  skip_ = skip;
  next_ = next;
  delayBytes_ = delayBytes;
  delay_ = delay;
  ticks_ += ticks;
  return frames;
}

bool ParseStreamBody(const PrevHeader& header, std::span<const uint8_t> body) {
  if (!CountsFit(header) || body.size() < kDelayWord || body.size() > UINT32_MAX) return false;
  FrameWalker walker(header);
  uint32_t frames = 0;
  for (std::span<const uint8_t> rest = body.subspan(kDelayWord); !rest.empty();) {
    const std::span<const uint8_t> piece = rest.first(std::min<std::size_t>(rest.size(), kLoadPiece));
    frames += walker.Walk(piece);
    rest = rest.subspan(piece.size());
  }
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
    WalkedRead read{walker, done < kDelayWord ? kDelayWord - done : 0};  // the first delay word is not walked
    if (!ReadWalked(io, block.Advanced(done), piece, file, read)) return refuse(block);
    ready += read.frames;
    done += piece;
  }
  FrameWalker check = walker;
  uint32_t frames = ready;
  const FarPtr checkPiece = block.Advanced(inMemory);
  // The rest is only walked, on its way through near memory.
  for (uint32_t left = bodySize - inMemory; left != 0;) {
    if (runFlag == 0) return drop(block);
    const uint32_t piece = std::min(left, kLoadPiece);
    WalkedRead read{check};
    if (!ReadWalked(io, FarPtr{}, piece, file, read)) return refuse(block);
    frames += read.frames;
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
    WalkedRead read{walker};
    FarSeen(io, body.Advanced(done), piece, PieceSeen{&WalkPiece, &read});
    frames += read.frames;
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

    WalkedRead read{s.Walker};
    const uint32_t got = FarReadSeen(io, s.Fill, piece, s.File, PieceSeen{&WalkPiece, &read});
    const uint32_t frames = read.frames;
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
