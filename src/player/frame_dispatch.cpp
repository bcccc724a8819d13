// PlayFrame: one frame of the loaded stream from StreamCursor to the chips.
// It runs under IRQ0, so it only reads bytes and writes ports.
#include <algorithm>

#include "devices/midi_out.h"
#include "driver/program_state.h"
#include "player/playback.h"

namespace zandor {

namespace {

// The cursor moves one byte at a time with the far-pointer rule and is stored
// back after every byte, so a group may run across a 64 KB boundary.
class CursorReader {
 public:
  explicit CursorReader(ProgramState& state) : memory_(state.io.Memory()), cursor_(state.Stream.StreamCursor) {}

  uint8_t Next() {
    const uint8_t value = memory_.Read(cursor_.Linear());
    cursor_ = cursor_.Advanced(1);
    return value;
  }

 private:
  RealModeMemory& memory_;
  FarPtr& cursor_;
};

// How a pair of a kind reaches its chip: the port offsets of the register
// number and of the data, from the instance's PortTable entry.
struct PairWiring {
  ChipKind kind;
  uint16_t registerOffset;
  uint16_t dataOffset;
};

constexpr PairWiring kSaa1099{ChipKind::SAA1099, 1, 0};
constexpr PairWiring kAy8930{ChipKind::AY8930, 0, 4};
constexpr PairWiring kYm3812{ChipKind::YM3812, 0, 1};
constexpr PairWiring kYmf262Bank0{ChipKind::YMF262Port0, 0, 1};
constexpr PairWiring kYmf262Bank1{ChipKind::YMF262Port1, 0, 1};

// The loader refuses counts above two; the clamp only keeps the port table in bounds.
int Instances(const ProgramState& state, CountIndex kind) {
  return std::min<int>(state.Header.Count(kind), kInstances);
}

void PlayByteGroup(ProgramState& state, CursorReader& reader, uint16_t port) {
  for (uint8_t n = reader.Next(); n != 0; --n) state.io.OutPort(port, reader.Next());
}

void PlayPairGroup(ProgramState& state, CursorReader& reader, const PairWiring& wiring, int instance) {
  const uint16_t base = state.Ports[PortIndex(wiring.kind, instance)];
  const auto registerPort = static_cast<uint16_t>(base + wiring.registerOffset);
  const auto dataPort = static_cast<uint16_t>(base + wiring.dataOffset);
  for (uint8_t n = reader.Next(); n != 0; --n) {
    const uint8_t reg = reader.Next();
    const uint8_t value = reader.Next();
    state.io.OutPort(registerPort, reg);
    state.io.OutPort(dataPort, value);
  }
}

}  // namespace

void PlayFrame(ProgramState& state) {
  CursorReader reader(state);

  for (int i = 0; i < Instances(state, CountIndex::SN76489); ++i) {
    PlayByteGroup(state, reader, state.Ports[PortIndex(ChipKind::SN76489, i)]);
  }
  for (int i = 0; i < Instances(state, CountIndex::SAA1099); ++i) PlayPairGroup(state, reader, kSaa1099, i);
  for (int i = 0; i < Instances(state, CountIndex::AY8930); ++i) PlayPairGroup(state, reader, kAy8930, i);
  for (int i = 0; i < Instances(state, CountIndex::YM3812); ++i) PlayPairGroup(state, reader, kYm3812, i);
  for (int i = 0; i < Instances(state, CountIndex::YMF262); ++i) {
    PlayPairGroup(state, reader, kYmf262Bank0, i);
    PlayPairGroup(state, reader, kYmf262Bank1, i);
  }
  for (int i = 0; i < Instances(state, CountIndex::Midi); ++i) {
    const uint8_t n = reader.Next();
    FarPtr& cursor = state.Stream.StreamCursor;
    MidiOutWriteBlock(state.io, state.MidiOut, n, cursor);
    cursor = cursor.Advanced(n);
  }
}

}  // namespace zandor
