/*
 * Runs the program with a port trace and builds the events and lines that tests compare its output
 * with. The three functions share no state, but RunTraced uses one fixed file name in the current
 * directory, so two traced runs there must not overlap.
 */
#include "e2e_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zandor::test {

TracedRun RunTraced(const std::vector<std::string>& args, std::map<std::string, std::string> environment) {
  const std::string tracePath = (std::filesystem::current_path() / "trace.txt").string();
  // Without this, a run that writes no trace would return an earlier run's events.
  std::filesystem::remove(tracePath);
  // emplace keeps a caller's own ZANDOR_TRACE; if that names another file, run.trace stays empty.
  environment.emplace("ZANDOR_TRACE", tracePath);
  TracedRun run;
  // A run that never ends shows as a failed exit status instead of a hung suite.
  constexpr unsigned kTimeoutSeconds = 60;
  run.result = RunZandor(args, environment, kTimeoutSeconds);
  if (std::filesystem::exists(tracePath)) run.trace = ReadTrace(tracePath);
  return run;
}

std::vector<Event> CountedChipSilencing(const Counts& counts) {
  std::vector<Event> events;
  const auto pair = [&](uint16_t address, uint16_t data, uint8_t reg, uint8_t value) {
    events.insert(events.end(), {Out(address, reg), Out(data, value)});
  };
  const uint16_t saaPorts[] = {0x220, 0x222};
  // The count indexes saaPorts, so it must not exceed 2. The first chip gets 0x1C at 0x221, then
  // 0x00 at 0x220.
  for (int i = 0; i < counts.saa1099; ++i) pair(saaPorts[i] + 1, saaPorts[i], 0x1C, 0x00);
  for (int i = 0; i < counts.ay8930; ++i) {
    for (uint8_t mode : {0xA0, 0x00}) {
      for (auto [reg, value] :
           {std::pair<uint8_t, uint8_t>{0x0D, mode}, {0x07, 0x3F}, {0x08, 0}, {0x09, 0}, {0x0A, 0}}) {
        pair(0x220, 0x224, reg, value);
      }
    }
  }
  const uint8_t operators[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                               0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  // A YMF262's status port is its bank 0 address port.
  const auto opl = [&](uint16_t port, bool ym3812, bool rhythm) {
    const auto write = [&](uint8_t reg, uint8_t value) {
      Append(events, ym3812 ? Ym3812Write(port, reg, value) : Ymf262Write(port, 0x220, reg, value));
    };
    for (uint8_t op : operators) write(0x40 + op, 0x3F);
    for (uint8_t op : operators) write(0x80 + op, 0x0F);
    for (uint8_t channel = 0; channel < 9; ++channel) write(0xB0 + channel, 0x00);
    // Register 0xBD exists only in bank 0, so one YMF262 takes 46 writes there and 45 in bank 1.
    if (rhythm) write(0xBD, 0x00);
  };
  for (int i = 0; i < counts.ym3812; ++i) opl(0x388, true, true);
  for (int i = 0; i < counts.ymf262; ++i) {
    opl(0x220, false, true);
    opl(0x222, false, false);
  }
  for (int i = 0; i < counts.midi; ++i) {
    for (uint8_t channel = 0; channel < 16; ++channel) {
      // All notes off (0x7B), then all sound off (0x78): six bytes of nine events each, 864 events
      // over 16 channels.
      for (uint8_t byte : {0xB0 | channel, 0x7B, 0x00, 0xB0 | channel, 0x78, 0x00}) {
        events.insert(events.end(), {Out(0x37A, 0x03), Out(0x378, byte), Out(0x37A, 0x07)});
        events.insert(events.end(), 6, In(0x37A));
      }
    }
  }
  return events;
}

std::vector<std::string> TrackLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // The size check guards line[6], and the cast keeps isdigit defined for bytes above 0x7F.
    if (line.rfind("Track ", 0) == 0 && line.size() > 6 && std::isdigit(static_cast<unsigned char>(line[6]))) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace zandor::test
