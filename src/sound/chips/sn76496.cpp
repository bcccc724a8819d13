#include "sound/chips/sn76496.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zandor::sound {

namespace {

constexpr uint32_t kTickClocks = 16;        // the counters count clock / 16
constexpr uint32_t kDividerZero = 1024;     // a divider of 0 counts the full 10 bits
constexpr uint32_t kIdle = 0x40000000;      // a counter that never runs out
constexpr uint16_t kShiftReset = 0x4000;    // 15 bits, the top one set
constexpr double kChannelFullScale = 0.25;  // four channels at 0 dB swing to 1.0

// The swing of a channel either side of zero at attenuation 0..14, in steps
// of 2 dB; 15 is off.
double Level(uint8_t attenuation) {
  static const std::array<double, 16> kLevels = [] {
    std::array<double, 16> levels{};
    for (int a = 0; a < 15; ++a) levels[a] = kChannelFullScale * std::pow(10.0, -2.0 * a / 20.0);
    return levels;
  }();
  return kLevels[attenuation & 0x0F];
}

}  // namespace

Sn76496::Sn76496(uint32_t clockHz, uint32_t rateHz)
    : clockHz_(clockHz == 0 ? 1 : clockHz), rateHz_(rateHz == 0 ? 1 : rateHz), byClock_(clockHz_) {
  count_[kNoise] = 16;
}

// Tick k lies k * 16 * rate / clock frames into the output.
FixedDivisor::Place Sn76496::PlaceOfTick(uint64_t tick) const { return byClock_.PlaceOf(tick * kTickClocks * rateHz_); }

std::size_t Sn76496::FrameOf(const FixedDivisor::Place& place) const {
  const uint64_t frame = place.Frame();
  return static_cast<std::size_t>(frame >= frame_ ? frame - frame_ : 0);
}

void Sn76496::Step(const FixedDivisor::Place& place, double delta) {
  if (delta == 0.0) return;
  steps_.Add(FrameOf(place), place.Phase(), static_cast<float>(delta));
}

void Sn76496::SetLevel(int channel, uint8_t attenuation) {
  attenuation_[channel] = attenuation & 0x0F;
  const double level = Level(attenuation_[channel]);
  const bool high = channel == kNoise ? (shift_ & 1) != 0 : toneHigh_[channel];
  Step(tick_, high ? level - level_[channel] : level_[channel] - level);
  level_[channel] = level;
}

void Sn76496::ShiftNoise(const FixedDivisor::Place& place) {
  const bool before = (shift_ & 1) != 0;
  ShiftNoiseSilently(1);
  const bool after = (shift_ & 1) != 0;
  if (before != after) Step(place, after ? 2.0 * level_[kNoise] : -2.0 * level_[kNoise]);
}

void Sn76496::ShiftNoiseSilently(uint64_t shifts) {
  const bool white = (noiseControl_ & 0x04) != 0;
  uint16_t shift = shift_;
  for (; shifts != 0; --shifts) {
    const uint16_t feedback = white ? ((shift ^ (shift >> 1)) & 1) : (shift & 1);
    shift = static_cast<uint16_t>((shift >> 1) | (feedback << 14));
  }
  shift_ = shift;
}

namespace {

// Counts a counter that stands at `count` and reloads with `reload` down over
// `ticks` ticks; returns how often it ran out. A counter that runs out on the
// last tick is left at 0, as the tick loop leaves it: that reload belongs to
// the next run.
uint64_t CountDown(uint32_t& count, uint32_t reload, uint64_t ticks) {
  if (count >= ticks) {
    count -= static_cast<uint32_t>(ticks);
    return 0;
  }
  const uint64_t expiries = (ticks - 1 - count) / reload + 1;
  count = static_cast<uint32_t>(count + expiries * reload - ticks);
  return expiries;
}

// How many of `flips` flips of a flag that stands at `high` turn it on.
uint64_t Rises(bool high, uint64_t flips) { return high ? flips / 2 : (flips + 1) / 2; }

}  // namespace

void Sn76496::RunTicks(uint64_t endTick) {
  if (tick_ >= endTick) return;
  const bool noiseFromTone2 = (noiseControl_ & 0x03) == 0x03;
  // Only the generators that are heard are run tick by tick, as their changes
  // go into the output in order; a silent one changes nothing that is heard,
  // and is counted down over the whole run at the end. Tone 2 is run with the
  // noise that it clocks.
  std::array<bool, 4> heard{};
  for (int c = 0; c < 4; ++c) heard[c] = level_[c] != 0.0;
  if (noiseFromTone2) {
    heard[2] = heard[2] || heard[kNoise];
    heard[kNoise] = false;
  }
  const uint64_t ticks = endTick - tick_;
  // The tick at which each heard counter runs out next; the others stand
  // beyond the run. A counter that runs out at endTick is left at 0: that
  // expiry belongs to the next run.
  constexpr uint64_t kNever = UINT64_MAX;
  std::array<uint64_t, 4> expiry{};
  std::array<uint32_t, 4> reload{};
  for (int c = 0; c < 3; ++c) reload[c] = divider_[c] == 0 ? kDividerZero : divider_[c];
  reload[kNoise] = 16u << (noiseControl_ & 0x03);
  for (int c = 0; c < 4; ++c) expiry[c] = heard[c] ? tick_ + count_[c] : kNever;
  // Where each heard counter's next expiry falls in the output, and how far
  // on the one after it falls: a division each where the run before has not
  // left them (a counter that was heard and not set since, a reload that
  // stays), then additions.
  std::array<FixedDivisor::Place, 4>& place = next_.place;
  const std::array<FixedDivisor::Place, 4>& stride = stride_.place;
  for (int c = 0; c < 4; ++c) {
    if (!heard[c]) continue;
    if (next_.of[c] != expiry[c]) {
      next_.of[c] = expiry[c];
      place[c] = PlaceOfTick(expiry[c]);
    }
    if (stride_.of[c] != reload[c]) {
      stride_.of[c] = reload[c];
      stride_.place[c] = PlaceOfTick(reload[c]);
    }
  }
  // Each heard counter's expiries through the stretch, one counter after the
  // other, each in a loop of its own (the lane's sums are exact, so the order
  // in which the steps go in does not matter): a tone flips and steps by
  // twice its swing; tone 2, when it clocks the noise, shifts the noise
  // register on each rise; the noise's own counter shifts it on every other
  // expiry. A tone's steps tell the lane how far they reach once, after it.
  std::size_t reach = 0;
  for (int c = 0; c < 4; ++c) {
    if (!heard[c]) continue;
    uint64_t at = expiry[c];
    FixedDivisor::Place where = place[c];
    if (c != kNoise) {
      const double swing = 2.0 * level_[c];
      const bool clocksNoise = noiseFromTone2 && c == 2;
      bool high = toneHigh_[c];
      for (; at < endTick; at += reload[c]) {
        high = !high;
        if (swing != 0.0) {
          const std::size_t frame = FrameOf(where);
          reach = std::max(reach, frame);
          steps_.AddBeforeReach(frame, where.Phase(), static_cast<float>(high ? swing : -swing));
        }
        if (clocksNoise && high) ShiftNoise(where);
        byClock_.Advance(where, stride[c]);
      }
      toneHigh_[c] = high;
    } else {
      for (; at < endTick; at += reload[c]) {
        noiseToggle_ = !noiseToggle_;
        if (noiseToggle_) ShiftNoise(where);
        byClock_.Advance(where, stride[c]);
      }
    }
    expiry[c] = at;
    place[c] = where;
  }
  steps_.Reach(reach);
  tick_ = endTick;
  for (int c = 0; c < 4; ++c) {
    if (heard[c]) count_[c] = static_cast<uint32_t>(expiry[c] - endTick);
    next_.of[c] = heard[c] ? expiry[c] : kNever;  // the others are counted down below
  }
  for (int c = 0; c < 3; ++c) {
    if (heard[c]) continue;
    const uint64_t flips = CountDown(count_[c], reload[c], ticks);
    if (c == 2 && noiseFromTone2) ShiftNoiseSilently(Rises(toneHigh_[c], flips));
    toneHigh_[c] = toneHigh_[c] != ((flips & 1) != 0);
  }
  if (!heard[kNoise] && !noiseFromTone2) {
    const uint64_t flips = CountDown(count_[kNoise], reload[kNoise], ticks);
    ShiftNoiseSilently(Rises(noiseToggle_, flips));
    noiseToggle_ = noiseToggle_ != ((flips & 1) != 0);
  }
}

void Sn76496::Write(uint8_t /*port*/, uint8_t value) {
  uint8_t data = value & 0x0F;
  if ((value & 0x80) != 0) {
    latched_ = (value >> 4) & 0x07;
  }
  const int channel = latched_ >> 1;
  const bool attenuation = (latched_ & 1) != 0;
  if (attenuation) {
    SetLevel(channel, data);
    return;
  }
  if (channel < 3) {
    uint16_t& divider = divider_[channel];
    if ((value & 0x80) != 0) {
      divider = static_cast<uint16_t>((divider & 0x3F0) | data);
    } else {
      divider = static_cast<uint16_t>((divider & 0x00F) | ((value & 0x3F) << 4));
    }
    return;
  }
  // Noise control: the shift register starts again from its top bit.
  data &= 0x07;
  const bool wasTone2 = (noiseControl_ & 0x03) == 0x03;
  noiseControl_ = data;
  if ((shift_ & 1) != 0) Step(tick_, -2.0 * level_[kNoise]);
  shift_ = kShiftReset;
  const bool isTone2 = (noiseControl_ & 0x03) == 0x03;
  if (isTone2) {
    count_[kNoise] = kIdle;
  } else if (wasTone2) {
    count_[kNoise] = 16u << (noiseControl_ & 0x03);
  }
}

void Sn76496::Render(std::span<StereoFrame> frames) {
  const uint64_t denominator = uint64_t{kTickClocks} * rateHz_;
  while (!frames.empty()) {
    const std::size_t n = std::min(frames.size(), BandLimitedSteps<1, int32_t>::kBlock);
    // Every tick whose time falls before the end of this block.
    const uint64_t endFrame = frame_ + n;
    RunTicks((endFrame * clockHz_ + denominator - 1) / denominator);
    steps_.TakeMono(frames.first(n));
    frame_ = endFrame;
    frames = frames.subspan(n);
  }
}

}  // namespace zandor::sound
