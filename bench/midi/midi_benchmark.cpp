// Converting generated Standard MIDI Files into "out.pre" on the simulated PC.
//
// Every track of a file is held whole in conventional memory, so the input is
// a set of distinct files of about 500 KB each (16 tracks of about 32 KB),
// more than 20 MB in all per measurement, converted one after the other on a
// machine with all the conventional memory DOS can give. The tracks carry notes under running status, Note Offs,
// controllers, pitch bends, program changes and System Exclusive messages on a
// rhythmic grid; the first track also changes the tempo now and then.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "midi/dense_midi.h"
#include "midi/midi_converter.h"
#include "platform/sim/simulated_pc.h"

namespace zandor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kFiles = 42;
constexpr int kTracksPerFile = 16;
constexpr std::size_t kTrackBytes = 32 * 1024 - 64;
constexpr uint16_t kDivision = 480;

using test::PutBig;
using test::PutVarLen;

Bytes GenerateTrack(std::mt19937& random, int index) {
  const uint8_t channel = static_cast<uint8_t>(index % 16);
  Bytes out;
  out.reserve(kTrackBytes + 128);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto below = [&](uint32_t n) { return static_cast<uint8_t>(random() % n); };

  if (index == 0) {
    out.insert(out.end(), {0x00, 0xFF, 0x03, 0x05, 'B', 'e', 'n', 'c', 'h'});
    out.insert(out.end(), {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});
  }
  out.insert(out.end(), {0x00, static_cast<uint8_t>(0xC0 | channel), below(128)});
  uint8_t status = 0;
  // Writes a channel message, leaving out a status byte equal to the last one.
  auto message = [&](uint8_t kind, std::initializer_list<uint8_t> data) {
    const uint8_t s = static_cast<uint8_t>(kind | channel);
    if (s != status) out.push_back(s);
    status = s;
    out.insert(out.end(), data);
  };

  static constexpr uint32_t kGrid[] = {0, 0, 0, 0, 60, 120, 120, 240, 480};
  while (out.size() < kTrackBytes) {
    PutVarLen(out, kGrid[random() % std::size(kGrid)]);
    const int kind = static_cast<int>(random() % 100);
    if (kind < 55) {
      message(0x90, {below(128), static_cast<uint8_t>(1 + below(127))});
    } else if (kind < 80) {
      if (chance(50)) message(0x80, {below(128), 0x40});
      else message(0x90, {below(128), 0x00});
    } else if (kind < 90) {
      message(0xB0, {below(120), below(128)});
    } else if (kind < 95) {
      message(0xE0, {below(128), below(128)});
    } else if (kind < 97) {
      message(0xD0, {below(128)});
    } else if (kind < 98 || index != 0) {
      const uint32_t length = 8 + below(56);
      out.push_back(0xF0);
      PutVarLen(out, length);
      out.insert(out.end(), {0x43, 0x10, 0x4C});
      for (uint32_t i = 3; i + 1 < length; ++i) out.push_back(below(128));
      out.push_back(0xF7);
    } else {
      out.insert(out.end(), {0xFF, 0x51, 0x03});
      PutBig(out, 300000 + random() % 400000, 3);
    }
  }
  out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
  return out;
}

Bytes GenerateFile(uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out{'M', 'T', 'h', 'd'};
  PutBig(out, 6, 4);
  PutBig(out, 1, 2);
  PutBig(out, kTracksPerFile, 2);
  PutBig(out, kDivision, 2);
  for (int t = 0; t < kTracksPerFile; ++t) {
    const Bytes track = GenerateTrack(random, t);
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    PutBig(out, static_cast<uint32_t>(track.size()), 4);
    out.insert(out.end(), track.begin(), track.end());
  }
  return out;
}

// The generated files, written once into a directory of their own.
class Corpus {
 public:
  Corpus() : directory_(fs::temp_directory_path() / ("zandor-midi-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(directory_);
    for (int i = 0; i < kFiles; ++i) {
      const Bytes file = GenerateFile(0x5EED0000u + static_cast<uint32_t>(i));
      const fs::path path = directory_ / ("song" + std::to_string(i) + ".mid");
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      files_.push_back(path.string());
      bytes_ += file.size();
    }
    output_ = (directory_ / "out.pre").string();
  }
  ~Corpus() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  const std::vector<std::string>& files() const { return files_; }
  std::size_t bytes() const { return bytes_; }
  const std::string& output() const { return output_; }

 private:
  fs::path directory_;
  std::vector<std::string> files_;
  std::size_t bytes_ = 0;
  std::string output_;
};

void ConvertMidiFiles(benchmark::State& run) {
  static const Corpus corpus;
  SimulationSettings settings;
  settings.conventionalMemoryKB = kMaxConventionalMemoryKB;
  SimulatedPC pc(settings);
  std::string console;
  pc.CaptureConsole(&console);

  std::size_t written = 0;
  for (auto _ : run) {
    for (const std::string& name : corpus.files()) {
      auto state = std::make_unique<ProgramState>(pc);
      const FileHandle input = pc.OpenFile(name.c_str(), "rb");
      written += PreProcessMIDI(ConversionOf(*state), state->Midi, input, corpus.output().c_str()) ? 1 : 0;
      pc.CloseFile(input);
      if (state->ConvertedStream) pc.CloseFile(state->ConvertedStream);  // kept open for the loader
      console.clear();
    }
  }
  if (written != run.iterations() * corpus.files().size()) run.SkipWithError("a file was not converted");
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * corpus.bytes()));
  run.counters["input_MB"] = static_cast<double>(corpus.bytes()) / 1e6;
  run.counters["output_MB"] = static_cast<double>(fs::file_size(corpus.output())) / 1e6 * kFiles;
}

// One pass over the 42 files takes about a third of a second: at least two
// seconds of passes per repetition, and the median of five repetitions. Like
// the VGM and playback benchmarks it counts the CPU time of its thread.
BENCHMARK(ConvertMidiFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5)->ReportAggregatesOnly(true);

// A dense 32-track file (three-note chords on sixteenths in every track, 32
// seconds): how early its events play against their exact times, in ms.
// Conversion is deterministic, so these figures are the same on every run.
void ConvertDense32TrackFile(benchmark::State& run) {
  const test::DenseMidiFile file = test::GenerateDenseMidiFile(0x32DE45E, 32, 256);
  const fs::path directory = fs::temp_directory_path() / ("zandor-midi-dense-" + std::to_string(::getpid()));
  fs::create_directories(directory);
  const std::string input = (directory / "dense.mid").string();
  const std::string output = (directory / "out.pre").string();
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.smf.data()), static_cast<std::streamsize>(file.smf.size()));

  SimulationSettings settings;
  settings.conventionalMemoryKB = kMaxConventionalMemoryKB;
  SimulatedPC pc(settings);
  std::string console;
  pc.CaptureConsole(&console);
  for (auto _ : run) {
    auto state = std::make_unique<ProgramState>(pc);
    const FileHandle in = pc.OpenFile(input.c_str(), "rb");
    if (!PreProcessMIDI(ConversionOf(*state), state->Midi, in, output.c_str()))
      run.SkipWithError("the file was not converted");
    pc.CloseFile(in);
    if (state->ConvertedStream) pc.CloseFile(state->ConvertedStream);
    console.clear();
  }

  std::ifstream stream(output, std::ios::binary);
  const test::Bytes converted{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  const test::PlayTiming timing = test::MeasurePlayTiming(file, converted);
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  if (!timing.matched) run.SkipWithError("the stream does not hold the file's messages");
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * file.smf.size()));
  run.counters["messages"] = static_cast<double>(timing.messages);
  run.counters["earliest_ms"] = static_cast<double>(timing.earliestTicks) / test::kPitTicksPerMillisecond;
  run.counters["mean_early_ms"] = timing.meanEarlyTicks / test::kPitTicksPerMillisecond;
  run.counters["last_event_early_ms"] = static_cast<double>(timing.lastEventTicks) / test::kPitTicksPerMillisecond;
}

BENCHMARK(ConvertDense32TrackFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandor

BENCHMARK_MAIN();
