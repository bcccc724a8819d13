// The state that playback keeps from set-up to tear-down.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform_io.h"
#include "stream/stream_format.h"

namespace zandor {

// What a key asks of the main flow, as the keyboard handler records it.
enum class PlayKey : uint8_t { None, Pause, Next, Previous, Stop };

struct ChipShadows;

struct PlaybackState {
  InterruptVector SavedTimerVector{};
  uint8_t MachineType = 0;
  // TimerHandler's own: the delay word it read last (the interval that
  // follows the next frame), and whether it is waiting for the reading to
  // bring the next frame in whole.
  uint16_t LastDelay = 0;
  bool Stalled = false;
  // When the next frame falls due, in timer ticks from the start of the
  // period running (0 or less: it is due).
  int32_t Lead = 0;
  // The shortest period the handler loads: time enough to serve an
  // interrupt, from what the last one watched took.
  uint32_t ServeTicks = 0;
  // The BIOS's time of day while counter 0 runs at the stream's pace: the
  // period that ends at the next IRQ0, the count loaded to follow it (the
  // 8254 reloads it until another is loaded), and the timer ticks passed
  // that the BIOS has not yet counted.
  uint32_t RunningPeriod = 0;
  uint32_t LoadedPeriod = 0;
  uint32_t UncountedTicks = 0;
  // A stream was played: the chips that its header counts are silenced at the end.
  bool Played = false;
  // Paused: TimerHandler plays nothing, in periods of kStallTicks, and the
  // chips are silent; the frame due plays when the pause ends.
  volatile bool Paused = false;
  // What was left of the period when the pause began; the held frame waits
  // as long after it (TimerHandler's, once the pause has begun).
  uint16_t ResumeTicks = 0;
  // Where PlayFrame keeps what it writes (player/shadow.h); none: nothing is kept.
  ChipShadows* Shadows = nullptr;
};

}  // namespace zandor
