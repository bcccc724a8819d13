// The host entry: reads the host settings, builds the simulated PC with its
// sound cards and runs the program on it as `zandor <file> <port>`.
//
// Exit status: the program's own (0), 2 for a bad host setting or an output
// that cannot be written, 3 when the simulated machine hangs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/program_state.h"
#include "driver/zandor.h"
#include "platform/sim/host_settings.h"
#include "platform/sim/simulated_pc.h"
#include "sound/auto_cards.h"
#include "sound/cards.h"
#include "sound/sound_system.h"
#include "sound/wav_output.h"

namespace {

using namespace zandor;

// The cards for ZANDOR_CARDS=auto, from the file that the command line names.
void ChooseAutoCards(SimulationSettings& settings, int argc, char** argv) {
  if (!settings.sound.autoCards) return;
  uint16_t port = kDefaultPortTable[PortIndex(ChipKind::SN76489, 0)];
  if (argc > 2) ScanHex(argv[2], port);
  sound::AutoCards chosen = sound::ChooseCards(argc > 1 ? argv[1] : "", port);
  for (const std::string& line : chosen.leftOut) std::fprintf(stderr, "zandor: %s\n", line.c_str());
  settings.sound.cards = std::move(chosen.cards);
}

}  // namespace

int main(int argc, char** argv) {
  HostSettings host = ReadHostSettings([](const char* name) { return std::getenv(name); }, isatty(STDIN_FILENO) != 0);
  if (!host.ok()) {
    std::fprintf(stderr, "zandor: %s\n", host.error.c_str());
    return 2;
  }
  SimulationSettings& settings = host.settings;
  std::unique_ptr<TraceSink> trace;
  if (!settings.traceFile.empty()) {
    trace = OpenTraceFile(settings.traceFile);
    if (!trace) {
      std::fprintf(stderr, "zandor: ZANDOR_TRACE: cannot create \"%s\"\n", settings.traceFile.c_str());
      return 2;
    }
  }
  std::unique_ptr<sound::WavOutput> wav;
  if (!settings.sound.wavFile.empty()) {
    wav = sound::WavOutput::Create(settings.sound.wavFile, settings.sound.rateHz);
    if (!wav) {
      std::fprintf(stderr, "zandor: ZANDOR_WAV: cannot create \"%s\"\n", settings.sound.wavFile.c_str());
      return 2;
    }
  }
  if (argc > 1) ChooseAutoCards(settings, argc, argv);
  settings.sound.enabled = true;

  int status = 0;
  try {
    SimulatedPC pc(settings);
    pc.SetTraceSink(trace.get());
    sound::SoundSystem& sound = *pc.Sound();
    if (wav) sound.AddOutput(*wav);
    if (settings.clock == ClockMode::Real && isatty(STDERR_FILENO) != 0) {
      sound.ShowStatusLine(sound::DescribeCards(settings.sound.cards));
    }
    const auto state = std::make_unique<ProgramState>(pc);
    try {
      status = ZandorMain(*state, argc, argv);
    } catch (const MachineHung& hang) {
      pc.FinishSound();
      std::fflush(stdout);
      std::fprintf(stderr, "zandor: the simulated PC hangs: %s\n", hang.what());
      status = 3;
    }
    if (status != 3) pc.FinishSound();
  } catch (const MachineHung& hang) {
    std::fflush(stdout);
    std::fprintf(stderr, "zandor: the simulated PC hangs: %s\n", hang.what());
    status = 3;
  }
  std::fflush(stdout);
  if (wav && !wav->Finish()) {
    std::fprintf(stderr, "zandor: ZANDOR_WAV: cannot write \"%s\"\n", settings.sound.wavFile.c_str());
    if (status == 0) status = 2;
  }
  return status;
}
