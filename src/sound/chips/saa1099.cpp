#include "sound/chips/saa1099.h"

#include <algorithm>
#include <limits>

namespace zandor::sound {
namespace {

constexpr std::size_t kChunk = BandLimitedSteps<>::kBlock;

// Six channels at amplitude 15, all on, make 6 * 15 * 15 level units, the
// chip's full scale.
constexpr float kFullScale = 6.0f * 15.0f * 15.0f;

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

}  // namespace

Saa1099::Saa1099(uint32_t clockHz, uint32_t rateHz)
    : frameUnits_(std::max<uint32_t>(clockHz, 1)),
      clockUnits_(std::max<uint32_t>(rateHz, 1)),
      phasesPerUnit_(static_cast<double>(1u << kStepPhaseBits) / static_cast<double>(frameUnits_)) {
  for (unsigned g = 0; g < 6; ++g) {
    UpdateTonePeriod(g);
    next_[g] = period_[g];
  }
  noiseNext_ = {NoisePeriod(0), NoisePeriod(0)};
  // Room for the changes of a stretch at usual rates (a shift every 256
  // clock cycles); more grow the lists.
  const uint64_t chunkCycles = kChunk * static_cast<uint64_t>(frameUnits_) / static_cast<uint64_t>(clockUnits_);
  noiseChanges_.reserve(static_cast<std::size_t>(std::min<uint64_t>(chunkCycles / 256 + 2, 1u << 16)));
  gainChanges_.reserve(static_cast<std::size_t>(std::min<uint64_t>(chunkCycles / 1024 + 2, 1u << 14)));
}

uint32_t Saa1099::LatencyFrames() const { return kStepLatency; }

int64_t Saa1099::NoisePeriod(unsigned clock) const { return (int64_t{256} << clock) * clockUnits_; }

void Saa1099::UpdateTonePeriod(unsigned generator) {
  // Half a cycle lasts (511 - N) * 2^(8 - O) cycles of the chip's clock.
  period_[generator] = (int64_t{511} - frequency_[generator]) * (int64_t{1} << (8 - octave_[generator])) * clockUnits_;
}

void Saa1099::Write(uint8_t port, uint8_t value) {
  if (port == 1) {
    address_ = value & 0x1F;
    // An address write is the external envelope clock.
    for (unsigned e = 0; e < envelopes_.size(); ++e)
      if (envelopes_[e].control & 0x20) ClockEnvelope(e);
  } else if (port == 0) {
    WriteRegister(address_, value);
  } else {
    return;
  }
  UpdateGains(0);
  UpdateGains(1);
  for (unsigned c = 0; c < 6; ++c) {
    const unsigned mode = MixerMode(c);
    const bool tone = toneHigh_ >> c & 1, noise = noise_[c / 3] & 1;
    Emit(0, c, Output(mode, mode == 1 ? tone : mode == 2 ? noise : tone && noise, gain_[c]));
  }
}

void Saa1099::WriteRegister(uint8_t reg, uint8_t value) {
  switch (reg) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05: amplitude_[reg] = value; break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
      frequency_[reg - 0x08] = value;
      UpdateTonePeriod(reg - 0x08);
      break;
    case 0x10:
    case 0x11:
    case 0x12: {
      const unsigned even = 2u * (reg - 0x10u);
      octave_[even] = value & 7;
      octave_[even + 1] = (value >> 4) & 7;
      UpdateTonePeriod(even);
      UpdateTonePeriod(even + 1);
      break;
    }
    case 0x14: frequencyEnable_ = value & 0x3F; break;
    case 0x15: noiseEnable_ = value & 0x3F; break;
    case 0x16:
      for (unsigned n = 0; n < 2; ++n) {
        const uint8_t clock = (value >> (4 * n)) & 3;
        if (clock == noiseClock_[n]) continue;
        noiseClock_[n] = clock;
        noiseNext_[n] = clock == 3 ? kNever : NoisePeriod(clock);
      }
      break;
    case 0x18:
    case 0x19: WriteEnvelope(reg - 0x18u, value); break;
    case 0x1C: {
      const bool wasHeld = control_ & 2, hold = value & 2;
      control_ = value & 3;
      if (hold && !wasHeld) {
        toneHigh_ = 0;
        next_.fill(kNever);
      } else if (!hold && wasHeld) {
        // Released together, the generators start their cycles in step.
        next_ = period_;
      }
      break;
    }
    default: break;
  }
}

// An envelope generator takes a new setting at once when it was off; while it
// runs, the setting waits for the end of the cycle in progress (or, in a
// single-shot mode that has run out, for the next clock). Clearing the enable
// bit stops it at once.
void Saa1099::WriteEnvelope(unsigned which, uint8_t value) {
  Envelope& env = envelopes_[which];
  if (!(value & 0x80) || !(env.control & 0x80)) {
    env = Envelope{};
    env.control = value;
  } else {
    env.pending = value;
    env.hasPending = true;
  }
}

void Saa1099::ClockEnvelope(unsigned which) {
  Envelope& env = envelopes_[which];
  if (!(env.control & 0x80)) return;
  const auto takePending = [&env] {
    const uint8_t control = env.pending;
    env = Envelope{};
    env.control = control;
  };
  if (env.ended) {
    if (env.hasPending) takePending();
    return;
  }
  env.step = static_cast<uint8_t>(env.step + ((env.control & 0x10) ? 2 : 1));
  if (env.step < 16) return;
  env.step = 0;
  const unsigned mode = (env.control >> 1) & 7;
  const unsigned ramps = (mode == 4 || mode == 5) ? 2 : 1;
  if (++env.ramp < ramps) return;
  env.ramp = 0;
  if (env.hasPending) {
    takePending();
  } else if (mode == 2 || mode == 4 || mode == 6) {
    env.ended = true;
  }
}

// Modes: 0 zero, 1 maximum, 2 single decay, 3 repeated decay, 4 single
// triangle, 5 repeated triangle, 6 single attack, 7 repeated attack. A single
// shot ends at zero.
uint8_t Saa1099::EnvelopeLevel(const Envelope& env) {
  const unsigned mode = (env.control >> 1) & 7;
  unsigned level = 0;
  if (!env.ended) {
    switch (mode) {
      case 0: level = 0; break;
      case 1: level = 15; break;
      case 2:
      case 3: level = 15u - env.step; break;
      case 4:
      case 5: level = env.ramp == 0 ? env.step : 15u - env.step; break;
      default: level = env.step; break;
    }
  }
  return static_cast<uint8_t>(level & ((env.control & 0x10) ? 0x0E : 0x0F));
}

void Saa1099::UpdateGains(unsigned group) {
  for (unsigned c = 3 * group; c < 3 * group + 3; ++c)
    gain_[c] = {(amplitude_[c] & 0x0F) * 15, (amplitude_[c] >> 4) * 15};
  // Under its envelope, channel 2 (5) loses bit 0 of its amplitudes, and its
  // right side follows the inverted envelope when asked to.
  const Envelope& env = envelopes_[group];
  if (env.control & 0x80) {
    const unsigned c = 3 * group + 2;
    const int32_t mask = (env.control & 0x10) ? 0x0E : 0x0F;
    const int32_t level = EnvelopeLevel(env);
    const int32_t rightLevel = (env.control & 0x01) ? (~level & mask) : level;
    gain_[c] = {(amplitude_[c] & 0x0E) * level, ((amplitude_[c] >> 4) & 0x0E) * rightLevel};
  }
}

// 0 silent, 1 the tone, 2 the noise, 3 both: the noise comes through only
// while the tone is high. Everything is silent while the sound is off, and so
// is a channel whose tone is held in reset.
unsigned Saa1099::MixerMode(unsigned channel) const {
  const bool tone = frequencyEnable_ >> channel & 1, noise = noiseEnable_ >> channel & 1;
  if (!(control_ & 1) || (tone && (control_ & 2))) return 0;
  return (tone ? 1u : 0u) | (noise ? 2u : 0u);
}

// The card's coupling takes out what a sounding channel holds steady, so a
// channel swings about 0: +gain while on, -gain while off. A silent channel
// puts out 0.
Saa1099::Level Saa1099::Output(unsigned mode, bool on, Level gain) {
  if (mode == 0) return {};
  return on ? gain : Level{-gain.left, -gain.right};
}

void Saa1099::Step(int64_t at, int32_t deltaLeft, int32_t deltaRight) {
  // The change's position in 1/2^16 of a frame.
  const auto position = static_cast<std::size_t>(static_cast<double>(at) * phasesPerUnit_);
  const std::size_t frame = position >> kStepPhaseBits;
  const auto phase = static_cast<uint32_t>(position & ((1u << kStepPhaseBits) - 1));
  // A change alike on both sides, the usual one, is added once.
  if (deltaLeft == deltaRight) {
    steps_.Add(frame, phase, static_cast<float>(deltaLeft), kBoth);
  } else {
    if (deltaLeft != 0) steps_.Add(frame, phase, static_cast<float>(deltaLeft), kLeftOnly);
    if (deltaRight != 0) steps_.Add(frame, phase, static_cast<float>(deltaRight), kRightOnly);
  }
}

// Channel `channel` puts out `level` from time `at` on.
void Saa1099::Emit(int64_t at, unsigned channel, Level level) {
  Level& out = out_[channel];
  if (level == out) return;
  Step(at, level.left - out.left, level.right - out.right);
  out = level;
}

// Output is linear in the channels, so each is rendered on its own; within a
// group, the noise and envelope generators go first, from the rising edges of
// tone generators 0 and 1 (3 and 4), and leave their changes for the
// channels to follow.
void Saa1099::AdvanceTo(int64_t end) {
  AdvanceGroup(0, end);
  AdvanceGroup(1, end);
}

void Saa1099::AdvanceGroup(unsigned group, int64_t end) {
  const unsigned first = 3 * group;
  // The rising edges of a tone generator before `end`: every other toggle.
  const auto risingEdges = [&](unsigned generator, auto&& each) {
    int64_t at = next_[generator];
    if (at >= end) return;
    const int64_t period = period_[generator];
    if (toneHigh_ >> generator & 1) at += period;
    for (; at < end; at += 2 * period) each(at);
  };

  const bool noiseBit = noise_[group] & 1;
  noiseChanges_.clear();
  bool heard = false;
  for (unsigned c = first; c < first + 3; ++c) heard = heard || (MixerMode(c) & 2);
  // A 17-bit shift register, fed back from its bits 16 and 13.
  uint32_t noise = noise_[group];
  const auto shift = [&](int64_t at) {
    const uint32_t next = ((noise << 1) | (((noise >> 16) ^ (noise >> 13)) & 1)) & 0x1FFFF;
    if (heard && ((next ^ noise) & 1)) noiseChanges_.push_back({at, (next & 1) != 0});
    noise = next;
  };
  if (noiseClock_[group] == 3) {
    risingEdges(first, shift);
  } else {
    const int64_t period = NoisePeriod(noiseClock_[group]);
    int64_t at = noiseNext_[group];
    for (; at < end; at += period) shift(at);
    noiseNext_[group] = at;
  }
  noise_[group] = noise;

  gainChanges_.clear();
  const Level envelopeStart = gain_[first + 2];
  if ((envelopes_[group].control & 0xA0) == 0x80) {
    risingEdges(first + 1, [&](int64_t at) {
      // A setting taken over at the end of a cycle may hand the clock to the
      // address port.
      if ((envelopes_[group].control & 0xA0) != 0x80) return;
      const Level before = gain_[first + 2];
      ClockEnvelope(group);
      UpdateGains(group);
      if (!(gain_[first + 2] == before)) gainChanges_.push_back({at, gain_[first + 2]});
    });
  }

  for (unsigned c = first; c < first + 3; ++c) AdvanceChannel(c, end, noiseBit, envelopeStart);
}

void Saa1099::AdvanceChannel(unsigned channel, int64_t end, bool noiseBit, Level startGain) {
  const unsigned mode = MixerMode(channel);
  int64_t tone = next_[channel];
  const int64_t period = period_[channel];
  bool high = toneHigh_ >> channel & 1;
  const bool envelope = channel % 3 == 2;
  const std::size_t gains = envelope ? gainChanges_.size() : 0;
  Level gain = envelope ? startGain : gain_[channel];

  if (mode == 1 && gains == 0) {
    // A plain square: the common case, straight through.
    for (; tone < end; tone += period) {
      high = !high;
      Emit(tone, channel, Output(1, high, gain));
    }
  } else if (mode != 0 || gains != 0) {
    const std::size_t changes = mode & 2 ? noiseChanges_.size() : 0;
    std::size_t n = 0, g = 0;
    bool bit = noiseBit;
    for (;;) {
      int64_t at = mode & 1 ? tone : end;
      if (n < changes) at = std::min(at, noiseChanges_[n].at);
      if (g < gains) at = std::min(at, gainChanges_[g].at);
      if (at >= end) break;
      if (mode & 1 && tone == at) {
        high = !high;
        tone += period;
      }
      if (n < changes && noiseChanges_[n].at == at) bit = noiseChanges_[n++].bit;
      if (g < gains && gainChanges_[g].at == at) gain = gainChanges_[g++].gain;
      Emit(at, channel, Output(mode, mode == 1 ? high : mode == 2 ? bit : high && bit, gain));
    }
  }

  // Whatever the channel did, its generator has run on to `end`.
  if (tone < end) {
    const int64_t toggles = (end - 1 - tone) / period + 1;
    if (toggles & 1) high = !high;
    tone += toggles * period;
  }
  next_[channel] = tone;
  toneHigh_ = static_cast<uint8_t>((toneHigh_ & ~(1u << channel)) | (high ? 1u << channel : 0u));
}

void Saa1099::Render(std::span<StereoFrame> frames) {
  std::size_t done = 0;
  while (done < frames.size()) {
    const std::size_t count = std::min(kChunk, frames.size() - done);
    const int64_t span = static_cast<int64_t>(count) * frameUnits_;
    AdvanceTo(span);
    StereoFrame* out = frames.data() + done;
    steps_.Take(count, [out](std::size_t i, const auto& level) {
      out[i].left = static_cast<float>(level[kBoth] + level[kLeftOnly]) / kFullScale;
      out[i].right = static_cast<float>(level[kBoth] + level[kRightOnly]) / kFullScale;
    });
    for (int64_t& next : next_)
      if (next != kNever) next -= span;
    for (int64_t& next : noiseNext_)
      if (next != kNever) next -= span;
    done += count;
  }
}

}  // namespace zandor::sound
