/*
 * Passes queued scan codes one at a time through a single output byte: RunUntil fills it and
 * raises the interrupt, and Read empties it, which lets NextEvent offer the next code.
 */
#include "platform/sim/keyboard_controller.h"

#include <algorithm>

namespace zandor {

void KeyboardController::Type(Ticks time, uint8_t scanCode) {
  if (!queue_.empty()) time = std::max(time, queue_.back().time);
  queue_.push_back({time, scanCode});
}

Ticks KeyboardController::NextEvent() const {
  if (full_ || queue_.empty()) return kNever;
  // A code due at 100 whose predecessor is read at 150 arrives at 150.
  return std::max(queue_.front().time, freedAt_);
}

void KeyboardController::RunUntil(Ticks now) {
  if (NextEvent() > now) return;
  output_ = queue_.front().code;
  queue_.pop_front();
  full_ = true;
  irq1_.Raise();
}

uint8_t KeyboardController::Read(uint16_t port, Ticks now) {
  if (port == kPortB) return portB_;
  if (full_) {
    full_ = false;
    freedAt_ = now;
  }
  return output_;
}

void KeyboardController::Write(uint16_t port, uint8_t value, Ticks /*now*/) {
  if (port == kPortB) portB_ = value;
}

}  // namespace zandor
