// How the simulated PC's sound is set up: which cards sit on its port bus,
// the output rate, the soundfont of the General MIDI synthesizer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zandor::sound {

inline constexpr uint32_t kDefaultRateHz = 44100;
inline constexpr uint32_t kMinRateHz = 8000;
inline constexpr uint32_t kMaxRateHz = 192000;
inline constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/default-GM.sf2";

// One card of ZANDOR_CARDS: a row of the card table and its base port.
struct CardChoice {
  std::string name;   // as in the card table
  uint16_t base = 0;  // the row's default unless the card takes @PORT
};

struct SoundSettings {
  bool autoCards = true;  // ZANDOR_CARDS unset, empty or "auto": chosen from the file
  std::vector<CardChoice> cards;
  uint32_t rateHz = kDefaultRateHz;
  std::string soundfont = kDefaultSoundfont;
  std::string wavFile;  // ZANDOR_WAV; empty: no WAV
};

}  // namespace zandor::sound
