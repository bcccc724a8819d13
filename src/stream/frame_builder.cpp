// placeholder until this subsystem lands
#include "stream/frame_builder.h"
