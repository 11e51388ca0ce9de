// The ramp's figures as JSON (a figure not measured is null, its reason
// under "not_measured") and as lines for the terminal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "RampAnalysis.h"

namespace steptest {

nlohmann::json RampJson(const RampFigures& f);
std::string RampTable(const RampFigures& f);

// A figure in the table's style: "1.0 %", or "n/a (why)".
std::string RampValueText(const RampFigure& f, int decimals, const char* unit);

}  // namespace steptest
