// placeholder until this subsystem lands
#include "stream/stream_loader.h"
