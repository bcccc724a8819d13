// A General MIDI sound module on FluidSynth, which is loaded while the
// program runs, by the first run that plays MIDI: the device at the far end of the
// parallel-port MIDI interface. Port 0 takes the raw MIDI bytes that the
// interface passes on; MidiParser frames them into messages.
//
// FluidSynth renders in blocks of 64 frames and starts what a message asks for
// at the next block, so a note sounds 0 to 63 frames after the frame of its
// note-on. FluidSynth runs at 96,000 Hz at most; above that it runs at half the
// output rate and its output is interpolated up.
//
// Full scale 1.0 is FluidSynth's own float output at its standard gain.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sound/chips/chip_core.h"
#include "sound/chips/midi_parser.h"

// FluidSynth's own types, kept out of this header.
struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace zandor::sound {

class GeneralMidiSynth final : public ChipCore {
 public:
  static constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/default-GM.sf2";

  // Loads FluidSynth, when no synth has yet, and the soundfont; when either
  // cannot be loaded the synth stays silent and Ready() is false.
  GeneralMidiSynth(const char* soundfontPath, uint32_t rateHz);
  ~GeneralMidiSynth() override;
  GeneralMidiSynth(const GeneralMidiSynth&) = delete;
  GeneralMidiSynth& operator=(const GeneralMidiSynth&) = delete;

  bool Ready() const { return ready_; }
  // Why FluidSynth itself could not be loaded; empty when it was.
  const std::string& LibraryProblem() const { return libraryProblem_; }

  void Write(uint8_t port, uint8_t value) override;
  void Render(std::span<StereoFrame> frames) override;
  uint32_t LatencyFrames() const override { return upsample_ ? 1 : 0; }

  struct FluidSynth;  // the functions of FluidSynth it calls

 private:
  void Dispatch(const MidiMessage& message);

  std::unique_ptr<const FluidSynth> fluid_;
  std::string libraryProblem_;
  _fluid_hashtable_t* settings_ = nullptr;
  _fluid_synth_t* synth_ = nullptr;
  bool ready_ = false;
  MidiParser parser_;

  // Rendering at half the output rate: each synth frame x[n] gives the output
  // frames (x[n-1] + x[n]) / 2 and x[n].
  bool upsample_ = false;
  bool halfDone_ = false;  // the midpoint of the last synth frame is out, x[n] is not
  StereoFrame last_{};
  std::vector<float> scratch_;  // FluidSynth's frames, interleaved
};

}  // namespace zandor::sound
