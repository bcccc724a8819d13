// PlayFrame: one frame of the loaded stream from StreamCursor to the chips.
// It runs under IRQ0, so it only reads bytes and writes ports.
#include <algorithm>

#include "devices/midi_out.h"
#include "player/playback.h"

namespace zandor {

namespace {

// The cursor moves one byte at a time with the far-pointer rule and is stored
// back after every byte, so a group may run across a 64 KB boundary or the
// end of the ring.
class CursorReader {
 public:
  explicit CursorReader(Player& player) : memory_(player.io.Memory()), stream_(player.Stream) {}

  uint8_t Next() { return NextStreamByte(memory_, stream_); }

 private:
  RealModeMemory& memory_;
  StreamState& stream_;
};

// A MIDI group's bytes go to the interface as a block, in two where the ring's
// end lies among them.
void PlayMidiGroup(PlatformIO& io, const MidiInterface& midi, StreamState& stream, uint8_t n) {
  FarPtr& cursor = stream.StreamCursor;
  while (n != 0) {
    if (cursor == stream.StreamEnd) cursor = stream.StreamBase;
    const uint32_t toEnd = stream.StreamEnd.Linear() - cursor.Linear();  // (wraps to a huge count without a block)
    const auto piece = static_cast<uint8_t>(std::min<uint32_t>(n, toEnd));
    MidiOutWriteBlock(io, midi, piece, cursor);
    cursor = cursor.Advanced(piece);
    n = static_cast<uint8_t>(n - piece);
  }
}

void PlayByteGroup(PlatformIO& io, CursorReader& reader, uint16_t port) {
  for (uint8_t n = reader.Next(); n != 0; --n) io.OutPort(port, reader.Next());
}

// Register number and data to their ports, at the row's offsets from the
// instance's PortTable entry.
void PlayPairGroup(PlatformIO& io, CursorReader& reader, const ChipKindRow& row, uint16_t base) {
  const auto registerPort = static_cast<uint16_t>(base + row.registerOffset);
  const auto dataPort = static_cast<uint16_t>(base + row.dataOffset);
  for (uint8_t n = reader.Next(); n != 0; --n) {
    const uint8_t reg = reader.Next();
    const uint8_t value = reader.Next();
    io.OutPort(registerPort, reg);
    io.OutPort(dataPort, value);
  }
}

}  // namespace

void PlayFrame(Player& player) {
  CursorReader reader(player);
  PlatformIO& io = player.io;
  const PortTable& ports = player.Ports;  // held across the port writes
  // The loader refuses counts above two; ForEachGroup's clamp only keeps the
  // port table in bounds.
  ForEachGroup(player.Header.ChipCount, [&](ChipKind, const ChipKindRow& row, int instance) {
    switch (row.route) {
      case Route::BytePort: PlayByteGroup(io, reader, ports[row.portEntry[instance]]); break;
      case Route::RegisterPair: PlayPairGroup(io, reader, row, ports[row.portEntry[instance]]); break;
      case Route::Midi: PlayMidiGroup(io, player.MidiOut, player.Stream, reader.Next()); break;
    }
  });
}

}  // namespace zandor
