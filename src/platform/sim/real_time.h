// Real-time running of the simulated PC (ZANDOR_CLOCK=real): simulated time is
// paced by the host's monotonic clock, and keys typed on the terminal become
// scan codes.
//
// Simulated time t falls due at anchor + t on the wall clock: absolute
// deadlines, so waits do not add up to drift. When the machine falls far
// behind (a long conversion runs on work time, not wall time), the anchor
// moves so that the next event falls due at once and the ones after keep
// their spacing. Pacing begins when the machine first waits (Begin): the
// simulated time spent before it, the conversion's and the loading's disk
// time, is work done before the music and is not waited out.
//
// With live sound the audio device is the clock instead, once the sound has
// started: simulated time runs only as far ahead of what the device has taken
// as the device's lead, so the machine follows the device's crystal, however
// fast or slow it runs against the wall clock, and its queue neither runs dry
// nor grows. The wall clock's anchor follows along, for the waits before the
// sound starts and after it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
  // The live sound device: how much sound it has still to take before
  // simulated time `t` may run, in ticks (0: at once); nullopt while it
  // does not pace the machine (no sound yet).
  using SoundPace = std::function<std::optional<Ticks>(Ticks t)>;

  // Reads keys from standard input when it is a terminal and the program
  // runs in the foreground. The terminal is switched to raw input until the
  // clock goes, and put back on every way out: exit, std::terminate, every
  // signal that ends the process, and a stop (raw again after SIGCONT).
  // `soundTaken`, when not -1, is a descriptor that turns readable each time
  // the sound device has taken a buffer: the machine waits on it while it is
  // ahead of the device, and then runs on `soundStride` (the time of one of
  // the device's buffers) beyond the time it waited for.
  explicit RealTimeClock(KeySink keys, SoundPace pace = {}, int soundTaken = -1, Ticks soundStride = 0);
  ~RealTimeClock();
  RealTimeClock(const RealTimeClock&) = delete;
  RealTimeClock& operator=(const RealTimeClock&) = delete;

  // Pacing begins, at simulated time `now`, which falls due at once; later
  // calls change nothing.
  void Begin(Ticks now);
  // Waits until simulated time `t` is due. Returns false early when keys
  // were typed (they have gone to the sink, for the time right now).
  bool WaitUntil(Ticks t);
  // Takes what has been typed so far, without waiting.
  void Poll();

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kMaxLag = std::chrono::milliseconds(100);
  // How often the device's queue is looked at while the machine waits for a
  // device that does not say when it takes a buffer, and how long at most a
  // wait for one that does lasts (should it stall).
  static constexpr auto kSoundPoll = std::chrono::microseconds(500);
  static constexpr auto kSoundWaitMost = std::chrono::milliseconds(50);

  static Clock::duration Span(Ticks t);
  Clock::time_point Due(Ticks t) const { return anchor_ + Span(t); }
  bool FollowSound(Ticks t, Ticks left);
  // Sleeps for `wait` at most, taking typed keys (at simulated time `t` at
  // the latest); true when there were any. With `alsoFd` the sleep ends too
  // when that descriptor turns readable, and what it holds is read.
  bool Sleep(Clock::duration wait, Ticks t, int alsoFd = -1);
  Ticks SimulatedNow(Clock::time_point now) const;
  bool TakeKeys(Ticks at);
  bool Reading() const;

  KeySink keys_;
  SoundPace pace_;
  int soundTaken_;
  Ticks soundStride_;
  Clock::time_point anchor_;
  bool begun_ = false;
  bool owner_ = false;     // this clock put the terminal into raw input
  bool terminal_ = false;  // keys may still come from it
};

}  // namespace zandor
