// Live sound under the real clock: the mix goes to the host's default audio
// device through SDL2's queue. SDL_AUDIODRIVER chooses the driver as usual
// ("disk" writes the device's samples to SDL_DISKAUDIOFILE, "dummy" drops them).
//
// The device takes buffers of about 12 ms (a power of two of frames). It
// starts with one buffer and kLeadMs of silence queued ahead of the first
// frame, so that the SDL callback, which takes a whole buffer at a time, does
// not find the queue empty while the mixer keeps pace with the clock. A write
// reaches the device after the mixer's lookahead (a millisecond or two), the
// real-time pump's 5 ms, the lead and one device buffer: under 55 ms at
// 44100 Hz, as long as the device keeps time with the host's clock. A device
// that runs slower lets the queue grow; once it holds kDriftMs more than the
// lead, the frames beyond the lead are dropped, so that the delay stays bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sound/mixer.h"

namespace zandor::sound {

class LiveOutput final : public AudioOutput {
 public:
  static constexpr uint32_t kLeadMs = 25;
  static constexpr uint32_t kDriftMs = 120;
  static constexpr uint32_t kDeviceMs = 12;

  // nullptr, with `problem` in one line, when no device can be opened.
  static std::unique_ptr<LiveOutput> Open(uint32_t rateHz, std::string& problem);
  ~LiveOutput() override;
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  void Write(std::span<const int16_t> frames) override;
  void Ending() override { ending_ = true; }
  // Lets the device play what is queued, then closes it.
  void Finish();

 private:
  LiveOutput(uint32_t device, uint32_t rateHz, uint16_t deviceFrames)
      : device_(device), rateHz_(rateHz), deviceFrames_(deviceFrames) {}

  uint32_t device_;
  uint32_t rateHz_;
  uint16_t deviceFrames_;
  bool leadQueued_ = false;
  bool ending_ = false;
  bool finished_ = false;
};

}  // namespace zandor::sound
