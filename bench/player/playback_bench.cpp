// Plays a converted three-minute VGM with heavy register traffic on the
// simulated PC in virtual time, without a trace. The counter x_realtime is
// simulated playing time over the time the host took.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/sim/simulated_pc.h"
#include "support/bench_support.h"

namespace zandor {
namespace {

using bench::PutU32At;

// 60 frames a second for three minutes, each with 4 SN76489 bytes, 8 YM3812
// pairs and 12 YMF262 pairs over both banks: 44 port writes a frame, 2640 a
// second. The stream (540 KB) fills most of the conventional memory.
std::vector<uint8_t> HeavyThreeMinuteVgm() {
  constexpr int kFrames = 180 * 60;
  constexpr uint16_t kSamplesPerFrame = 735;
  std::vector<uint8_t> file = bench::VgmHeader(kFrames * kSamplesPerFrame);
  PutU32At(file, 0x0C, 3579545);
  PutU32At(file, 0x50, 3579545);
  PutU32At(file, 0x5C, 14318180);
  for (int f = 0; f < kFrames; ++f) {
    const auto v = static_cast<uint8_t>(f);
    for (uint8_t channel = 0; channel < 4; ++channel) {
      file.insert(file.end(), {0x50, static_cast<uint8_t>(0x90 | (channel << 5) | (v & 0x0F))});
    }
    for (uint8_t i = 0; i < 8; ++i) {
      file.insert(file.end(), {0x5A, static_cast<uint8_t>(0x40 + i), static_cast<uint8_t>(v - i)});
      file.insert(file.end(), {0x5E, static_cast<uint8_t>(0xA0 + i), static_cast<uint8_t>(v + i)});
      if (i < 4) file.insert(file.end(), {0x5F, static_cast<uint8_t>(0xB0 + i), static_cast<uint8_t>(v ^ i)});
    }
    file.push_back(0x62);
  }
  bench::EndVgm(file);
  return file;
}

SimulationSettings Settings() {
  SimulationSettings settings;
  settings.conventionalMemoryKB = kMaxConventionalMemoryKB;
  return settings;
}

void BM_PlayThreeMinuteVgm(benchmark::State& bench) {
  bench::BenchDirectory directory;
  bench::ConvertVgm(HeavyThreeMinuteVgm());
  const double simulatedSeconds = bench::PlayConverted(bench, Settings(), nullptr);
  bench.counters["x_realtime"] = benchmark::Counter(simulatedSeconds, benchmark::Counter::kIsRate);
  bench.counters["simulated_s"] = benchmark::Counter(simulatedSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlayThreeMinuteVgm)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandor

BENCHMARK_MAIN();
