// --report FILE.pdf: the run's report (one page, or more when its steps do
// not fit one), and its first page as report.png in the run's folder when it
// is kept.
#pragma once

#include <string>
#include <vector>

#include "RampAnalysis.h"
#include "RunSummary.h"

namespace steptest {

// What could not be written, one line each (empty: all written).
std::vector<std::string> WriteReport(const std::string& pdfPath, const std::string& folder, const RunSummary& summary,
                                     const std::vector<Sample>& samples, const std::vector<RampPoint>& ramp);

}  // namespace steptest
