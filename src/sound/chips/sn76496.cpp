#include "sound/chips/sn76496.h"

#include <algorithm>
#include <cmath>

namespace zandor::sound {

namespace {

constexpr uint32_t kTickClocks = 16;         // the counters count clock / 16
constexpr uint32_t kDividerZero = 1024;      // a divider of 0 counts the full 10 bits
constexpr uint32_t kIdle = 0x40000000;       // a counter that never runs out
constexpr uint16_t kShiftReset = 0x4000;     // 15 bits, the top one set
constexpr double kChannelFullScale = 0.25;   // four channels at 0 dB swing to 1.0

// The swing of a channel either side of zero at attenuation 0..14, in steps
// of 2 dB; 15 is off.
double Level(uint8_t attenuation) {
  if (attenuation >= 15) return 0.0;
  return kChannelFullScale * std::pow(10.0, -2.0 * attenuation / 20.0);
}

}  // namespace

Sn76496::Sn76496(uint32_t clockHz, uint32_t rateHz)
    : clockHz_(clockHz == 0 ? 1 : clockHz), rateHz_(rateHz == 0 ? 1 : rateHz) {
  count_[kNoise] = 16;
}

void Sn76496::Step(uint64_t tick, double delta) {
  if (delta == 0.0) return;
  // Tick k lies k * 16 * rate / clock frames into the output.
  const uint64_t position = tick * kTickClocks * rateHz_;
  const uint64_t frame = position / clockHz_;
  const std::size_t at = static_cast<std::size_t>(frame >= frame_ ? frame - frame_ : 0);
  steps_.Add(at, StepPhase(position % clockHz_, clockHz_), static_cast<float>(delta));
}

void Sn76496::SetLevel(int channel, uint8_t attenuation) {
  attenuation_[channel] = attenuation & 0x0F;
  const double level = Level(attenuation_[channel]);
  const bool high = channel == kNoise ? (shift_ & 1) != 0 : toneHigh_[channel];
  Step(tick_, high ? level - level_[channel] : level_[channel] - level);
  level_[channel] = level;
}

void Sn76496::ShiftNoise(uint64_t tick) {
  const bool white = (noiseControl_ & 0x04) != 0;
  const uint16_t feedback = white ? ((shift_ ^ (shift_ >> 1)) & 1) : (shift_ & 1);
  const bool before = (shift_ & 1) != 0;
  shift_ = static_cast<uint16_t>((shift_ >> 1) | (feedback << 14));
  const bool after = (shift_ & 1) != 0;
  if (before != after) Step(tick, after ? 2.0 * level_[kNoise] : -2.0 * level_[kNoise]);
}

void Sn76496::RunTicks(uint64_t endTick) {
  const bool noiseFromTone2 = (noiseControl_ & 0x03) == 0x03;
  while (tick_ < endTick) {
    const uint32_t step = *std::min_element(count_.begin(), count_.end());
    if (tick_ + step >= endTick) {
      const auto left = static_cast<uint32_t>(endTick - tick_);
      for (uint32_t& c : count_) c -= left;
      tick_ = endTick;
      return;
    }
    tick_ += step;
    for (uint32_t& c : count_) c -= step;
    for (int c = 0; c < 3; ++c) {
      if (count_[c] != 0) continue;
      count_[c] = divider_[c] == 0 ? kDividerZero : divider_[c];
      toneHigh_[c] = !toneHigh_[c];
      Step(tick_, toneHigh_[c] ? 2.0 * level_[c] : -2.0 * level_[c]);
      if (c == 2 && toneHigh_[c] && noiseFromTone2) ShiftNoise(tick_);
    }
    if (count_[kNoise] == 0) {
      if (noiseFromTone2) {
        count_[kNoise] = kIdle;
      } else {
        count_[kNoise] = 16u << (noiseControl_ & 0x03);
        noiseToggle_ = !noiseToggle_;
        if (noiseToggle_) ShiftNoise(tick_);
      }
    }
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
    const std::size_t n = std::min(frames.size(), BandLimitedSteps<>::kBlock);
    // Every tick whose time falls before the end of this block.
    const uint64_t endFrame = frame_ + n;
    RunTicks((endFrame * clockHz_ + denominator - 1) / denominator);
    steps_.Take(n, [frames](std::size_t i, const auto& level) {
      const auto value = static_cast<float>(level[0]);
      frames[i] = StereoFrame{value, value};
    });
    frame_ = endFrame;
    frames = frames.subspan(n);
  }
}

}  // namespace zandor::sound
