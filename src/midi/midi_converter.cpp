// placeholder until this subsystem lands
#include "midi/midi_converter.h"
