#include "sound/chips/general_midi.h"

#include <fluidsynth.h>
#include <glib.h>

#include <utility>

#include "sound/chips/shared_library.h"

namespace zandor::sound {

// The functions of FluidSynth (and of GLib, which it brings) that the synth
// calls, each under its own name.
// clang-format off
#define ZANDOR_FLUIDSYNTH_FUNCTIONS(F) \
  F(fluid_set_log_function) \
  F(new_fluid_settings) \
  F(delete_fluid_settings) \
  F(fluid_settings_setnum) \
  F(new_fluid_synth) \
  F(delete_fluid_synth) \
  F(fluid_synth_sfload) \
  F(fluid_synth_system_reset) \
  F(fluid_synth_sysex) \
  F(fluid_synth_noteon) \
  F(fluid_synth_noteoff) \
  F(fluid_synth_key_pressure) \
  F(fluid_synth_cc) \
  F(fluid_synth_program_change) \
  F(fluid_synth_channel_pressure) \
  F(fluid_synth_pitch_bend) \
  F(fluid_synth_write_float) \
  F(g_log_set_default_handler)
// clang-format on

struct GeneralMidiSynth::FluidSynth {
  ZANDOR_FLUIDSYNTH_FUNCTIONS(ZANDOR_FUNCTION_POINTER)
};

namespace {

constexpr uint32_t kHighestSynthRate = 96000;

// FluidSynth, loaded by the first synth made; nullptr, with `problem` saying
// why, when it cannot be. GLib's function is found among the libraries that
// FluidSynth itself loads.
std::unique_ptr<GeneralMidiSynth::FluidSynth> LoadFluidSynth(std::string& problem) {
  using Functions = GeneralMidiSynth::FluidSynth;
  return LoadFunctions<Functions>(ZANDOR_FLUIDSYNTH_SONAME, problem, [](SharedLibrary& library, Functions& functions) {
    return true ZANDOR_FLUIDSYNTH_FUNCTIONS(ZANDOR_FIND_FUNCTION);
  });
}

// FluidSynth renders each synth on one thread (its synth.cpu-cores is 1), but
// the OpenMP loops inside its rendering start a team of threads, one for
// every processor, for every block that the calling thread renders, and the
// team spins between blocks: most of a live run's processor time. One thread
// gives the same samples. The OpenMP runtime comes with FluidSynth; its
// setting is the calling thread's, the one that makes and plays the synths.
void OneOpenMpThread() {
  SharedLibrary library(ZANDOR_FLUIDSYNTH_SONAME);
  void (*setThreads)(int) = nullptr;
  if (library.Find(setThreads, "omp_set_num_threads")) setThreads(1);
}

void IgnoreGlibMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// FluidSynth logs through its own functions; libinstpatch, which it asks to
// try a file that is not a SoundFont 2, complains through GLib's default log
// handler. Neither should reach the terminal: the card says in one line when
// a soundfont cannot be loaded.
void QuietFluidSynth(const GeneralMidiSynth::FluidSynth& fluid) {
  for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid.fluid_set_log_function(level, nullptr, nullptr);
  fluid.g_log_set_default_handler(IgnoreGlibMessage, nullptr);
}

}  // namespace

GeneralMidiSynth::GeneralMidiSynth(const char* soundfontPath, uint32_t rateHz) {
  fluid_ = LoadFluidSynth(libraryProblem_);
  if (!fluid_) return;
  const FluidSynth& fluid = *fluid_;
  QuietFluidSynth(fluid);
  OneOpenMpThread();
  upsample_ = rateHz > kHighestSynthRate;
  settings_ = fluid.new_fluid_settings();
  if (settings_ == nullptr) return;
  fluid.fluid_settings_setnum(settings_, "synth.sample-rate", upsample_ ? rateHz / 2.0 : rateHz);
  synth_ = fluid.new_fluid_synth(settings_);
  if (synth_ == nullptr || soundfontPath == nullptr) return;
  ready_ = fluid.fluid_synth_sfload(synth_, soundfontPath, 1) != FLUID_FAILED;
}

GeneralMidiSynth::~GeneralMidiSynth() {
  if (synth_ != nullptr) fluid_->delete_fluid_synth(synth_);
  if (settings_ != nullptr) fluid_->delete_fluid_settings(settings_);
}

void GeneralMidiSynth::Write(uint8_t port, uint8_t value) {
  if (port != 0 || !ready_) return;
  MidiMessage message;
  if (parser_.Feed(value, message)) Dispatch(message);
}

void GeneralMidiSynth::Dispatch(const MidiMessage& message) {
  switch (message.kind) {
    case MidiMessage::Kind::SystemReset: fluid_->fluid_synth_system_reset(synth_); return;
    case MidiMessage::Kind::SysEx:
      fluid_->fluid_synth_sysex(synth_, reinterpret_cast<const char*>(message.sysex.data()),
                                static_cast<int>(message.sysex.size()), nullptr, nullptr, nullptr, 0);
      return;
    case MidiMessage::Kind::Channel: break;
  }
  const int channel = message.status & 0x0F;
  const int a = message.data1, b = message.data2;
  switch (message.status & 0xF0) {
    case 0x80: fluid_->fluid_synth_noteoff(synth_, channel, a); break;
    case 0x90:
      if (b == 0) {
        fluid_->fluid_synth_noteoff(synth_, channel, a);
      } else {
        fluid_->fluid_synth_noteon(synth_, channel, a, b);
      }
      break;
    case 0xA0: fluid_->fluid_synth_key_pressure(synth_, channel, a, b); break;
    case 0xB0: fluid_->fluid_synth_cc(synth_, channel, a, b); break;
    case 0xC0: fluid_->fluid_synth_program_change(synth_, channel, a); break;
    case 0xD0: fluid_->fluid_synth_channel_pressure(synth_, channel, a); break;
    case 0xE0: fluid_->fluid_synth_pitch_bend(synth_, channel, a | b << 7); break;
    default: break;
  }
}

void GeneralMidiSynth::Render(std::span<StereoFrame> frames) {
  if (frames.empty()) return;
  if (!ready_) {
    for (StereoFrame& f : frames) f = {};
    return;
  }
  std::size_t out = 0;
  std::size_t synthFrames = frames.size();
  if (upsample_) {
    if (halfDone_) {
      frames[out++] = last_;
      halfDone_ = false;
    }
    synthFrames = (frames.size() - out + 1) / 2;
  }
  scratch_.resize(2 * synthFrames);
  float* samples = scratch_.data();
  fluid_->fluid_synth_write_float(synth_, static_cast<int>(synthFrames), samples, 0, 2, samples, 1, 2);
  if (!upsample_) {
    for (std::size_t i = 0; i < synthFrames; ++i) frames[i] = {samples[2 * i], samples[2 * i + 1]};
    return;
  }
  for (std::size_t i = 0; i < synthFrames; ++i) {
    const StereoFrame x{samples[2 * i], samples[2 * i + 1]};
    frames[out++] = {(last_.left + x.left) * 0.5f, (last_.right + x.right) * 0.5f};
    if (out < frames.size()) {
      frames[out++] = x;
    } else {
      halfDone_ = true;
    }
    last_ = x;
  }
}

}  // namespace zandor::sound
