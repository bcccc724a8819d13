// A fresh simulated PC with a fresh program on it, working in a scratch
// directory, its console captured.
#pragma once

#include <memory>
#include <string>

#include "driver/program_state.h"
#include "platform/sim/simulated_pc.h"
#include "support/test_support.h"

namespace zandor::test {

struct TestMachine {
  explicit TestMachine(const SimulationSettings& settings = {}) : pc(settings) {
    pc.CaptureConsole(&console);
    state = std::make_unique<ProgramState>(pc);
  }

  ScratchDir dir;  // first: the machine's files live there
  SimulatedPC pc;
  std::string console;
  std::unique_ptr<ProgramState> state;
};

}  // namespace zandor::test
