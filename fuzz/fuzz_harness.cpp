#include "fuzz_harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/host_sound.h"
#include "driver/program_state.h"
#include "driver/zandor.h"
#include "platform/sim/simulated_pc.h"
#include "sound/auto_cards.h"
#include "sound/sound_system.h"
#include "sound/wav_output.h"

namespace zandor::fuzz {

namespace {

// One scratch directory per process, made current once: the program writes
// "out.pre" into the current directory.
void EnterScratchDirectory() {
  static bool entered = false;
  if (entered) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "zandor-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
    throw std::runtime_error("cannot make a scratch directory");
  }
  entered = true;
}

constexpr Ticks kEscapeEvery = 2 * kPitClockHz;
constexpr int kEscapes = 8;

}  // namespace

std::string_view SignatureOf(Entry entry) {
  switch (entry) {
    case Entry::Vgm: return "Vgm ";
    case Entry::Midi: return "MThd";
    case Entry::Preprocessed: return "PreV";
  }
  return {};
}

std::string RunOneInput(Entry entry, std::span<const uint8_t> input) {
  EnterScratchDirectory();
  std::vector<uint8_t> file(input.begin(), input.end());
  const std::string_view signature = SignatureOf(entry);
  for (std::size_t i = 0; i < signature.size() && i < file.size(); ++i) {
    file[i] = static_cast<uint8_t>(signature[i]);
  }
  const char* name = "input.bin";
  if (std::FILE* out = std::fopen(name, "wb")) {
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
  } else {
    throw std::runtime_error("cannot write the input file");
  }
  std::remove(kPreprocessedName);

  SimulationSettings settings;
  for (int i = 1; i <= kEscapes; ++i) {
    settings.keys.push_back({kEscapeEvery * static_cast<Ticks>(i), 0x01});
    settings.keys.push_back({kEscapeEvery * static_cast<Ticks>(i) + 1000, 0x81});
  }
  // A VGM file is heard as the program's users hear it: the cards that its
  // header asks for (ZANDOR_CARDS=auto) take the stream, into the run's WAV.
  // The MIDI and stream targets stay silent: a run that sends MIDI loads the
  // synthesizer's soundfont, which takes longer than many whole runs.
  std::unique_ptr<sound::WavOutput> wav;  // outlives the sound system that writes it
  std::unique_ptr<sound::SoundSystem> heard;
  if (entry == Entry::Vgm) {
    sound::SoundSettings chosen;
    chosen.cards = sound::ChooseCards(name, kDefaultPortTable[PortIndex(ChipKind::SN76489, 0)], true).cards;
    heard = std::make_unique<sound::SoundSystem>(chosen);
    std::remove(kWavName);
    wav = sound::WavOutput::Create(kWavName, chosen.rateHz);
    if (!wav) throw std::runtime_error("cannot create the WAV file");
    heard->AddOutput(*wav);
  }

  std::string console;
  SimulatedPC pc(settings);
  if (heard) {
    std::string problem;
    if (!AttachSound(pc, *heard, settings.clock, problem)) throw std::runtime_error(problem);
  }
  pc.CaptureConsole(&console);
  auto state = std::make_unique<ProgramState>(pc);
  std::string program = "zandor";
  std::string argument = name;
  char* argv[] = {program.data(), argument.data(), nullptr};
  ZandorMain(*state, 2, argv);
  if (heard) {
    heard->Finish(pc.Now());
    if (!wav->Finish()) throw std::runtime_error("cannot write the WAV file");
  }
  return console;
}

}  // namespace zandor::fuzz
