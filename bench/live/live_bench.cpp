// Live play against its peers, by the wall clock, each run as a process in
// turn with its peer on SDL's disk driver (a device that takes each buffer
// when the last one's time is up, into /dev/null):
//
//  - BM_VgmLiveAgainstGme: a 10-second SN76489 tune (a new note on each of
//    three channels every eighth of a second) played by `zandor` under the
//    real clock, against gme_live_player, a plain SDL2 + libgme player with a
//    buffer of 512 frames.
//  - BM_MidiLiveAgainstFluidSynth: a 10-second General MIDI song (chords and
//    a bass line on sixteenths) played by `zandor` with TimGM6mb, against
//    `fluidsynth -a sdl2 -z 512` with the same soundfont.
//
// Counters (medians of the runs): the processor time of each (`zandor_cpu_ms`,
// `peer_cpu_ms`) and zandor's over its peer's (`cpu_vs_peer`: at most 2 for
// the VGM and 1 for MIDI is the target), and the wake-ups a second of all of
// each one's threads (`zandor_wakeups_per_s`, `peer_wakeups_per_s`: at most
// 150 for zandor is the target).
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
using zandor::bench::ProcessRun;
using zandor::bench::RunProcess;

constexpr const char* kSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kSeconds = 10;

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutLe(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// SN76489 notes on three channels every eighth of a second (5,512 samples).
std::vector<uint8_t> Tune() {
  std::vector<uint8_t> file(0x80, 0);
  for (int step = 0; step < 8 * kSeconds; ++step) {
    for (int channel = 0; channel < 3; ++channel) {
      const int period = 150 + (step * 37 + channel * 211) % 700;
      const auto latch = static_cast<uint8_t>(0x80 | channel << 5 | (period & 0x0F));
      file.insert(file.end(), {0x50, latch, 0x50, static_cast<uint8_t>(period >> 4), 0x50,
                               static_cast<uint8_t>(0x90 | channel << 5 | (step + channel) % 6)});
    }
    file.insert(file.end(), {0x61, 0x88, 0x15});
  }
  file.push_back(0x66);
  PutLe(file, 0x00, 0x206D6756);  // "Vgm "
  PutLe(file, 0x04, static_cast<uint32_t>(file.size() - 4));
  PutLe(file, 0x08, 0x151);
  PutLe(file, 0x0C, 3579545);
  PutLe(file, 0x18, 8 * kSeconds * 5512);
  PutLe(file, 0x34, 0x80 - 0x34);
  return file;
}

// One track at 120 beats a minute, 96 ticks a beat: on every sixteenth a
// three-note chord on channel 1 and a bass note on channel 2, each ended
// before the next.
std::vector<uint8_t> Song() {
  std::vector<uint8_t> track{0x00, 0xC0, 0x00, 0x00, 0xC1, 0x21};
  for (int step = 0; step < 8 * kSeconds; ++step) {
    const auto root = static_cast<uint8_t>(60 + (step * 5) % 12);
    const auto bass = static_cast<uint8_t>(36 + (step * 7) % 12);
    track.insert(track.end(), {0x00, 0x90, root, 90, 0x00, 0x90, static_cast<uint8_t>(root + 4), 80, 0x00, 0x90,
                               static_cast<uint8_t>(root + 7), 80, 0x00, 0x91, bass, 100});
    track.insert(track.end(), {0x18, 0x80, root, 0, 0x00, 0x80, static_cast<uint8_t>(root + 4), 0, 0x00, 0x80,
                               static_cast<uint8_t>(root + 7), 0, 0x00, 0x81, bass, 0});
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(track.size() >> shift));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const std::map<std::string, std::string> kDevice{{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}};

void AgainstPeer(benchmark::State& state, const std::string& file, const std::string& peer,
                 const std::vector<std::string>& peerArgs) {
  const fs::path dir = fs::temp_directory_path() / ("zandor-bench-live-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  Write("tune.vgm", Tune());
  Write("tune.mid", Song());
  std::map<std::string, std::string> ours = kDevice;
  ours["ZANDOR_CLOCK"] = "real";
  ours["ZANDOR_SOUNDFONT"] = kSoundfont;
  std::vector<double> zandorCpu, peerCpu, zandorWakes, peerWakes;
  for (auto _ : state) {
    const ProcessRun zandor = RunProcess(ZANDOR_BINARY, {file}, ours);
    const ProcessRun theirs = RunProcess(peer, peerArgs, kDevice);
    if (!zandor.ok() || !theirs.ok()) {
      state.SkipWithError("a run failed");
      break;
    }
    zandorCpu.push_back(zandor.cpuMs);
    peerCpu.push_back(theirs.cpuMs);
    zandorWakes.push_back(static_cast<double>(zandor.wakeups) * 1000 / zandor.wallMs);
    peerWakes.push_back(static_cast<double>(theirs.wakeups) * 1000 / theirs.wallMs);
  }
  state.counters["zandor_cpu_ms"] = Median(zandorCpu);
  state.counters["peer_cpu_ms"] = Median(peerCpu);
  state.counters["cpu_vs_peer"] = Median(zandorCpu) / Median(peerCpu);
  state.counters["zandor_wakeups_per_s"] = Median(zandorWakes);
  state.counters["peer_wakeups_per_s"] = Median(peerWakes);
  fs::current_path(fs::temp_directory_path());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void BM_VgmLiveAgainstGme(benchmark::State& state) {
  AgainstPeer(state, "tune.vgm", GME_PLAYER, {"tune.vgm", std::to_string(kSeconds * 1000)});
}
BENCHMARK(BM_VgmLiveAgainstGme)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MidiLiveAgainstFluidSynth(benchmark::State& state) {
  AgainstPeer(state, "tune.mid", FLUIDSYNTH_COMMAND,
              {"-a", "sdl2", "-z", "512", "-i", "-q", "-n", kSoundfont, "tune.mid"});
}
BENCHMARK(BM_MidiLiveAgainstFluidSynth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
