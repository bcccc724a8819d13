/*
 * Builds VGM tunes whose register writes crowd together at exact sample positions, and measures
 * how punctually a run played a stream. DueFrames turns the stream's bytes into due times and
 * write counts; Lateness walks a port trace with that list, using the counts to find where each
 * frame's writes begin. A wrong count in one frame would therefore shift the match for the frames
 * after it.
 */
#include "support/dense_tunes.h"

#include <algorithm>
#include <array>

namespace zandor::test {

namespace {

constexpr uint32_t kSampleRate = 44100;

uint32_t Samples(double seconds) { return static_cast<uint32_t>(seconds * kSampleRate); }

}  // namespace

VgmFile Opl3BurstTune(double seconds) {
  VgmFile vgm;
  vgm.sn76489Clock = 0;
  vgm.ymf262Clock = 14318180;
  vgm.Command({0x5F, 0x05, 0x01});  // OPL3 mode
  uint32_t k = 0;
  for (uint32_t at = 0; at < Samples(seconds); at += 469) {
    for (int i = 0; i < 14; ++i, ++k) {
      vgm.Command({0x5E, static_cast<uint8_t>(0xA0 + k % 9), static_cast<uint8_t>(k)});
      if (i < 13) vgm.Command({0x71});  // 2 samples
    }
    // The 13 waits inside the burst have used 26 samples, so 443 remain up to the next one. Bursts
    // are written whole: a tune of 1 s gets 95 and ends a little late.
    vgm.WaitSamples(469 - 13 * 2);
  }
  vgm.Command({0x66});
  return vgm;
}

VgmFile GameGearTune(double seconds) {
  VgmFile vgm;
  uint32_t k = 0;
  for (uint32_t at = 0; at < Samples(seconds); at += 735, ++k) {
    vgm.Command({0x4F, static_cast<uint8_t>(k % 2 == 0 ? 0xFF : 0xF7)});
    for (uint8_t channel = 0; channel < 3; ++channel) {
      // Stays within 200 to 599, so ten bits hold it: frame 0, channel 1 gives 231 (0xE7), sent as
      // 0xA7 and then 0x0E.
      const auto divider = static_cast<uint16_t>(200 + (k * 7 + channel * 31) % 400);
      vgm.Command({0x50, static_cast<uint8_t>(0x80 | channel << 5 | (divider & 0x0F)), 0x70});
      vgm.Command({0x50, static_cast<uint8_t>(divider >> 4)});
      if (channel < 2) vgm.Command({0x70});  // 1 sample
    }
    vgm.WaitSamples(735 - 5);
  }
  vgm.Command({0x66});
  return vgm;
}

VgmFile MegaDriveTune(double seconds) {
  VgmFile vgm;
  vgm.fields = {{0x2C, 7670453}};  // YM2612
  // Set up, 0.1 s before the notes.
  vgm.Command({0x52, 0x22, 0x00, 0x52, 0x27, 0x00, 0x52, 0x2B, 0x00, 0x52, 0xA4, 0x22, 0x52, 0xA0, 0x69});
  vgm.WaitSamples(4410);
  uint32_t k = 0;
  for (uint32_t at = 0; at < Samples(seconds); at += 12, ++k) {
    const uint8_t channel = k % 3;
    vgm.Command({0x52, static_cast<uint8_t>(0xA4 + channel), static_cast<uint8_t>(0x20 + k % 8)});
    vgm.Command({0x52, static_cast<uint8_t>(0xA0 + channel), static_cast<uint8_t>(k * 5)});
    // Key-on and key-off alternate every 61 steps. As 61 leaves 1 when divided by 3, the channel
    // moves on too: channel 0 goes on at k = 0 and off at k = 183.
    if (k % 61 == 0) vgm.Command({0x52, 0x28, static_cast<uint8_t>((k % 122 == 0 ? 0xF0 : 0x00) | channel)});
    if (k % 30 == 0) vgm.Command({0x50, static_cast<uint8_t>(0x90 | (k / 30) % 16)});
    vgm.WaitSamples(12);
  }
  vgm.Command({0x66});
  return vgm;
}

std::vector<DueFrame> DueFrames(const Bytes& file) {
  std::vector<DueFrame> frames;
  if (file.size() < 23) return frames;
  const auto u32 = [&](std::size_t at) {
    return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
           uint32_t{file[at + 3]} << 24;
  };
  const std::size_t begin = u32(4);
  const std::size_t end = std::min<std::size_t>(file.size(), begin + u32(8));
  // The groups of a frame in the header's order: SN76489, SAA1099, AY8930,
  // YM3812, YMF262 (two banks each), MIDI; pairs but for the first and last.
  const std::array<int, 6> groupsOf{1, 1, 1, 1, 2, 1};
  uint64_t due = 0;
  std::size_t at = begin;
  if (end - at < 2) return frames;
  uint32_t delay = file[at] | file[at + 1] << 8;
  at += 2;
  while (at < end) {
    DueFrame frame{due, 0};
    for (int kind = 0; kind < 6; ++kind) {
      for (int i = 0; i < file[17 + kind] * groupsOf[kind] && at < end; ++i) {
        const uint32_t n = file[at++];
        const bool pairs = kind != 0 && kind != 5;
        frame.writes += pairs ? 2 * n : n;
        at += pairs ? 2 * n : n;
      }
    }
    frames.push_back(frame);
    // The delay word stands before its frame but counts the ticks from that frame to the next; 0
    // stands for 65,536.
    due += delay == 0 ? 0x10000 : delay;
    // A count byte near the end can carry `at` past `end`; the min keeps the unsigned difference
    // from wrapping.
    if (end - std::min(at, end) < 2) break;
    delay = file[at] | file[at + 1] << 8;
    at += 2;
  }
  return frames;
}

std::vector<PlayedFrame> Lateness(const std::vector<DueFrame>& frames, const std::vector<Event>& trace,
                                  const std::vector<uint16_t>& ports) {
  const auto setUp = std::find(trace.begin(), trace.end(), Out(0x43, 0x34));
  // base() of the reverse match points just past the last such write. Without one it is the
  // trace's begin, so the loop below collects nothing.
  const auto tearDown = std::find(trace.rbegin(), trace.rend(), Out(0x43, 0x36)).base();
  std::vector<uint64_t> writes;
  for (auto e = setUp; e < tearDown; ++e) {
    if (e->kind == Event::Kind::Out && std::find(ports.begin(), ports.end(), e->port) != ports.end()) {
      writes.push_back(e->time);
    }
  }
  std::vector<PlayedFrame> late;
  std::size_t next = 0;
  uint64_t firstDue = 0;
  for (const DueFrame& frame : frames) {
    if (frame.writes == 0) continue;
    if (next >= writes.size()) return {};
    if (late.empty()) firstDue = frame.due;
    // Both times are taken from the first writing frame: due 100 ticks after it and written 103
    // after it gives 3, and an early write gives a negative number.
    late.push_back(
        {frame.due, static_cast<int64_t>(writes[next] - writes[0]) - static_cast<int64_t>(frame.due - firstDue)});
    next += frame.writes;
  }
  return late;
}

}  // namespace zandor::test
