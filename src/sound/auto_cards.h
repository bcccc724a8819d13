// ZANDOR_CARDS=auto: the cards that the named file's chips need, decided
// before the run from the file's header, counted as the program counts it;
// and whether the run needs the General MIDI synthesizer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound/sound_settings.h"

namespace zandor::sound {

struct AutoCards {
  std::vector<CardChoice> cards;
  std::string leftOut;  // one line naming the chips whose cards cannot be fitted; empty when none
};

// `sn76489Port` is the port the command line gives the first SN76489.
AutoCards ChooseCards(const char* path, uint16_t sn76489Port);

// Whether the named file sends MIDI: a Standard MIDI File, or a stream whose
// header counts the MIDI interface.
bool PlaysMidi(const char* path);

}  // namespace zandor::sound
