// Building VGM files and running the built program with a trace.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/port_events.h"
#include "support/stream_files.h"
#include "support/test_support.h"
#include "support/vgm_file.h"

namespace zandor::test {

struct TracedRun {
  RunResult result;
  std::vector<Event> trace;
};

// Runs zandor with the arguments in the current directory, tracing into a file.
TracedRun RunTraced(const std::vector<std::string>& args, std::map<std::string, std::string> environment = {});

// The "Track N/M: NAME" lines of a run's console, in order.
std::vector<std::string> TrackLines(const std::string& out);

// What the end of a played stream sends, before the SN76489's silencing, to
// the chips its header counts at their default ports.
std::vector<Event> CountedChipSilencing(const Counts& counts);

}  // namespace zandor::test
