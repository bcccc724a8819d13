// Pieces that the benchmarks share: a private working directory, VGM files,
// converting a VGM file into "out.pre" as zandor does before it plays, and
// timing how that stream plays on a fresh simulated PC.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/host_sound.h"
#include "driver/program_state.h"
#include "platform/sim/simulated_pc.h"
#include "player/playback.h"
#include "sound/sound_system.h"
#include "sound/wav_output.h"
#include "stream/far_memory.h"
#include "stream/stream_loader.h"
#include "vgm/vgm_converter.h"

namespace zandor::bench {

inline void PutU32At(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 256-byte header of a VGM 1.71 file of `totalSamples` samples (44,100 a
// second), its commands to follow at 100h; each chip's clock goes in with
// PutU32At at its field.
inline std::vector<uint8_t> VgmHeader(uint32_t totalSamples) {
  std::vector<uint8_t> file(0x100, 0);
  file[0] = 'V', file[1] = 'g', file[2] = 'm', file[3] = ' ';
  PutU32At(file, 0x08, 0x171);
  PutU32At(file, 0x18, totalSamples);
  PutU32At(file, 0x34, 0x100 - 0x34);
  return file;
}

// Ends the commands (66) and sets the header's end-of-file offset.
inline void EndVgm(std::vector<uint8_t>& file) {
  file.push_back(0x66);
  PutU32At(file, 0x04, static_cast<uint32_t>(file.size() - 4));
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
  if (!PreProcessVGM(ConversionOf(*state), input, "out.pre", LoopSettings{}, true))
    throw std::runtime_error("conversion failed: " + console);
  pc.CloseFile(input);
}

// Plays "out.pre" on a fresh simulated PC with `settings` once for each
// iteration of `bench`, timing the playback alone. With `heard`, the sound
// system it describes is on the machine's port bus and its sound goes into
// "run.wav" to the end of its tail, and a WAV of fewer than `wavFrames`
// frames is an error. Returns the seconds of music played in all; after an
// error the benchmark has been told why.
inline double PlayConverted(benchmark::State& bench, const SimulationSettings& settings,
                            const sound::SoundSettings* heard, uint64_t wavFrames = 0) {
  double seconds = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    std::unique_ptr<sound::SoundSystem> sound;
    if (heard != nullptr) sound = std::make_unique<sound::SoundSystem>(*heard);
    SimulatedPC pc(settings);
    std::string console;
    pc.CaptureConsole(&console);
    auto state = std::make_unique<ProgramState>(pc);
    if (!LoadPreprocessed(state->io, state->Header, state->Stream, state->RunFlag, "out.pre")) {
      bench.SkipWithError(("the converted stream did not load: " + console).c_str());
      break;
    }
    std::unique_ptr<sound::WavOutput> wav;
    if (sound) {
      std::string problem;
      if (!AttachSound(pc, *sound, settings.clock, problem)) {
        bench.SkipWithError(problem.c_str());
        break;
      }
      wav = sound::WavOutput::Create("run.wav", sound->Mix().RateHz());
      if (!wav) {
        bench.SkipWithError("cannot create run.wav");
        break;
      }
      sound->AddOutput(*wav);
    }
    const Ticks start = pc.Now();
    bench.ResumeTiming();

    Player player = PlayerOf(*state);
    PlayLoadedStream(player);
    if (sound) sound->Finish(pc.Now());
    const bool written = !wav || wav->Finish();

    bench.PauseTiming();
    if (!written) {
      bench.SkipWithError("cannot write run.wav");
      break;
    }
    seconds += static_cast<double>(pc.Now() - start) / kPitClockHz;
    FarFree(pc, state->Stream.StreamBase);
    if (wav && std::filesystem::file_size("run.wav") < 44 + wavFrames * 4) {
      bench.SkipWithError("the WAV is short");
      break;
    }
    bench.ResumeTiming();
  }
  return seconds;
}

}  // namespace zandor::bench
