/*
 * Decodes edges of the control register into transfers: Write compares the old and new values,
 * passes strobed bytes to Command or out as MIDI, and puts queued replies on the data lines for
 * Read.
 */
#include "platform/sim/parallel_midi.h"

namespace zandor {

void ParallelMidiInterface::Command(uint8_t command) {
  if (command == 0xFF) {
    // Replies still queued survive a reset, and its acknowledge comes after them.
    uart_ = false;
    replies_.push_back(kAcknowledge);
  } else if (!uart_) {
    if (command == 0x3F) uart_ = true;
    replies_.push_back(kAcknowledge);
  }
  // In UART mode every command but reset is ignored.
}

void ParallelMidiInterface::Write(uint16_t port, uint8_t value, Ticks now) {
  switch (port - kBase) {
    case 0: latch_ = value; break;
    case 2: {
      const uint8_t before = control_;
      control_ = value;
      const bool strobeRises = (before & 0x04) == 0 && (value & 0x04) != 0;
      const bool requestFalls = (before & 0x08) != 0 && (value & 0x08) == 0;
      if ((value & 0x04) == 0) driving_ = false;
      if (strobeRises && (value & 0x08) == 0) {
        if ((value & 0x01) == 0) {
          Command(latch_);
        } else if (uart_) {
          if (receiver_) {
            receiver_(latch_, now);
          } else {
            received_.push_back({now, latch_});
          }
        }
      }
      if (requestFalls && (value & 0x04) != 0) {
        // The reply leaves the queue once per request, so repeated reads of the data port see the
        // same byte while driving_ holds.
        reply_ = 0xFF;
        if (!replies_.empty()) {
          reply_ = replies_.front();
          replies_.pop_front();
        }
        driving_ = true;
      }
      break;
    }
    default: break;  // the status register cannot be written
  }
}

uint8_t ParallelMidiInterface::Read(uint16_t port, Ticks /*now*/) {
  switch (port - kBase) {
    case 0: return driving_ ? reply_ : latch_;
    case 1: return kStatus;
    default: return control_;
  }
}

}  // namespace zandor
