// Pieces that the benchmarks share: a private working directory, VGM header
// fields, and converting a VGM file into "out.pre" as zandor does before it
// plays.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "platform/sim/simulated_pc.h"
#include "vgm/vgm_converter.h"

namespace zandor::bench {

inline void PutU32At(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A private directory for a benchmark's files, made current for its life.
class BenchDirectory {
 public:
  BenchDirectory() : previous_(std::filesystem::current_path()) {
    path_ = std::filesystem::temp_directory_path() / ("zandor-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~BenchDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDirectory(const BenchDirectory&) = delete;
  BenchDirectory& operator=(const BenchDirectory&) = delete;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Writes `vgm` as "tune.vgm" in the current directory and converts it into
// "out.pre" on a fresh simulated PC.
inline void ConvertVgm(const std::vector<uint8_t>& vgm) {
  std::FILE* out = std::fopen("tune.vgm", "wb");
  if (out == nullptr || std::fwrite(vgm.data(), 1, vgm.size(), out) != vgm.size()) {
    if (out != nullptr) std::fclose(out);
    throw std::runtime_error("cannot write tune.vgm");
  }
  std::fclose(out);
  SimulationSettings settings;
  settings.conventionalMemoryKB = kMaxConventionalMemoryKB;
  SimulatedPC pc(settings);
  std::string console;
  pc.CaptureConsole(&console);
  auto state = std::make_unique<ProgramState>(pc);
  const FileHandle input = pc.OpenFile("tune.vgm", "rb");
  if (!PreProcessVGM(*state, input, "out.pre")) throw std::runtime_error("conversion failed: " + console);
  pc.CloseFile(input);
}

}  // namespace zandor::bench
