#include "LineTiming.h"

#include <cmath>

namespace sim {

int LineFormat::BitsPerChar() const {
    return 1 + 8 + (parity == Parity::None ? 0 : 1) + stopBits;
}

double LineFormat::CharTimeUs() const {
    return BitsPerChar() * 1e6 / static_cast<double>(baud);
}

Micros LineFormat::FrameSilenceUs() const {
    if (baud > 19200) return 1750;
    return static_cast<Micros>(std::ceil(3.5 * CharTimeUs()));
}

std::string LineFormat::Describe() const {
    const char p = parity == Parity::None ? 'N' : parity == Parity::Odd ? 'O' : 'E';
    return std::to_string(baud) + " 8" + p + std::to_string(stopBits);
}

}  // namespace sim
