// placeholder until this subsystem lands
#include "platform/simulated_pc.h"
