// samples.csv: one row per status answer, written as the run goes.
#pragma once

#include <string>

#include "StepAnalysis.h"

namespace steptest {

std::string SamplesCsvHeader();
// Time in ms, setpoint and position in tenths (the setpoint empty before
// the first write), the two alarms.
std::string SamplesCsvLine(const Sample& s);

}  // namespace steptest
