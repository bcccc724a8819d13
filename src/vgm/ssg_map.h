// The SSG of the YM2203, YM2608 and YM2610 (registers 00h to 0Fh of their
// port 0, an AY-3-8910's) played on an AY8930 in its compatible mode, as
// AY-3-8910 writes. The SSG counts its periods at a clock of its own, the
// chip's clock times 2 divided by the prescaler's SSG divisor; the card's
// AY8930 runs at 1,789,773 Hz. So the tone, noise and envelope periods are
// rescaled to the card's clock, rounded to the nearest period and clamped to
// the register's range, and the music plays at the source's pitch (within
// half a period of the card: 3 cents from a period of 289 on).
//
// A pure translator: the writes in, the AY8930's writes out through the sink.
#pragma once

#include <array>
#include <cstdint>

namespace zandor {

struct RegisterSink;

inline constexpr uint32_t kAy8930CardClock = 1789773;

struct SsgMap {
  uint32_t chipClock = 0;  // Hz, the chip's own clock
  // The SSG's divisor for each of the prescaler's settings, selected by
  // registers 2Dh, 2Eh and 2Fh (all the same for a chip without them); the
  // first is the power-on one.
  std::array<uint8_t, 3> divisors{};
  uint8_t divisor = 0;             // in force
  std::array<uint8_t, 16> file{};  // registers 00h-0Fh as the file wrote them
  std::array<uint8_t, 14> card{};  // the periods as the card was given them
  uint16_t written = 0;            // bit n: register n has been written to the card
};

// The SSG of a chip clocked at `chipClock` Hz with the prescaler's divisors.
void StartSsg(SsgMap& ssg, uint32_t chipClock, const std::array<uint8_t, 3>& divisors);
// A write to register `reg` (00h to 0Fh: the SSG's; 2Dh to 2Fh: the
// prescaler's) of the chip's port 0.
void SsgWrite(SsgMap& ssg, uint8_t reg, uint8_t value, const RegisterSink& sink);
// A period counted at the SSG's clock, as the card counts it: rounded to the
// nearest, at most `largest`.
uint32_t RescaleSsgPeriod(const SsgMap& ssg, uint32_t period, uint32_t largest);

}  // namespace zandor
