// The General MIDI synthesizer through the simulated MPU-401, heard against
// the same file through the parallel port, in the WAV of runs of the built
// zandor with the TimGM6mb soundfont.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/midi_files.h"
#include "support/smf_builder.h"
#include "support/audio_measure.h"
#include "support/sound_run.h"

namespace zandor::test {
namespace {

struct MidiBytes {
  std::vector<uint64_t> times;
  std::vector<uint8_t> bytes;
};

// When each data byte that the run wrote to `port` reached the synthesizer:
// at once from the parallel port; from the MPU-401 once it has crossed the
// 31,250-baud line, ten bits or 381.8 clocks a byte, back to back behind the
// bytes still on their way.
MidiBytes Received(const std::string& trace, uint16_t port) {
  constexpr double kByteClocks = 10 * 1193182.0 / 31250;
  MidiBytes received;
  double lineFree = 0;
  for (const Event& e : ReadTrace(trace)) {
    if (e.kind != Event::Kind::Out || e.port != port) continue;
    uint64_t at = e.time;
    if (port != 0x378) {
      lineFree = std::max(lineFree, static_cast<double>(e.time)) + kByteClocks;
      at = static_cast<uint64_t>(std::ceil(lineFree));
    }
    received.times.push_back(at);
    received.bytes.push_back(e.value);
  }
  return received;
}

// The same note through the MPU-401 sounds the same, later by its bytes' time
// on the line.
TEST(MidiSynth, ThroughTheMpuTheNoteIsTheSameLaterByItsBytesOnTheLine) {
  ScratchDir dir;
  const Bytes song = OneNote(80, 69, 30000);  // the square lead's A4
  struct Heard {
    WavRun run;
    std::vector<float> left;
    int64_t start = 0;  // the WAV's first frame, at the first channel message
    int64_t onset = 0;  // the note's first frame in the WAV
  };
  const auto play = [&](const char* trace, uint16_t port, std::map<std::string, std::string> environment) {
    environment.emplace("ZANDOR_TRACE", trace);
    Heard h{PlayToWav("note.mid", song, port == 0x378 ? "adlib" : "adlib,mpu401", environment), {}};
    EXPECT_EQ(h.run.result.exitStatus, 0) << h.run.result.err;
    EXPECT_TRUE(h.run.wav.ok) << h.run.wav.error;
    const MidiBytes got = Received(trace, port);
    const auto program = std::find(got.bytes.begin(), got.bytes.end(), 0xC0);
    const auto velocity = std::find(got.bytes.begin(), got.bytes.end(), 0x65);
    EXPECT_NE(velocity, got.bytes.end());
    if (velocity == got.bytes.end()) return h;
    const uint32_t rate = h.run.wav.rate;
    h.start = OutputFrame(got.times[static_cast<std::size_t>(program - got.bytes.begin())], rate);
    const int64_t expected = OutputFrame(got.times[static_cast<std::size_t>(velocity - got.bytes.begin())], rate) -
                             h.start;
    h.left = h.run.wav.Channel(0);
    h.onset = static_cast<int64_t>(Onset(h.left, 1.0f / 65536));
    EXPECT_GE(h.onset, expected);
    EXPECT_LE(h.onset, expected + 64);  // FluidSynth starts a note at its next block of 64 frames
    return h;
  };
  const Heard lpt = play("lpt.txt", 0x378, {});
  const Heard mpu = play("mpu.txt", 0x330, {{"ZANDOR_MIDI", "mpu401"}});
  ASSERT_FALSE(lpt.left.empty());
  ASSERT_FALSE(mpu.left.empty());

  // In the machine's time, the MPU's note starts no earlier, and later by no
  // more than its three bytes (1146 clocks, 42 frames) and one block.
  const int64_t later = (mpu.start + mpu.onset) - (lpt.start + lpt.onset);
  RecordProperty("OnsetFramesAfterTheParallelPorts", std::to_string(later));
  EXPECT_GE(later, 0);
  EXPECT_LE(later, 42 + 64);
  const auto steady = [](const Heard& h) {
    return std::span<const float>(h.left).subspan(static_cast<std::size_t>(h.onset) + 4410, 8820);
  };
  const double rate = lpt.run.wav.rate;
  EXPECT_NEAR(CrossingFrequency(steady(mpu), rate), CrossingFrequency(steady(lpt), rate), 0.5);
  EXPECT_NEAR(Decibels(Rms(steady(mpu)), Rms(steady(lpt))), 0.0, 0.2);
}

}  // namespace
}  // namespace zandor::test
