// VGM files and expected streams for the converter's tests, and a runner
// that converts one on a fresh machine.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/program_state.h"
#include "support/stream_files.h"
#include "support/test_machine.h"
#include "vgm/vgm_converter.h"
#include "vgm/vgm_loop.h"
#include "vgm/vgm_map.h"

namespace zandor::test {

// ---- Building VGM files ------------------------------------------------------------

constexpr uint32_t kSnClock = 3579545;
constexpr uint32_t kOplClock = 3579545;
constexpr uint32_t kOpl3Clock = 14318180;
constexpr uint32_t kAyClock = 1789773;
constexpr uint32_t kSaaClock = 8000000;
constexpr uint32_t kDual = 0x40000000;

struct Vgm {
  uint32_t version = 0x171;
  uint32_t dataOffset = 0xCC;                         // the commands start at 0x100
  std::vector<std::pair<uint32_t, uint32_t>> fields;  // (offset, value) pairs of the header
  Bytes commands;

  uint32_t DataStart() const { return dataOffset == 0 ? 0x40 : 0x34 + dataOffset; }

  // The header image up to the start of the data, then the commands: header
  // fields at or beyond the data start are covered by the commands.
  Bytes Build() const {
    Bytes image(0x100, 0);
    auto put = [&](uint32_t at, uint32_t value) {
      for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0x00, 0x206D6756);
    put(0x08, version);
    put(0x34, dataOffset);
    for (const auto& [at, value] : fields) put(at, value);
    Bytes file(image.begin(), image.begin() + std::min<uint32_t>(DataStart(), 0x100));
    file.resize(DataStart(), 0);
    file = file + commands;
    if (file.size() >= 8) {
      const uint32_t eof = static_cast<uint32_t>(file.size() - 4);
      for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(eof >> (8 * i));
    }
    return file;
  }
};

inline Vgm WithChips(std::vector<std::pair<uint32_t, uint32_t>> clocks, Bytes commands) {
  Vgm vgm;
  vgm.fields = std::move(clocks);
  vgm.commands = std::move(commands);
  return vgm;
}

// Repeats a command pattern.
inline Bytes Times(std::size_t n, const Bytes& pattern) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out = out + pattern;
  return out;
}

// ---- Building the expected streams -------------------------------------------------

inline Bytes Delay(uint16_t ticks) { return {static_cast<uint8_t>(ticks), static_cast<uint8_t>(ticks >> 8)}; }
inline Bytes Bytes1(Bytes entries) { return Bytes{static_cast<uint8_t>(entries.size())} + entries; }
inline Bytes Pairs(Bytes entries) { return Bytes{static_cast<uint8_t>(entries.size() / 2)} + entries; }
inline Bytes Empty(std::size_t groups) { return Bytes(groups, 0); }

inline Bytes StreamFile(const Counts& counts, const Bytes& body) { return PrevFile(counts, body); }

// ---- Reading the streams -----------------------------------------------------------

// The frames of a stream that hold writes: when each falls (ticks from the
// first frame) and its groups' entries, in stream order.
struct Frame {
  uint64_t time;
  std::vector<Bytes> groups;
  friend bool operator==(const Frame&, const Frame&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Frame& f) {
    os << f.time << ":";
    for (const Bytes& g : f.groups) {
      os << " [";
      for (uint8_t b : g) os << std::hex << " " << int{b} << std::dec;
      os << " ]";
    }
    return os;
  }
};

// `entrySizes`: one per group of a frame (1 for the SN76489, 2 for a pair
// kind). `end`, when given, gets the time of the final frame.
inline std::vector<Frame> FramesWithWrites(const Bytes& file, const std::vector<int>& entrySizes,
                                           uint64_t* end = nullptr) {
  std::vector<Frame> frames;
  std::size_t at = 23;
  uint64_t time = 0;
  while (at + 2 <= file.size()) {
    const uint32_t delay = file[at] | file[at + 1] << 8;
    at += 2;
    if (at >= file.size()) break;  // the final delay word
    Frame frame{time, {}};
    bool any = false;
    for (const int size : entrySizes) {
      const std::size_t bytes = std::size_t{file[at]} * size;
      frame.groups.emplace_back(file.begin() + at + 1, file.begin() + at + 1 + bytes);
      any |= bytes > 0;
      at += 1 + bytes;
    }
    if (any) frames.push_back(frame);
    if (end != nullptr) *end = time;
    time += delay == 0 ? 0x10000 : delay;
  }
  return frames;
}

// The values written to each register of one pair group, in order.
inline std::map<uint8_t, Bytes> ValuesByRegister(const std::vector<Frame>& frames, std::size_t group = 0) {
  std::map<uint8_t, Bytes> values;
  for (const Frame& f : frames) {
    for (std::size_t i = 0; i + 1 < f.groups[group].size(); i += 2)
      values[f.groups[group][i]].push_back(f.groups[group][i + 1]);
  }
  return values;
}

// ---- Running the converter ---------------------------------------------------------

struct Conversion {
  bool wrote = false;
  std::string console;
  Bytes out;  // "out.pre", empty when there is none
};

inline Conversion Convert(TestMachine& m, const Bytes& file, const char* outputName = "out.pre",
                          LoopNote* note = nullptr) {
  WriteBytes("in.vgm", file);
  PlatformIO& io = m.state->io;
  const FileHandle input = io.OpenFile("in.vgm", "rb");
  Conversion result;
  result.wrote = PreProcessVGM(ConversionOf(*m.state), input, outputName, ReadLoopSettings(io), ReadMapSetting(io),
                               note);
  io.CloseFile(input);
  result.console = m.console;
  if (std::filesystem::exists("out.pre")) result.out = ReadBytes("out.pre");
  return result;
}

inline Conversion Convert(const Vgm& vgm) {
  TestMachine m;
  return Convert(m, vgm.Build());
}

// The program's environment for a test machine: the variables of `variables`, no others.
inline SimulationSettings WithEnvironment(const std::map<std::string, std::string>& variables) {
  SimulationSettings settings;
  settings.environment = [variables](const char* name) -> const char* {
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  };
  return settings;
}

// Converts `vgm` on a fresh machine whose environment holds `variables`.
inline Conversion ConvertWith(const Vgm& vgm, const std::map<std::string, std::string>& variables,
                              LoopNote* note = nullptr) {
  TestMachine m(WithEnvironment(variables));
  return Convert(m, vgm.Build(), "out.pre", note);
}

}  // namespace zandor::test
