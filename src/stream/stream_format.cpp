// placeholder until this subsystem lands
#include "stream/stream_format.h"
