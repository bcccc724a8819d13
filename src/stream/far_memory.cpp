// placeholder until this subsystem lands
#include "stream/far_memory.h"
