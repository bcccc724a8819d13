/*
 * Lays out MIDI files and bare tracks byte by byte, each aimed at one edge of reading or playing:
 * merged tracks, status bytes left out, long SysEx messages, gaps just inside or past a limit.
 * Most functions join event bytes and hand them to BuildSmf. A few return only a track's bytes,
 * and UnitTimeFile adds the tempo and the End of Track that such a track lacks.
 */
#include "support/midi_files.h"

#include <algorithm>

#include "support/smf_builder.h"

namespace zandor::test {

Bytes ConductorPianoDrums() {
  // The tempo doubles halfway, and the other tracks must follow it: tick 192 comes at 1 s, and
  // tick 384 at 1.5 s instead of 2 s.
  const Bytes conductor = Cat({{0x00, 0xFF, 0x03, 0x05, 'T', 'e', 'm', 'p', 'o'},
                               {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
                               SetTempo(500000),
                               {0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90},  // 192: 250,000 us
                               {0x81, 0x40, 0xFF, 0x2F, 0x00}});                  // 384
  // clang-format off
  const Bytes piano = {0x00, 0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o',
                       0x00, 0xC0, 0x00,
                       0x00, 0x90, 0x3C, 0x64,
                       0x60, 0x80, 0x3C, 0x40, 0x00, 0x90, 0x3E, 0x64,   // 96
                       0x60, 0x80, 0x3E, 0x40, 0x00, 0x90, 0x40, 0x64,   // 192
                       0x60, 0x80, 0x40, 0x40,                           // 288
                       0x60, 0xFF, 0x2F, 0x00};                          // 384
  // The second and third events carry no status byte and run on under 0x99; velocity 0 makes the
  // second a note-off. The SysEx length of 10 counts the closing F7.
  const Bytes drums = {0x00, 0x99, 0x24, 0x7F,
                       0x30, 0x24, 0x00,                                 // 48
                       0x30, 0x26, 0x7F,                                 // 96
                       0x30, 0x89, 0x26, 0x40,                           // 144
                       0x30, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7,  // 192
                       0x00, 0xFF, 0x2F, 0x00};
  // clang-format on
  return BuildSmf(Smf{.format = 1, .division = 96, .tracks = {conductor, piano, drums}});
}

Bytes ThirtySixTracksOnEveryBeat() {
  std::vector<Bytes> tracks;
  for (int t = 0; t < 36; ++t) {
    Bytes track = t == 0 ? Cat({{0x00, 0xF0}, VarLen(1000), Bytes(999, 0x11), {0xF7}}) : Bytes{};
    for (int beat = 0; beat < 8; ++beat) {
      // Tracks 0, 16 and 32 share a channel, so each track has a key of its own; otherwise one
      // track's note-off could end another's note. On every inner beat 36 offs and 36 ons fall on
      // the same tick.
      const auto key = static_cast<uint8_t>(48 + t);
      track = Cat({track,
                   {0x00, static_cast<uint8_t>(0x90 | (t % 16)), key, 100},
                   VarLen(96),
                   {static_cast<uint8_t>(0x80 | (t % 16)), key, 0}});
    }
    tracks.push_back(Cat({track, EndOfTrack()}));
  }
  return BuildSmf(Smf{1, 96, tracks});
}

Bytes BurstTrack() {
  Bytes track;
  for (int i = 0; i <= 976; ++i) {
    // The 977 notes end at tick 97,600. The channel alternates, here and in the three notes below,
    // so no two neighbours share a status byte.
    track = Cat({track, VarLen(i == 0 ? 0 : 100), {static_cast<uint8_t>(0x90 | (i & 1)), 0x3C, 0x40}});
  }
  // clang-format off
  return Cat({track, {36, 0x91, 0x3C, 0x40},  // at 97,636: still inside the window
              {1, 0x90, 0x3C, 0x40},          // at 97,637: past it, a new frame
              {100, 0x91, 0x3C, 0x40}});      // 100 ticks on: joins that new frame
  // clang-format on
}

// `track` must come without an End of Track, which is added here.
Bytes UnitTimeFile(const Bytes& track) {
  return BuildSmf(Smf{.division = kUnitDivision, .tracks = {Cat({UnitTempo(), track, EndOfTrack()})}});
}

// clang-format off
Bytes SysEx600ThenNotes90000Apart() {
  return Cat({{0x00, 0xF0}, VarLen(599), Bytes(598, 0x11), {0xF7},
              VarLen(90000), {0x90, 0x3C, 0x40},   // inside the 97,636 ticks
              VarLen(90000), {0x91, 0x3C, 0x40},   // 180,000 after the SysEx: a frame of its own
              VarLen(90000), {0x92, 0x3C, 0x40}});
}

// F0 and the 251 bytes counted by the length make 252, and the first note brings them to 255. The
// last note comes 97,637 ticks after the SysEx, one too late to join.
Bytes FrameOfExactly255Bytes() {
  return Cat({{0x00, 0xF0}, VarLen(251), Bytes(250, 0x11), {0xF7},
              VarLen(90000), {0x90, 0x3C, 0x40},   // 252 bytes buffered allow 96,493 ticks
              VarLen(7637), {0x91, 0x3C, 0x40}});  // 255 allow 97,636: 97,637 writes the frame
}
// clang-format on

Bytes OneNote(uint8_t program, uint8_t note, uint32_t delay, const Bytes& setUp) {
  // clang-format off
  return BuildSmf({1, kUnitDivision,
                   {Cat({UnitTempo(), setUp, VarLen(0), {0xC0, program}, VarLen(delay), {0x90, note, 0x65},
                         VarLen(600000), {0x80, note, 0x40}, VarLen(10000), EndOfTrack()})}});
  // clang-format on
}

Bytes SysExEvent(const Bytes& body) {
  return Cat({VarLen(0), {0xF0}, VarLen(static_cast<uint32_t>(body.size())), body});
}

// A scale tuning message of 21 bytes with its F0: one byte for each of the 12 pitch classes, where
// 0x40 is no change and 0x72 is 50 cents up.
Bytes QuarterToneUp() { return SysExEvent(Cat({{0x7F, 0x7F, 0x08, 0x08, 0x03, 0x7F, 0x7F}, Bytes(12, 0x72), {0xF7}})); }

Bytes IgnoredSysEx(std::size_t count) {
  Bytes events;
  while (count > 0) {
    // `count` includes each message's F0, the 0x7D and the F7, so the last piece needs at least 3
    // bytes or size - 3 wraps: 4,079 splits into 19 of 204 and one of 203.
    const std::size_t size = std::min<std::size_t>(count, 204);
    Bytes body{0x7D};
    body.insert(body.end(), size - 3, 0x00);
    body.push_back(0xF7);
    events = Cat({events, SysExEvent(body)});
    count -= size;
  }
  return events;
}

std::vector<MidiCase> TunedA4s() {
  // The sizes are exact. From the tuning's first byte to the end of the filler there are 21 +
  // 4,075 = 4,096 bytes in the second case and 4,097 in the third, so that single byte decides
  // between them.
  return {{"tuning last of 4,106 bytes", OneNote(79, 69, 1000, Cat({IgnoredSysEx(4079), QuarterToneUp()}))},
          {"System On let go, the tuning kept", OneNote(79, 69, 1000, Cat({QuarterToneUp(), IgnoredSysEx(4075)}))},
          {"the tuning's first byte let go", OneNote(79, 69, 1000, Cat({QuarterToneUp(), IgnoredSysEx(4076)}))}};
}

namespace {

// A format 0 file at division 96 of `events` and its End of Track.
Bytes OneTrackAt96(const Bytes& events) { return BuildSmf(Smf{0, 96, {Cat({events, EndOfTrack()})}}); }

}  // namespace

Bytes SquareLeadA4() {
  return OneTrackAt96(Cat({SetTempo(500000), {0x00, 0xC0, 80, 0x00, 0x90, 69, 100, 0x60, 0x80, 69, 0}}));
}

Bytes MiddleCNoteOff() { return OneTrackAt96({0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00}); }

// The same note as MiddleCNoteOff, ended instead by a note-on of velocity 0 under running status.
Bytes MiddleCVelocityZero() { return OneTrackAt96({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00}); }

Bytes TwelveRisingNotes() {
  Bytes track;
  for (uint8_t note = 60; note < 72; ++note) track = Cat({track, {0x00, 0x90, note, 0x64, 0x30, 0x80, note, 0x40}});
  return OneTrackAt96(track);
}

Bytes TwoHundredNotes() {
  Bytes track;
  // Keys 40 to 79 five times over, each note ending on the tick where the next begins.
  for (int i = 0; i < 200; ++i) {
    const auto note = static_cast<uint8_t>(40 + i % 40);
    track = Cat({track, {0x00, 0x90, note, 0x64, 0x18, 0x80, note, 0x40}});
  }
  return OneTrackAt96(track);
}

Bytes EmptyTrack() { return OneTrackAt96({}); }

Bytes TracksPastTheClamp() {
  // The only note is in the 2,049th track, so a reader that stops after 2,048 tracks finds none.
  Smf smf{.tracks = std::vector<Bytes>(2048, EndOfTrack())};
  smf.tracks.push_back(Cat({{0x00, 0x90, 0x3C, 0x40}, EndOfTrack()}));
  return BuildSmf(smf);
}

Bytes TrackAcross64KBoundary() {
  constexpr uint32_t kSysExLength = 65526;
  // 6 bytes, a 3-byte length and 65,526 of data put the last event's delta at offset 65,535 and
  // its key at 65,536. That event has no status byte; the last channel status before it is the
  // 0x80 at the start, ahead of the SysEx.
  return Cat({{0x00, 0x80, 0x3C, 0x40, 0x00, 0xF0},
              VarLen(kSysExLength),
              Bytes(kSysExLength, 0x33),
              {0x00, 0x3E, 0x40},
              EndOfTrack()});
}

}  // namespace zandor::test
