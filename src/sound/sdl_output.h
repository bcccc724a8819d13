// Live sound under the real clock: the mix goes to the host's default audio
// device through a queue of its own, from which SDL2's audio callback takes
// each buffer of the device. SDL2 is loaded by the first run that opens the
// device, not at the program's start. SDL_AUDIODRIVER chooses the driver as usual
// ("disk" writes the device's samples to SDL_DISKAUDIOFILE, "dummy" drops them).
//
// The device paces the machine (Pace): simulated time runs only as far as
// the device has taken its sound, plus a lead of kLeadMs and one device
// buffer (a power of two of frames, about 24 ms). The device takes a whole
// buffer at a time, so the queue must hold one when it comes. After each wait
// for the device the machine runs on for one buffer's time (BufferTicks), so
// that it wakes about once in every two buffers; the lead covers that stride,
// the machine's steps (the real-time pump's 5 ms) and its late wake-ups (up to
// about 37 ms: kLeadMs less the stride and a buffer). So the queue neither runs dry nor
// grows, whatever the device's clock. A write is played by the device after the
// mixer's lookahead (a millisecond or two), the lead and one device buffer:
// about 130 ms at 44100 Hz.
//
// Buffers of 24 ms, not 12, halve the wake-ups of SDL's audio thread and of
// the machine. Each wake-up costs more than its work: a live MIDI run took a
// fifth more processor time with half as long a wait between them.
//
// The sound starts behind the lead in silence. Before it has started, and
// while a conversion runs on work time, nothing waits for the device; should
// the queue then grow kDriftMs beyond the lead, the frames beyond the lead
// are dropped, so that the delay stays bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound/mixer.h"

namespace zandor::sound {

class LiveOutput final : public AudioOutput {
 public:
  static constexpr uint32_t kLeadMs = 84;
  static constexpr uint32_t kDriftMs = 120;
  static constexpr uint32_t kDeviceMs = 24;

  // nullptr, with `problem` in one line, when no device can be opened.
  static std::unique_ptr<LiveOutput> Open(uint32_t rateHz, std::string& problem);
  ~LiveOutput() override;
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  void Write(std::span<const int16_t> frames) override;
  // How much of the sound before simulated time `t` the device has still to
  // take before `t` may run (0: at once), in ticks; nullopt before `mixer`,
  // whose frames come here, has started, and once the run is ending. When it
  // is more than 0, TakenSignal() turns readable once the device has taken
  // that much (or its queue has run dry).
  std::optional<Ticks> Pace(Ticks t, const Mixer& mixer);
  void Ending() override { ending_ = true; }
  // Lets the device play what is queued, then closes it.
  void Finish();
  // A descriptor that turns readable when the device has taken what the last
  // Pace asked for (an eventfd: read it before waiting again), for the
  // machine to wait on.
  int TakenSignal() const { return taken_; }
  // The time of one of the device's buffers, in ticks.
  Ticks BufferTicks() const;

  struct Sdl;  // the functions of SDL2 it calls

 private:
  std::size_t LeadFrames() const { return std::size_t{rateHz_} * kLeadMs / 1000 + deviceFrames_; }

  LiveOutput(std::unique_ptr<const Sdl> sdl, int taken, uint32_t rateHz, uint16_t deviceFrames);
  static void TakeBuffer(void* self, uint8_t* into, int bytes);  // SDL's audio callback
  std::size_t QueuedFrames() const;
  void Queue(std::span<const int16_t> samples);
  // Arms TakenSignal() for when the device has taken `frames` more of the
  // queue; with queueLock_ held.
  void WakeAfter(std::size_t frames);

  std::unique_ptr<const Sdl> sdl_;
  int taken_;
  uint32_t device_ = 0;
  uint32_t rateHz_;
  uint16_t deviceFrames_;
  bool leadQueued_ = false;
  bool ending_ = false;
  bool finished_ = false;
  // The queue the device takes its buffers from, shared with SDL's audio
  // thread: the samples from queueFront_ on have not been taken.
  mutable std::mutex queueLock_;
  std::vector<int16_t> queue_;
  std::size_t queueFront_ = 0;
  uint64_t takenFrames_ = 0;  // taken from the queue since the device opened
  uint64_t wakeAtTaken_ = 0;  // TakenSignal() is due when takenFrames_ reaches it
  bool wakeArmed_ = false;
};

}  // namespace zandor::sound
