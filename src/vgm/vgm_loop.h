// How a VGM track with a loop is played: its looped section heard a number
// of times, then faded out. Both are the program's own settings, read once
// from its environment on either machine (ReadLoopSettings, by the driver):
//
//   ZANDOR_LOOPS=N        how many times the looped section is heard, 0 to 99
//                         (default 2); 0 plays the data once, without a fade
//   ZANDOR_FADE=SECONDS   the fade-out after the last pass, 0 to 60, decimals
//                         allowed (default 5); 0 ends at the last pass's end
//
// A file loops when its header's loop offset (0x1C, counted from there) and
// loop length in samples (0x20) are both non-zero and the loop starts at or
// after the command data and before their end command.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bus/pit_clock.h"
#include "platform/platform_io.h"

namespace zandor {

inline constexpr const char* kLoopsSettingName = "ZANDOR_LOOPS";
inline constexpr const char* kFadeSettingName = "ZANDOR_FADE";
inline constexpr uint8_t kDefaultLoops = 2;
inline constexpr uint8_t kMostLoops = 99;
inline constexpr uint32_t kDefaultFadeTicks = 5 * kPitClockHz;
inline constexpr uint32_t kMostFadeSeconds = 60;

struct LoopSettings {
  uint8_t Loops = kDefaultLoops;
  uint32_t FadeTicks = kDefaultFadeTicks;  // timer ticks
};

// "0" to "99", leading zeros allowed ("007"). False for anything else.
bool ParseLoopsSetting(std::string_view text, uint8_t& loops);
// Seconds from 0 to 60, decimals allowed ("2.5", "0.0000000001"), as timer
// ticks rounded to the nearest one (decimals past the ninth, finer than a
// tick, count only past 60). False for anything else.
bool ParseFadeSetting(std::string_view text, uint32_t& ticks);
// The line for a value that the parser refuses, the value shown with its
// control characters and backslashes escaped, into `line` (cut to fit, always
// ending in a NUL): "ZANDOR_LOOPS: "x" is not a number from 0 to 99".
void DescribeBadLoopsSetting(std::string_view text, std::span<char> line);
void DescribeBadFadeSetting(std::string_view text, std::span<char> line);

// Both settings from the program's environment; a bad one gets its line
// (ending in "!") and counts as unset.
LoopSettings ReadLoopSettings(PlatformIO& io);

// How many times the looped section plays for `loops`, with the header's
// loop modifier (0x7F; 0 counts as 0x10) and loop base (0x7E), as the VGM
// format defines them from version 1.51: max(1, (loops x modifier + 8) / 16
// - base). A header without them passes modifier 0x10 and base 0.
uint16_t LoopPasses(uint8_t loops, uint8_t modifier, int8_t base);

// Where a looped stream is, for a host that shows it while it plays: all in
// timer ticks from the stream's first frame. Passes is 0 for a stream that
// does not loop (the rest are then 0).
struct LoopNote {
  uint16_t Passes = 0;          // times the looped section plays
  uint64_t LoopStartTicks = 0;  // the first pass begins: the intro has ended
  uint64_t FadeStartTicks = 0;  // the last pass has ended: the fade begins
  uint64_t EndTicks = 0;        // the stream ends: the fade is over
};

}  // namespace zandor
