// placeholder until this subsystem lands
#include "devices/lpt_midi.h"
