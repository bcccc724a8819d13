// Three minutes of busy AY8930 register writes: a tune of 50 frames a second
// with new notes, noise drums, envelope basses and, in its second half, the
// expanded mode with duty cycles and three envelopes. Measured side by side:
// the ay8930 card playing it to a WAV on the simulated PC in virtual time
// (converted beforehand, as zandor plays its "out.pre"), and the bare core
// rendering the same writes. The counter x_real_time is the music's length
// over the host's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/sim/simulated_pc.h"
#include "sound/chips/ay8930.h"
#include "support/bench_support.h"

namespace {

using zandor::bench::PutU32At;

constexpr uint32_t kClock = 1789773;
constexpr uint32_t kRate = 44100;
constexpr unsigned kTicksPerSecond = 50;
constexpr unsigned kSeconds = 180;

struct Write {
  uint8_t reg, value;
};
using Tick = std::vector<Write>;

std::vector<Tick> BusyTune() {
  static constexpr uint16_t kNotes[] = {1911, 1804, 1703, 1607, 1517, 1432, 1351, 1276, 1204, 1136, 1073, 1012,
                                        956,  902,  851,  804,  758,  716,  676,  638,  602,  568,  536,  506,
                                        478,  451,  426,  402,  379,  358,  338,  319,  301,  284,  268,  253};
  std::vector<Tick> ticks(kTicksPerSecond * kSeconds);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    Tick& t = ticks[i];
    const bool expanded = i >= ticks.size() / 2;
    if (i == ticks.size() / 2) {
      t.push_back({13, 0xB0});  // bank B: duty cycles and the other two envelopes
      t.push_back({6, 2});
      t.push_back({7, 4});
      t.push_back({8, 6});
      t.push_back({0, 0x40});
      t.push_back({1, 0x01});
      t.push_back({2, 0x00});
      t.push_back({3, 0x02});
      t.push_back({4, 0x0E});
      t.push_back({5, 0x0A});
      t.push_back({9, 0x0F});
      t.push_back({10, 0x02});
      t.push_back({13, 0xA0});
    }
    for (uint8_t ch = 0; ch < 3; ++ch) {
      const uint16_t period = static_cast<uint16_t>(kNotes[next() % 36] >> ch);
      t.push_back({static_cast<uint8_t>(2 * ch), static_cast<uint8_t>(period)});
      t.push_back({static_cast<uint8_t>(2 * ch + 1), static_cast<uint8_t>(period >> 8)});
      const uint8_t volume = static_cast<uint8_t>(expanded ? 31 - (i % 25) : 15 - (i % 12));
      t.push_back({static_cast<uint8_t>(8 + ch),
                   static_cast<uint8_t>(ch == 2 && (i / 25) % 2 ? (expanded ? 0x20 : 0x10) : volume)});
    }
    t.push_back({6, static_cast<uint8_t>(1 + next() % 31)});
    t.push_back({7, static_cast<uint8_t>(i % 4 == 0 ? 0x28 : 0x38)});  // a noise drum every fourth frame
    if (i % 25 == 0) {
      t.push_back({11, static_cast<uint8_t>(next())});
      t.push_back({12, 0});
      t.push_back({13, static_cast<uint8_t>((expanded ? 0xA0 : 0x00) | (i % 50 ? 0x0C : 0x0E))});
    }
  }
  return ticks;
}

// The tune as a VGM file: AY8910 writes (A0) and a wait of 882 samples a frame.
std::vector<uint8_t> BusyVgm() {
  std::vector<uint8_t> file = zandor::bench::VgmHeader(kSeconds * 44100);
  PutU32At(file, 0x74, kClock);
  for (const Tick& t : BusyTune()) {
    for (const Write& w : t) file.insert(file.end(), {0xA0, w.reg, w.value});
    file.insert(file.end(), {0x61, 882 & 0xFF, 882 >> 8});
  }
  zandor::bench::EndVgm(file);
  return file;
}

zandor::SimulationSettings MachineSettings() {
  zandor::SimulationSettings settings;
  settings.conventionalMemoryKB = zandor::kMaxConventionalMemoryKB;
  return settings;
}

zandor::sound::SoundSettings CardSettings() {
  zandor::sound::SoundSettings settings;
  settings.autoCards = false;
  settings.cards = {{"ay8930", 0x220}};
  return settings;
}

void BM_Ay8930CardToWav(benchmark::State& bench) {
  zandor::bench::BenchDirectory directory;
  zandor::bench::ConvertVgm(BusyVgm());
  const zandor::sound::SoundSettings cards = CardSettings();
  const double seconds = zandor::bench::PlayConverted(bench, MachineSettings(), &cards, uint64_t{kSeconds} * kRate);
  bench.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ay8930CardToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ay8930Core(benchmark::State& state) {
  const std::vector<Tick> tune = BusyTune();
  std::vector<zandor::sound::StereoFrame> frames(kRate / kTicksPerSecond);
  double sink = 0.0;
  for (auto _ : state) {
    zandor::sound::Ay8930 chip(kClock, kRate);
    for (const Tick& t : tune) {
      for (const Write& w : t) {
        chip.Write(0, w.reg);
        chip.Write(1, w.value);
      }
      chip.Render(frames);
      sink += frames[0].left;
    }
  }
  benchmark::DoNotOptimize(sink);
  state.counters["x_real_time"] = benchmark::Counter(
      static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ay8930Core)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
