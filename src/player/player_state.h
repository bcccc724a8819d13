// Ports of the chips and the state that playback keeps from set-up to tear-down.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform_io.h"
#include "stream/stream_format.h"

namespace zandor {

// Twelve entries: SN76489 0/1, SAA1099 0/1, AY8930 0/1, YM3812 0/1, then for
// each YMF262 instance its port-0 bank and its port-1 bank.
using PortTable = std::array<uint16_t, 12>;

inline constexpr PortTable kDefaultPortTable{0x00C0, 0x00C0, 0x0220, 0x0222, 0x0220, 0x0220,
                                             0x0388, 0x0388, 0x0220, 0x0222, 0x0220, 0x0222};

constexpr int PortIndex(ChipKind kind, int instance) {
  switch (kind) {
    case ChipKind::YMF262Port0: return 8 + instance * 2;
    case ChipKind::YMF262Port1: return 9 + instance * 2;
    default: return static_cast<int>(kind) * 2 + instance;
  }
}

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
