// A format 1 song run through the built program: what it prints, the stream
// it leaves, and the bytes the parallel-port MIDI interface receives and when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/midi_files.h"
#include "support/smf_builder.h"
#include "support/test_support.h"

namespace zandor {
namespace {

using test::Bytes;
using test::Cat;
using ::testing::HasSubstr;

struct StreamFrame {
  uint32_t start = 0;  // ticks from the first frame
  Bytes midi;
};

// The frames of a MIDI-only stream, each with its start time.
std::vector<StreamFrame> Frames(const Bytes& stream) {
  std::vector<StreamFrame> frames;
  uint32_t start = 0;
  std::size_t at = 23;
  while (at + 2 < stream.size()) {
    const uint32_t delay = stream[at] | stream[at + 1] << 8;
    const std::size_t count = stream[at + 2];
    frames.push_back({start, Bytes(stream.begin() + at + 3, stream.begin() + at + 3 + count)});
    start += delay == 0 ? 65536 : delay;
    at += 3 + count;
  }
  return frames;
}

struct SentByte {
  uint64_t time;
  uint8_t value;
};

std::vector<SentByte> DataPortWrites(const std::string& tracePath) {
  std::vector<SentByte> sent;
  std::ifstream trace(tracePath);
  for (std::string line; std::getline(trace, line);) {
    unsigned long long time = 0;
    unsigned port = 0;
    unsigned value = 0;
    if (std::sscanf(line.c_str(), "%llu out %x %x", &time, &port, &value) == 3 && port == 0x378) {
      sent.push_back({time, static_cast<uint8_t>(value)});
    }
  }
  return sent;
}

TEST(MidiRun, ASongIsConvertedLoadedAndPlayedInTime) {
  test::ScratchDir scratch;
  const Bytes song = test::ConductorPianoDrums();
  test::WriteBytes("song.mid", song);
  const test::RunResult run = test::RunZandor({"song.mid"}, {{"ZANDOR_TRACE", "trace.txt"}}, 60);
  EXPECT_EQ(run.exitStatus, 0);

  const Bytes stream = test::ReadBytes("out.pre");
  // clang-format off
  EXPECT_THAT(run.out, HasSubstr("Header type: MThd\nHeader size: 6\nFormat: 1\nNr of tracks: 3\nDivision: 96\n"
                                 "MIDI track type: MTrk\nTrack size: 37\n"
                                 "MIDI track type: MTrk\nTrack size: 40\n"
                                 "MIDI track type: MTrk\nTrack size: 31\n"
                                 "Start preprocessing MIDI\n"
                                 "# SN76479: 0\n# SAA1099: 0\n# AY8930: 0\n# YM3812: 0\n# YMF262: 0\n# MIDI: 1\n"
                                 "Meta-event 3: Tempo\nMeta-event 58, length: 4\nTempo: 500000\n"
                                 "Meta-event 3: Piano\nSysEx F0, length: 10\nTempo: 250000\n"
                                 "Done preprocessing MIDI\n"
                                 "Preprocessed size: " + std::to_string(stream.size() - 23) + "\n"));
  // clang-format on

  // The instants of the song, in exact timer ticks: a quarter note (96) lasts
  // 0.5 s, then 0.25 s from tick 192 on. Each distance loses under a tick.
  struct Instant {
    double ticks;
    Bytes midi;
  };
  const Instant instants[] = {
      {0, {0xC0, 0x00, 0x90, 0x3C, 0x64, 0x99, 0x24, 0x7F}},
      {298295.5, {0x24, 0x00}},
      {596591, {0x26, 0x7F, 0x90, 0x3C, 0x00, 0x3E, 0x64}},  // drums had the turn
      {894886.5, {0x99, 0x26, 0x00}},
      {1193182, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7, 0x90, 0x3E, 0x00, 0x40, 0x64}},
      {1491477.5, {0x40, 0x00}},
  };
  std::vector<StreamFrame> played;
  for (const StreamFrame& frame : Frames(stream)) {
    if (!frame.midi.empty()) played.push_back(frame);
  }
  ASSERT_EQ(played.size(), std::size(instants));
  Bytes music;
  for (std::size_t i = 0; i < played.size(); ++i) {
    EXPECT_EQ(played[i].midi, instants[i].midi) << i;
    EXPECT_NEAR(played[i].start, instants[i].ticks, 6) << i;
    music.insert(music.end(), played[i].midi.begin(), played[i].midi.end());
  }

  // The interface gets General MIDI System On at start, then the stream's
  // bytes, each frame at the time its delays give, then All Notes Off and
  // All Sound Off on the 16 channels.
  const std::vector<SentByte> sent = DataPortWrites("trace.txt");
  const Bytes systemOn{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  ASSERT_EQ(sent.size(), 1 + systemOn.size() + music.size() + 16 * 6);  // UART mode command first
  std::size_t next = 1;
  for (uint8_t byte : systemOn) EXPECT_EQ(sent[next++].value, byte);
  // Within a frame each byte takes 12 clocks: its read under IRQ0 (3), then
  // three writes and six reads of the parallel port (1 each). Before its first
  // byte the handler reads every byte once for the shadow, 3 clocks each.
  const uint64_t playbackStart = sent[next].time;
  const uint64_t firstSize = played.front().midi.size();
  for (const StreamFrame& frame : played) {
    for (std::size_t i = 0; i < frame.midi.size(); ++i) {
      EXPECT_EQ(sent[next].value, frame.midi[i]) << next;
      EXPECT_EQ(sent[next].time - playbackStart, frame.start + 3 * (frame.midi.size() - firstSize) + 12 * i) << next;
      ++next;
    }
  }
  for (uint8_t channel = 0; channel < 16; ++channel) {
    for (uint8_t byte : {0xB0 | channel, 0x7B, 0x00, 0xB0 | channel, 0x78, 0x00}) EXPECT_EQ(sent[next++].value, byte);
  }
}

}  // namespace
}  // namespace zandor
