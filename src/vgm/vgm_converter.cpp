// placeholder until this subsystem lands
#include "vgm/vgm_converter.h"
