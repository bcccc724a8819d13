// Standard MIDI Files that more than one test plays: the unit tests convert
// them on the simulated PC, and the DOSBox check gives each to ZANDOR.EXE.
#pragma once

#include "support/test_support.h"

namespace zandor::test {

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

// 2,048 empty tracks, then a 2,049th, past the most the converter reads,
// that would play a note if it were read.
Bytes TracksPastTheClamp();

// A track of 65,542 bytes: a Note Off, then a System Exclusive message that
// ends so that the delta time before a running-status Note Off is the
// track's byte 0xFFFF; the status goes in there, and the data bytes follow at
// 0x10000. The track's data, End of Track included.
Bytes TrackAcross64KBoundary();

}  // namespace zandor::test
