// The host settings of a run, read from ZANDOR_* environment variables:
//   ZANDOR_TRACE=FILE     trace every port access, BIOS call and interrupt to FILE
//   ZANDOR_KEYS=LIST      scan codes to type, "SECONDS:CODE,..." with CODE in hex
//   ZANDOR_MACHINE=NAME   at (default), ps2, xt, clone, clone-xt
//   ZANDOR_MEMORY=KB      conventional memory free to the program, 0..620 (default 560)
//   ZANDOR_CLOCK=MODE     virtual or real; unset: real when standard input is a terminal
//   ZANDOR_CARDS=LIST     the sound cards, "tandy@2C0,adlib"; unset or "auto": from the file
//   ZANDOR_WAV=FILE       a 16-bit stereo WAV of the run's sound
//   ZANDOR_RATE=HZ        the output rate, 8000..192000 (default 44100)
//   ZANDOR_SOUNDFONT=FILE the General MIDI synthesizer's soundfont
// An empty variable counts as unset.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/simulated_pc.h"
#include "sound/sound_settings.h"
#include "sound/text.h"

namespace zandor {

struct HostSettings {
  SimulationSettings settings;  // the machine
  sound::SoundSettings sound;   // the sound cards, the synthesizer and the outputs
  std::string error;            // one line, empty when every setting was good
  bool ok() const { return error.empty(); }
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

// `inputIsTerminal` picks the clock when ZANDOR_CLOCK is unset: a person at
// a terminal hears the tune in real time, a script runs it in virtual time.
HostSettings ReadHostSettings(const EnvironmentLookup& lookup, bool inputIsTerminal = false);

// A setting's text as it is echoed in a message (sound/text.h).
using sound::EscapedForEcho;

// "2.5:01,2.6:81": seconds of simulated time (decimal, up to 9 fraction
// digits), a colon, one or two hex digits. False on anything else.
bool ParseKeyList(std::string_view text, std::vector<ScheduledKey>& keys);

}  // namespace zandor
