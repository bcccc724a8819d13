// Renders three-minute tunes to a WAV file in virtual time: the whole program
// on the simulated PC with its sound cards, the mixer and the WAV output. The
// counter x_realtime is the tune's length over the time the host took.
//
// BM_Sn76489VsGme renders the SN76489 tune both ways in each iteration, the
// whole program as above and Game_Music_Emu (libgme) playing the same VGM file
// into a WAV of as many frames, and counts speed_vs_gme: libgme's time over
// Zandor's, the median of the iterations' ratios by processor time (and
// speed_vs_gme_wall by the wall clock). Each side's processor time is also
// counted apart, as its own computing (zandor_user_ms, gme_user_ms) and the
// kernel's writing of its WAV (zandor_sys_ms, gme_sys_ms), medians too.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gme_render.h"
#include "sn76489_tune.h"
#include "sound_bench_support.h"
#include "driver/host_sound.h"
#include "driver/program_state.h"
#include "driver/zandor.h"
#include "platform/sim/simulated_pc.h"
#include "sound/sound_system.h"
#include "sound/wav_output.h"
#include "support/bench_support.h"

namespace zandor {
namespace {

namespace fs = std::filesystem;

constexpr double kTuneSeconds = 180.0;

// One run of `zandor tune.vgm` with ZANDOR_CARDS=cards and ZANDOR_WAV=tune.wav.
void RenderToWav(const char* card) {
  sound::SoundSettings settings;
  settings.autoCards = false;
  settings.cards = {{card, 0x00C0}};
  auto wav = sound::WavOutput::Create("tune.wav", settings.rateHz);
  if (!wav) throw std::runtime_error("cannot create the WAV");
  {
    sound::SoundSystem sound(settings);
    SimulatedPC pc;
    std::string problem;
    if (!AttachSound(pc, sound, ClockMode::Virtual, problem)) throw std::runtime_error(problem);
    std::string console;
    pc.CaptureConsole(&console);
    sound.AddOutput(*wav);
    auto state = std::make_unique<ProgramState>(pc);
    std::string program = "zandor", file = "tune.vgm";
    char* argv[] = {program.data(), file.data(), nullptr};
    ZandorMain(*state, 2, argv);
    sound.Finish(pc.Now());
  }
  if (!wav->Finish()) throw std::runtime_error("cannot write the WAV");
}

void BM_Sn76489TuneToWav(benchmark::State& state) {
  bench::BenchDirectory directory;
  bench::WriteFile("tune.vgm", bench::Sn76489Tune());
  for (auto _ : state) RenderToWav("tandy");
  state.counters["x_realtime"] = benchmark::Counter(kTuneSeconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["wav_MB"] = static_cast<double>(fs::file_size("tune.wav")) / 1e6;
}
BENCHMARK(BM_Sn76489TuneToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The calling thread's processor time so far, as {user, kernel} seconds.
std::pair<double, double> ThreadTimes() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What each iteration measured of the two renders, reported as the medians.
struct VsGme {
  std::vector<double> cpuRatios, wallRatios, zandorUser, zandorSys, gmeUser, gmeSys;

  void Report(benchmark::State& state) const {
    state.counters["speed_vs_gme"] = Median(cpuRatios);
    state.counters["speed_vs_gme_wall"] = Median(wallRatios);
    state.counters["zandor_user_ms"] = Median(zandorUser);
    state.counters["zandor_sys_ms"] = Median(zandorSys);
    state.counters["gme_user_ms"] = Median(gmeUser);
    state.counters["gme_sys_ms"] = Median(gmeSys);
  }
};

void BM_Sn76489VsGme(benchmark::State& state) {
  bench::BenchDirectory directory;
  bench::WriteFile("tune.vgm", bench::Sn76489Tune());
  VsGme figures;
  double zandorSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    const auto [userStart, sysStart] = ThreadTimes();
    RenderToWav("tandy");
    const double zandorCpu = ThreadCpuSeconds() - cpuStart;
    const auto [userMiddle, sysMiddle] = ThreadTimes();
    const auto middle = std::chrono::steady_clock::now();
    const uint64_t frames = (fs::file_size("tune.wav") - 44) / 4;
    const double gmeStart = ThreadCpuSeconds();
    std::string problem;
    if (!bench::RenderWithGme("tune.vgm", "gme.wav", frames, problem)) throw std::runtime_error(problem);
    const double gmeCpu = ThreadCpuSeconds() - gmeStart;
    const auto [userEnd, sysEnd] = ThreadTimes();
    const auto end = std::chrono::steady_clock::now();
    figures.zandorUser.push_back(1e3 * (userMiddle - userStart));
    figures.zandorSys.push_back(1e3 * (sysMiddle - sysStart));
    figures.gmeUser.push_back(1e3 * (userEnd - userMiddle));
    figures.gmeSys.push_back(1e3 * (sysEnd - sysMiddle));
    const double zandorWall = std::chrono::duration<double>(middle - start).count();
    const double gmeWall = std::chrono::duration<double>(end - middle).count();
    if (fs::file_size("gme.wav") != fs::file_size("tune.wav")) {
      state.SkipWithError("the two WAVs differ in length");
      break;
    }
    figures.cpuRatios.push_back(gmeCpu / zandorCpu);
    figures.wallRatios.push_back(gmeWall / zandorWall);
    zandorSeconds += zandorWall;
    state.SetIterationTime(zandorWall);
  }
  figures.Report(state);
  state.counters["x_realtime"] = kTuneSeconds * static_cast<double>(state.iterations()) / zandorSeconds;
}
BENCHMARK(BM_Sn76489VsGme)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

// The same two renders as whole processes, start-up included: the built
// `zandor tune.vgm` (ZANDOR_CARDS=tandy, ZANDOR_WAV=tune.wav) and `gme_wav`
// writing as many frames, in turn, with the processor time of each as the
// system accounts it. speed_vs_gme is the median of gme_wav's time over
// zandor's, pair by pair.
void BM_Sn76489ProcessVsGme(benchmark::State& state) {
  bench::BenchDirectory directory;
  bench::WriteFile("tune.vgm", bench::Sn76489Tune());
  const std::map<std::string, std::string> settings{
      {"ZANDOR_CLOCK", "virtual"}, {"ZANDOR_CARDS", "tandy"}, {"ZANDOR_WAV", "tune.wav"}};
  VsGme figures;
  for (auto _ : state) {
    const bench::ChildRun zandor = bench::RunProgram({ZANDOR_BINARY, "tune.vgm"}, settings);
    const std::string frames = std::to_string(bench::WavFrames("tune.wav"));
    const bench::ChildRun gme = bench::RunProgram({GME_WAV_BINARY, "tune.vgm", "gme.wav", frames}, {});
    if (zandor.exitStatus != 0 || gme.exitStatus != 0 || fs::file_size("gme.wav") != fs::file_size("tune.wav")) {
      state.SkipWithError("the two renders differ in length, or one failed");
      break;
    }
    figures.cpuRatios.push_back(gme.cpuSeconds / zandor.cpuSeconds);
    figures.wallRatios.push_back(gme.seconds / zandor.seconds);
    figures.zandorUser.push_back(1e3 * zandor.userSeconds);
    figures.zandorSys.push_back(1e3 * zandor.systemSeconds);
    figures.gmeUser.push_back(1e3 * gme.userSeconds);
    figures.gmeSys.push_back(1e3 * gme.systemSeconds);
    state.SetIterationTime(zandor.seconds);
  }
  figures.Report(state);
}
BENCHMARK(BM_Sn76489ProcessVsGme)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);

}  // namespace
}  // namespace zandor

BENCHMARK_MAIN();
