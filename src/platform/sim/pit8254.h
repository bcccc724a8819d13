// The 8254 programmable interval timer at 0x40..0x43. Counter 0 drives IRQ0;
// counters 1 and 2 (refresh and speaker on a PC) answer their ports but raise
// nothing. The counters' gates are tied high.
//
// Timing model: a period of N clocks that starts at t ends at t + N. In modes
// 2 and 3 the output raises IRQ0 at the end of every period and a count written
// while the counter runs is taken only at the next reload. Writing a control
// word stops the counter; it starts again, at the time of the write, once the
// whole count has been written. Modes 0 and 4 raise IRQ0 once, N clocks after
// the count was written; modes 1 and 5 wait for a gate edge that never comes.
#pragma once

#include <array>
#include <cstdint>

#include "bus/port_bus.h"

namespace zandor {

class Pit8254 final : public Device {
 public:
  static constexpr uint16_t kBase = 0x40;

  explicit Pit8254(IrqLine irq0) : irq0_(irq0) {}

  uint8_t Read(uint16_t port, Ticks now) override;
  void Write(uint16_t port, uint8_t value, Ticks now) override;
  Ticks NextEvent() const override;
  void RunUntil(Ticks now) override;

  // For tests and the boot state.
  uint8_t Mode(int counter) const { return counters_[counter].mode; }
  uint32_t Period(int counter) const { return counters_[counter].period; }
  bool Running(int counter) const { return counters_[counter].running; }

 private:
  struct Counter {
    uint8_t access = 3;  // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode = 3;
    bool bcd = false;
    bool running = false;
    bool writeHigh = false;  // the next data write is the high byte
    bool readHigh = false;   // the next data read is the high byte
    uint8_t lowByte = 0;
    uint32_t period = 0x10000;  // of the period in progress
    uint32_t pending = 0;       // taken at the next reload; 0: none
    Ticks start = 0;            // of the period in progress
    bool fired = false;         // modes 0 and 4: the single event is past
    bool latched = false;
    uint16_t latch = 0;
    bool statusLatched = false;
    uint8_t status = 0;
  };

  void WriteControl(uint8_t value, Ticks now);
  void WriteCount(Counter& c, uint8_t value, Ticks now);
  void LoadCount(Counter& c, uint32_t count, Ticks now);
  uint16_t CurrentCount(const Counter& c, Ticks now) const;
  uint8_t Status(const Counter& c, Ticks now) const;
  Ticks EventOf(const Counter& c) const;

  IrqLine irq0_;
  std::array<Counter, 3> counters_{};
};

}  // namespace zandor
