// A sound chip as its card sees it: bytes written to the chip's own ports go
// in, frames of sound at the output rate come out. A core knows nothing of
// simulated time, of I/O port numbers on the bus or of its host; the card that
// holds it decides which write lands before which frame.
#pragma once

#include <cstdint>
#include <span>

namespace zandor::sound {

// One output frame. A core's full scale is 1.0: the loudest that the chip
// itself can put out, all of its channels together. Mono chips give the same
// value on both sides.
struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

class ChipCore {
 public:
  virtual ~ChipCore() = default;

  // A byte written to one of the chip's own ports, numbered from 0 as the
  // chip's address lines number them (each core documents its own).
  virtual void Write(uint8_t port, uint8_t value) = 0;

  // A read of one of the chip's ports; FF where the chip drives no data.
  virtual uint8_t Read(uint8_t /*port*/) { return 0xFF; }

  // Overwrites `frames` with the chip's next frames.size() frames, at the
  // output rate that the core was built for.
  virtual void Render(std::span<StereoFrame> frames) = 0;

  // How many frames the output lags the writes: a core that resamples or
  // filters hears a write this many frames after it was made. The card hands
  // such a core each write that much earlier, so that what is heard lands on
  // the write's own frame.
  virtual uint32_t LatencyFrames() const { return 0; }
};

}  // namespace zandor::sound
