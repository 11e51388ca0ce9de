// response.png: setpoint and position against time, with T63 and T86 of
// each step marked. Drawn on a QImage; needs no display.
#pragma once

#include <string>
#include <vector>

#include "OutputFile.h"
#include "StepAnalysis.h"
#include "StepSequence.h"

namespace steptest {

// Returns an empty string on success, else why the file was not written.
std::string WriteResponsePlot(const cli::WholeFile& file, const std::vector<Sample>& samples,
                              const std::vector<StepRecord>& steps, const std::vector<StepFigures>& figures,
                              const std::string& title);

}  // namespace steptest
