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
#include <gme/gme.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// A busy SN76489 tune: a new note on one of the three tone channels every
// eighth of a second, a volume envelope step on every channel and a noise
// hit every 60th of a second, as a tracker's VGM has it.
std::vector<uint8_t> Sn76489Tune() {
  constexpr int kFrames = 180 * 60;
  std::vector<uint8_t> file = bench::VgmHeader(kFrames * 735);
  bench::PutU32At(file, 0x0C, 3579545);
  static constexpr uint16_t kScale[] = {254, 226, 202, 190, 169, 151, 134, 127, 113, 101, 95, 85};
  for (int f = 0; f < kFrames; ++f) {
    if (f % 8 == 0) {
      const int channel = (f / 8) % 3;
      const uint16_t divider = kScale[(f / 8 * 5) % 12] >> ((f / 24) % 2);
      file.insert(file.end(), {0x50, static_cast<uint8_t>(0x80 | channel << 5 | (divider & 0x0F)), 0x50,
                               static_cast<uint8_t>(divider >> 4)});
    }
    for (int channel = 0; channel < 3; ++channel) {
      const int age = (f - channel * 8) % 24;
      file.insert(file.end(), {0x50, static_cast<uint8_t>(0x90 | channel << 5 | std::min(age / 2, 15))});
    }
    if (f % 15 == 0) file.insert(file.end(), {0x50, 0xE5, 0x50, 0xF2});
    if (f % 15 == 4) file.insert(file.end(), {0x50, 0xFF});
    file.push_back(0x62);
  }
  bench::EndVgm(file);
  return file;
}

void WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    throw std::runtime_error("cannot write the tune");
  }
  std::fclose(out);
}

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
  WriteFile("tune.vgm", Sn76489Tune());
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

// libgme plays "tune.vgm" at 44,100 Hz into "gme.wav": `frames` stereo frames
// after a 44-byte header, written as they are made through a 64 KB buffer,
// as Zandor's WAV is.
void RenderWithGme(uint64_t frames) {
  Music_Emu* emu = nullptr;
  if (gme_open_file("tune.vgm", &emu, 44100) != nullptr) throw std::runtime_error("libgme cannot open the tune");
  gme_set_autoload_playback_limit(emu, 0);
  gme_ignore_silence(emu, 1);
  if (gme_start_track(emu, 0) != nullptr) throw std::runtime_error("libgme cannot start the tune");
  std::FILE* out = std::fopen("gme.wav", "wb");
  if (out == nullptr) throw std::runtime_error("cannot create gme.wav");
  // A 64 KB buffer of its own, as Zandor's WAV output has (given none, the C
  // library would write 4 KB at a time).
  std::vector<char> buffer(1 << 16);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  const char header[44] = {};
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
  std::vector<short> block(2 * 1024);
  for (uint64_t done = 0; ok && done < frames;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(1024, frames - done));
    ok = gme_play(emu, static_cast<int>(2 * n), block.data()) == nullptr && std::fwrite(block.data(), 4, n, out) == n;
    done += n;
  }
  ok = std::fclose(out) == 0 && ok;
  gme_delete(emu);
  if (!ok) throw std::runtime_error("libgme did not render the tune");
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

void BM_Sn76489VsGme(benchmark::State& state) {
  bench::BenchDirectory directory;
  WriteFile("tune.vgm", Sn76489Tune());
  std::vector<double> cpuRatios, wallRatios, zandorUser, zandorSys, gmeUser, gmeSys;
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
    RenderWithGme(frames);
    const double gmeCpu = ThreadCpuSeconds() - gmeStart;
    const auto [userEnd, sysEnd] = ThreadTimes();
    const auto end = std::chrono::steady_clock::now();
    zandorUser.push_back(1e3 * (userMiddle - userStart));
    zandorSys.push_back(1e3 * (sysMiddle - sysStart));
    gmeUser.push_back(1e3 * (userEnd - userMiddle));
    gmeSys.push_back(1e3 * (sysEnd - sysMiddle));
    const double zandorWall = std::chrono::duration<double>(middle - start).count();
    const double gmeWall = std::chrono::duration<double>(end - middle).count();
    if (fs::file_size("gme.wav") != fs::file_size("tune.wav")) {
      state.SkipWithError("the two WAVs differ in length");
      break;
    }
    cpuRatios.push_back(gmeCpu / zandorCpu);
    wallRatios.push_back(gmeWall / zandorWall);
    zandorSeconds += zandorWall;
    state.SetIterationTime(zandorWall);
  }
  state.counters["speed_vs_gme"] = Median(cpuRatios);
  state.counters["speed_vs_gme_wall"] = Median(wallRatios);
  state.counters["zandor_user_ms"] = Median(zandorUser);
  state.counters["zandor_sys_ms"] = Median(zandorSys);
  state.counters["gme_user_ms"] = Median(gmeUser);
  state.counters["gme_sys_ms"] = Median(gmeSys);
  state.counters["x_realtime"] = kTuneSeconds * static_cast<double>(state.iterations()) / zandorSeconds;
}
BENCHMARK(BM_Sn76489VsGme)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace
}  // namespace zandor

BENCHMARK_MAIN();
