// Real-time running of the simulated PC (ZANDOR_CLOCK=real): simulated time is
// paced by the host's monotonic clock, and keys typed on the terminal become
// scan codes.
//
// Simulated time t falls due at anchor + t on the wall clock: absolute
// deadlines, so waits do not add up to drift. When the machine falls far
// behind (a long conversion runs on work time, not wall time), the anchor
// moves so that the next event falls due at once and the ones after keep
// their spacing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "bus/port_bus.h"

namespace zandor {

// The scan codes (set 1, make then break) for bytes typed on a terminal:
// Escape, Enter, Backspace, Tab, Space, letters, digits and the cursor keys
// (ESC [ A..D, with their E0 prefix). Other bytes are dropped.
std::vector<uint8_t> ScanCodesForTyped(std::span<const uint8_t> typed);

class RealTimeClock {
 public:
  // A typed key: its scan code, and the simulated time the wall clock stood at
  // when it was seen (never past the time being waited for; 0 while not waiting).
  using KeySink = std::function<void(Ticks at, uint8_t scanCode)>;

  // Reads keys from standard input when it is a terminal and the program
  // runs in the foreground. The terminal is switched to raw input until the
  // clock goes, and put back on every way out: exit, std::terminate, every
  // signal that ends the process, and a stop (raw again after SIGCONT).
  explicit RealTimeClock(KeySink keys);
  ~RealTimeClock();
  RealTimeClock(const RealTimeClock&) = delete;
  RealTimeClock& operator=(const RealTimeClock&) = delete;

  // Waits until simulated time `t` is due. Returns false early when keys
  // were typed (they have gone to the sink, for the time right now).
  bool WaitUntil(Ticks t);
  // Takes what has been typed so far, without waiting.
  void Poll();

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kMaxLag = std::chrono::milliseconds(100);

  Clock::time_point Due(Ticks t) const;
  Ticks SimulatedNow(Clock::time_point now) const;
  bool TakeKeys(Ticks at);
  bool Reading() const;

  KeySink keys_;
  Clock::time_point anchor_;
  bool owner_ = false;     // this clock put the terminal into raw input
  bool terminal_ = false;  // keys may still come from it
};

}  // namespace zandor
