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

// `sn76489Port` is the port the command line gives the first SN76489;
// `mapped` is ZANDOR_MAP (vgm/vgm_map.h): the chips that the file's other
// chips play on need their cards too.
AutoCards ChooseCards(const char* path, uint16_t sn76489Port, bool mapped);
// The same for the tracks of a run: the cards that the most of each chip in
// any of them needs.
AutoCards ChooseCards(const std::vector<std::string>& paths, uint16_t sn76489Port, bool mapped);

// One line for the tracks of a run (VGM files or streams) some of whose
// chips, as their headers name them, have no card among `cards` (the tandy
// card at the command line's port for the first SN76489, the card of a
// mapped part's target when `mapped`): when no track is heard, "the run is
// silent: no card plays the file's ..." naming the first track's chips, else
// "not played: the file's ... (no card plays it)" naming every chip of every
// track that is not heard ("the tracks' ..." for several). Empty when every
// chip is played (MIDI always is); a MIDI file or anything else counts as
// heard.
std::string UnplayedChipsLine(const std::vector<std::string>& paths, const std::vector<CardChoice>& cards,
                              uint16_t sn76489Port, bool mapped);

// One line naming what of a VGM file plays mapped, on which chip, when
// `mapped`: "the YM2413 plays on the OPL2, mapped: an approximation". Only a
// part whose target chip has a card among `cards` is named. Empty when none.
std::string MappedRunLine(const char* path, const std::vector<CardChoice>& cards, bool mapped);
// For the tracks of a run: the first track's line that is not empty.
std::string MappedRunLine(const std::vector<std::string>& paths, const std::vector<CardChoice>& cards, bool mapped);

// Whether the named file sends MIDI: a Standard MIDI File, or a stream whose
// header counts the MIDI interface.
bool PlaysMidi(const char* path);
bool PlaysMidi(const std::vector<std::string>& paths);  // any of them

}  // namespace zandor::sound
