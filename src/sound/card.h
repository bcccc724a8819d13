// A sound card on the simulated PC's port bus: its ports go to its chip
// cores, and simulated time goes to output frames. A write at 8254 time t
// is heard from output frame floor(t * rate / 1,193,182).
//
// The card queues the writes with their frames and hands each to its core
// just before the core renders the frame that the write must be heard at,
// less the core's own latency. It renders only when asked for frames (by the
// mixer, or by a port read, which must see every earlier write), so the
// mixer asks only for frames whose writes are all known: up to the current
// frame less the largest latency of the cores. A core that has not been
// written yet is still in its reset state, which is silent: it is not
// rendered at all until its first write, and runs from that write's frame.
//
// A chip that needs time to take a write (the YM3812, the YMF262) is busy for
// its port's number of master clocks after each write it takes, and loses a
// write that comes before that, as the chip does: a PC must wait between
// writes (by reading the status port) or the chip misses some of them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bus/port_bus.h"
#include "sound/chips/chip_core.h"

namespace zandor::sound {

// The output frame that 8254 time t falls in.
constexpr int64_t FrameAt(Ticks t, uint32_t rateHz) {
  return static_cast<int64_t>(t / kPitClockHz * rateHz + t % kPitClockHz * rateHz / kPitClockHz);
}

class Mixer;

class SoundCard final : public Device {
 public:
  // portMap[port - firstPort]: the core (high byte) and its port (low byte),
  // or kUnmapped.
  static constexpr uint16_t kUnmapped = 0xFFFF;

  // clockHz: the cores' master clock, which their busy times count.
  SoundCard(std::string label, float gain, std::vector<std::unique_ptr<ChipCore>> cores, Mixer& mixer,
            uint32_t clockHz = 0);

  // Port `port` of the bus goes to port `chipPort` of core `core`, whose chip
  // is busy for `busyClocks` after a write there.
  void Map(uint16_t port, uint8_t core, uint8_t chipPort, uint16_t busyClocks = 0);
  std::vector<uint16_t> Ports() const;

  uint8_t Read(uint16_t port, Ticks now) override;
  void Write(uint16_t port, uint8_t value, Ticks now) override;

  // A write to core `core`'s port `chipPort` at time `now`, from wherever it comes.
  void Submit(uint8_t core, uint8_t chipPort, uint8_t value, Ticks now);

  const std::string& Label() const { return label_; }
  // The writes that came while their chip was still busy, and were lost.
  uint64_t LostWrites() const { return lost_; }
  uint32_t LatencyFrames() const;

  // The card's output starts at `frame`: nothing before it is wanted.
  void Start(int64_t frame);
  // Adds the card's frames [from, from + out.size()) times its gain into
  // `out`, or with `first` puts them there (0 where it has none), as adding
  // to 0 would. Frames are asked for in order, each once.
  void MixInto(int64_t from, std::span<StereoFrame> out, bool first = false);

 private:
  struct PendingWrite {
    int64_t apply;  // the core's own frame at which it takes the write
    uint8_t core;
    uint8_t port;
    uint8_t value;
  };
  struct Voice {
    std::unique_ptr<ChipCore> core;
    uint32_t latency = 0;
    // The frame that the core renders next. A write that must be heard at
    // frame f goes in just before frame f - latency.
    int64_t position = 0;
    std::deque<PendingWrite> pending;
    bool written = false;
    Ticks busySince = 0;  // the last write taken, and the clocks the chip is busy for after it
    uint16_t busyClocks = 0;
  };

  bool Busy(const Voice& voice, Ticks now) const;

  // Renders the core up to (not including) frame `until` into frames_,
  // handing it each queued write on the way.
  void RenderVoice(Voice& voice, int64_t until);
  void ApplyDue(Voice& voice);

  std::string label_;
  float gain_;
  uint32_t clockHz_;
  uint64_t lost_ = 0;
  std::vector<Voice> voices_;
  Mixer& mixer_;
  uint16_t firstPort_ = 0xFFFF;
  std::vector<uint16_t> portMap_;
  std::vector<uint16_t> busyMap_;  // beside portMap_: the busy clocks after a write to the port
  bool started_ = false;
  // Makes the first `count` frames held, those not held before 0 when
  // `cleared` (a core adds to them) and as they are otherwise (a core
  // overwrites them); returns the frames.
  StereoFrame* Hold(std::size_t count, bool cleared);

  int64_t base_ = 0;                 // the frame of frames_[0]
  std::vector<StereoFrame> frames_;  // room; the first held_ rendered by some core and not yet mixed
  std::size_t held_ = 0;
  std::vector<StereoFrame> scratch_;
};

}  // namespace zandor::sound
