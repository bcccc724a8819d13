// The host's sound on the simulated PC: the sound system's cards on the
// machine's port bus, its synthesizer behind the parallel-port MIDI interface.
#pragma once

#include <string>

#include "platform/sim/simulated_pc.h"
#include "sound/sound_system.h"

namespace zandor {

// Attaches every card of `sound` on its ports (the MPU-401 among them), hands
// the parallel-port MIDI interface's bytes to its synthesizer and what the program
// tells of the music to its status line and, under the real clock, attaches its pump, so
// that the sound is rendered as the wall clock goes. False, with `error` in
// one line, when a card's port already has a device; the cards before it
// stay attached.
bool AttachSound(SimulatedPC& pc, sound::SoundSystem& sound, ClockMode clock, std::string& error);

}  // namespace zandor
