// The receiving side of a MIDI cable: a stream of bytes in, whole messages
// out, as a MIDI 1.0 receiver frames them.
//   - A channel message (80h-EFh) takes 2 data bytes, or 1 for program change
//     (Cn) and channel pressure (Dn). Its status stays as running status, so
//     further data bytes make further messages of the same kind.
//   - System exclusive runs from F0 to F7; any other status byte also ends it.
//     Its body is handed on without F0 and F7; a body longer than
//     kMaxSysExBytes is dropped whole.
//   - System common messages (F1h-F7h: time code, song position and select,
//     tune request, end of exclusive) mean nothing to a sound module. They, and
//     system exclusive, cancel running status, so their data bytes and any
//     after them are ignored until the next status byte.
//   - Real-time bytes (F8-FF) may come anywhere, between the bytes of any
//     message and inside system exclusive, and leave the parse as it was.
//     Only FF (System Reset) is handed on.
//   - Data bytes with no status to belong to are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zandor::sound {

struct MidiMessage {
  enum class Kind { Channel, SysEx, SystemReset };
  Kind kind = Kind::Channel;
  // Channel: status byte and data bytes (data2 is 0 for one-byte messages).
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  // SysEx: the bytes between F0 and F7, valid until the next Feed.
  std::span<const uint8_t> sysex;
};

class MidiParser {
 public:
  static constexpr std::size_t kMaxSysExBytes = 512;

  // Takes one byte; returns true, with `message` filled, when the byte
  // completes a message.
  bool Feed(uint8_t byte, MidiMessage& message);

 private:
  bool EndSysEx(MidiMessage& message);

  uint8_t status_ = 0;  // running status, 0 when none
  uint8_t needed_ = 0;  // data bytes a message of status_ takes
  uint8_t have_ = 0;    // data bytes collected
  std::array<uint8_t, 2> data_{};
  bool inSysEx_ = false;
  bool sysExOverflow_ = false;
  std::size_t sysExLength_ = 0;
  std::array<uint8_t, kMaxSysExBytes> sysEx_{};
};

}  // namespace zandor::sound
