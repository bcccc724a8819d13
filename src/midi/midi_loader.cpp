// Loading a Standard MIDI File: the header chunk, then every track chunk read
// whole into a far block of its own.
#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <span>

#include "midi/midi_converter.h"
#include "midi/midi_phases.h"
#include "stream/far_memory.h"

namespace zandor {
namespace {

constexpr std::array<uint8_t, 4> kTrackType{'M', 'T', 'r', 'k'};
constexpr std::size_t kHeaderChunkSize = 14;
constexpr std::size_t kTrackChunkHeaderSize = 8;
// Divisions with any of the top four bits set: SMPTE frames, or more ticks per
// quarter note than the timing is made for.
constexpr uint16_t kUnsupportedDivisionBits = 0xF000;

// The 8254 input clock in ticks per microsecond: the single nearest 1.193182.
constexpr float kPitTicksPerMicrosecond = std::bit_cast<float>(uint32_t{0x3F98BA30});

constexpr uint16_t BigU16(std::span<const uint8_t> at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
constexpr uint32_t BigU32(std::span<const uint8_t> at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

bool HasType(std::span<const uint8_t> chunk, const std::array<uint8_t, 4>& type) {
  return std::equal(type.begin(), type.end(), chunk.begin());
}

void PrintUnexpectedEnd(PlatformIO& io) { Printf(io, "Unexpected end of MIDI file!\n"); }

// Reads the header chunk, sets Division and TrackCount from it and makes the
// track table.
bool LoadHeaderChunk(PlatformIO& io, MidiState& midi, FileHandle input) {
  std::array<uint8_t, kHeaderChunkSize> header{};
  const std::size_t got = io.ReadFile(input, header);
  if (got >= kMidiSignature.size() && !HasType(header, kMidiSignature)) {
    Printf(io, "Header of %c%c%c%c does not appear to be a MIDI file\n", header[0], header[1], header[2], header[3]);
    return false;
  }
  if (got < header.size()) {
    PrintUnexpectedEnd(io);
    return false;
  }

  const std::span<const uint8_t> fields(header);
  const uint32_t length = BigU32(fields.subspan(4));
  const uint16_t format = BigU16(fields.subspan(8));
  const uint16_t tracks = BigU16(fields.subspan(10));
  const uint16_t division = BigU16(fields.subspan(12));
  Printf(io, "Header type: %c%c%c%c\n", header[0], header[1], header[2], header[3]);
  Printf(io, "Header size: %lu\n", static_cast<unsigned long>(length));
  Printf(io, "Format: %u\n", unsigned{format});
  Printf(io, "Nr of tracks: %u\n", unsigned{tracks});
  Printf(io, "Division: %u\n", unsigned{division});

  if ((division & kUnsupportedDivisionBits) != 0) {
    Printf(io, "Unsupported SMPTE time detected.\n");
    return false;
  }
  if (division == 0) {
    Printf(io, "Unsupported division: 0!\n");
    return false;
  }
  midi.Division = division;
  midi.TrackCount = tracks;
  if (midi.TrackCount > kMaxTracks) {
    Printf(io, "Too many tracks: %u\nClamping to %u tracks", unsigned{tracks}, unsigned{kMaxTracks});
    midi.TrackCount = kMaxTracks;
  }
  if (midi.TrackCount == 0) return true;
  const std::size_t bytes = std::size_t{midi.TrackCount} * sizeof(TrackRecord);
  auto* records = static_cast<TrackRecord*>(io.NearAllocate(bytes));
  if (records == nullptr) {
    Printf(io, "Not enough memory for %lu bytes!\n", static_cast<unsigned long>(bytes));
    return false;
  }
  midi.TrackTable = {records, midi.TrackCount};
  for (TrackRecord& track : midi.TrackTable) new (&track) TrackRecord();
  return true;
}

// Reads the next track chunk whole into a far block of its own.
bool LoadTrackChunk(PlatformIO& io, FileHandle input, TrackRecord& track) {
  std::array<uint8_t, kTrackChunkHeaderSize> chunk{};
  const std::size_t got = io.ReadFile(input, chunk);
  if (got >= kTrackType.size() && !HasType(chunk, kTrackType)) {
    Printf(io, "Chunk of %c%c%c%c does not appear to be a MIDI track\n", chunk[0], chunk[1], chunk[2], chunk[3]);
    return false;
  }
  if (got < chunk.size()) {
    PrintUnexpectedEnd(io);
    return false;
  }

  const uint32_t length = BigU32(std::span<const uint8_t>(chunk).subspan(4));
  Printf(io, "MIDI track type: %c%c%c%c\n", chunk[0], chunk[1], chunk[2], chunk[3]);
  Printf(io, "Track size: %lu\n", static_cast<unsigned long>(length));

  // A track of length 0 gets no block: its Base and End are both null.
  track.Base = FarAlloc(io, length);
  if (track.Base.IsNull() && length != 0) {
    Printf(io, "Not enough memory for %lu bytes!\n", static_cast<unsigned long>(length));
    return false;
  }
  // Read in single bytes so that a short body tells how much of it there is.
  const uint32_t loaded = FarRead(io, track.Base, 1, length, input);
  track.Cursor = track.Base;
  track.End = track.Base.Advanced(loaded);
  return true;
}

}  // namespace

bool LoadMidiTracks(PlatformIO& io, MidiState& midi, FileHandle input) {
  if (!LoadHeaderChunk(io, midi, input)) return false;
  ComputeTickFactor(midi);
  for (uint16_t i = 0; i < midi.TrackCount; ++i) {
    if (!LoadTrackChunk(io, input, midi.TrackTable[i])) {
      ReleaseTracks(io, midi, i);
      return false;
    }
  }
  return true;
}

void ReleaseTracks(PlatformIO& io, MidiState& midi, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    const FarPtr base = midi.TrackTable[i].Base;
    if (!base.IsNull()) FarFree(io, base);
  }
  if (!midi.TrackTable.empty()) io.NearFree(midi.TrackTable.data());
  midi.TrackTable = {};
}

void ComputeTickFactor(MidiState& midi) {
  const float tempo = static_cast<float>(midi.Tempo);  // 24 bits: exact
  const float perQuarter = RoundedToSingle(tempo * kPitTicksPerMicrosecond);
  midi.PitTicksPerMidiTick = RoundedToSingle(perQuarter / static_cast<float>(midi.Division));
}

}  // namespace zandor
