// --compare DIR: the summary of an earlier run's output folder, read before
// the valve moves. A folder that is missing, holds no summary, holds one of
// another program or of a newer schema is a one-line reason, not a run.
#pragma once

#include <string>

#include "RunSummary.h"

namespace steptest {

bool OpenEarlierRun(const std::string& dir, RunSummary* summary, std::string* error);

}  // namespace steptest
