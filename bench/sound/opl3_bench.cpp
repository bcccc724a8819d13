// A three-minute YMF262 tune played by the built zandor on an sb16 card into
// a WAV, in virtual time, against the bare Nuked OPL3 core rendering the same
// writes at its own 49,716 Hz. Counters: speed_vs_bare, the bare core's
// processor time over zandor's (the least of the iterations each, as the
// machine may be shared); speed_vs_bare_wall, the same by the wall clock;
// x_realtime; the peak memory of a one-minute and a three-minute render.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sound_bench_support.h"
#include "support/bench_support.h"

extern "C" {
#include <adplug/nukedopl.h>
}

namespace zandor::bench {
namespace {

constexpr uint32_t kVgmRate = 44100;
constexpr uint32_t kChipRate = 49716;
constexpr uint32_t kStepSamples = kVgmRate / 8;  // sixteenth notes at 120 beats a minute

struct RegisterWrite {
  uint32_t sample;  // VGM samples from the start
  uint16_t reg;     // bank in bit 8
  uint8_t value;
};

struct Tune {
  std::vector<uint8_t> vgm;
  std::vector<RegisterWrite> writes;
  uint32_t samples = 0;
};

// All 18 two-operator channels, panned left, right and centre in turn, with
// half of them taking a new note on every sixteenth: 216 writes a second.
Tune OplTune(uint32_t seconds) {
  Tune tune;
  tune.vgm.assign(0x100, 0);
  const auto write = [&](uint16_t reg, uint8_t value) {
    tune.vgm.insert(tune.vgm.end(),
                    {static_cast<uint8_t>(reg & 0x100 ? 0x5F : 0x5E), static_cast<uint8_t>(reg), value});
    tune.writes.push_back({tune.samples, reg, value});
  };
  write(0x105, 0x01);
  write(0x104, 0x00);
  constexpr uint8_t kOperators[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
  for (uint16_t channel = 0; channel < 18; ++channel) {
    const uint16_t bank = channel < 9 ? 0x000 : 0x100;
    const uint16_t c = channel % 9;
    for (uint16_t op : {kOperators[c], static_cast<uint8_t>(kOperators[c] + 3)}) {
      write(bank | (0x20 + op), 0x01);
      write(bank | (0x40 + op), op == kOperators[c] ? 0x1C : 0x04);
      write(bank | (0x60 + op), 0xF4);
      write(bank | (0x80 + op), 0x57);
      write(bank | (0xE0 + op), static_cast<uint8_t>(channel % 4));
    }
    constexpr uint8_t kPan[3] = {0x10, 0x20, 0x30};  // left, right, both; feedback 3
    write(bank | (0xC0 + c), static_cast<uint8_t>(kPan[channel % 3] | 0x06));
  }
  // A pentatonic scale of F-numbers in block 4 and 5.
  constexpr uint16_t kFnumbers[5] = {0x158, 0x182, 0x1B0, 0x204, 0x244};
  uint32_t random = 12345;
  for (uint32_t step = 0; step < seconds * 8; ++step) {
    for (uint16_t channel = step % 2; channel < 18; channel += 2) {
      const uint16_t bank = channel < 9 ? 0x000 : 0x100;
      const uint16_t c = channel % 9;
      random = random * 1103515245 + 12345;
      const uint16_t fnumber = kFnumbers[(random >> 16) % 5];
      const uint8_t block = static_cast<uint8_t>(4 + (random >> 20) % 2);
      write(bank | (0xB0 + c), static_cast<uint8_t>(block << 2 | fnumber >> 8));
      write(bank | (0xA0 + c), static_cast<uint8_t>(fnumber));
      write(bank | (0xB0 + c), static_cast<uint8_t>(0x20 | block << 2 | fnumber >> 8));
    }
    tune.vgm.insert(tune.vgm.end(),
                    {0x61, static_cast<uint8_t>(kStepSamples), static_cast<uint8_t>(kStepSamples >> 8)});
    tune.samples += kStepSamples;
  }
  tune.vgm.push_back(0x66);
  std::copy_n("Vgm ", 4, tune.vgm.begin());
  PutU32At(tune.vgm, 0x04, static_cast<uint32_t>(tune.vgm.size() - 4));
  PutU32At(tune.vgm, 0x08, 0x171);
  PutU32At(tune.vgm, 0x18, tune.samples);
  PutU32At(tune.vgm, 0x34, 0x100 - 0x34);
  PutU32At(tune.vgm, 0x5C, 14318180);
  return tune;
}

// The bare core: each write before the chip sample it falls on, every sample
// of the tune made.
int64_t RenderBare(const Tune& tune) {
  static opl3_chip chip;
  OPL3_Reset(&chip, kChipRate);
  const auto chipSample = [](uint32_t vgmSample) {
    return (static_cast<uint64_t>(vgmSample) * kChipRate + kVgmRate - 1) / kVgmRate;
  };
  int64_t sum = 0;
  uint64_t made = 0;
  Bit16s frame[2];
  const auto generateTo = [&](uint64_t until) {
    for (; made < until; ++made) {
      OPL3_Generate(&chip, frame);
      sum += frame[0] + frame[1];
    }
  };
  for (const RegisterWrite& w : tune.writes) {
    generateTo(chipSample(w.sample));
    OPL3_WriteReg(&chip, w.reg, w.value);
  }
  generateTo(chipSample(tune.samples));
  return sum;
}

void BM_Opl3TuneToWav(benchmark::State& state) {
  BenchDirectory directory;
  const Tune shortTune = OplTune(60);
  const Tune tune = OplTune(180);
  WriteFile("short.vgm", shortTune.vgm);
  WriteFile("tune.vgm", tune.vgm);
  const std::map<std::string, std::string> settings{{"ZANDOR_CARDS", "sb16"}};
  double zandorSeconds = 0, bareSeconds = 0, zandorCpu = 1e30, bareCpu = 1e30;
  long peakShort = 0, peakLong = 0;
  for (auto _ : state) {
    const ChildRun shortRun = RunZandorToWav("short.vgm", "short.wav", settings);
    const ChildRun run = RunZandorToWav("tune.vgm", "tune.wav", settings);
    if (run.exitStatus != 0 || shortRun.exitStatus != 0 || WavFrames("tune.wav") < uint64_t{180} * kVgmRate) {
      state.SkipWithError("zandor did not render the tune");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    benchmark::DoNotOptimize(RenderBare(tune));
    bareCpu = std::min(bareCpu, ProcessCpuSeconds() - cpuStart);
    const double bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    zandorCpu = std::min(zandorCpu, run.cpuSeconds);
    state.SetIterationTime(run.seconds);
    zandorSeconds += run.seconds;
    bareSeconds += bare;
    peakShort = std::max(peakShort, shortRun.peakRssKb);
    peakLong = std::max(peakLong, run.peakRssKb);
  }
  state.counters["speed_vs_bare"] = bareCpu / zandorCpu;
  state.counters["speed_vs_bare_wall"] = bareSeconds / zandorSeconds;
  state.counters["x_realtime"] = 180.0 * static_cast<double>(state.iterations()) / zandorSeconds;
  state.counters["bare_s"] = bareSeconds / static_cast<double>(state.iterations());
  state.counters["peak_kb_1min"] = static_cast<double>(peakShort);
  state.counters["peak_kb_3min"] = static_cast<double>(peakLong);
}
BENCHMARK(BM_Opl3TuneToWav)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace zandor::bench

BENCHMARK_MAIN();
