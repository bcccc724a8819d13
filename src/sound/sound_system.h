// The sound of the simulated PC: the cards of the card table on its port
// bus, the General MIDI synthesizer behind the parallel-port MIDI interface,
// the mixer and its outputs, and the status line of a run in real time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/port_bus.h"
#include "sound/card.h"
#include "sound/mixer.h"
#include "sound/mpu401_card.h"
#include "sound/sound_settings.h"

namespace zandor::sound {

struct CardRow;

// A card of the table with its cores at `base`, on `mixer`; nullptr, after a
// line to `report`, when a core cannot be made.
std::unique_ptr<SoundCard> MakeCard(const CardRow& row, uint16_t base, std::string label, const SoundSettings& settings,
                                    Mixer& mixer, const std::function<void(const std::string&)>& report);

class SoundSystem {
 public:
  // Problems met on the way (a core that cannot be made) go to `report`,
  // one line each; by default to standard error.
  using Report = std::function<void(const std::string& line)>;
  explicit SoundSystem(const SoundSettings& settings, Report report = {});
  ~SoundSystem();
  SoundSystem(const SoundSystem&) = delete;
  SoundSystem& operator=(const SoundSystem&) = delete;

  const std::vector<std::unique_ptr<SoundCard>>& Cards() const { return cards_; }
  // The MPU-401 of ZANDOR_CARDS, nullptr when none is fitted. Its bytes go
  // to MidiByte, as the parallel-port interface's do.
  Mpu401Card* Mpu401() { return mpu401_.get(); }
  Mixer& Mix() { return mixer_; }
  void AddOutput(AudioOutput& output) { mixer_.AddOutput(output); }

  // Makes the General MIDI synthesizer, loading its soundfont, when the run
  // is heard: for a file that sends MIDI, before the music starts, so that
  // the load does not stall playback. Otherwise it is made at the first
  // channel message, and never when nothing listens.
  void PrepareMidi();

  // A byte that the MIDI interface sends out at `now`. The synthesizer hears
  // from the first channel message on, which starts its sound; what came
  // before it (System Exclusive set-up) is handed to it first.
  void MidiByte(uint8_t value, Ticks now);

  // For a run in real time: a device without ports whose events render the
  // sound as the wall clock goes, every kPumpTicks.
  static constexpr Ticks kPumpTicks = 5966;  // 5 ms
  Device& Pump();

  // One line on standard error, updated in place: the time played and what
  // plays the music: the cards, or for a file that sends MIDI to the
  // synthesizer "General MIDI, " and its soundfont's name; cleared by Finish.
  void ShowStatusLine(std::string cards, bool midi = false);
  // What the status line shows of the music: its title (UTF-8); from `now`
  // on, the time played since the stream started at `now` and its length in
  // timer ticks; for a stream that loops, the pass of the looped section
  // ("loop 2/2") and then the fade ("fading"), from where the stream's
  // first pass and its fade begin.
  void StatusTitle(std::string title);
  void StatusLength(Ticks now, uint64_t ticks);
  void StatusLoop(uint16_t passes, uint64_t loopStartTicks, uint64_t fadeStartTicks);
  // A list's track (number, count: "3/20" before the title), each track's
  // title, length and loop told after it; a pause from `now`, during which
  // the time played stands still and the line says "paused".
  void StatusTrack(uint16_t number, uint16_t count);
  void StatusPaused(Ticks now, bool paused);

  // The run has ended at `now`: the rest of the sound and its tail.
  void Finish(Ticks now);

 private:
  class PumpDevice;
  void Advance(Ticks now);
  void UpdateStatus(Ticks now);
  std::string LoopPass(uint64_t played) const;
  void HoldMidiByte(uint8_t value);

  SoundSettings settings_;
  Report report_;
  Mixer mixer_;
  std::vector<std::unique_ptr<SoundCard>> cards_;
  std::unique_ptr<Mpu401Card> mpu401_;
  std::unique_ptr<SoundCard> midi_;
  bool midiRefused_ = false;
  bool midiPlaying_ = false;  // the first channel message has gone to the synthesizer
  // The last bytes sent before it, oldest first from midiBeforeFirst_: a
  // ring in which a new byte takes the oldest one's place once it is full.
  std::array<uint8_t, 4096> midiBefore_{};
  std::size_t midiBeforeFirst_ = 0;
  std::size_t midiBeforeCount_ = 0;
  std::unique_ptr<PumpDevice> pump_;
  bool status_ = false;
  std::string statusPlayer_;
  std::string statusShown_;  // the line as it stands on the terminal
  std::string statusTitle_;
  bool statusKnown_ = false;  // the stream's length and start are known
  Ticks statusStart_ = 0;
  uint64_t statusLength_ = 0;
  uint16_t statusPasses_ = 0;  // 0: the stream does not loop
  uint64_t statusLoopStart_ = 0;
  std::string statusTrack_;  // "3/20 ", or empty
  bool statusPaused_ = false;
  Ticks statusPausedAt_ = 0;
  uint64_t statusFadeStart_ = 0;
};

}  // namespace zandor::sound
