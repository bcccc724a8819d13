// Converts a large generated VGM file into "out.pre" through the simulated PC.
//
// The file (64 MB by default; ZANDOR_BENCH_VGM_MB changes it) is generated
// once into a temporary directory: SN76489, YM3812 and YMF262 writes mixed
// with every kind of wait, as in a long register log of an OPL3 tune with a
// PSG beside it. The figure is bytes of VGM input per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "platform/simulated_pc.h"
#include "vgm/vgm_converter.h"

namespace {

namespace fs = std::filesystem;

class BenchDir {
 public:
  BenchDir() : path_(fs::temp_directory_path() / ("zandor-bench-vgm-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Put32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A VGM 1.51 file of about `bytes` bytes.
uint64_t WriteVgm(const fs::path& path, uint64_t bytes) {
  std::vector<uint8_t> header(0x80, 0);
  Put32(header, 0x00, 0x206D6756);  // "Vgm "
  Put32(header, 0x08, 0x151);
  Put32(header, 0x0C, 3579545);      // SN76489
  Put32(header, 0x34, 0x80 - 0x34);  // the data start at 0x80
  Put32(header, 0x50, 3579545);      // YM3812
  Put32(header, 0x5C, 14318180);     // YMF262

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));

  std::mt19937 random(1987);
  std::vector<uint8_t> block;
  uint64_t written = header.size();
  while (written + 1 < bytes) {
    block.clear();
    while (block.size() < (1u << 20)) {
      const uint32_t pick = random() % 100;
      const auto r = static_cast<uint8_t>(random());
      const auto v = static_cast<uint8_t>(random());
      if (pick < 25) {
        block.insert(block.end(), {0x50, v});  // SN76489
      } else if (pick < 45) {
        block.insert(block.end(), {0x5A, r, v});  // YM3812
      } else if (pick < 60) {
        block.insert(block.end(), {0x5E, r, v});  // YMF262 port 0
      } else if (pick < 72) {
        block.insert(block.end(), {0x5F, r, v});  // YMF262 port 1
      } else if (pick < 84) {
        block.push_back(static_cast<uint8_t>(0x70 + (v & 0x0F)));  // 1 to 16 samples
      } else if (pick < 88) {
        block.push_back(0x62);
      } else if (pick < 91) {
        block.push_back(0x63);
      } else if (pick < 99) {
        block.insert(block.end(), {0x61, v, static_cast<uint8_t>(r & 0x0F)});  // below 4096 samples
      } else {
        block.insert(block.end(), {0x61, v, r});  // up to 65535 samples
      }
    }
    const uint64_t take = std::min<uint64_t>(block.size(), bytes - 1 - written);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(take));
    written += take;
    if (take < block.size()) break;
  }
  // A command cut off by the size limit is read as the end of the data; end cleanly.
  out.put(0x66);
  return written + 1;
}

uint64_t BenchBytes() {
  const char* mb = std::getenv("ZANDOR_BENCH_VGM_MB");
  return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 64) << 20;
}

long PeakRssKB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_PreProcessVGM(benchmark::State& state) {
  static BenchDir dir;
  static const uint64_t size = WriteVgm(dir.path() / "bench.vgm", BenchBytes());
  fs::current_path(dir.path());

  const long rssBefore = PeakRssKB();
  std::string console;
  for (auto _ : state) {
    zandor::SimulatedPC pc;
    console.clear();
    pc.CaptureConsole(&console);
    auto program = std::make_unique<zandor::ProgramState>(pc);
    zandor::BuildSampleTickTable(program->SampleTicks);
    const zandor::FileHandle input = pc.OpenFile("bench.vgm", "rb");
    const bool wrote = zandor::PreProcessVGM(*program, input, "out.pre");
    pc.CloseFile(input);
    benchmark::DoNotOptimize(wrote);
    if (!wrote) state.SkipWithError("no output");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["input_MB"] = static_cast<double>(size) / (1 << 20);
  state.counters["output_MB"] = static_cast<double>(fs::file_size(dir.path() / "out.pre")) / (1 << 20);
  state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKB()) / 1024;
  state.counters["rss_growth_MB"] = static_cast<double>(PeakRssKB() - rssBefore) / 1024;
}
BENCHMARK(BM_PreProcessVGM)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
