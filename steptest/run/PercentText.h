// A percentage typed by the user (a step, a band, a limit), read to tenths.
// Plain C++.
#pragma once

#include <string>

namespace steptest {

// "+1", "-0.5", "2" ... in percent, to tenths. False unless it is a number
// with at most one decimal.
bool ParsePercent(const std::string& text, int* tenths);

}  // namespace steptest
