// The state that playback keeps from set-up to tear-down.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform_io.h"
#include "stream/stream_format.h"

namespace zandor {

struct PlaybackState {
  InterruptVector SavedTimerVector{};
  uint8_t MachineType = 0;
  // TimerHandler's own: the delay word it loaded last, and whether it is
  // waiting for the reading to bring the next frame in whole.
  uint16_t LastDelay = 0;
  bool Stalled = false;
  // A stream was played: the chips that its header counts are silenced at the end.
  bool Played = false;
};

}  // namespace zandor
