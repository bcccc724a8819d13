// The host entry: reads the host settings, builds the simulated PC and the
// sound system, puts the sound cards on the machine's port bus and runs the
// program on it as `zandor <file> <port>`.
//
// Exit status: the program's own (0 for a file played, 1 for a failure), 2
// for a bad host setting or an output (trace, WAV) that could not be written
// whole, 3 when the simulated machine hangs.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/midi_out.h"
#include "driver/host_settings.h"
#include "driver/host_sound.h"
#include "driver/settings.h"
#include "driver/track_list.h"
#include "driver/program_state.h"
#include "driver/zandor.h"
#include "files/output_file.h"
#include "platform/sim/ending_signals.h"
#include "platform/sim/simulated_pc.h"
#include "sound/auto_cards.h"
#include "sound/cards.h"
#include "sound/sdl_output.h"
#include "sound/sound_system.h"
#include "sound/wav_output.h"
#include "vgm/vgm_loop.h"
#include "vgm/vgm_map.h"

namespace {

using namespace zandor;

// The status line on standard error, for a signal's handler to clear.
volatile std::sig_atomic_t statusLineShown = 0;

void ClearStatusLine() {
  static constexpr char kClear[] = "\r\033[K";
  if (statusLineShown != 0) (void)!write(STDERR_FILENO, kClear, sizeof kClear - 1);
}

// zandor --help: the command line and every setting, within 80 columns.
constexpr const char* kHelp =
    "Usage: zandor <file> <port>\n"
    "Plays a VGM file, a Standard MIDI File or a stream of its own on a simulated\n"
    "PC; <port>: the SN76489's, in hex (C0). Escape stops it. Settings:\n"
    "  ZANDOR_CARDS=auto|tandy[@PORT],adlib,sb16,cms,ay8930,mpu401  the cards\n"
    "  ZANDOR_WAV=FILE  a WAV of the sound   ZANDOR_RATE=HZ  8000..192000 (44100)\n"
    "  ZANDOR_CLOCK=real|virtual             ZANDOR_SOUNDFONT=FILE  for MIDI\n"
    "  ZANDOR_MIDI=lpt|mpu401[@PORT]         ZANDOR_TRACE=FILE  every port access\n"
    "  ZANDOR_KEYS=SECONDS:CODE,...          ZANDOR_MEMORY=KB  0..620 (560)\n"
    "  ZANDOR_MACHINE=at|ps2|xt|clone|clone-xt  ZANDOR_MAP=on|off  chips mapped (on)\n"
    "  ZANDOR_LOOPS=N  a VGM loop's passes, 0..99 (2)  ZANDOR_FADE=SECONDS  0..60 (5)\n";

// The music of the command line and the first SN76489's port, as the program
// takes them, read before the run on a machine of their own that says nothing.
struct CommandLineMusic {
  std::vector<std::string> tracks;
  uint16_t port = RunSettings{}.Port;
};

CommandLineMusic ReadCommandLine(const SimulationSettings& settings, int argc, char** argv) {
  SimulationSettings quiet;
  quiet.conventionalMemoryKB = settings.conventionalMemoryKB;
  SimulatedPC scout(quiet);
  std::string said;
  scout.CaptureConsole(&said);
  CommandLineMusic music;
  if (argc < 2) return music;
  const int names = MusicArguments(scout, argc, argv);
  if (names < argc - 1) ParsePortArgument(argv[argc - 1], music.port);
  TrackList list;
  if (!ReadTrackList(scout, names, argv + 1, list)) return music;
  std::vector<char> path(kTrackPathSize);
  for (uint16_t index = 0; index < list.Count; ++index)
    music.tracks.emplace_back(TrackPath(scout, list, index, path.data()));
  FreeTrackList(scout, list);
  return music;
}

// ZANDOR_MAP, once ProgramSettingsGood has found it good: on when unset.
bool MapSettingOn() {
  const char* value = std::getenv(kMapSettingName);
  bool on = true;
  if (value != nullptr && *value != '\0') ParseMapSetting(value, on);
  return on;
}

// The cards for ZANDOR_CARDS=auto, from the files that the command line
// names, and one line on standard error for the chips that no card could be
// fitted for. False, after one line, when the command line's port puts a
// card on a port of the machine itself, as ZANDOR_CARDS=tandy@20 would.
bool ChooseAutoCards(sound::SoundSettings& settings, const CommandLineMusic& music) {
  if (!settings.autoCards || music.tracks.empty()) return true;
  sound::AutoCards chosen = sound::ChooseCards(music.tracks, music.port, MapSettingOn());
  for (const sound::CardChoice& card : chosen.cards) {
    std::string problem;
    if (!sound::ClearOfMachinePorts(card, SimulatedPC::ReservedPorts(), problem)) {
      std::fprintf(stderr, "zandor: ZANDOR_CARDS=auto: %s\n", problem.c_str());
      return false;
    }
  }
  if (!chosen.leftOut.empty()) std::fprintf(stderr, "zandor: %s\n", chosen.leftOut.c_str());
  settings.cards = std::move(chosen.cards);
  return true;
}

// ZANDOR_MIDI, ZANDOR_LOOPS, ZANDOR_FADE and ZANDOR_MAP are the program's own settings
// (ZANDOR.EXE reads them too, and plays on with the default when one is
// bad); here a bad one ends the run before it starts, as every other setting
// does.
bool ProgramSettingsGood() {
  char line[160];
  auto refused = [&](const char* name, auto good, auto describe) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || good(value)) return false;
    describe(value, std::span<char>(line));
    std::fprintf(stderr, "zandor: %s\n", line);
    return true;
  };
  MidiInterface midi;
  uint8_t loops = 0;
  uint32_t fade = 0;
  bool map = true;
  return !refused(
             kMidiSettingName, [&](const char* v) { return ParseMidiSetting(v, midi); }, DescribeBadMidiSetting) &&
         !refused(
             kLoopsSettingName, [&](const char* v) { return ParseLoopsSetting(v, loops); }, DescribeBadLoopsSetting) &&
         !refused(
             kFadeSettingName, [&](const char* v) { return ParseFadeSetting(v, fade); }, DescribeBadFadeSetting) &&
         !refused(
             kMapSettingName, [&](const char* v) { return ParseMapSetting(v, map); }, DescribeBadMapSetting);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // Line by line into a file or pipe too, so that what was printed is there when a
  // signal ends the run.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  InstallEndingSignalHandlers();
  AtEndingSignal(&RemoveTemporaries);
  AtEndingSignal(&ClearStatusLine);
  HostSettings host = ReadHostSettings([](const char* name) { return std::getenv(name); }, isatty(STDIN_FILENO) != 0);
  if (!host.ok()) {
    std::fprintf(stderr, "zandor: %s\n", host.error.c_str());
    return 2;
  }
  if (!ProgramSettingsGood()) return 2;
  SimulationSettings& settings = host.settings;
  settings.environment = [](const char* name) { return std::getenv(name); };
  sound::SoundSettings& heard = host.sound;
  const CommandLineMusic music = ReadCommandLine(settings, argc, argv);
  if (!ChooseAutoCards(heard, music)) return 2;
  // An output sent to standard output has it to itself: the console lines go
  // to standard error instead, not into the WAV or the trace.
  const bool outputTakesStandardOutput = (!settings.traceFile.empty() && IsStandardOutput(settings.traceFile)) ||
                                         (!heard.wavFile.empty() && IsStandardOutput(heard.wavFile));
  std::unique_ptr<TraceFile> trace;
  const std::string& traceFile = settings.traceFile;
  if (!traceFile.empty()) {
    std::string why;
    trace = OpenTraceFile(traceFile, &why);
    if (!trace) {
      std::fprintf(stderr, "zandor: ZANDOR_TRACE: cannot create \"%s\": %s\n", EscapedForEcho(traceFile).c_str(),
                   why.c_str());
      return 2;
    }
  }
  const std::string& wavFile = heard.wavFile;
  std::unique_ptr<sound::WavOutput> wav;
  if (!wavFile.empty()) {
    std::string why;
    wav = sound::WavOutput::Create(wavFile, heard.rateHz, &why);
    if (!wav) {
      std::fprintf(stderr, "zandor: ZANDOR_WAV: cannot create \"%s\": %s\n", EscapedForEcho(wavFile).c_str(),
                   why.c_str());
      return 2;
    }
  }

  if (outputTakesStandardOutput) ::dup2(STDERR_FILENO, STDOUT_FILENO);

  // What plays mapped, then what does not play.
  const std::string mapped = sound::MappedRunLine(music.tracks, heard.cards, MapSettingOn());
  if (!mapped.empty()) std::fprintf(stderr, "zandor: %s\n", mapped.c_str());
  const std::string unplayed = sound::UnplayedChipsLine(music.tracks, heard.cards, music.port, MapSettingOn());
  if (!unplayed.empty()) std::fprintf(stderr, "zandor: %s\n", unplayed.c_str());

  // Under the real clock the sound is heard as it plays.
  std::unique_ptr<sound::LiveOutput> live;
  if (settings.clock == ClockMode::Real) {
    std::string problem;
    live = sound::LiveOutput::Open(heard.rateHz, problem);
    if (!live) std::fprintf(stderr, "zandor: %s\n", problem.c_str());
  }

  int status = 0;
  {
    sound::SoundSystem sound(heard);
    if (live) {
      settings.soundPace = [&live = *live, &mixer = sound.Mix()](Ticks t) { return live.Pace(t, mixer); };
      settings.soundTaken = live->TakenSignal();
      settings.soundStride = live->BufferTicks();
    }
    SimulatedPC pc(settings);
    std::string problem;
    if (!AttachSound(pc, sound, settings.clock, problem)) {
      std::fprintf(stderr, "zandor: %s\n", problem.c_str());
      return 2;
    }
    pc.SetTraceSink(trace.get());
    if (wav) sound.AddOutput(*wav);
    if (live) sound.AddOutput(*live);
    const bool midi = sound::PlaysMidi(music.tracks);
    if (midi) sound.PrepareMidi();
    if (settings.clock == ClockMode::Real && isatty(STDERR_FILENO) != 0) {
      sound.ShowStatusLine(sound::DescribeCards(heard.cards), midi);
      statusLineShown = 1;
    }
    const auto state = std::make_unique<ProgramState>(pc);
    try {
      status = ZandorMain(*state, argc, argv);
    } catch (const MachineHung& hang) {
      sound.Finish(hang.haltedAt);
      std::fflush(stdout);
      std::fprintf(stderr, "zandor: the simulated PC hangs: %s\n", hang.what());
      status = 3;
    }
    if (status != 3) sound.Finish(pc.Now());
    std::fflush(stdout);
  }
  if (live) live->Finish();

  std::string why;
  if (trace && !trace->Finish(why)) {
    std::fprintf(stderr, "zandor: ZANDOR_TRACE: cannot write \"%s\": %s\n", EscapedForEcho(traceFile).c_str(),
                 why.c_str());
    if (status != 3) status = 2;
  }
  if (wav && !wav->Finish(&why)) {
    std::fprintf(stderr, "zandor: ZANDOR_WAV: cannot write \"%s\": %s\n", EscapedForEcho(wavFile).c_str(), why.c_str());
    if (status != 3) status = 2;
  }
  return status;
}
