// The host entry: reads the host settings, builds the simulated PC and runs
// the program on it as `zandor <file> <port>`.
//
// Exit status: the program's own (0), 2 for a bad host setting, 3 when the
// simulated machine hangs.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/program_state.h"
#include "driver/zandor.h"
#include "platform/sim/host_settings.h"
#include "platform/sim/simulated_pc.h"

int main(int argc, char** argv) {
  using namespace zandor;
  const HostSettings host = ReadHostSettings([](const char* name) { return std::getenv(name); });
  if (!host.ok()) {
    std::fprintf(stderr, "zandor: %s\n", host.error.c_str());
    return 2;
  }
  std::unique_ptr<TraceSink> trace;
  if (!host.settings.traceFile.empty()) {
    trace = OpenTraceFile(host.settings.traceFile);
    if (!trace) {
      std::fprintf(stderr, "zandor: ZANDOR_TRACE: cannot create \"%s\"\n", host.settings.traceFile.c_str());
      return 2;
    }
  }

  try {
    SimulatedPC pc(host.settings);
    pc.SetTraceSink(trace.get());
    const auto state = std::make_unique<ProgramState>(pc);
    const int status = ZandorMain(*state, argc, argv);
    std::fflush(stdout);
    return status;
  } catch (const MachineHung& hang) {
    std::fflush(stdout);
    std::fprintf(stderr, "zandor: the simulated PC hangs: %s\n", hang.what());
    return 3;
  }
}
