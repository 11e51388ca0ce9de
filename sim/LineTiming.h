// Character framing and the timing that follows from it: the time one
// character occupies on the line and the 3.5-character silence that ends an
// RTU frame. The simulator uses the serial line layer's own types.
#pragma once

#include "SerialLine.h"

namespace sim {

using serial::LineFormat;
using serial::Micros;
using serial::Parity;

}  // namespace sim
