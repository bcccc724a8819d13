// placeholder until this subsystem lands
#include "player/playback.h"
