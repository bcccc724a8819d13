// PlayFrame: one frame of the loaded stream from StreamCursor to the chips.
// It runs under IRQ0, so it only reads bytes and writes ports, waiting after
// each write as its chip needs (devices/chip_write.h).
#include <algorithm>

#include "devices/chip_write.h"
#include "devices/midi_out.h"
#include "player/playback.h"
#include "player/shadow.h"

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
// end lies among them. Kept, its messages go into the shadow; after a
// restore, a group that goes on in the stream's running status gets its
// status byte again first.
void PlayMidiGroup(PlatformIO& io, MidiInterface& midi, StreamState& stream, uint8_t n, ChipShadows* kept) {
  FarPtr& cursor = stream.StreamCursor;
  if (kept != nullptr && n != 0) {
    MidiShadow& shadow = kept->Midi;
    const RealModeMemory& memory = io.Memory();
    FarPtr at = cursor;
    for (uint8_t i = 0; i < n; ++i, at = at.Advanced(1)) {
      if (at == stream.StreamEnd) at = stream.StreamBase;
      const uint8_t value = memory.Read(at.Linear());
      if (i == 0 && kept->ResendStatus && (value & 0x80) == 0) {
        if (shadow.Exclusive) {
          MidiOutWriteData(io, midi, 0xF0);  // the rest of a cut System Exclusive message stays one
        } else if (shadow.Status != 0) {
          MidiOutWriteData(io, midi, shadow.Status);
        }
      }
      ShadowMidi(shadow, value);
    }
    kept->ResendStatus = false;
  }
  while (n != 0) {
    if (cursor == stream.StreamEnd) cursor = stream.StreamBase;
    const uint32_t toEnd = stream.StreamEnd.Linear() - cursor.Linear();  // (wraps to a huge count without a block)
    const auto piece = static_cast<uint8_t>(std::min<uint32_t>(n, toEnd));
    MidiOutWriteBlock(io, midi, piece, cursor);
    cursor = cursor.Advanced(piece);
    n = static_cast<uint8_t>(n - piece);
  }
}

void PlayByteGroup(PlatformIO& io, CursorReader& reader, const ChipPorts& at, SnShadow* kept) {
  for (uint8_t n = reader.Next(); n != 0; --n) {
    const uint8_t value = reader.Next();
    WriteChipByte(io, at, value);
    if (kept != nullptr) ShadowSn(*kept, value);
  }
}

// Register number and data to their ports, at the row's offsets from the
// instance's PortTable entry.
void PlayPairGroup(PlatformIO& io, CursorReader& reader, ChipKind kind, const ChipPorts& at, PairShadow* kept) {
  for (uint8_t n = reader.Next(); n != 0; --n) {
    const uint8_t reg = reader.Next();
    const uint8_t value = reader.Next();
    WriteChipPair(io, at, reg, value);
    if (kept != nullptr) ShadowPair(*kept, kind, reg, value);
  }
}

}  // namespace

void PlayFrame(Player& player) {
  CursorReader reader(player);
  PlatformIO& io = player.io;
  const PortTable& ports = player.Ports;  // held across the port writes
  // The loader refuses counts above two; ForEachGroup's clamp only keeps the
  // port table in bounds.
  ChipShadows* kept = player.Playback.Shadows;
  ForEachGroup(player.Header.ChipCount, [&](ChipKind kind, const ChipKindRow& row, int instance) {
    switch (row.route) {
      case Route::BytePort:
        PlayByteGroup(io, reader, ChipPortsOf(row, ports, instance), kept != nullptr ? &kept->Sn[instance] : nullptr);
        break;
      case Route::RegisterPair:
        PlayPairGroup(io, reader, kind, ChipPortsOf(row, ports, instance),
                      kept != nullptr ? &kept->Pairs[static_cast<int>(kind) - 1][instance] : nullptr);
        break;
      case Route::Midi: PlayMidiGroup(io, player.MidiOut, player.Stream, reader.Next(), kept); break;
    }
  });
}

}  // namespace zandor
