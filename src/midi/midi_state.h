// The state that loading, merging and translating a Standard MIDI File share.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform_io.h"
#include "stream/far_ptr.h"

namespace zandor {

inline constexpr uint32_t TrackFinished = 0xFFFFFFFF;
inline constexpr uint16_t kMaxTracks = 2048;

struct TrackRecord {
  FarPtr Base{};
  FarPtr Cursor{};
  uint32_t Pending = 0;
  uint8_t RunningStatus = 0;
  uint16_t RunningExtra = 0;
  FarPtr End{};  // one past the track's last loaded byte; no read goes past it
};

struct MidiState {
  // One record for each of the TrackCount tracks, in working memory
  // (PlatformIO::NearAllocate) from the header chunk on.
  std::span<TrackRecord> TrackTable{};
  uint16_t TrackCount = 0;
  uint16_t EndedTracks = 0;
  uint32_t Tempo = 500000;
  uint16_t Division = 0;
  float PitTicksPerMidiTick = 0.0f;

  // The merge.
  uint16_t ChosenTrack = 0xFFFF;
  uint16_t PreviousTrack = 0xFFFF;
  uint32_t CarriedTicks = 0;
  uint32_t MinInterval = 0;
  // The stream being written, and the ticks by which the frame under
  // construction was begun early: the pieces of a full frame written before it.
  FileHandle Output{};
  uint32_t EarlyTicks = 0;
  // The output running status.
  uint8_t LastStatus = 0;
};

}  // namespace zandor
