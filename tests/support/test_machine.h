// A fresh simulated PC with a fresh program on it for each test, working in
// a scratch directory, its console captured, with what the program lends its
// player and keyboard handler, and, from Record() on, every port access, BIOS
// call and interrupt recorded.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "platform/sim/simulated_pc.h"
#include "stream/far_memory.h"
#include "support/port_events.h"
#include "support/test_support.h"

namespace zandor::test {

// One port access or BIOS call, comparable and printable; a value read is
// compared only when the test asks for it.
using Access = Event;

struct TestMachine {
  explicit TestMachine(const SimulationSettings& settings = {})
      : pc(settings), state(std::make_unique<ProgramState>(pc)), player(PlayerOf(*state)), stopKey(StopKeyOf(*state)) {
    pc.CaptureConsole(&console);
  }
  // A machine of the given profile ("at", "xt", ...).
  explicit TestMachine(const std::string& profile) : TestMachine(Profile(profile)) {}

  static SimulationSettings Profile(const std::string& profile) {
    SimulationSettings settings;
    settings.machine = profile;
    return settings;
  }

  // Records from here on, dropping what came before.
  void Record() {
    log.records.clear();
    pc.SetTraceSink(&log);
  }

  // The recorded port accesses and BIOS calls. Reads carry their value only
  // when withReadValues is set.
  std::vector<Access> Accesses(bool withReadValues = false) const {
    std::vector<Access> accesses;
    for (const TraceRecord& r : log.records) {
      switch (r.kind) {
        case TraceRecord::Kind::Out: accesses.push_back(Out(r.port, r.value)); break;
        case TraceRecord::Kind::In: accesses.push_back(In(r.port, withReadValues ? r.value : 0)); break;
        case TraceRecord::Kind::Bios: accesses.push_back(Bios(static_cast<uint8_t>(r.port), r.ah, r.al)); break;
        case TraceRecord::Kind::Irq:
        case TraceRecord::Kind::Tick: break;
      }
    }
    return accesses;
  }

  std::vector<Access> Writes() const {
    std::vector<Access> writes;
    for (const Access& a : Accesses()) {
      if (a.kind == Event::Kind::Out) writes.push_back(a);
    }
    return writes;
  }

  // A far block of at least at + bytes.size() bytes with `bytes` at distance `at` from its base.
  FarPtr Place(const std::vector<uint8_t>& bytes, uint32_t at = 0) {
    const FarPtr block = FarAlloc(pc, at + static_cast<uint32_t>(bytes.size()) + 16);
    EXPECT_FALSE(block.IsNull());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      PokeFar(pc, block.Advanced(at + static_cast<uint32_t>(i)), bytes[i]);
    }
    return block;
  }

  ScratchDir dir;  // first: the machine's files live there
  SimulatedPC pc;
  std::string console;
  std::unique_ptr<ProgramState> state;
  Player player;    // what the player is lent of `state`
  StopKey stopKey;  // what the keyboard handler is lent
  TraceLog log;
};

}  // namespace zandor::test
