// placeholder until this subsystem lands
#include "driver/zandor.h"
