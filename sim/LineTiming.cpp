// The line format and its timing are the serial line layer's (serial::LineFormat
// in platform/line); this unit only anchors the header in the simulator core.
#include "LineTiming.h"
