// A dense 16-channel General MIDI song played by the built zandor into a WAV
// with the TimGM6mb soundfont, in virtual time, against bare FluidSynth
// rendering the same messages at the same frames. Counters: speed_vs_bare,
// FluidSynth's processor time over zandor's (the least of the iterations
// each, as the machine may be shared); speed_vs_bare_wall, the same by the
// wall clock; x_realtime; the peak memory of a 30-second and a 60-second render.
#include <benchmark/benchmark.h>

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "midi/dense_midi.h"
#include "sound/chips/midi_parser.h"
#include "sound_bench_support.h"
#include "support/bench_support.h"

namespace zandor::bench {
namespace {

constexpr uint32_t kRate = 44100;
constexpr uint64_t kPitHz = 1193182;
constexpr const char* kSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct TimedMessage {
  uint64_t frame;
  uint8_t status, data1, data2;
  std::vector<char> sysex;
};

// The MIDI messages of a MIDI-only "out.pre", each at the output frame of
// its stream frame: a frame's delay word is the time to the next frame.
std::vector<TimedMessage> StreamMessages(const std::vector<uint8_t>& stream) {
  std::vector<TimedMessage> messages;
  if (stream.size() < 23) return messages;
  const auto le32 = [&](std::size_t at) {
    return static_cast<uint32_t>(stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 | stream[at + 3] << 24);
  };
  std::size_t at = le32(4);
  const std::size_t end = std::min<std::size_t>(stream.size(), at + le32(8));
  sound::MidiParser parser;
  uint64_t ticks = 0;
  while (at + 2 < end) {
    const uint32_t delay = stream[at] | stream[at + 1] << 8;
    at += 2;
    const std::size_t count = stream[at++];
    for (std::size_t i = 0; i < count && at < end; ++i, ++at) {
      sound::MidiMessage m;
      if (!parser.Feed(stream[at], m)) continue;
      TimedMessage timed{ticks * kRate / kPitHz, m.status, m.data1, m.data2, {}};
      if (m.kind == sound::MidiMessage::Kind::SysEx) timed.sysex.assign(m.sysex.begin(), m.sysex.end());
      if (m.kind != sound::MidiMessage::Kind::SystemReset) messages.push_back(std::move(timed));
    }
    ticks += delay == 0 ? 65536 : delay;
  }
  return messages;
}

// FluidSynth alone: the soundfont loaded, every message given at its frame,
// and as many frames rendered as zandor's WAV holds.
double RenderBare(const std::vector<TimedMessage>& messages, uint64_t frames) {
  const auto start = std::chrono::steady_clock::now();
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_synth_t* synth = new_fluid_synth(settings);
  fluid_synth_sfload(synth, kSoundfont, 1);
  std::vector<float> block(2 * 1024);
  uint64_t made = 0;
  const auto renderTo = [&](uint64_t until) {
    while (made < until) {
      const int n = static_cast<int>(std::min<uint64_t>(until - made, 1024));
      fluid_synth_write_float(synth, n, block.data(), 0, 2, block.data(), 1, 2);
      made += static_cast<uint64_t>(n);
    }
  };
  for (const TimedMessage& m : messages) {
    renderTo(m.frame);
    const int channel = m.status & 0x0F;
    if (!m.sysex.empty()) {
      fluid_synth_sysex(synth, m.sysex.data(), static_cast<int>(m.sysex.size()), nullptr, nullptr, nullptr, 0);
      continue;
    }
    switch (m.status & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth, channel, m.data1); break;
      case 0x90: fluid_synth_noteon(synth, channel, m.data1, m.data2); break;  // velocity 0 is a note-off to it
      case 0xA0: fluid_synth_key_pressure(synth, channel, m.data1, m.data2); break;
      case 0xB0: fluid_synth_cc(synth, channel, m.data1, m.data2); break;
      case 0xC0: fluid_synth_program_change(synth, channel, m.data1); break;
      case 0xD0: fluid_synth_channel_pressure(synth, channel, m.data1); break;
      case 0xE0: fluid_synth_pitch_bend(synth, channel, m.data1 | m.data2 << 7); break;
      default: break;
    }
  }
  renderTo(frames);
  benchmark::DoNotOptimize(block.data());
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DenseGeneralMidiSongToWav(benchmark::State& state) {
  for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, nullptr, nullptr);
  BenchDirectory directory;
  // Sixteenths at 120 beats a minute: 240 of them are 30 s.
  WriteFile("short.mid", test::GenerateDenseMidiFile(0x5EED, 16, 240).smf);
  WriteFile("song.mid", test::GenerateDenseMidiFile(0x5EED, 16, 480).smf);
  const std::map<std::string, std::string> settings{{"ZANDOR_SOUNDFONT", kSoundfont}};
  double zandorSeconds = 0, bareSeconds = 0, songSeconds = 0, zandorCpu = 1e30, bareCpu = 1e30;
  long peakShort = 0, peakLong = 0;
  for (auto _ : state) {
    const ChildRun shortRun = RunZandorToWav("short.mid", "short.wav", settings);
    const ChildRun run = RunZandorToWav("song.mid", "song.wav", settings);
    const uint64_t frames = WavFrames("song.wav");
    const std::vector<TimedMessage> messages = StreamMessages(ReadFile("out.pre"));
    if (run.exitStatus != 0 || shortRun.exitStatus != 0 || frames < uint64_t{55} * kRate || messages.size() < 1000) {
      state.SkipWithError("zandor did not render the song");
      break;
    }
    const double cpuStart = ProcessCpuSeconds();
    const double bare = RenderBare(messages, frames);
    bareCpu = std::min(bareCpu, ProcessCpuSeconds() - cpuStart);
    zandorCpu = std::min(zandorCpu, run.cpuSeconds);
    state.SetIterationTime(run.seconds);
    zandorSeconds += run.seconds;
    bareSeconds += bare;
    songSeconds += static_cast<double>(frames) / kRate;
    peakShort = std::max(peakShort, shortRun.peakRssKb);
    peakLong = std::max(peakLong, run.peakRssKb);
  }
  state.counters["speed_vs_bare"] = bareCpu / zandorCpu;
  state.counters["speed_vs_bare_wall"] = bareSeconds / zandorSeconds;
  state.counters["x_realtime"] = songSeconds / zandorSeconds;
  state.counters["bare_s"] = bareSeconds / static_cast<double>(state.iterations());
  state.counters["peak_kb_30s"] = static_cast<double>(peakShort);
  state.counters["peak_kb_60s"] = static_cast<double>(peakLong);
}
BENCHMARK(BM_DenseGeneralMidiSongToWav)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

}  // namespace
}  // namespace zandor::bench

BENCHMARK_MAIN();
