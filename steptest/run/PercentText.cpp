/*
 * Turns typed percent text into whole tenths and leaves the output untouched on refusal.
 */
#include "PercentText.h"

#include <cmath>

#include "PlainNumbers.h"

namespace steptest {

bool ParsePercent(const std::string& text, int* tenths) {
    const std::string t = plain::Trim(text);
    double v = 0;
    if (!plain::ParseDecimal(t, &v) || std::fabs(v) > 1000.0) return false;
    const double scaled = v * 10.0;
    const long r = std::lround(scaled);
    // 0.25 scales to 2.5, rounds to 3 and is refused.
    if (std::fabs(scaled - static_cast<double>(r)) > 1e-6) return false;
    *tenths = static_cast<int>(r);
    return true;
}

}  // namespace steptest
