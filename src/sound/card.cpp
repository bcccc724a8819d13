/*
 * Turns timed port writes into stereo frames. Write checks the port map and the chip's busy time,
 * then Submit queues the write under the core frame at which it is due, or hands it straight to
 * the core when the mixer has no outputs. MixInto and Read render on demand through RenderVoice,
 * which alternates ApplyDue with stretches of rendering. The cores share frames_, whose first
 * held_ entries begin at output frame base_, and MixInto takes frames from its front.
 */
#include "sound/card.h"

#include <algorithm>

#include "sound/mixer.h"

namespace zandor::sound {

SoundCard::SoundCard(std::string label, float gain, std::vector<std::unique_ptr<ChipCore>> cores, Mixer& mixer,
                     uint32_t clockHz)
    : label_(std::move(label)), gain_(gain), clockHz_(clockHz), mixer_(mixer) {
  for (auto& core : cores) {
    Voice voice;
    // Read before the move below, which leaves `core` null.
    voice.latency = core->LatencyFrames();
    voice.core = std::move(core);
    voices_.push_back(std::move(voice));
  }
}

// The map is one dense table from the lowest to the highest mapped port, grown at either end, with
// kUnmapped in the gaps: ports 220h and 388h alone make 361 entries. busyMap_ grows in step, as
// both share an index. Mapping a port again replaces its target.
void SoundCard::Map(uint16_t port, uint8_t core, uint8_t chipPort, uint16_t busyClocks) {
  if (portMap_.empty()) {
    firstPort_ = port;
    portMap_.assign(1, kUnmapped);
    busyMap_.assign(1, 0);
  } else if (port < firstPort_) {
    portMap_.insert(portMap_.begin(), firstPort_ - port, kUnmapped);
    busyMap_.insert(busyMap_.begin(), firstPort_ - port, 0);
    firstPort_ = port;
  } else if (port - firstPort_ >= static_cast<int>(portMap_.size())) {
    portMap_.resize(static_cast<std::size_t>(port - firstPort_) + 1, kUnmapped);
    busyMap_.resize(portMap_.size(), 0);
  }
  portMap_[port - firstPort_] = static_cast<uint16_t>(core << 8 | chipPort);
  // With a clock of 0, Busy would compare 0 with a positive product and report busy for a whole
  // second, so no busy time is stored.
  busyMap_[port - firstPort_] = clockHz_ != 0 ? busyClocks : 0;
}

std::vector<uint16_t> SoundCard::Ports() const {
  std::vector<uint16_t> ports;
  for (std::size_t i = 0; i < portMap_.size(); ++i) {
    if (portMap_[i] != kUnmapped) ports.push_back(static_cast<uint16_t>(firstPort_ + i));
  }
  return ports;
}

uint32_t SoundCard::LatencyFrames() const {
  uint32_t latency = 0;
  for (const Voice& voice : voices_) latency = std::max(latency, voice.latency);
  return latency;
}

// Less than busyClocks of the chip's clock since the write it took last:
// (now - since) / kPitClockHz < busyClocks / clockHz, in whole numbers. A
// busy time is far below a second, which bounds the products.
bool SoundCard::Busy(const Voice& voice, Ticks now) const {
  // For 84 clocks at 3,579,545 Hz, a write 28 ticks later is still lost (28 * 3,579,545 is just
  // under 84 * 1,193,182) and one at 29 is taken. A new voice has busyClocks 0, so its first write
  // is not refused.
  const Ticks since = now - voice.busySince;
  return voice.busyClocks != 0 && since < kPitClockHz &&
         since * clockHz_ < Ticks{voice.busyClocks} * Ticks{kPitClockHz};
}

void SoundCard::Write(uint16_t port, uint8_t value, Ticks now) {
  if (port < firstPort_ || port - firstPort_ >= static_cast<int>(portMap_.size())) return;
  const uint16_t target = portMap_[port - firstPort_];
  if (target == kUnmapped) return;
  const auto core = static_cast<uint8_t>(target >> 8);
  if (core < voices_.size()) {
    Voice& voice = voices_[core];
    if (Busy(voice, now)) {
      // A lost write leaves busySince alone, so it does not lengthen the wait.
      ++lost_;
      return;
    }
    voice.busySince = now;
    voice.busyClocks = busyMap_[port - firstPort_];
  }
  Submit(core, static_cast<uint8_t>(target), value, now);
}

void SoundCard::Submit(uint8_t core, uint8_t chipPort, uint8_t value, Ticks now) {
  if (core >= voices_.size()) return;
  if (!mixer_.HasOutputs()) {
    voices_[core].core->Write(chipPort, value);
    return;
  }
  mixer_.Starting(now);  // the first write of the run starts every card's output here
  Voice& voice = voices_[core];
  const int64_t frame = FrameAt(now, mixer_.RateHz());
  if (!voice.written) {  // the silent frames before are not rendered
    voice.written = true;
    // Moves the position forward only. For a first write at frame 1000 and a latency of 20, the
    // core begins at 980.
    voice.position = std::max(voice.position, frame - static_cast<int64_t>(voice.latency));
  }
  // ApplyDue looks only at the front of the queue, so writes have to arrive in time order.
  voice.pending.push_back({frame - static_cast<int64_t>(voice.latency), core, chipPort, value});
  mixer_.Written(now);
}

// A read sees every write made before it and the time gone by since (which
// a chip's timers count): the core first renders up to the read's own time,
// taking its queued writes on the way.
uint8_t SoundCard::Read(uint16_t port, Ticks now) {
  if (port < firstPort_ || port - firstPort_ >= static_cast<int>(portMap_.size())) return 0xFF;
  const uint16_t target = portMap_[port - firstPort_];
  if (target == kUnmapped) return 0xFF;
  Voice& voice = voices_[target >> 8];
  if (started_ && voice.written) {
    int64_t until = FrameAt(now, mixer_.RateHz()) - static_cast<int64_t>(voice.latency);
    if (!voice.pending.empty()) until = std::max(until, voice.pending.back().apply);
    // Frames rendered here stay in frames_ until MixInto takes them.
    RenderVoice(voice, std::max(voice.position, until));
    ApplyDue(voice);
  }
  return voice.core->Read(static_cast<uint8_t>(target));
}

void SoundCard::Start(int64_t frame) {
  if (started_) return;
  started_ = true;
  base_ = frame;
  held_ = 0;
  for (Voice& voice : voices_) voice.position = frame - static_cast<int64_t>(voice.latency);
}

StereoFrame* SoundCard::Hold(std::size_t count, bool cleared) {
  if (frames_.size() < count) frames_.resize(count);
  // Room past held_ can still have samples of earlier mixes, as MixInto moves frames down without
  // clearing behind them.
  if (cleared && count > held_) {
    std::fill(frames_.begin() + static_cast<std::ptrdiff_t>(held_),
              frames_.begin() + static_cast<std::ptrdiff_t>(count), StereoFrame{});
  }
  held_ = std::max(held_, count);
  return frames_.data();
}

void SoundCard::ApplyDue(Voice& voice) {
  while (!voice.pending.empty() && voice.pending.front().apply <= voice.position) {
    const PendingWrite& write = voice.pending.front();
    voice.core->Write(write.port, write.value);
    voice.pending.pop_front();
  }
}

void SoundCard::RenderVoice(Voice& voice, int64_t until) {
  constexpr int64_t kBlock = 1024;
  while (voice.position < until) {
    ApplyDue(voice);
    int64_t end = std::min(until, voice.position + kBlock);
    // Ends the block where the next write is due: from position 100 with a write at 130, 30 frames
    // are rendered and the next pass applies it.
    if (!voice.pending.empty()) end = std::min(end, std::max(voice.pending.front().apply, voice.position + 1));
    const auto count = static_cast<std::size_t>(end - voice.position);
    // Frames before the card's start (a core's lead-in) are not wanted.
    std::size_t skip = 0;
    if (voice.position < base_) skip = static_cast<std::size_t>(std::min<int64_t>(base_ - voice.position, count));
    // The shortcut needs the core to continue exactly where the held frames end. After a late
    // first write the position is past that point, and the other path zeroes the gap.
    if (voices_.size() == 1 && skip == 0 && static_cast<std::size_t>(voice.position - base_) == held_) {
      // A card's only core renders straight into the card's frames, as there
      // is nothing there yet to add to.
      voice.core->Render(std::span(Hold(held_ + count, false) + held_ - count, count));
      voice.position = end;
      continue;
    }
    scratch_.resize(count);
    voice.core->Render(scratch_);
    if (skip < count) {
      const auto at = static_cast<std::size_t>(voice.position + static_cast<int64_t>(skip) - base_);
      StereoFrame* into = Hold(std::max(held_, at + count - skip), true) + at;
      for (std::size_t i = skip; i < count; ++i, ++into) {
        into->left += scratch_[i].left;
        into->right += scratch_[i].right;
      }
    }
    voice.position = end;
  }
  // Takes writes due exactly at `until`, which the loop leaves queued, so that a port read sees
  // them.
  ApplyDue(voice);
}

void SoundCard::MixInto(int64_t from, std::span<StereoFrame> out, bool first) {
  if (!started_) {
    if (first) std::fill(out.begin(), out.end(), StereoFrame{});
    return;
  }
  const int64_t until = from + static_cast<int64_t>(out.size());
  for (Voice& voice : voices_) {
    if (voice.written) RenderVoice(voice, until);
  }
  // Frames are asked for in order; any before `from` are dropped.
  const auto drop = static_cast<std::size_t>(std::clamp<int64_t>(from - base_, 0, static_cast<int64_t>(held_)));
  const std::size_t have = std::min(out.size(), held_ - drop);
  const StereoFrame* mine = frames_.data() + drop;
  if (first) {
    for (std::size_t i = 0; i < have; ++i) out[i] = StereoFrame{gain_ * mine[i].left, gain_ * mine[i].right};
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(have), out.end(), StereoFrame{});
  } else {
    for (std::size_t i = 0; i < have; ++i) {
      out[i].left += gain_ * mine[i].left;
      out[i].right += gain_ * mine[i].right;
    }
  }
  // A port read can have rendered past `until`. With base_ 100, 600 frames held and 512 asked for
  // from 100, the last 88 move to the front and base_ becomes 612.
  std::copy(frames_.begin() + static_cast<std::ptrdiff_t>(drop + have),
            frames_.begin() + static_cast<std::ptrdiff_t>(held_), frames_.begin());
  held_ -= drop + have;
  base_ = std::max(base_, until);
}

}  // namespace zandor::sound
