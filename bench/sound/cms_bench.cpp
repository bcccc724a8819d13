// Plays three minutes of busy SAA1099 music through the cms card to a WAV
// file on the simulated PC in virtual time. The counter x_realtime is the
// music's length over the time the host took.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/sim/simulated_pc.h"
#include "support/bench_support.h"

namespace zandor {
namespace {

using bench::PutU32At;

// Two SAA1099s, 60 frames a second for three minutes. Every channel sounds:
// channels 0-2 and 4-5 on tones from octave 1 to 6, channel 2 under a
// repeated triangle envelope, channel 3 on noise. Each frame retunes all six
// tone generators of each chip, rewrites its three octave registers and two
// amplitudes: 22 register writes a frame, 44 port writes, 2640 a second.
std::vector<uint8_t> BusyThreeMinuteVgm() {
  constexpr int kFrames = 180 * 60;
  constexpr uint16_t kSamplesPerFrame = 735;
  std::vector<uint8_t> file = bench::VgmHeader(kFrames * kSamplesPerFrame);
  PutU32At(file, 0xC8, 7159090 | 0x40000000);
  const auto saa = [&](int chip, uint8_t reg, uint8_t value) {
    file.insert(file.end(), {0xBD, static_cast<uint8_t>(reg | chip << 7), value});
  };
  for (int chip = 0; chip < 2; ++chip) {
    for (uint8_t channel = 0; channel < 6; ++channel) saa(chip, channel, 0xBB);
    saa(chip, 0x14, 0x37);
    saa(chip, 0x15, 0x08);
    saa(chip, 0x16, 0x10);
    saa(chip, 0x18, 0x8A);
    saa(chip, 0x1C, 0x01);
  }
  for (int f = 0; f < kFrames; ++f) {
    for (int chip = 0; chip < 2; ++chip) {
      const auto v = static_cast<uint8_t>(f * 7 + chip * 93);
      for (uint8_t g = 0; g < 6; ++g) saa(chip, static_cast<uint8_t>(0x08 + g), static_cast<uint8_t>(v + 41 * g));
      for (uint8_t pair = 0; pair < 3; ++pair) {
        const auto low = static_cast<uint8_t>(1 + (f / 8 + pair * 2) % 6),
                   high = static_cast<uint8_t>(1 + (f / 8 + pair * 2 + 1) % 6);
        saa(chip, static_cast<uint8_t>(0x10 + pair), static_cast<uint8_t>(high << 4 | low));
      }
      saa(chip, static_cast<uint8_t>(f % 6), static_cast<uint8_t>(0x99 + (f & 0x33)));
      saa(chip, static_cast<uint8_t>((f + 3) % 6), 0xCC);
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

sound::SoundSettings Cards() {
  sound::SoundSettings settings;
  settings.autoCards = false;
  settings.cards = {{"cms", 0x220}};
  return settings;
}

void BM_CmsThreeMinutesToWav(benchmark::State& run) {
  bench::BenchDirectory directory;
  bench::ConvertVgm(BusyThreeMinuteVgm());
  const sound::SoundSettings cards = Cards();
  const double musicSeconds = bench::PlayConverted(run, Settings(), &cards);
  run.counters["x_realtime"] = benchmark::Counter(musicSeconds, benchmark::Counter::kIsRate);
  run.counters["music_s"] = benchmark::Counter(musicSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CmsThreeMinutesToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zandor

BENCHMARK_MAIN();
