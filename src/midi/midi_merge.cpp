// Merging the loaded tracks in time order into frames: each step takes the
// track whose event comes next, turns the distance from the previous event
// into 8254 ticks and closes the frame under construction when that distance
// is long enough to send what it holds.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "midi/midi_converter.h"
#include "midi/midi_phases.h"
#include "stream/frame_builder.h"
#include "stream/stream_format.h"
#include "stream/stream_loader.h"

namespace zandor {
namespace {

// One MIDI byte (10 bits at 31,250 baud, 320 us) in timer ticks, rounded down.
constexpr uint32_t kTicksPerMidiByte = 381;
constexpr uint32_t kIntervalMargin = 100;
// The window counts at most one full MIDI group of buffered bytes, 97,636
// ticks (82 ms). Counting every byte would let a dense passage feed itself:
// each event that joins the frame lengthens the window that the next one is
// measured against, and notes drift ever earlier.
constexpr uint32_t kWindowBytes = 255;
constexpr uint32_t kLongestDelay = 65536;  // delay word 0
constexpr uint32_t kPieceTicks = 2;        // between the pieces of a full frame
// The minimum search starts one below TrackFinished, so that a finished track
// is never chosen; delta times are kept below it.
constexpr uint32_t kSearchStart = 0xFFFFFFFE;
constexpr uint32_t kLongestDelta = kSearchStart - 1;

constexpr float kTwoTo32 = 4294967296.0f;

void WriteDelay(FrameBuilder& frames, FileHandle output, uint32_t ticks) {
  const std::array<uint8_t, 2> word{static_cast<uint8_t>(ticks), static_cast<uint8_t>(ticks >> 8)};
  WriteBody(frames, output, word);
}

uint16_t ChooseTrack(MidiState& midi) {
  const uint16_t previous = midi.ChosenTrack;
  midi.PreviousTrack = previous;
  // Nothing comes before an event at the same instant on the track that had
  // the turn: it wins every tie, so the search would choose it again.
  if (previous < midi.TrackCount && midi.TrackTable[previous].Pending == 0) return previous;

  // The smallest Pending below the search start; among equals the track that
  // had the turn, else the lowest index: the smallest key (Pending, not the
  // previous track, index). No track found leaves track 0.
  uint64_t best = uint64_t{kSearchStart} << 32;
  const uint16_t count = midi.TrackCount;
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t pending = midi.TrackTable[i].Pending;
    // The first event due now (the track that had the turn has none): no key
    // is smaller, as in a chord on many tracks.
    if (pending == 0) {
      midi.ChosenTrack = i;
      return i;
    }
    const uint64_t key = uint64_t{pending} << 32 | uint64_t{i != previous} << 16 | i;
    best = std::min(best, key);
  }
  midi.ChosenTrack = static_cast<uint16_t>(best);
  return midi.ChosenTrack;
}

// Writes the frame under construction with the first piece of `ticks`, then
// empty frames for the rest of the distance.
void WriteFrames(const MidiConversion& job, FileHandle output, uint32_t ticks) {
  MidiState& midi = job.Midi;
  midi.CarriedTicks = 0;
  ticks = ticks > midi.EarlyTicks ? ticks - midi.EarlyTicks : 1;
  midi.EarlyTicks = 0;
  while (ticks != 0) {
    const uint32_t piece = std::min(ticks, kLongestDelay);
    ticks -= piece;
    if (piece < midi.MinInterval) {
      Printf(job.io, "Problem: takes longer to write commands than max interrupt interval!\n");
    }
    WriteDelay(job.Frames, output, piece);
    FlushFrame(job.Frames, job.Header, output);
    ResetCommandBuffers(job.Frames);
    midi.MinInterval = 0;
  }
}

}  // namespace

void MakeRoomForMidiByte(const MidiConversion& job) {
  if (BufferFill(job.Frames, 0, ChipKind::Midi) < kMostFrameMidiBytes) return;
  MidiState& midi = job.Midi;
  WriteDelay(job.Frames, midi.Output, kPieceTicks);
  FlushFrame(job.Frames, job.Header, midi.Output);
  ResetCommandBuffers(job.Frames);
  midi.EarlyTicks += kPieceTicks;
}

float SingleFromDelta(uint32_t delta) {
  constexpr int kMantissaBits = 24;
  if (delta < (1u << kMantissaBits)) return static_cast<float>(delta);
  // Keep the top 24 bits and round on the bits below them, a half going up.
  const int dropped = std::bit_width(delta) - kMantissaBits;
  const uint32_t below = delta & ((1u << dropped) - 1);
  uint64_t kept = delta >> dropped;
  if (below >= (1u << (dropped - 1))) ++kept;
  return static_cast<float>(kept << dropped);  // at most 25 significant bits: exact
}

uint32_t PitTicksForDelta(uint32_t delta, float factor) {
  const float ticks = RoundedToSingle(SingleFromDelta(delta) * factor);
  if (!(ticks < kTwoTo32)) return 0xFFFFFFFF;
  return static_cast<uint32_t>(ticks);
}

void ReadNextDelta(PlatformIO& io, MidiState& midi, TrackRecord& track, FarPtr from) {
  uint32_t delta = 0;
  if (ReadVarLen(io, from, track.End, delta)) {
    track.Cursor = from;
    track.Pending = std::min(delta, kLongestDelta);
  } else {
    EndTrackAt(midi, from);
    track.Pending = TrackFinished;
  }
}

bool StartMidiOutput(const MidiConversion& job, FileHandle input, const char* outputName, FileHandle& output) {
  PlatformIO& io = job.io;
  MidiState& midi = job.Midi;
  StartBody(job.Frames);
  Printf(io, "Start preprocessing MIDI\n");
  if (!StartStream(job, input, outputName, output)) return false;
  midi.Output = output;

  PrevHeader& header = job.Header;
  header.ChipCount = {};
  header.Count(CountIndex::Midi) = 1;
  PrintChipCounts(io, header);
  header.BodySize = 0;
  WriteStreamHeader(job, output);

  for (uint16_t i = 0; i < midi.TrackCount; ++i) {
    TrackRecord& track = midi.TrackTable[i];
    ReadNextDelta(io, midi, track, track.Cursor);
  }
  return true;
}

// How far the merge has got through the tracks' bytes, all of them together.
[[gnu::cold]] void ShowMergeProgress(PlatformIO& io, const MidiState& midi) {
  uint32_t read = 0;
  uint32_t total = 0;
  for (const TrackRecord& track : midi.TrackTable.first(midi.TrackCount)) {
    read += track.Cursor.Linear() - track.Base.Linear();
    total += track.End.Linear() - track.Base.Linear();
  }
  ShowConversion(io, read, total);
}

void MergeTracks(const MidiConversion& job, FileHandle output) {
  MidiState& midi = job.Midi;
  constexpr uint16_t kShownEvery = 512;  // events
  for (uint16_t step = 0;
       job.RunFlag != 0 && midi.EndedTracks < midi.TrackCount && job.Frames.Stopped == StreamStop::None; ++step) {
    if (step % kShownEvery == 0) ShowMergeProgress(job.io, midi);
    const uint16_t endedBefore = midi.EndedTracks;
    TrackRecord& chosen = midi.TrackTable[ChooseTrack(midi)];

    // Move the merge time to the chosen event (most events share their instant).
    const uint32_t delta = chosen.Pending;
    if (delta != 0) {
      for (uint16_t i = 0; i < midi.TrackCount; ++i) {
        uint32_t& pending = midi.TrackTable[i].Pending;
        if (pending != TrackFinished) pending -= delta;
      }
    }

    // A distance of 2^32 ticks or more (over an hour) stays at the longest,
    // also with the ticks carried.
    const uint32_t raw = PitTicksForDelta(delta, midi.PitTicksPerMidiTick);
    const uint32_t ticks = raw > UINT32_MAX - midi.CarriedTicks ? UINT32_MAX : midi.CarriedTicks + raw;
    // A frame that has had pieces written is full.
    const uint32_t fill = midi.EarlyTicks != 0 ? kWindowBytes
                                               : std::min(BufferFill(job.Frames, 0, ChipKind::Midi), kWindowBytes);
    midi.MinInterval = kTicksPerMidiByte * (fill + 1) + kIntervalMargin;
    if (ticks <= midi.MinInterval) {
      // Too close to send apart: the event joins the frame under construction.
      if (ticks != 0) Printf(job.io, "Very small delay detected: %lu!\n", static_cast<unsigned long>(ticks));
      midi.CarriedTicks = ticks;
    } else {
      WriteFrames(job, output, ticks);
    }

    const FarPtr past = TranslateEvent(job, chosen, chosen.Cursor);
    if (midi.EndedTracks == endedBefore) {
      ReadNextDelta(job.io, midi, chosen, past);
    } else {
      chosen.Pending = TrackFinished;
    }
  }
}

bool FinishMidiOutput(const MidiConversion& job, FileHandle output, const char* outputName) {
  PlatformIO& io = job.io;
  WriteDelay(job.Frames, output, 0);
  FlushFrame(job.Frames, job.Header, output);
  WriteDelay(job.Frames, output, 0);

  const bool written = FinishStream(job, output, outputName);
  ReleaseTracks(io, job.Midi, job.Midi.TrackCount);
  if (!written) return false;
  Printf(io, "Done preprocessing MIDI\n");
  return true;
}

}  // namespace zandor
