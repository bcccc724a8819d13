// System Exclusive set-up that a MIDI file sends before its first channel
// message: the sound system holds the last 4,096 bytes of it for the
// synthesizer, which starts with that message. The counter ns_per_byte is the
// cost of holding one byte once the hold is full, for a run of `range` bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <span>

#include "sound/sound_system.h"

namespace zandor {
namespace {

// An output that listens and keeps nothing: with it the run is heard.
class DiscardOutput final : public sound::AudioOutput {
 public:
  void Write(std::span<const int16_t>) override {}
};

void BM_SysExHeldBeforeTheFirstChannelMessage(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    sound::SoundSystem system(sound::SoundSettings{});
    DiscardOutput output;
    system.AddOutput(output);
    const auto start = std::chrono::steady_clock::now();
    system.MidiByte(0xF0, 0);
    for (std::size_t i = 0; i < bytes; ++i) system.MidiByte(static_cast<uint8_t>(i & 0x7F), i);
    system.MidiByte(0xF7, bytes);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ns_per_byte"] = seconds * 1e9 /
                                  (static_cast<double>(bytes) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SysExHeldBeforeTheFirstChannelMessage)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandor

BENCHMARK_MAIN();
