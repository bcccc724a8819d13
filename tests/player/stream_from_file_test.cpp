// Playback of a body larger than free memory, read on from its file during
// playback: a disk that cannot keep up, and one that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/program_state.h"
#include "platform/sim/simulated_pc.h"
#include "player/playback.h"
#include "support/recording_io.h"
#include "support/stream_files.h"

namespace zandor::test {
namespace {

// 32 KB free: a ring of 32,768 bytes, 31,744 of them read before playback.
struct SmallMachine {
  SmallMachine() : pc(Settings()), io(pc), state(io) {
    pc.CaptureConsole(&console);
    pc.SetTraceSink(&log);
  }
  static SimulationSettings Settings() {
    SimulationSettings settings;
    settings.conventionalMemoryKB = 32;
    return settings;
  }

  bool Load(const char* name) { return LoadPreprocessed(state.io, state.Header, state.Stream, state.RunFlag, name); }
  void Play() {
    Player player = PlayerOf(state);
    PlayLoadedStream(player);
  }

  // Each timer interrupt's writes to the SN76489, and the time of its first.
  struct Frame {
    Ticks time;
    std::vector<uint8_t> bytes;
  };
  std::vector<Frame> Frames() const {
    std::vector<Frame> frames;
    bool interrupted = false;
    for (const TraceRecord& r : log.records) {
      if (r.kind == TraceRecord::Kind::Irq && r.port == 0) interrupted = true;
      if (r.kind != TraceRecord::Kind::Out || r.port != 0xC0) continue;
      if (interrupted) frames.push_back({r.time, {}});
      frames.back().bytes.push_back(r.value);
      interrupted = false;
    }
    return frames;
  }

  ScratchDir dir;
  SimulatedPC pc;
  RecordingIO io;
  ProgramState state;
  std::string console;
  TraceLog log;
};

std::vector<uint8_t> FrameBytes(uint32_t k, uint32_t writes) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < writes; ++i) bytes.push_back(SnWrite(k, i));
  return bytes;
}

const std::string kLoadLines = "Preprocessed size: ";

// 250 writes every 1,200 ticks: the handler takes about 1,000 of them (4 a
// write), which leaves the simulated disk (a byte per 2 ticks) time for about
// 100 of the frame's 253 bytes. The handler waits for frames that are not yet
// whole, in 1,193-tick periods, and then goes on with the frames 1,200 ticks
// apart again.
TEST(PlaybackFromFile, ASlowDiskHoldsTheMusicButPlaysOnlyWholeFrames) {
  SmallMachine m;
  WriteBytes("s.pre", SnWritesStream(600, 250, 1200));
  ASSERT_TRUE(m.Load("s.pre"));
  m.Play();

  const auto frames = m.Frames();
  ASSERT_EQ(frames.size(), 600u);
  int waits = 0;
  for (uint32_t k = 0; k < frames.size(); ++k) {
    ASSERT_EQ(frames[k].bytes, FrameBytes(k, 250)) << "frame " << k;
    if (k == 0) continue;
    const Ticks gap = frames[k].time - frames[k - 1].time;
    if (gap == 1200) continue;
    // The running 1,200-tick period, then one or more short ones.
    ASSERT_GT(gap, 2400u) << "frame " << k;
    EXPECT_EQ((gap - 2400) % 1193, 0u) << "frame " << k << ": " << gap;
    ++waits;
  }
  EXPECT_GT(waits, 0);
  EXPECT_EQ(m.state.RunFlag, 0);
  EXPECT_EQ(m.console.find("Cannot"), std::string::npos);
}

// 5,000 bytes more after the load, then every read fails: 36,744 bytes of
// the body were read, W0 and 356 whole frames of 103 bytes (36,668), and 74
// bytes of frame 356, which is not played.
TEST(PlaybackFromFile, AReadErrorEndsPlaybackAfterTheLastWholeFrame) {
  SmallMachine m;
  WriteBytes("s.pre", SnWritesStream(1200, 100, 1000));
  const InterruptVector systemTimer = m.pc.GetVector(0x08);
  ASSERT_TRUE(m.Load("s.pre"));
  m.io.readBudget = 5000;
  m.Play();

  EXPECT_EQ(m.console, kLoadLines + "123602\n" + CountLines({.sn76489 = 1}) + "Cannot read s.pre!\n");
  const auto frames = m.Frames();
  ASSERT_EQ(frames.size(), 356u);
  for (uint32_t k = 0; k < frames.size(); ++k) {
    ASSERT_EQ(frames[k].bytes, FrameBytes(k, 100)) << "frame " << k;
    ASSERT_EQ(frames[k].time, frames[0].time + k * 1000) << "frame " << k;
  }
  EXPECT_EQ(m.state.RunFlag, 0);
  EXPECT_EQ(m.pc.GetVector(0x08), systemTimer);
  EXPECT_FALSE(m.state.Stream.File) << "the file is closed at the error";
}

}  // namespace
}  // namespace zandor::test
