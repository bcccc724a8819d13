/*
 * Feed sorts each byte by value: real time first, so that it touches no parse state, then status
 * bytes, then data for an open system exclusive or the running status. EndSysEx hands out a view
 * of sysEx_, not a copy.
 */
#include "sound/chips/midi_parser.h"

namespace zandor::sound {
bool MidiParser::EndSysEx(MidiMessage& message) {
  inSysEx_ = false;
  if (sysExOverflow_) return false;
  message = {};
  message.kind = MidiMessage::Kind::SysEx;
  message.sysex = std::span<const uint8_t>(sysEx_.data(), sysExLength_);
  return true;
}

bool MidiParser::Feed(uint8_t byte, MidiMessage& message) {
  if (byte >= 0xF8) {  // real time
    if (byte != 0xFF) return false;
    message = {};
    message.kind = MidiMessage::Kind::SystemReset;
    return true;
  }

  if (byte >= 0x80) {
    // The old body is closed first, because the byte that ends it may open a message of its own:
    // 90h also becomes the running status.
    const bool ended = inSysEx_ && EndSysEx(message);
    status_ = 0;
    have_ = 0;
    if (byte == 0xF0) {
      inSysEx_ = true;
      sysExOverflow_ = false;
      sysExLength_ = 0;
    } else if (byte < 0xF1) {
      status_ = byte;
      const uint8_t kind = byte & 0xF0;
      needed_ = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    }
    return ended;
  }

  if (inSysEx_) {
    if (sysExLength_ < sysEx_.size()) {
      sysEx_[sysExLength_++] = byte;
    } else {
      sysExOverflow_ = true;
    }
    return false;
  }
  if (status_ == 0) return false;
  data_[have_++] = byte;
  if (have_ < needed_) return false;
  // status_ stays set, so 90 3C 40 3E 40 gives two note-ons.
  have_ = 0;
  message = {};
  message.kind = MidiMessage::Kind::Channel;
  message.status = status_;
  message.data1 = data_[0];
  message.data2 = needed_ == 2 ? data_[1] : 0;
  return true;
}

}  // namespace zandor::sound
