// Reads a preprocessed stream into one far block before playback: the whole
// body when it fits, else as much as fits, the rest read on during playback.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "stream/far_ptr.h"
#include "stream/stream_format.h"

namespace zandor {

// Follows the frame layout of a stream body piece by piece, from just after
// its first delay word: frames of the groups that the header's counts
// declare, each frame followed by its delay word.
class FrameWalker {
 public:
  FrameWalker() = default;
  explicit FrameWalker(const PrevHeader& header);  // every count two or less

  // Walks the next bytes of the body and returns how many frames they
  // complete (each with its delay word). At most 64 KB at a time.
  uint32_t Walk(std::span<const uint8_t> bytes);

  // True when the bytes walked end with a frame's delay word.
  bool BetweenFrames() const { return next_ == 0 && skip_ == 0 && delayBytes_ == FirstDelayBytes(); }

  // The delay words walked so far in ticks (0 stands for 65536), and the
  // last of them as it stands in the stream.
  uint64_t DelayTicks() const { return ticks_; }
  uint16_t LastDelay() const { return static_cast<uint16_t>(lastDelay_); }

 private:
  static constexpr uint8_t kDelayWord = 2;
  // A frame without groups is its delay word alone.
  uint8_t FirstDelayBytes() const { return groups_ == 0 ? kDelayWord : 0; }
  void StartFrame() {
    next_ = 0;
    skip_ = 0;
    delayBytes_ = FirstDelayBytes();
  }

  std::array<uint8_t, kInstances * kChipKinds> entrySizes_{};  // per group: 1 byte or a pair
  uint8_t groups_ = 0;
  uint8_t next_ = 0;                 // the group whose count byte comes after the skip; groups_: the frame's end does
  uint32_t skip_ = 0;                // bytes to pass before it
  uint8_t delayBytes_ = kDelayWord;  // bytes of the frame's delay word still to come after the skip
  uint32_t delay_ = 0;
  uint32_t lastDelay_ = 0;
  uint64_t ticks_ = 0;
};

// The loaded body. StreamBase to StreamEnd is the far block; when the whole
// body did not fit, the block is a ring that the main flow refills behind the
// cursor (ReadStreamAhead), and the cursor goes on from StreamBase when it
// reaches StreamEnd.
struct StreamState {
  FarPtr StreamBase{};
  FarPtr StreamCursor{};
  FarPtr StreamEnd{};
  uint64_t Ticks = 0;  // how long the body plays: the sum of its frames' delays
  // Whole frames in memory ahead of the cursor, each with the delay word
  // after it: the main flow adds the frames it has read, with interrupts
  // disabled; TimerHandler takes one for each frame it plays.
  volatile uint32_t ReadyFrames = 0;
  // Non-zero while the rest of the body is still to be read from its file.
  volatile uint8_t Reading = 0;

  // The main flow's reading: the file open at the next unread byte of the
  // body, its name for the messages, what is left of the body, where in the
  // ring the next byte goes, and the frames of what has been read.
  FileHandle File{};
  const char* Name = nullptr;
  uint32_t Unread = 0;
  FarPtr Fill{};
  FrameWalker Walker;
  bool ReadFailed = false;  // a read of the rest failed: the stream did not play to its end
};

// The byte at the cursor, which then moves on by one; at StreamEnd it goes on
// from StreamBase.
inline uint8_t NextStreamByte(RealModeMemory& memory, StreamState& stream) {
  if (stream.StreamCursor == stream.StreamEnd) stream.StreamCursor = stream.StreamBase;
  const uint8_t value = memory.Read(stream.StreamCursor.Linear());
  stream.StreamCursor = stream.StreamCursor.Advanced(1);
  return value;
}

// Loads the named stream: its first 23 bytes replace `header`, and its body
// goes into a far block at stream.StreamBase, read and checked in pieces of
// 16 KB with `runFlag` set to 1, while it stays set. The size line
// and the six count lines are printed whenever the 23 header bytes could be
// read. A body larger than the largest free block is read once through to be
// checked, and the block, as large as DOS can give, then holds its start; the
// file stays open for ReadStreamAhead. Either way the file is read just once
// up to its body's end before playback.
//
// Returns true when the stream was loaded and may be played. It returns false,
// after one line on the console, when the file cannot be opened, is shorter
// than the header, declares more than two instances of a kind, has a body that
// passes the end of the file or is not a whole stream (see ParseStreamBody),
// or when not even a block of 16 KB is free: then `runFlag` is left as it
// was. And, without a line, when Escape cleared `runFlag` while the body was
// read. Either way no block is kept and the three stream pointers are null.
//
// `opened`, when given, is the stream already open at its start (a
// converter's ConvertedStream): it is read instead of opening `name`, which
// then only names it in the messages (and must outlive the playback), and it
// is closed once the body has been read.
bool LoadPreprocessed(PlatformIO& io, PrevHeader& header, StreamState& stream, volatile uint16_t& runFlag,
                      const char* name, FileHandle opened = {});

// Loads a stream that a converter made in memory: `header` is its header,
// and its body, header.BodySize bytes, is the far block at `body`, which
// becomes the stream's block (at stream.StreamBase). Prints the size line and
// the six count lines, as LoadPreprocessed does, and checks the body where it
// lies in pieces of 16 KB with `runFlag` set to 1, while it stays set.
// Returns true when it may be played; false, with the block freed, when
// Escape cleared `runFlag` during the check, or, after "Invalid preprocessed
// stream in memory!" and with `runFlag` as it was, when the body is not a
// whole stream for the header's counts.
bool LoadMemoryStream(PlatformIO& io, const PrevHeader& header, StreamState& stream, volatile uint16_t& runFlag,
                      FarPtr body);

// The playback wait loop's reading, after each wake-up: reads the body on
// into the part of the ring that TimerHandler has played, in pieces of up to
// 4 KB and as long as `runFlag` is set, and adds the frames that are now whole
// to ReadyFrames. At the body's end the file is closed; a failed read prints
// "Cannot read NAME!" and ends the reading there, so that the frames already
// whole are the last to play.
void ReadStreamAhead(PlatformIO& io, StreamState& stream, const volatile uint16_t& runFlag);

// Frees the stream's block and closes its file, if still open.
void ReleaseStream(PlatformIO& io, StreamState& stream);

// Keeps a converter's finished stream in `kept`, closing the one kept before.
void KeepConvertedStream(PlatformIO& io, FileHandle& kept, FileHandle stream);

// True when `body` is exactly a stream body for the counts of `header`: a
// delay word, then one or more frames each followed by its delay word (the
// last of them the final delay word), ending at the last byte.
bool ParseStreamBody(const PrevHeader& header, std::span<const uint8_t> body);

}  // namespace zandor
