/*
 * Moves bytes between the port bus and a receiver, working out the line's progress on demand. Read
 * and Write first call RunUntil, which delivers the bytes that have left by then, so both see the
 * buffer's current fill. NextEvent takes the front byte's end from the same sum.
 */
#include "sound/mpu401_card.h"

#include <utility>

#include "sound/card.h"

namespace zandor::sound {

namespace {

constexpr uint8_t kReset = 0xFF;
constexpr uint8_t kEnterUart = 0x3F;
constexpr uint8_t kAcknowledge = 0xFE;
constexpr uint8_t kOutputFull = 0x40;
constexpr uint8_t kInputEmpty = 0x80;
constexpr uint8_t kUnusedBits = 0x3F;

}  // namespace

Mpu401Card::Mpu401Card(uint16_t base, Receiver receiver) : base_(base), receiver_(std::move(receiver)) {}

Ticks Mpu401Card::Sent(uint64_t n) const {
  // Rounded up to the clock: the byte is whole only once its last bit is.
  const uint64_t bitClocks = n * kBitsPerByte * kPitClockHz;
  // Counting from lineStart_, not from the byte before, keeps the rounding from adding up: the
  // hundredth byte is still less than one clock late.
  return lineStart_ + (bitClocks + kBaud - 1) / kBaud;
}

Ticks Mpu401Card::NextEvent() const { return output_.empty() ? kNever : Sent(lineSent_ + 1); }

void Mpu401Card::RunUntil(Ticks now) {
  while (!output_.empty() && Sent(lineSent_ + 1) <= now) {
    // The receiver gets the time the byte ended, even when now is much later.
    const Ticks at = Sent(++lineSent_);
    const uint8_t value = output_.front();
    output_.pop_front();
    if (receiver_) receiver_(value, at);
  }
}

uint8_t Mpu401Card::Read(uint16_t port, Ticks now) {
  RunUntil(now);
  if (port == base_) {
    if (input_.empty()) return 0xFF;
    const uint8_t value = input_.front();
    input_.pop_front();
    return value;
  }
  uint8_t status = kUnusedBits;
  if (output_.size() >= kOutputBuffer) status |= kOutputFull;
  if (input_.empty()) status |= kInputEmpty;
  return status;
}

void Mpu401Card::Write(uint16_t port, uint8_t value, Ticks now) {
  RunUntil(now);
  if (port == base_) {
    if (!uart_ || output_.size() >= kOutputBuffer) return;
    // Only an idle line restarts the count; doing so with bytes waiting would delay them.
    if (output_.empty()) {
      lineStart_ = now;
      lineSent_ = 0;
    }
    output_.push_back(value);
    return;
  }
  if (value == kReset) {
    // Kept because uart_ is cleared before the acknowledgement is decided.
    const bool wasUart = uart_;
    uart_ = false;
    input_.clear();
    if (!wasUart) input_.push_back(kAcknowledge);
  } else if (!uart_) {
    if (value == kEnterUart) uart_ = true;
    input_.push_back(kAcknowledge);
  }
}

}  // namespace zandor::sound
