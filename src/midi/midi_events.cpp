// Translating one MIDI event of a loaded track into the bytes the MIDI
// interface receives. Channel messages keep running status on both sides:
// the track's is resolved in place in the loaded bytes, and a status byte
// equal to the last one sent is left out of the output.
#include <algorithm>
#include <array>

#include "midi/midi_converter.h"
#include "midi/midi_phases.h"
#include "stream/far_memory.h"
#include "stream/frame_builder.h"

namespace zandor {
namespace {

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kSysEx = 0xF0;
constexpr uint8_t kSysExContinuation = 0xF7;
constexpr uint8_t kMeta = 0xFF;

constexpr uint8_t kMetaFirstText = 0x01;
constexpr uint8_t kMetaLastText = 0x07;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaSetTempo = 0x51;
constexpr uint32_t kTempoBytes = 3;

// Text events are printed as a string of at most 16383 bytes: up to the first
// zero byte among them. They go to the console a piece at a time.
constexpr uint32_t kMetaTextLongest = 16383;
constexpr uint32_t kMetaTextPiece = 128;

void AppendMidiByte(const MidiConversion& job, uint8_t value) {
  MakeRoomForMidiByte(job);
  AppendByte(job.Frames, 0, ChipKind::Midi, value);
}

// Appends `count` loaded bytes from the linear address `start` on, in runs
// that fill the frame (a run past the top of the address space wraps around,
// as on the 8086).
void AppendLoaded(const MidiConversion& job, RealModeMemory& memory, uint32_t start, uint32_t count) {
  while (count > 0) {
    MakeRoomForMidiByte(job);
    const uint32_t room = kMostFrameMidiBytes - BufferFill(job.Frames, 0, ChipKind::Midi);
    const uint32_t run = std::min(count, room);
    uint8_t* at = AppendRoom(job.Frames, 0, ChipKind::Midi, run);
    if (at != nullptr) memory.CopyOut(start, at, run);
    start += run;
    count -= run;
  }
}

// F0 and F7: a length, then that many data bytes, passed on in one run. F0
// goes out in front of its data; F7 only introduces them.
FarPtr TranslateSysEx(const MidiConversion& job, const TrackRecord& track, uint8_t kind, FarPtr event) {
  uint32_t length = 0;
  FarPtr data = event.Advanced(1);
  if (!ReadVarLen(job.io, data, track.End, length) || BytesLeft(data, track.End) < length) {
    return EndTrackAt(job.Midi, event);
  }
  Printf(job.io, kind == kSysEx ? "SysEx F0, length: %lu\n" : "SysEx F7, length: %lu\n",
         static_cast<unsigned long>(length));
  if (kind == kSysEx) AppendMidiByte(job, kSysEx);
  AppendLoaded(job, job.io.Memory(), data.Linear(), length);
  return data.Advanced(length);
}

FarPtr TranslateSystemEvent(const MidiConversion& job, const TrackRecord& track, uint8_t kind, FarPtr event) {
  const FarPtr after = event.Advanced(1);
  // System common messages are not passed on; their data bytes are skipped.
  const auto skip = [&](uint32_t count) {
    return BytesLeft(after, track.End) < count ? EndTrackAt(job.Midi, event) : after.Advanced(count);
  };
  switch (kind) {
    case kSysEx:
    case kSysExContinuation:
      // System exclusive and system common messages end the running status
      // of the receiver: the next channel message must carry its status byte
      // again, or the module drops it. Real-time bytes leave it standing.
      job.Midi.LastStatus = 0;
      return TranslateSysEx(job, track, kind, event);
    case kMeta: return HandleMetaEvent(job, after, track.End);
    case 0xF1:
    case 0xF3: return skip(1);
    case 0xF2: return skip(2);
    case 0xF4:
    case 0xF5: return after;
    case 0xF6:  // Tune Request goes out, and ends the running status like any system common message
      job.Midi.LastStatus = 0;
      AppendMidiByte(job, kind);
      return after;
    default:  // the real-time messages F8 to FE go out as they are
      AppendMidiByte(job, kind);
      return after;
  }
}

void PrintTextEvent(const MidiConversion& job, uint8_t type, FarPtr text, uint32_t length) {
  Printf(job.io, "Meta-event %u: ", unsigned{type});
  const uint32_t shown = std::min(length, kMetaTextLongest);
  std::array<char, kMetaTextPiece> piece;
  std::size_t used = 0;
  for (uint32_t i = 0; i < shown; ++i) {
    const char c = static_cast<char>(PeekFar(job.io, text.Advanced(i)));
    if (c == '\0') break;
    piece[used++] = c;
    if (used == piece.size()) {
      job.io.Print({piece.data(), used});
      used = 0;
    }
  }
  piece[used++] = '\n';
  job.io.Print({piece.data(), used});
}

}  // namespace

FarPtr TranslateEvent(const MidiConversion& job, TrackRecord& track, FarPtr position) {
  RealModeMemory& memory = job.io.Memory();
  MidiState& midi = job.Midi;
  const uint32_t left = BytesLeft(position, track.End);
  if (left == 0) return EndTrackAt(midi, position);

  // Inside the event the bytes are reached by their linear address; the
  // position returned is advanced as a far pointer.
  const uint32_t event = position.Linear();
  const uint8_t first = memory.Read(event);
  if (first >= kSysEx) return TranslateSystemEvent(job, track, first, position);

  // Put the status byte directly in front of the data bytes, so that status
  // and data go out as one run.
  uint32_t statusAt;
  uint32_t dataAt;
  uint32_t dataBytes;
  if (first < 0x80) {
    // A data byte before the track's first status byte has no message to belong to.
    if (track.RunningStatus == 0) return position.Advanced(1);
    dataBytes = track.RunningExtra + 1u;
    if (left < dataBytes) return EndTrackAt(midi, position);
    // The byte in front is the last byte of the delta time, already read.
    statusAt = event - 1;
    dataAt = event;
    memory.Write(statusAt, track.RunningStatus);
  } else {
    const uint8_t message = first & 0xF0;
    dataBytes = message == kProgramChange || message == kChannelPressure ? 1 : 2;
    if (left < 1 + dataBytes) return EndTrackAt(midi, position);
    statusAt = event;
    dataAt = event + 1;
    track.RunningStatus = first;
    track.RunningExtra = static_cast<uint16_t>(dataBytes - 1);
  }

  // A Note Off goes out as a Note On of velocity 0, so that it shares the
  // running status of the notes it ends. The track keeps 8n as its running
  // status, so its later Note Offs are rewritten in turn.
  uint8_t status = memory.Read(statusAt);
  if ((status & 0xF0) == kNoteOff) {
    status = static_cast<uint8_t>((status & 0x0F) | kNoteOn);
    memory.Write(statusAt, status);
    memory.Write(dataAt + 1, 0);
  }

  if (status == midi.LastStatus) {
    AppendLoaded(job, memory, dataAt, dataBytes);
  } else {
    AppendLoaded(job, memory, statusAt, 1 + dataBytes);
  }
  midi.LastStatus = status;
  return position.Advanced(dataAt - event + dataBytes);
}

FarPtr HandleMetaEvent(const MidiConversion& job, FarPtr position, FarPtr end) {
  PlatformIO& io = job.io;
  MidiState& midi = job.Midi;
  if (BytesLeft(position, end) == 0) return EndTrackAt(midi, position);
  const uint8_t type = PeekFar(io, position);
  uint32_t length = 0;
  FarPtr body = position.Advanced(1);
  if (!ReadVarLen(io, body, end, length)) return EndTrackAt(midi, position);

  if (type == kMetaEndOfTrack) {
    // The track ends here; whatever data the event claims is not read.
    ++midi.EndedTracks;
    return body;
  }
  // Set Tempo takes its three bytes whatever its length says.
  const uint32_t needed = type == kMetaSetTempo ? std::max(length, kTempoBytes) : length;
  if (BytesLeft(body, end) < needed) return EndTrackAt(midi, position);

  if (type >= kMetaFirstText && type <= kMetaLastText) {
    PrintTextEvent(job, type, body, length);
  } else if (type == kMetaSetTempo) {
    midi.Tempo = uint32_t{PeekFar(io, body)} << 16 | uint32_t{PeekFar(io, body.Advanced(1))} << 8 |
                 PeekFar(io, body.Advanced(2));
    Printf(io, "Tempo: %lu\n", static_cast<unsigned long>(midi.Tempo));
    ComputeTickFactor(job.Midi);
  } else {
    Printf(io, "Meta-event %02X, length: %lu\n", unsigned{type}, static_cast<unsigned long>(length));
  }
  return body.Advanced(length);
}

}  // namespace zandor
