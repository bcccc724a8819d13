// The window within which events join the frame under construction: it grows
// with the bytes buffered, up to one full MIDI group (255 bytes, 97,636 ticks,
// 82 ms) and no further, however many bytes the frame gathers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <utility>
#include <vector>

#include "dense_midi.h"
#include "driver/program_state.h"
#include "midi/midi_converter.h"
#include "platform/sim/simulated_pc.h"
#include "support/midi_files.h"
#include "support/stream_files.h"
#include "support/test_support.h"

namespace zandor {
namespace {

using test::Bytes;
using test::Cat;
using test::Occurrences;

class MidiWindow : public ::testing::Test {
 protected:
  MidiWindow() : state(pc) { pc.CaptureConsole(&console); }

  // Converts `file` and returns "out.pre" (nothing when none was written).
  Bytes Converted(const Bytes& file) {
    test::WriteBytes("in.mid", file);
    const FileHandle input = pc.OpenFile("in.mid", "rb");
    const bool written = PreProcessMIDI(ConversionOf(state), state.Midi, input, "out.pre");
    pc.CloseFile(input);
    return written ? test::ReadBytes("out.pre") : Bytes{};
  }

  test::ScratchDir scratch;
  SimulatedPC pc;
  std::string console;
  ProgramState state;
};

// The 0x11 bytes of a System Exclusive message's body.
Bytes Fill(std::size_t n) { return Bytes(n, 0x11); }

// --- One track at one MIDI tick per timer tick, and the stream it must give.

struct WindowCase {
  const char* name;
  Bytes track;                                     // for UnitTimeFile
  Bytes body;                                      // the stream body expected
  std::vector<std::pair<std::string, int>> lines;  // console lines and how often each is printed
  friend std::ostream& operator<<(std::ostream& os, const WindowCase& c) { return os << c.name; }
};

// The burst's first frame: 978 events, 2,934 bytes, in 11 pieces of 255, 2
// ticks apart, and a last one of 129 with the frame's delay (65,536 the first
// part of it).
Bytes BurstFrame() {
  Bytes events;
  for (int i = 0; i <= 977; ++i) events = Cat({events, {static_cast<uint8_t>(0x90 | (i & 1)), 0x3C, 0x40}});
  Bytes out;
  auto from = events.begin();
  for (int piece = 0; piece < 11; ++piece, from += 255) {
    out.insert(out.end(), {0x02, 0x00, 0xFF});
    out.insert(out.end(), from, from + 255);
  }
  out.insert(out.end(), {0x00, 0x00, 129});
  out.insert(out.end(), from, events.end());
  return out;
}

// clang-format off
const WindowCase kWindowCases[] = {
    {"BurstPast255BytesStopsAt97636Ticks",
     test::BurstTrack(),
     Cat({BurstFrame(),
          {0x4F, 0x7D, 0x00},                                      // 97,637 - 11 × 2 = 65,536 + 32,079
          {0x00, 0x00, 6, 0x90, 0x3C, 0x40, 0x91, 0x3C, 0x40},    // the new frame, last
          {0x00, 0x00}}),
     {{"Very small delay detected: 97600!\n", 1},
      {"Very small delay detected: 97636!\n", 1},
      {"Very small delay detected: 97637!\n", 0},
      {"Very small delay detected: 100!\n", 3},                    // the second event, the last, its End of Track
      {"Problem: takes longer to write commands than max interrupt interval!\n", 1}}},

    {"SysEx600BytesThenEvents90000Apart",
     test::SysEx600ThenNotes90000Apart(),
     Cat({{0x02, 0x00, 0xFF, 0xF0}, Fill(254),  // pieces of 255, 2 ticks apart
          {0x02, 0x00, 0xFF}, Fill(255),
          {0x00, 0x00, 93}, Fill(89), {0xF7, 0x90, 0x3C, 0x40},
          {0x00, 0x00, 0x00},                  // 180,000 - 2 × 2 = 65,536 + 65,536 + 48,924
          {0x1C, 0xBF, 0x00},
          {0x00, 0x00, 3, 0x91, 0x3C, 0x40},   // 90,000 = 65,536 + 24,464
          {0x90, 0x5F, 0x00},
          {0x00, 0x00, 3, 0x92, 0x3C, 0x40},
          {0x00, 0x00}}),
     {{"SysEx F0, length: 599\n", 1},
      {"Very small delay detected: 90000!\n", 1},
      {"Very small delay", 1},
      {"Problem: takes longer to write commands than max interrupt interval!\n", 1}}},

    {"AFrameOfExactly255BytesIsTimedAsBefore",
     test::FrameOfExactly255Bytes(),
     Cat({{0x00, 0x00, 0xFF, 0xF0}, Fill(250), {0xF7, 0x90, 0x3C, 0x40},
          {0x65, 0x7D, 0x00},
          {0x00, 0x00, 3, 0x91, 0x3C, 0x40},
          {0x00, 0x00}}),
     {{"Very small delay detected: 90000!\n", 1},
      {"Very small delay", 1},
      {"Problem: takes longer to write commands than max interrupt interval!\n", 1}}},
};
// clang-format on

class Window : public MidiWindow, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Window, GrowsWithTheBufferUpTo255Bytes) {
  const Bytes stream = Converted(test::UnitTimeFile(GetParam().track));
  ASSERT_GT(stream.size(), 23u);
  EXPECT_EQ(Bytes(stream.begin() + 23, stream.end()), GetParam().body);
  for (const auto& [line, times] : GetParam().lines) EXPECT_EQ(Occurrences(console, line), times) << line;
}

INSTANTIATE_TEST_SUITE_P(Merge, Window, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A dense 32-track file: three-note chords on sixteenths in every track.

TEST_F(MidiWindow, NoEventOfADense32TrackFilePlaysMoreThan82MsEarly) {
  const test::DenseMidiFile file = test::GenerateDenseMidiFile(0x32DE45E, 32, 64);
  const test::PlayTiming timing = MeasurePlayTiming(file, Converted(file.smf));
  ASSERT_TRUE(timing.matched) << timing.messages << " messages";
  EXPECT_LE(timing.earliestTicks, 97841) << "82 ms are 97,841 ticks";  // 0.082 s × 1,193,182 Hz
  EXPECT_GT(timing.earliestTicks, 65536) << "the file is dense enough to gather frames over 255 bytes";
}

}  // namespace
}  // namespace zandor
