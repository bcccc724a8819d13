// The run's settings, read once at its start from the command line and the
// program's environment, and lent by the driver to the routines that act on
// them; nothing below the driver reads the environment for them.
//
//   <port>                the first SN76489's port, in hex (default C0)
//   ZANDOR_MIDI, BLASTER  where the MIDI bytes go (devices/midi_out.h)
//   ZANDOR_LOOPS          a looped VGM track's passes (vgm/vgm_loop.h)
//   ZANDOR_FADE           its fade-out
//   ZANDOR_MAP            whether chips that no card carries play mapped (vgm/vgm_map.h)
#pragma once

#include <cstdint>

#include "devices/midi_out.h"
#include "platform/platform_io.h"
#include "stream/chip_kinds.h"
#include "vgm/vgm_loop.h"
#include "vgm/vgm_map.h"

namespace zandor {

struct RunSettings {
  uint16_t Port = kDefaultPortTable[PortIndex(ChipKind::SN76489, 0)];
  MidiChoice Midi;
  LoopSettings Loop;
  bool Map = true;
};

// The port argument as the program takes it: hex, as sscanf's %X reads it,
// keeping its low 16 bits; `port` stays as it is when nothing converts.
void ParsePortArgument(const char* text, uint16_t& port);

// The environment's settings, each read once; a bad one gets its line
// (ending in "!") and counts as unset.
void ReadEnvironmentSettings(PlatformIO& io, RunSettings& settings);

}  // namespace zandor
