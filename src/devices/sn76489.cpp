// placeholder until this subsystem lands
#include "devices/sn76489.h"
