// VGM tunes shaped like the densest real files, and how late a run played
// each of their frames: for the tests of how Zandor keeps a stream's time on
// the simulated PC and in DOSBox.
#pragma once

#include <cstdint>
#include <vector>

#include "support/port_events.h"
#include "support/test_support.h"
#include "support/vgm_file.h"

namespace zandor::test {

// A YMF262 tune of one write a frame: bursts of 14 writes 2 samples (45 us)
// apart, one burst every 469 samples (10.6 ms), so that 13 of every 14
// intervals are under 100 us and their median is 45 us.
VgmFile Opl3BurstTune(double seconds);
// A Game Gear tune: the SN76489 at 3,579,545 Hz, 60 times a second the stereo
// byte and six tone writes one sample (23 us) apart.
VgmFile GameGearTune(double seconds);
// A Mega Drive tune: YM2612 and SN76489, a frame at most every 12 samples
// (272 us): no interval under 250 us.
VgmFile MegaDriveTune(double seconds);

// When each frame of a stream that writes falls due, from the stream's own
// delay words, and how many port writes its entries make: one a byte, two a
// register pair. Every frame, the empty ones too, with `writes` 0.
struct DueFrame {
  uint64_t due = 0;  // timer ticks from the first frame
  uint32_t writes = 0;
};
std::vector<DueFrame> DueFrames(const Bytes& prevFile);

// How late the first write of each frame that writes came in a run's trace,
// against the first frame's, in timer ticks: the trace's writes to `ports`
// between the playback's set-up and its tear-down, taken in the frames' order.
// Empty when the trace has not as many writes as the frames.
struct PlayedFrame {
  uint64_t due = 0;  // as DueFrame's
  int64_t late = 0;
};
std::vector<PlayedFrame> Lateness(const std::vector<DueFrame>& frames, const std::vector<Event>& trace,
                                  const std::vector<uint16_t>& ports);

}  // namespace zandor::test
