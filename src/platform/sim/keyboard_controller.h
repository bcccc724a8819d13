// The keyboard side of the PC: the scan code port 0x60 and system control
// port B at 0x61. Each scheduled scan code is put into the output buffer at
// its time and raises IRQ1; a code that comes while the previous one has not
// yet been read from 0x60 waits behind it.
#pragma once

#include <cstdint>
#include <deque>

#include "bus/port_bus.h"

namespace zandor {

class KeyboardController final : public Device {
 public:
  static constexpr uint16_t kDataPort = 0x60;
  static constexpr uint16_t kPortB = 0x61;
  static constexpr uint8_t kPortBAtBoot = 0x30;

  explicit KeyboardController(IrqLine irq1) : irq1_(irq1) {}

  // Keys must be typed in time order; a key earlier than the last one is typed with it.
  void Type(Ticks time, uint8_t scanCode);

  uint8_t Read(uint16_t port, Ticks now) override;
  void Write(uint16_t port, uint8_t value, Ticks now) override;
  Ticks NextEvent() const override;
  void RunUntil(Ticks now) override;

 private:
  struct Key {
    Ticks time;
    uint8_t code;
  };

  IrqLine irq1_;
  std::deque<Key> queue_;
  bool full_ = false;  // the output buffer holds a code not yet read
  Ticks freedAt_ = 0;  // when the output buffer was last read
  uint8_t output_ = 0;
  uint8_t portB_ = kPortBAtBoot;
};

}  // namespace zandor
