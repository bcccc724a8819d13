// The host entry: reads the host settings, builds the simulated PC and runs
// the program on it as `zandor <file> <port>`.
//
// Exit status: the program's own (0), 2 for a bad host setting or a trace
// that could not be written whole, 3 when the simulated machine hangs.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
  std::unique_ptr<TraceFile> trace;
  const std::string& traceFile = host.settings.traceFile;
  if (!traceFile.empty()) {
    std::string why;
    trace = OpenTraceFile(traceFile, &why);
    if (!trace) {
      std::fprintf(stderr, "zandor: ZANDOR_TRACE: cannot create \"%s\": %s\n", EscapedForEcho(traceFile).c_str(),
                   why.c_str());
      return 2;
    }
  }

  int status = 0;
  try {
    SimulatedPC pc(host.settings);
    pc.SetTraceSink(trace.get());
    const auto state = std::make_unique<ProgramState>(pc);
    status = ZandorMain(*state, argc, argv);
    std::fflush(stdout);
  } catch (const MachineHung& hang) {
    std::fflush(stdout);
    std::fprintf(stderr, "zandor: the simulated PC hangs: %s\n", hang.what());
    status = 3;
  }

  std::string why;
  if (trace && !trace->Finish(why)) {
    std::fprintf(stderr, "zandor: ZANDOR_TRACE: cannot write \"%s\": %s\n", EscapedForEcho(traceFile).c_str(),
                 why.c_str());
    if (status == 0) status = 2;
  }
  return status;
}
