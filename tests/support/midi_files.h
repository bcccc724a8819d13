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

// Events 100 ticks apart, alternately on channels 0 and 1 (3 bytes each), the
// first at 0: from the 86th on the frame holds more than 255 bytes. The track
// data after UnitTempo, without its End of Track; BurstFile() is it whole.
Bytes BurstTrack();
Bytes BurstFile();

// 2,048 empty tracks, then a 2,049th, past the most the converter reads,
// that would play a note if it were read.
Bytes TracksPastTheClamp();

// A track of 65,542 bytes: a Note Off, then a System Exclusive message that
// ends so that the delta time before a running-status Note Off is the
// track's byte 0xFFFF; the status goes in there, and the data bytes follow at
// 0x10000. The track's data, End of Track included.
Bytes TrackAcross64KBoundary();

}  // namespace zandor::test
