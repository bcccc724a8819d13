// The MIDI converter's arithmetic: variable-length quantities read from far
// memory, the tick factor in single precision, delta times in timer ticks,
// and the in-place rewrite of the loaded track bytes.
#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "midi/midi_converter.h"
#include "platform/sim/simulated_pc.h"
#include "stream/far_memory.h"

namespace zandor {
namespace {

class FarBytes : public ::testing::Test {
 protected:
  FarBytes() : state(pc) { pc.CaptureConsole(&console); }

  // Places `bytes` at `at` and returns the pointer just past them.
  FarPtr Place(FarPtr at, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      PokeFar(pc, at, b);
      at = at.Advanced(1);
    }
    return at;
  }

  SimulatedPC pc;
  std::string console;
  ProgramState state;
};

struct VarLenCase {
  std::vector<uint8_t> bytes;
  std::optional<uint32_t> value;  // nothing: the quantity runs into the end
  uint32_t length = 0;
};

TEST_F(FarBytes, ReadVarLenReadsToTheLastByteAndNeverPastTheEnd) {
  const VarLenCase cases[] = {
      {{0x00}, 0, 1},
      {{0x40}, 0x40, 1},
      {{0x81, 0x00}, 128, 2},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 4},
      {{0x81, 0x80, 0x80, 0x80, 0x00}, 0x10000000, 5},
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, 5},
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x05}, 5, 6},  // only the low 32 bits survive
      {{}, std::nullopt},
      {{0x81}, std::nullopt},
      {{0x81, 0x80, 0x80}, std::nullopt},
  };
  const FarPtr start{0x3000, 0x0000};
  for (const VarLenCase& c : cases) {
    // A terminating byte just past the end must not be taken.
    const FarPtr end = Place(start, c.bytes);
    Place(end, {0x00});
    uint32_t value = 0xDEADBEEF;
    FarPtr at = start;
    const bool complete = ReadVarLen(pc, at, end, value);
    EXPECT_EQ(complete, c.value.has_value());
    EXPECT_EQ(value, c.value.value_or(0xDEADBEEF));
    EXPECT_EQ(at.Linear() - start.Linear(), c.length);
  }
}

TEST_F(FarBytes, ReadVarLenCrossesA64KBoundaryByAdvancing) {
  const FarPtr start{0x2000, 0xFFFE};
  const FarPtr end = Place(start, {0x81, 0x80, 0x00, 0x7F});
  uint32_t value = 0;
  FarPtr at = start;
  ASSERT_TRUE(ReadVarLen(pc, at, end, value));
  EXPECT_EQ(value, 0x4000u);
  EXPECT_EQ(at.segment, 0x3000);
  EXPECT_EQ(at.offset, 0x0001);
}

TEST_F(FarBytes, NoteOffsAreRewrittenInTheLoadedBytes) {
  // 00 80 3C 40 00 3E 40: a Note Off, then another under running status.
  const FarPtr base{0x3000, 0x0000};
  TrackRecord track{.Base = base, .Cursor = base, .End = Place(base, {0x00, 0x80, 0x3C, 0x40, 0x00, 0x3E, 0x40})};
  const MidiConversion job{ConversionOf(state), state.Midi};
  FarPtr at = TranslateEvent(job, track, base.Advanced(1));
  EXPECT_EQ(at.Linear(), base.Linear() + 4);
  at = TranslateEvent(job, track, at.Advanced(1));
  EXPECT_EQ(at.Linear(), base.Linear() + 7);

  // The running status went into the delta byte in front of the data.
  const std::vector<uint8_t> rewritten{0x00, 0x90, 0x3C, 0x00, 0x90, 0x3E, 0x00};
  for (uint32_t i = 0; i < rewritten.size(); ++i) EXPECT_EQ(PeekFar(pc, base.Advanced(i)), rewritten[i]) << i;
  EXPECT_EQ(track.RunningStatus, 0x80);
  EXPECT_EQ(track.RunningExtra, 1);
  EXPECT_EQ(state.Midi.LastStatus, 0x90);
  EXPECT_EQ(BufferFill(state.Frames, 0, ChipKind::Midi), 5u);
}

struct FactorCase {
  uint32_t tempo;
  uint16_t division;
  uint32_t bits;  // the expected single, bit for bit
};

TEST_F(FarBytes, TheTickFactorIsSinglePrecisionMultipliedBeforeDivided) {
  // clang-format off
  const FactorCase cases[] = {
      {500000, 96, 0x45C233EB},    // 6214.4897...
      {500000, 480, 0x449B5CBC},   // 1242.8979...
      {100000, 96, 0x449B5CBB},    // dividing first would give 0x449B5CBC
      {1000000, 1, 0x4991A6F0},    // 1193182.0: the constant is the single nearest 1.193182
      {0xFFFFFF, 1, 0x4B98BA2F},
      {1, 4095, 0x3998C3BC},
      {88, 105, 0x3F800001},       // the single just above 1.0
  };
  // clang-format on
  for (const FactorCase& c : cases) {
    state.Midi.Tempo = c.tempo;
    state.Midi.Division = c.division;
    ComputeTickFactor(state.Midi);
    EXPECT_EQ(std::bit_cast<uint32_t>(state.Midi.PitTicksPerMidiTick), c.bits) << c.tempo << "/" << c.division;
  }
}

TEST(DeltaConversion, DeltasFrom2To24RoundToNearestWithHalvesUp) {
  const std::pair<uint32_t, double> cases[] = {
      {0, 0},
      {16777215, 16777215},
      {16777216, 16777216},
      {16777217, 16777218},  // a half: up, where ties-to-even gives 16777216
      {16777221, 16777222},  // a half: up, where ties-to-even gives 16777220
      {33554433, 33554432},  // below a half
      {33554434, 33554436},  // a half
      {33554435, 33554436},  // above a half
      {0xFFFFFF7F, 4294967040.0},
      {0xFFFFFF80, 4294967296.0},
      {0xFFFFFFFD, 4294967296.0},
  };
  for (const auto& [delta, single] : cases) EXPECT_EQ(SingleFromDelta(delta), single) << delta;
}

TEST(DeltaConversion, TicksAreTruncatedAndSaturate) {
  struct Case {
    uint32_t delta;
    float factor;
    uint32_t ticks;
  };
  const float perTickAt500000Over96 = std::bit_cast<float>(uint32_t{0x45C233EB});
  const Case cases[] = {
      {96, perTickAt500000Over96, 596591},
      {1, perTickAt500000Over96, 6214},
      {3, 0.5f, 1},
      {1000, 0.0f, 0},
      {16777217, 1.0f, 16777218},
      {0xFFFFFF7F, 1.0f, 0xFFFFFF00},
      {0xFFFFFFFD, 1.0f, 0xFFFFFFFF},  // 2^32 does not fit
      {0x10000000, perTickAt500000Over96, 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(PitTicksForDelta(c.delta, c.factor), c.ticks) << c.delta;
}

}  // namespace
}  // namespace zandor
