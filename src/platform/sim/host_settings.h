// The host settings of a run, read from ZANDOR_* environment variables:
//   ZANDOR_TRACE=FILE     trace every port access, BIOS call and interrupt to FILE
//   ZANDOR_KEYS=LIST      scan codes to type, "SECONDS:CODE,..." with CODE in hex
//   ZANDOR_MACHINE=NAME   at (default), ps2, xt, clone, clone-xt
//   ZANDOR_MEMORY=KB      conventional memory free to the program, 0..620 (default 560)
//   ZANDOR_CLOCK=MODE     virtual (default) or real
// An empty variable counts as unset.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/simulated_pc.h"

namespace zandor {

struct HostSettings {
  SimulationSettings settings;
  std::string error;  // one line, empty when every setting was good
  bool ok() const { return error.empty(); }
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

HostSettings ReadHostSettings(const EnvironmentLookup& lookup);

// A setting's text as it is echoed in a message, on one line: control
// characters become \n, \r, \t or \xHH, and a backslash becomes \\.
std::string EscapedForEcho(std::string_view text);

// "2.5:01,2.6:81": seconds of simulated time (decimal, up to 9 fraction
// digits), a colon, one or two hex digits. False on anything else.
bool ParseKeyList(std::string_view text, std::vector<ScheduledKey>& keys);

}  // namespace zandor
