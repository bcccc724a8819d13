// PlayFrame: one frame of the loaded stream from StreamCursor to the chips.
// It runs under IRQ0, so it only reads bytes and writes ports.
#include <algorithm>

#include "devices/lpt_midi.h"
#include "player/playback.h"

namespace zandor {

namespace {

// The cursor moves one byte at a time with the far-pointer rule and is stored
// back after every byte, so a group may run across a 64 KB boundary.
class CursorReader {
 public:
  explicit CursorReader(Player& player) : memory_(player.io.Memory()), cursor_(player.Stream.StreamCursor) {}

  uint8_t Next() {
    const uint8_t value = memory_.Read(cursor_.Linear());
    cursor_ = cursor_.Advanced(1);
    return value;
  }

 private:
  RealModeMemory& memory_;
  FarPtr& cursor_;
};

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
  // The loader refuses counts above two; ForEachGroup's clamp only keeps the
  // port table in bounds.
  ForEachGroup(player.Header.ChipCount, [&](ChipKind, const ChipKindRow& row, int instance) {
    switch (row.route) {
      case Route::BytePort: PlayByteGroup(io, reader, player.Ports[row.portEntry[instance]]); break;
      case Route::RegisterPair: PlayPairGroup(io, reader, row, player.Ports[row.portEntry[instance]]); break;
      case Route::ParallelMidi: {
        const uint8_t n = reader.Next();
        FarPtr& cursor = player.Stream.StreamCursor;
        LptMidiWriteBlock(io, LptMidiPort, n, cursor);
        cursor = cursor.Advanced(n);
        break;
      }
    }
  });
}

}  // namespace zandor
