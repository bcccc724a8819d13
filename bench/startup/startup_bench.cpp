// zandor's start-up: `zandor --help`, and a short VGM (a quarter of a second
// of SN76489 notes) rendered into a WAV in virtual time with standard input
// not a terminal. Each is run as a process in turn with its peer, a program
// linked only against the C library and zlib that does the least of the same
// (startup_peer: prints a usage text; reads the file through zlib and writes
// a WAV of silence as long). The counters are medians of the wall time of a
// run: `zandor_ms`, `peer_ms` and `zandor_minus_peer_ms` (the target: at most
// 2 ms), and the processor time of each (`zandor_cpu_ms`, `peer_cpu_ms`).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

// A VGM 1.51 file of a quarter of a second: an SN76489 note every 1/20 s.
void WriteShortVgm(const fs::path& path) {
  std::vector<uint8_t> file(0x80, 0);
  auto put32 = [&](std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  for (int note = 0; note < 5; ++note) {
    file.insert(file.end(), {0x50, static_cast<uint8_t>(0x80 | note), 0x50, 0x0A, 0x50, 0x90, 0x61, 0x72, 0x08});
  }
  file.push_back(0x66);
  put32(0x00, 0x206D6756);  // "Vgm "
  put32(0x04, static_cast<uint32_t>(file.size() - 4));
  put32(0x08, 0x151);
  put32(0x0C, 3579545);
  put32(0x18, 5 * 2205);
  put32(0x34, 0x80 - 0x34);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The runs of zandor and of the peer in turn, with the same arguments.
void AgainstPeer(benchmark::State& state, const std::vector<std::string>& args) {
  const fs::path dir = fs::temp_directory_path() / ("zandor-bench-startup-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  WriteShortVgm("short.vgm");
  std::vector<double> zandor, peer, zandorCpu, peerCpu;
  for (auto _ : state) {
    const std::map<std::string, std::string> settings{{"ZANDOR_CLOCK", "virtual"}, {"ZANDOR_WAV", "run.wav"}};
    const zandor::bench::ProcessRun ours = zandor::bench::RunProcess(ZANDOR_BINARY, args, settings);
    const zandor::bench::ProcessRun theirs = zandor::bench::RunProcess(ZANDOR_PEER, args, settings);
    if (!ours.ok() || !theirs.ok()) {
      state.SkipWithError("a run failed");
      break;
    }
    zandor.push_back(ours.wallMs);
    peer.push_back(theirs.wallMs);
    zandorCpu.push_back(ours.cpuMs);
    peerCpu.push_back(theirs.cpuMs);
  }
  state.counters["zandor_ms"] = Median(zandor);
  state.counters["peer_ms"] = Median(peer);
  state.counters["zandor_minus_peer_ms"] = Median(zandor) - Median(peer);
  state.counters["zandor_cpu_ms"] = Median(zandorCpu);
  state.counters["peer_cpu_ms"] = Median(peerCpu);
  fs::current_path(fs::temp_directory_path());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void BM_HelpAgainstPeer(benchmark::State& state) { AgainstPeer(state, {"--help"}); }
BENCHMARK(BM_HelpAgainstPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ShortVgmAgainstPeer(benchmark::State& state) { AgainstPeer(state, {"short.vgm"}); }
BENCHMARK(BM_ShortVgmAgainstPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
