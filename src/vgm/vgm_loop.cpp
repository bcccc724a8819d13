#include "vgm/vgm_loop.h"

namespace zandor {

namespace {

// Decimals past nanoseconds, far finer than one tick, count only in telling
// 60.0000000001 from 60.
constexpr std::size_t kMostFractionDigits = 9;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a run of digits, leading zeros and all ("007" is 7); false
// when there are none, another character, or more than `most` digits after
// the leading zeros.
bool Digits(std::string_view text, uint64_t& value, std::size_t most) {
  if (text.empty()) return false;
  value = 0;
  std::size_t significant = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
    if (value != 0 || c != '0') ++significant;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (significant > most) return false;
  }
  return true;
}

}  // namespace

bool ParseLoopsSetting(std::string_view text, uint8_t& loops) {
  uint64_t value = 0;
  if (!Digits(text, value, 2) || value > kMostLoops) return false;
  loops = static_cast<uint8_t>(value);
  return true;
}

bool ParseFadeSetting(std::string_view text, uint32_t& ticks) {
  std::size_t dot = 0;
  while (dot < text.size() && text[dot] != '.') ++dot;
  const std::string_view whole(text.data(), dot);
  const bool hasFraction = dot < text.size();
  const std::string_view fraction = hasFraction ? std::string_view(text.data() + dot + 1, text.size() - dot - 1)
                                                : std::string_view{};
  uint64_t seconds = 0;
  if (!Digits(whole, seconds, 2) || (hasFraction && fraction.empty())) return false;
  uint64_t part = 0;  // the first nine decimals
  uint64_t scale = 1;
  bool pastMost = seconds > kMostFadeSeconds;
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    if (!IsDigit(fraction[i])) return false;
    pastMost |= seconds == kMostFadeSeconds && fraction[i] != '0';
    if (i >= kMostFractionDigits) continue;
    part = part * 10 + static_cast<uint64_t>(fraction[i] - '0');
    scale *= 10;
  }
  if (pastMost) return false;
  ticks = static_cast<uint32_t>(seconds * kPitClockHz + (part * kPitClockHz + scale / 2) / scale);
  return true;
}

void DescribeBadLoopsSetting(std::string_view text, std::span<char> line) {
  DescribeBadSetting(line, kLoopsSettingName, text, "is not a number from 0 to 99");
}

void DescribeBadFadeSetting(std::string_view text, std::span<char> line) {
  DescribeBadSetting(line, kFadeSettingName, text, "is not a time in seconds from 0 to 60");
}

LoopSettings ReadLoopSettings(PlatformIO& io) {
  LoopSettings settings;
  char value[24];
  char line[96];
  // The variable's value, when it is set; one that does not fit is longer
  // than any good value, and is shown as far as it went.
  bool whole = false;
  auto read = [&](const char* name, std::string_view& text) {
    const int length = io.GetEnvironment(name, value);
    if (length <= 0) return false;
    const auto size = static_cast<std::size_t>(length);
    whole = size < sizeof value;
    text = std::string_view(value, whole ? size : sizeof value - 1);
    return true;
  };
  std::string_view text;
  // `read` must come first, as it sets `whole` and `text`. The text lies in `value`, which the
  // next read overwrites, so each setting is finished before the other is fetched.
  if (read(kLoopsSettingName, text) && !(whole && ParseLoopsSetting(text, settings.Loops))) {
    settings.Loops = kDefaultLoops;
    DescribeBadLoopsSetting(text, line);
    Printf(io, "%s!\n", line);
  }
  if (read(kFadeSettingName, text) && !(whole && ParseFadeSetting(text, settings.FadeTicks))) {
    settings.FadeTicks = kDefaultFadeTicks;
    DescribeBadFadeSetting(text, line);
    Printf(io, "%s!\n", line);
  }
  return settings;
}

uint16_t LoopPasses(uint8_t loops, uint8_t modifier, int8_t base) {
  const int32_t scale = modifier == 0 ? 0x10 : modifier;
  // Adding 8 rounds to the nearest pass: 2 loops with modifier 24 and base 1 give 56 / 16 - 1 = 2.
  // A negative base adds passes, and the result is at least 1, even for 0 loops.
  const int32_t passes = (int32_t{loops} * scale + 8) / 16 - base;
  return static_cast<uint16_t>(passes < 1 ? 1 : passes);
}

}  // namespace zandor
