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

}  // namespace zandor::test
