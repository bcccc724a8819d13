// The 8254's input clock, 1,193,182 Hz (the 14.31818 MHz crystal divided by
// 12): every interval of the system, on either machine, is counted in its
// ticks.
#pragma once

#include <cstdint>

namespace zandor {

inline constexpr uint32_t kPitClockHz = 1193182;

}  // namespace zandor
