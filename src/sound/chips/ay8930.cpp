/*
 * Simulates the chip from event to event rather than clock by clock, with time in half master
 * clocks and frame_ tying it to the output. A register write first brings tones and envelopes up
 * to date, then changes the state, and Reschedule sets the next event times, or kNever for what
 * cannot be heard. Render has RunUntil play the events in time order, and Emit puts changes of
 * Output into steps_, from which the frames are taken. As only differences go in, lastOutput_ has
 * to follow each one.
 */
#include "sound/chips/ay8930.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zandor::sound {
namespace {

using Time = int64_t;
constexpr Time kNever = std::numeric_limits<Time>::max();

// The DAC: 31 steps of 1.5 dB above silence. The compatible mode's 4-bit
// volume n sits on step 2n + 1, so 15 is the loudest and each step is 3 dB.
struct Dac {
  std::array<double, 32> five{};
  std::array<double, 16> four{};
};

const Dac& Levels() {
  static const Dac dac = [] {
    Dac d;
    // Starts at 1 so that entry 0 stays true silence; the formula would give it about 0.005.
    for (unsigned k = 1; k < 32; ++k) d.five[k] = std::pow(10.0, -1.5 * (31.0 - k) / 20.0);
    for (unsigned n = 1; n < 16; ++n) d.four[n] = d.five[2 * n + 1];
    return d;
  }();
  return dac;
}

// Duty cycles of the expanded mode in 32nds of the period; 8 and above give the longest.
constexpr std::array<uint8_t, 9> kDuty = {1, 2, 4, 8, 16, 24, 28, 30, 31};

// 0x00001 becomes 0x10000, and 0x00009 becomes 0x00004, as its two tapped bits cancel. A register
// of 0 would stay 0 for good.
uint32_t ShiftNoise(uint32_t lfsr) {
  // 17-bit shift register, feedback from bits 0 and 3 into bit 16.
  const uint32_t feedback = (lfsr ^ (lfsr >> 3)) & 1u;
  return (lfsr >> 1) | (feedback << 16);
}

}  // namespace

// ---------------------------------------------------------------- envelope

uint8_t Ay8930::Envelope::Level() const {
  if (holding) return holdTop ? steps - 1 : 0;
  return attack ? pos : static_cast<uint8_t>(steps - 1 - pos);
}

void Ay8930::Envelope::Restart(uint8_t newShape, Time now) {
  shape = newShape & 0x0F;
  pos = 0;
  attack = (shape & 0x04) != 0;
  holding = false;
  stepStart = now;
}

void Ay8930::Envelope::StepOnce() {
  if (holding) return;
  if (++pos < steps) return;
  pos = 0;
  if (!(shape & 0x08)) {  // no continue: drop to 0 and stay
    holding = true;
    holdTop = false;
  } else if (shape & 0x01) {  // hold: stay at the end, or the other end with alternate
    holding = true;
    // Shape 0Dh rises and holds at the top; 0Fh rises, then drops to 0 and stays; 0Bh falls, then
    // jumps to the top and stays.
    holdTop = attack != ((shape & 0x02) != 0);
  } else if (shape & 0x02) {
    attack = !attack;
  }
}

void Ay8930::Envelope::Advance(Time count) {
  if (holding || count <= 0) return;
  const Time total = pos + count;
  if (total < steps) {
    pos = static_cast<uint8_t>(total);
    return;
  }
  if (!(shape & 0x08) || (shape & 0x01)) {  // the first ramp ends in a hold
    // Goes to the last step and lets StepOnce choose the level to hold.
    pos = steps - 1;
    StepOnce();
    return;
  }
  const Time ramps = total / steps;
  pos = static_cast<uint8_t>(total % steps);
  // Position 10 plus 40 steps, with 16 to a ramp, is 50: three ramps done, position 2, and the odd
  // count turns an alternating shape round.
  if ((shape & 0x02) && (ramps & 1)) attack = !attack;
}

void Ay8930::Envelope::Settle(Time now) {
  if (holding) return;
  const Time n = (now - stepStart) / step;
  if (n <= 0) return;
  Advance(n);
  // Moves by whole steps, keeping the part of a step already passed: 100 units with a step of 32
  // are 3 steps, with 4 units left over.
  stepStart += n * step;
}

// ---------------------------------------------------------------- chip

Ay8930::Ay8930(uint32_t clockHz, uint32_t rateHz)
    : clockHz_(std::max<uint32_t>(clockHz, 1)), rateHz_(std::max<uint32_t>(rateHz, 1)), unitsPerSecond_(2 * clockHz_) {
  Levels();
  for (unsigned ch = 0; ch < 3; ++ch) UpdateTone(ch, 0);
  for (unsigned e = 0; e < 3; ++e) UpdateEnvelope(e, 0);
  Reschedule(0);
}

uint32_t Ay8930::LatencyFrames() const { return kStepLatency; }

// Rounds up to the first time unit inside the frame, as Render's limit does, so the two agree on
// which events are past. At 3,579,546 units a second and 48,000 Hz, frame 1 starts at unit 75
// (from 74.57).
Ay8930::Time Ay8930::Now() const { return static_cast<Time>((frame_ * unitsPerSecond_ + rateHz_ - 1) / rateHz_); }

void Ay8930::Write(uint8_t port, uint8_t value) {
  if ((port & 1) == 0) {
    address_ = value;
  } else if (address_ < 16) {
    WriteRegister(address_, value);
  }
}

uint8_t Ay8930::Read(uint8_t port) {
  if ((port & 1) == 0 || address_ >= 16) return 0xFF;
  return ReadRegister(address_);
}

// The registers keep written bytes whole and are masked when read: 35h written to register 1 in
// compatible mode reads as 05h, yet expanded mode still finds 35h there.
uint8_t Ay8930::ReadRegister(uint8_t reg) const {
  if (reg == 13) {
    const uint8_t shape = bankA_[13] & 0x0F;
    return expanded_ ? static_cast<uint8_t>(0xA0 | (bankBSelected_ ? 0x10 : 0) | shape) : shape;
  }
  if (reg >= 14) return bankA_[reg];
  if (bankBSelected_) {
    static constexpr std::array<uint8_t, 13> kMaskB = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x0F, 0x0F,
                                                       0x0F, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF};
    return bankB_[reg] & kMaskB[reg];
  }
  static constexpr std::array<uint8_t, 13> kMaskExpanded = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0x3F, 0x3F, 0x3F, 0xFF, 0xFF};
  static constexpr std::array<uint8_t, 13> kMaskCompatible = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                              0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF};
  return bankA_[reg] & (expanded_ ? kMaskExpanded[reg] : kMaskCompatible[reg]);
}

void Ay8930::WriteRegister(uint8_t reg, uint8_t value) {
  const Time now = Now();
  // Must come before the registers change, since the time gone by has to be counted with the old
  // periods.
  SettleAll(now);
  const bool wasExpanded = expanded_;
  if (reg == 13) {
    bankA_[13] = value;
    expanded_ = (value >> 5) == 0x5;
    bankBSelected_ = expanded_ && (value & 0x10) != 0;
    envelopes_[0].Restart(value, now);
  } else if (bankBSelected_ && reg < 13) {
    bankB_[reg] = value;
    if (reg == 4 || reg == 5) envelopes_[reg - 3].Restart(value, now);
  } else {
    bankA_[reg] = value;
  }
  // Otherwise only a noise step refreshes the threshold, and Reschedule below may need it at once.
  if (expanded_ && !wasExpanded) noise_.threshold = static_cast<uint8_t>((noise_.lfsr & bankB_[9]) | bankB_[10]);
  for (unsigned ch = 0; ch < 3; ++ch) UpdateTone(ch, now);
  for (unsigned e = 0; e < 3; ++e) UpdateEnvelope(e, now);
  Reschedule(now);

  // The change is heard from the current frame on, at its very start.
  const double out = Output();
  if (out != lastOutput_) {
    steps_.Add(0, 0, static_cast<float>(out - lastOutput_));
    lastOutput_ = out;
  }
}

// RunUntil does not advance a generator whose next event is kNever, so its phase is caught up here
// without looping over the cycles. With both parts 16 long and 100 units gone, one part, two
// cycles of 32 and one more part leave 4 units, in the same half as before.
void Ay8930::SettleAll(Time now) {
  for (Tone& t : tones_) {
    // Whole high and low parts that passed unobserved.
    Time elapsed = now - t.segStart;
    Time current = t.up ? t.high : t.low;
    if (elapsed < current) continue;
    t.segStart += current;
    t.up = !t.up;
    elapsed -= current;
    const Time cycles = elapsed / (t.high + t.low);
    t.segStart += cycles * (t.high + t.low);
    elapsed -= cycles * (t.high + t.low);
    current = t.up ? t.high : t.low;
    if (elapsed >= current) {
      t.segStart += current;
      t.up = !t.up;
    }
  }
  for (Envelope& e : envelopes_) e.Settle(now);
}

void Ay8930::UpdateTone(unsigned ch, Time now) {
  Tone& t = tones_[ch];
  const uint8_t coarseMask = expanded_ ? 0xFF : 0x0F;
  Time period = bankA_[2 * ch] | (bankA_[2 * ch + 1] & coarseMask) << 8;
  period = std::max<Time>(period, 1);
  if (expanded_) {
    const uint8_t duty = kDuty[std::min<uint8_t>(bankB_[6 + ch] & 0x0F, 8)];
    t.high = duty * period;
    t.low = (32 - duty) * period;
    t.mean = duty / 32.0f;
  } else {
    t.high = t.low = 16 * period;
    t.mean = 0.5f;
  }
  // True when a whole cycle is shorter than one output frame; Output then uses the mean instead of
  // single edges. At 3,579,546 units a second and 48,000 Hz, periods 1 and 2 qualify and 3 does
  // not (96 * 48,000 = 4,608,000).
  t.ultrasonic = static_cast<uint64_t>(t.high + t.low) * rateHz_ < unitsPerSecond_;
  // As on the chip, a shorter period cuts the current part short; a longer
  // one lengthens it.
  const Time current = t.up ? t.high : t.low;
  t.segStart = now - std::min(now - t.segStart, current);
}

void Ay8930::UpdateEnvelope(unsigned e, Time now) {
  Envelope& env = envelopes_[e];
  Time period = e == 0 ? bankA_[11] | bankA_[12] << 8 : bankB_[2 * e - 2] | bankB_[2 * e - 1] << 8;
  period = std::max<Time>(period, 1);
  const uint8_t steps = expanded_ ? 32 : 16;
  if (steps != env.steps) {
    // Keeps the place in the ramp: position 7 of 16 becomes 14 of 32.
    env.pos = steps > env.steps ? static_cast<uint8_t>(env.pos * 2) : static_cast<uint8_t>(env.pos / 2);
    env.steps = steps;
  }
  // 16 steps of 16 EP clocks, or 32 of 8: both a cycle of 256 EP clocks.
  env.step = (expanded_ ? 16 : 32) * period;
  env.stepStart = now - std::min(now - env.stepStart, env.step);
}

bool Ay8930::EnvelopeMode(unsigned ch) const { return (bankA_[8 + ch] & (expanded_ ? 0x20 : 0x10)) != 0; }

// Envelope mode counts as audible even while the level is 0, because the envelope may raise it
// with no register write.
bool Ay8930::Audible(unsigned ch) const {
  return EnvelopeMode(ch) || (bankA_[8 + ch] & (expanded_ ? 0x1F : 0x0F)) != 0;
}

Ay8930::Time Ay8930::NoiseInterval() const {
  const Time period = std::max<Time>(expanded_ ? bankA_[6] : bankA_[6] & 0x1F, 1);
  // In expanded mode the threshold, set anew at each noise step, stretches the interval: period 4
  // with threshold 10 gives 1280 units.
  const Time count = expanded_ ? std::max<Time>(noise_.threshold, 1) : 1;
  return 32 * period * count;
}

void Ay8930::Reschedule(Time now) {
  // A set mixer bit turns a source off: bits 0 to 2 are the tones, 3 to 5 the noise. 3Eh leaves
  // just the first channel's tone.
  const uint8_t mixer = bankA_[7];
  bool noiseHeard = false;
  bool anyEnvelope = false;
  for (unsigned ch = 0; ch < 3; ++ch) {
    Tone& t = tones_[ch];
    const bool heard = Audible(ch);
    const bool toneOn = !(mixer >> ch & 1);
    t.next = heard && toneOn && !t.ultrasonic ? t.segStart + (t.up ? t.high : t.low) : kNever;
    noiseHeard = noiseHeard || (heard && !(mixer >> (3 + ch) & 1));
    anyEnvelope = anyEnvelope || EnvelopeMode(ch);
  }
  if (!noiseHeard) {
    noise_.next = kNever;
  } else if (noise_.next == kNever) {
    noise_.last = now;
    noise_.next = now + NoiseInterval();
  } else {
    // Keeps the running interval's start but gives it the new length; one already overdue fires
    // now, as an event must not lie in the past.
    noise_.next = std::max(noise_.last + NoiseInterval(), now);
  }
  for (unsigned e = 0; e < 3; ++e) {
    Envelope& env = envelopes_[e];
    const bool needed = expanded_ ? EnvelopeMode(e) : (e == 0 && anyEnvelope);
    env.next = needed && !env.holding ? env.stepStart + env.step : kNever;
  }
}

double Ay8930::Output() const {
  const Dac& dac = Levels();
  const uint8_t mixer = bankA_[7];
  double sum = 0.0;
  for (unsigned ch = 0; ch < 3; ++ch) {
    const uint8_t v = bankA_[8 + ch];
    double amp;
    if (expanded_) amp = (v & 0x20) ? dac.five[envelopes_[ch].Level() & 0x1F] : dac.five[v & 0x1F];
    else amp = (v & 0x10) ? dac.four[envelopes_[0].Level() & 0x0F] : dac.four[v & 0x0F];
    if (amp == 0.0) continue;
    const Tone& t = tones_[ch];
    // With tone and noise both off, the gate stays open and the channel outputs its bare level.
    double gate = 1.0;
    if (!(mixer >> ch & 1)) gate = t.ultrasonic ? t.mean : (t.up ? 1.0 : 0.0);
    if (!(mixer >> (3 + ch) & 1) && !noise_.bit) gate = 0.0;
    sum += amp * gate;
  }
  return sum / 3.0;
}

void Ay8930::Emit(Time t) {
  const double out = Output();
  if (out == lastOutput_) return;
  const uint64_t num = static_cast<uint64_t>(t) * rateHz_;
  const uint64_t frame = num / unitsPerSecond_;
  // The frame is counted from frame_, the start of the block being rendered, and the remainder
  // gives the place within that frame.
  steps_.Add(frame - frame_, StepPhase(num % unitsPerSecond_, unitsPerSecond_), static_cast<float>(out - lastOutput_));
  lastOutput_ = out;
}

void Ay8930::RunUntil(Time limit) {
  for (;;) {
    Time t = noise_.next;
    for (const Tone& tone : tones_) t = std::min(t, tone.next);
    for (const Envelope& env : envelopes_) t = std::min(t, env.next);
    if (t >= limit) return;
    // Everything due at t changes before the one Emit, so simultaneous edges make a single step in
    // the output.
    for (Tone& tone : tones_) {
      if (tone.next != t) continue;
      tone.up = !tone.up;
      tone.segStart = t;
      tone.next = t + (tone.up ? tone.high : tone.low);
    }
    if (noise_.next == t) {
      noise_.lfsr = ShiftNoise(noise_.lfsr);
      if (expanded_) {
        noise_.bit = !noise_.bit;
        noise_.threshold = static_cast<uint8_t>((noise_.lfsr & bankB_[9]) | bankB_[10]);
      } else {
        noise_.bit = (noise_.lfsr & 1) != 0;
      }
      noise_.last = t;
      noise_.next = t + NoiseInterval();
    }
    for (Envelope& env : envelopes_) {
      if (env.next != t) continue;
      env.StepOnce();
      env.stepStart = t;
      env.next = env.holding ? kNever : t + env.step;
    }
    Emit(t);
  }
}

void Ay8930::Render(std::span<StereoFrame> frames) {
  while (!frames.empty()) {
    const std::size_t n = std::min(frames.size(), BandLimitedSteps<>::kBlock);
    const uint64_t end = frame_ + n;
    // The block's events must be in steps_ before TakeMono, and frame_ moves only afterwards,
    // because Emit places steps relative to it.
    RunUntil(static_cast<Time>((end * unitsPerSecond_ + rateHz_ - 1) / rateHz_));
    steps_.TakeMono(frames.first(n));
    frame_ = end;
    frames = frames.subspan(n);
  }
}

}  // namespace zandor::sound
