// summary.json: the one place its layout is written and read. Written from
// the typed summary with its keys in the order declared here (identity,
// the run, the steps and their groups, the dead-band search, the alarms,
// the line, the adapter, the limits, the ramp, the comparison); a figure
// not measured is null, with its reason beside it. Read back field for
// field into a RunSummary: files of schema 1 (before the run's identity was
// recorded, keys in alphabetical order) read as well; a file of a newer
// schema, or not a summary of this program, is refused with the reason.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "RunSummary.h"

namespace steptest {

// The whole file: pretty-printed, ending in a newline.
std::string SummaryJson(const RunSummary& s);
// The ramp's part ("ramp"): a figure not measured is null, its reason under
// "not_measured".
nlohmann::ordered_json RampJson(const SummaryRamp& r);

// False with a one-line reason (naming the key) when the text is not a
// summary this program can read.
bool ReadSummaryJson(const std::string& text, RunSummary* out, std::string* error);

}  // namespace steptest
