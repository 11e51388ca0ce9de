// Character framing and the timing that follows from it: the time one
// character occupies on the line and the 3.5-character silence that ends an
// RTU frame.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

using Micros = std::int64_t;  // monotonic time and durations, microseconds

enum class Parity { None, Odd, Even };

struct LineFormat {
    int baud = 19200;
    Parity parity = Parity::None;
    int stopBits = 1;

    // Start bit, 8 data bits, the parity bit if any, the stop bits.
    int BitsPerChar() const;
    // Duration of one character, e.g. 520.83 us at 19200 8N1.
    double CharTimeUs() const;
    // Silence that closes a frame: 3.5 character times, and a fixed 1750 us
    // above 19200 baud as the serial-line rules recommend. Rounded up.
    Micros FrameSilenceUs() const;
    // "19200 8N1", "9600 8E2" ...
    std::string Describe() const;
};

}  // namespace sim
