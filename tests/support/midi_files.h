// Standard MIDI Files that more than one test plays: the unit tests convert
// them on the simulated PC, and the DOSBox check gives each to ZANDOR.EXE.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace zandor::test {

// A MIDI file and where it comes from.
struct MidiCase {
  std::string name;
  Bytes file;
};

// A conductor track with a tempo change at the half, a piano and drums. The
// three tracks share instants, use running status and Note Offs of both kinds.
Bytes ConductorPianoDrums();

// 36 tracks, each a note on its own channel on every beat (36 notes at one
// tick, 108 bytes or more), the first a System Exclusive message of 1,000
// bytes at the start beside them.
Bytes ThirtySixTracksOnEveryBeat();

// One track at one MIDI tick per timer tick: UnitTempo, `track`, End of Track.
Bytes UnitTimeFile(const Bytes& track);

// Tracks for UnitTimeFile, around the most a frame holds (255 bytes, whose
// sending time is 97,636 ticks):
// events 100 ticks apart, alternately on channels 0 and 1 (3 bytes each), the
// first at 0: from the 86th on the frame holds more than 255 bytes;
Bytes BurstTrack();
// a System Exclusive message of 600 bytes, then three notes 90,000 ticks apart;
Bytes SysEx600ThenNotes90000Apart();
// one of 252 bytes and a note 90,000 ticks later (255 bytes), then a note
// 7,637 ticks after that, the first past the frame's time.
Bytes FrameOfExactly255Bytes();

// One track at one MIDI tick per 8254 tick: `setUp` (events at delta 0 that
// are no channel messages), a program change, then a note-on `delay` ticks
// later (velocity 65h, which nothing else sends), its note-off 600,000 ticks
// on, and its end 10,000 after that.
Bytes OneNote(uint8_t program, uint8_t note, uint32_t delay, const Bytes& setUp = {});

// System Exclusive events at delta 0, as a file's set-up sends them; `body`
// is the bytes after F0, F7 included.
Bytes SysExEvent(const Bytes& body);

// MIDI Tuning, scale/octave tuning in its one-byte real-time form, all 16
// channels: every note of the octave 50 cents up (40h is in tune), so that A4
// sounds at 440 Hz x 2^(50/1200) = 452.9 Hz.
Bytes QuarterToneUp();

// `count` bytes of System Exclusive messages for the non-commercial ID 7Dh,
// which the synthesizer ignores, 204 bytes at most each.
Bytes IgnoredSysEx(std::size_t count);

// OneNote(79, 69, 1000) after set-ups of about 4,100 bytes around the tuning
// above: the tuning last of 4,106 bytes; QuarterToneUp first, 4,075 bytes
// after it (General MIDI System On, which the program sends first, is let
// go, the tuning kept); QuarterToneUp first, 4,076 bytes after it (its first
// byte is let go).
std::vector<MidiCase> TunedA4s();

// Format 0 files at division 96 and the default 120 beats a minute:
// the square lead (program 80) playing A4 for a beat, with its Set Tempo;
Bytes SquareLeadA4();
// middle C for a beat, ended by a Note Off;
Bytes MiddleCNoteOff();
// middle C for a beat, ended by a running-status Note On of velocity 0;
Bytes MiddleCVelocityZero();
// the twelve notes from middle C up, half a beat each;
Bytes TwelveRisingNotes();
// 200 notes across 40 keys from E2 up, a quarter of a beat each;
Bytes TwoHundredNotes();
// no event but the End of Track.
Bytes EmptyTrack();

// 2,048 empty tracks, then a 2,049th, past the most the converter reads,
// that would play a note if it were read.
Bytes TracksPastTheClamp();

// A track of 65,542 bytes: a Note Off, then a System Exclusive message that
// ends so that the delta time before a running-status Note Off is the
// track's byte 0xFFFF; the status goes in there, and the data bytes follow at
// 0x10000. The track's data, End of Track included.
Bytes TrackAcross64KBoundary();

}  // namespace zandor::test
