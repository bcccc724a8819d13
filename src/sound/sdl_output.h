// Live sound under the real clock: the mix goes to the host's default audio
// device through SDL2's queue. SDL2 is loaded by the first run that opens the
// device, not at the program's start. SDL_AUDIODRIVER chooses the driver as usual
// ("disk" writes the device's samples to SDL_DISKAUDIOFILE, "dummy" drops them).
//
// The device paces the machine (Pace): simulated time runs only as far as
// the device has taken its sound, plus a lead of kLeadMs and one device
// buffer (a power of two of frames, about 12 ms). The device takes a whole
// buffer at a time, so the queue must hold one when it comes; the lead covers
// the machine's steps (the real-time pump's 5 ms) and its late wake-ups. So
// the queue neither runs dry nor grows, whatever the device's clock. A write
// reaches the device after the mixer's lookahead (a millisecond or two), the
// lead and one device buffer: under 40 ms at 44100 Hz.
//
// The sound starts behind the lead in silence. Before it has started, and
// while a conversion runs on work time, nothing waits for the device; should
// the queue then grow kDriftMs beyond the lead, the frames beyond the lead
// are dropped, so that the delay stays bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sound/mixer.h"

namespace zandor::sound {

class LiveOutput final : public AudioOutput {
 public:
  static constexpr uint32_t kLeadMs = 60;
  static constexpr uint32_t kDriftMs = 120;
  static constexpr uint32_t kDeviceMs = 12;

  // nullptr, with `problem` in one line, when no device can be opened.
  static std::unique_ptr<LiveOutput> Open(uint32_t rateHz, std::string& problem);
  ~LiveOutput() override;
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  void Write(std::span<const int16_t> frames) override;
  // How much of the sound before simulated time `t` the device has still to
  // take before `t` may run (0: at once), in ticks; nullopt before `mixer`,
  // whose frames come here, has started, and once the run is ending.
  std::optional<Ticks> Pace(Ticks t, const Mixer& mixer) const;
  void Ending() override { ending_ = true; }
  // Lets the device play what is queued, then closes it.
  void Finish();

  struct Sdl;  // the functions of SDL2 it calls

 private:
  static constexpr std::size_t kFrameBytes = 2 * sizeof(int16_t);
  std::size_t LeadFrames() const { return std::size_t{rateHz_} * kLeadMs / 1000 + deviceFrames_; }

  LiveOutput(std::unique_ptr<const Sdl> sdl, uint32_t device, uint32_t rateHz, uint16_t deviceFrames);

  std::unique_ptr<const Sdl> sdl_;
  uint32_t device_;
  uint32_t rateHz_;
  uint16_t deviceFrames_;
  bool leadQueued_ = false;
  bool ending_ = false;
  bool finished_ = false;
};

}  // namespace zandor::sound
