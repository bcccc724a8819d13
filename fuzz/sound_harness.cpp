#include "sound_harness.h"

#include <cmath>
#include <memory>
#include <vector>

#include "sound/card.h"
#include "sound/cards.h"
#include "sound/chips/general_midi.h"
#include "sound/mixer.h"
#include "sound/sound_system.h"

namespace zandor::fuzz {

namespace {

constexpr const char* kSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr uint32_t kRate = 44100;
constexpr zandor::Ticks kPauseUnit = 32;
constexpr zandor::Ticks kLongest = 2 * 1193182;  // the writes that come later are not made
constexpr zandor::Ticks kHeard = 1193182 / 200;

// Loading a soundfont takes longer than a whole input; one synthesizer
// serves every input of a process, reset at the start of each.
class SharedSynth final : public sound::ChipCore {
 public:
  static sound::GeneralMidiSynth& Get() {
    static sound::GeneralMidiSynth synth(kSoundfont, kRate);
    return synth;
  }
  void Write(uint8_t port, uint8_t value) override { Get().Write(port, value); }
  void Render(std::span<sound::StereoFrame> frames) override { Get().Render(frames); }
  uint32_t LatencyFrames() const override { return Get().LatencyFrames(); }
};

class Discard final : public sound::AudioOutput {
 public:
  void Write(std::span<const int16_t>) override {}
};

}  // namespace

std::string RunSoundInput(std::span<const uint8_t> input) {
  sound::Mixer mixer(kRate);
  Discard discard;
  mixer.AddOutput(discard);
  std::string fault;
  mixer.SetInspector([&](std::span<const sound::StereoFrame> mix) {
    for (const sound::StereoFrame& frame : mix) {
      if (!fault.empty()) return;
      if (!std::isfinite(frame.left) || !std::isfinite(frame.right)) fault = "a frame of the mix is not finite";
      if (std::fabs(frame.left) > kMixBound || std::fabs(frame.right) > kMixBound) fault = "the mix is out of bounds";
    }
  });

  sound::SoundSettings settings;
  settings.rateHz = kRate;
  const auto report = [](const std::string&) {};
  std::vector<std::unique_ptr<sound::SoundCard>> cards;
  for (const sound::CardRow& row : sound::CardTable()) {
    cards.push_back(sound::MakeCard(row, row.defaultBase, std::string(row.name), settings, mixer, report));
  }
  // The synthesizer, with every channel quiet and reset.
  std::vector<std::unique_ptr<sound::ChipCore>> synthCores;
  synthCores.push_back(std::make_unique<SharedSynth>());
  auto synth = std::make_unique<sound::SoundCard>("midi", 0.7f, std::move(synthCores), mixer);
  synth->Map(0, 0, 0);
  for (uint8_t channel = 0; channel < 16; ++channel) {
    for (const uint8_t byte : {static_cast<uint8_t>(0xB0 | channel), uint8_t{120}, uint8_t{0},
                               static_cast<uint8_t>(0xB0 | channel), uint8_t{121}, uint8_t{0}}) {
      SharedSynth::Get().Write(0, byte);
    }
  }
  cards.push_back(std::move(synth));
  for (auto& card : cards) {
    if (card) mixer.AddCard(*card);
  }

  zandor::Ticks now = 1;
  for (std::size_t i = 0; i + 4 <= input.size() && fault.empty(); i += 4) {
    sound::SoundCard* card = cards[input[i] % cards.size()].get();
    if (card == nullptr) continue;
    const std::vector<uint16_t> ports = card->Ports();
    now += input[i + 3] * kPauseUnit;
    if (now > kLongest) break;
    card->Write(ports[input[i + 1] % ports.size()], input[i + 2], now);
  }
  // Every write heard, 5 ms on: past the longest lag of a card (the synthesizer's
  // block of 64 frames, 1.5 ms). No release tail, which would only repeat the
  // cores' decay, and every frame of it costs as much as the music's.
  mixer.Advance(now + kHeard);
  return fault;
}

}  // namespace zandor::fuzz
