#include "vgm/ssg_map.h"

#include "vgm/vgm_map.h"

namespace zandor {

namespace {

enum SsgRegister : uint8_t {
  kToneFineA = 0x00,  // fine, coarse for A, B, C
  kToneCoarseC = 0x05,
  kNoise = 0x06,
  kMixer = 0x07,
  kVolumeA = 0x08,
  kVolumeC = 0x0A,
  kEnvelopeFine = 0x0B,
  kEnvelopeCoarse = 0x0C,
  kEnvelopeShape = 0x0D,
  kPortB = 0x0F,
  kPrescalerFirst = 0x2D,  // 2Dh, 2Eh, 2Fh
  kPrescalerLast = 0x2F,
};

constexpr uint32_t kLargestTone = 0x0FFF;
constexpr uint32_t kLargestNoise = 0x1F;
constexpr uint32_t kLargestEnvelope = 0xFFFF;

// Gives the card a register unless it holds that value already.
void Send(SsgMap& ssg, const RegisterSink& sink, uint8_t reg, uint8_t value) {
  const uint16_t bit = static_cast<uint16_t>(1u << reg);
  if ((ssg.written & bit) != 0 && ssg.card[reg] == value) return;
  ssg.written = static_cast<uint16_t>(ssg.written | bit);
  ssg.card[reg] = value;
  sink(0, reg, value);
}

// A 12- or 16-bit period in the register pair from `fine`, rescaled.
void SendPair(SsgMap& ssg, const RegisterSink& sink, uint8_t fine, uint8_t coarseMask, uint32_t largest) {
  const uint32_t period = ssg.file[fine] | uint32_t{static_cast<uint8_t>(ssg.file[fine + 1] & coarseMask)} << 8;
  const uint32_t scaled = RescaleSsgPeriod(ssg, period, largest);
  Send(ssg, sink, fine, static_cast<uint8_t>(scaled));
  Send(ssg, sink, static_cast<uint8_t>(fine + 1), static_cast<uint8_t>(scaled >> 8));
}

// The period registers written so far, at the SSG's clock now in force.
void SendPeriods(SsgMap& ssg, const RegisterSink& sink, uint8_t reg) {
  if (reg <= kToneCoarseC) {
    SendPair(ssg, sink, static_cast<uint8_t>(reg & ~1u), 0x0F, kLargestTone);
  } else if (reg == kNoise) {
    Send(ssg, sink, kNoise,
         static_cast<uint8_t>(RescaleSsgPeriod(ssg, ssg.file[kNoise] & kLargestNoise, kLargestNoise)));
  } else {
    SendPair(ssg, sink, kEnvelopeFine, 0xFF, kLargestEnvelope);
  }
}

bool IsPeriod(uint8_t reg) { return reg <= kNoise || reg == kEnvelopeFine || reg == kEnvelopeCoarse; }

}  // namespace

void StartSsg(SsgMap& ssg, uint32_t chipClock, const std::array<uint8_t, 3>& divisors) {
  ssg = SsgMap{};
  ssg.chipClock = chipClock;
  ssg.divisors = divisors;
  ssg.divisor = divisors[0];
}

uint32_t RescaleSsgPeriod(const SsgMap& ssg, uint32_t period, uint32_t largest) {
  // The SSG's clock is chipClock x 2 / divisor.
  const uint64_t numerator = uint64_t{period} * kAy8930CardClock * ssg.divisor;
  const uint64_t denominator = uint64_t{ssg.chipClock} * 2;
  const uint64_t scaled = (numerator + denominator / 2) / denominator;
  return scaled > largest ? largest : static_cast<uint32_t>(scaled);
}

void SsgWrite(SsgMap& ssg, uint8_t reg, uint8_t value, const RegisterSink& sink) {
  if (reg >= kPrescalerFirst && reg <= kPrescalerLast) {
    const uint8_t divisor = ssg.divisors[reg - kPrescalerFirst];
    if (divisor == ssg.divisor) return;
    ssg.divisor = divisor;
    // What the card was given was counted at the old clock.
    for (uint8_t r = 0; r <= kEnvelopeCoarse; ++r) {
      if (IsPeriod(r) && (ssg.written & (1u << r)) != 0) SendPeriods(ssg, sink, r);
    }
    return;
  }
  if (reg > kPortB) return;
  ssg.file[reg] = value;
  if (IsPeriod(reg)) {
    SendPeriods(ssg, sink, reg);
  } else if (reg == kEnvelopeShape) {
    // Every write restarts the envelope; the top nibble, which the SSG
    // ignores, would put the AY8930 into its expanded mode.
    sink(0, reg, static_cast<uint8_t>(value & 0x0F));
  } else if (reg >= kVolumeA && reg <= kVolumeC) {
    sink(0, reg, static_cast<uint8_t>(value & 0x1F));
  } else {
    sink(0, reg, value);  // the mixer and the I/O ports
  }
}

}  // namespace zandor
