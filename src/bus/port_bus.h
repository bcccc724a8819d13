// The port bus of the simulated PC, all that the machine and the devices on
// it (its own, and the sound cards) know of each other. A device offers port
// reads and writes, the time of its next event, and a way to run the events
// that have fallen due; it knows nothing of its host, and raises its
// interrupt through the IrqLine the machine wires it to. Time is counted in
// 8254 input clocks.
#pragma once

#include <cstdint>
#include <limits>

#include "bus/pit_clock.h"

namespace zandor {

using Ticks = uint64_t;  // 8254 input clocks since power-on
inline constexpr Ticks kNever = std::numeric_limits<Ticks>::max();

// Ports first to last, both included.
struct PortRange {
  uint16_t first;
  uint16_t last;
  constexpr bool Holds(uint16_t port) const { return port >= first && port <= last; }
};

// The input of an interrupt controller that a device drives.
class InterruptInput {
 public:
  virtual void RaiseRequest(uint8_t input) = 0;

 protected:
  ~InterruptInput() = default;
};

struct IrqLine {
  InterruptInput* controller = nullptr;
  uint8_t input = 0;
  void Raise() const {
    if (controller != nullptr) controller->RaiseRequest(input);
  }
};

class Device {
 public:
  virtual ~Device() = default;
  virtual uint8_t Read(uint16_t port, Ticks now) = 0;
  virtual void Write(uint16_t port, uint8_t value, Ticks now) = 0;
  // The earliest time at which RunUntil has something to do; kNever when idle.
  virtual Ticks NextEvent() const { return kNever; }
  // Runs every event due at or before `now`, each at its own time.
  virtual void RunUntil(Ticks /*now*/) {}
};

}  // namespace zandor
