// samples.csv: one row per status answer, written as the run goes, and read
// back (a run completed after its program ended, a window showing a run).
#pragma once

#include <string>
#include <vector>

#include "StepAnalysis.h"

namespace steptest {

std::string SamplesCsvHeader();
// Time in ms, setpoint and position in tenths (the setpoint empty before
// the first write), the two alarms.
std::string SamplesCsvLine(const Sample& s);

// The samples of a samples.csv, as SamplesCsvHeader and SamplesCsvLine
// wrote them. A last line without its newline (the file cut short while it
// was written) is left out; an empty file has none. False with a one-line
// reason naming the line ("line 7: ...") when any other line is not one of
// them; *out is then left as it was.
bool ReadSamplesCsv(const std::string& text, std::vector<Sample>* out, std::string* error);

}  // namespace steptest
