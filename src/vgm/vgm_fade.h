// The fade-out of a looped VGM track, made of register writes added to the
// stream: the converter keeps, per chip instance, what the file last wrote to
// each register that sets a volume, and as the fade goes on it writes them
// again with the fade's attenuation added. The file's own writes to them
// during the fade pass with the same attenuation.
//
// The attenuation falls evenly in decibels, from 0 at the fade's start to
// 48 dB at its end, in steps of 1/4 dB, finer than any of the chips' own
// steps (and at least 60 steps a second); a step writes the registers whose
// value it changes. At 48 dB every chip is at its quietest: the SN76489, the
// SAA1099 and the AY8930 off, an OPL carrier's total level at 63.
//
//   SN76489   each channel's attenuation, in 2 dB steps, 15 off
//   SAA1099   both amplitude nibbles of each channel (linear in level: a
//             step is 0.6 dB at 15, 6 dB at 2; silence counts 6 dB below 1)
//   AY8930    each channel's volume in the mode in force: 3 dB steps in the
//             compatible mode's 4 bits, 1.5 dB in the expanded mode's 5 bits.
//             A channel under the envelope cannot be scaled: it keeps the
//             envelope until the fade is half way (24 dB), and from there it
//             is off (volume 0, envelope bit clear). In the expanded mode's
//             bank B registers 8 to 10 are not volumes; the fade writes its
//             volumes when bank A is selected again.
//   YM3812,   the total level (0.75 dB steps) of the carrier operators only,
//   YMF262    by the channel's connection bit, the 4-operator pairs' two
//             bits in the YMF262's 4-operator mode, all rhythm operators
//             but the bass drum's modulator in rhythm mode; the key-scale
//             bits stay. A change of connection or mode rewrites them.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform_io.h"
#include "stream/chip_kinds.h"

namespace zandor {

struct FrameBuilder;
struct PrevHeader;

// Where the fade's writes go: the frame under construction.
struct FadeSink {
  FrameBuilder& frames;
  const PrevHeader& header;
  FileHandle output;
};

// A register as the file set it and as the chip now holds it.
struct FadedRegister {
  uint8_t file = 0;
  uint8_t chip = 0;
};

struct Sn76489Volumes {
  std::array<FadedRegister, 4> channel{};  // the attenuation's 4 bits
  uint8_t known = 0;                       // bit n: the file has set channel n
  uint8_t latch = 0;                       // the file's last latch byte (0: none yet)
  bool latchTaken = false;                 // a fade write has latched another register since
};

struct Saa1099Volumes {
  std::array<FadedRegister, 6> amplitude{};
  uint8_t known = 0;
};

struct Ay8930Volumes {
  std::array<FadedRegister, 3> volume{};  // registers 8 to 10
  uint8_t known = 0;
  bool expanded = false;  // register 13's mode bits 101
  bool bankB = false;     // register 13's bank bit, in the expanded mode
};

// One YM3812, or one YMF262 with its two banks.
struct OplVolumes {
  static constexpr int kSlots = 22;                          // 0x40 to 0x55, four of them unused
  std::array<std::array<FadedRegister, kSlots>, 2> level{};  // [bank][slot]
  std::array<uint32_t, 2> known{};                           // bit n: slot n
  uint32_t additive = 0;  // bit c: channel c's connection bit (0xC0 + c, bit 0), c of 18
  bool rhythm = false;    // 0xBD bit 5
  uint8_t fourOp = 0;     // 0x104, bits 0 to 5
  bool opl3 = false;      // 0x105 bit 0
};

struct VgmFade {
  std::array<Sn76489Volumes, 2> sn{};
  std::array<Saa1099Volumes, 2> saa{};
  std::array<Ay8930Volumes, 2> ay{};
  std::array<OplVolumes, 2> opl2{};
  OplVolumes opl3{};  // the second YMF262 is not played

  bool running = false;
  uint8_t level = 0;  // attenuation in 1/4 dB, 0 to 192
  uint64_t start = 0;
  uint32_t length = 0;  // timer ticks
  uint32_t steps = 0;
  uint32_t step = 0;  // steps taken
};

// A write of the file to a pair kind's register, and an SN76489 byte: kept,
// and appended to the frame with the fade's attenuation, if any.
void FadeWrite(VgmFade& fade, const FadeSink& sink, int instance, ChipKind kind, uint8_t reg, uint8_t value);
void FadeWriteByte(VgmFade& fade, const FadeSink& sink, int instance, uint8_t value);

// The fade from timer tick `now` on, `ticks` long.
void StartFade(VgmFade& fade, uint64_t now, uint32_t ticks);
void StopFade(VgmFade& fade);
inline bool FadeRunning(const VgmFade& fade) { return fade.running; }
// When the next step falls due, in timer ticks.
uint64_t NextFadeStep(const VgmFade& fade);
// The next step's writes; false when it was the last, the fade at its end.
bool TakeFadeStep(VgmFade& fade, const FadeSink& sink);

}  // namespace zandor
