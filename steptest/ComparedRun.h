// The earlier run positioner-steptest compares with, read before the line
// is opened: --compare DIR (an earlier run's folder) or --compare-run (from
// the history). Only a run the filing part's rule allows can be the
// comparison (a completed run with a measured step or ramp: never a failed,
// cut, interrupted or still running one, nor one that measured nothing);
// any other is refused in words, and so is --compare naming the --out
// folder (the run compared with would be replaced by this one).
#pragma once

#include <optional>
#include <string>

#include "RunSummary.h"
#include "StepOptions.h"

namespace steptest {

struct ComparedRun {
    std::optional<RunSummary> summary;  // none asked for
    std::string name;                   // how the comparison names it
};

// Empty, or why the run cannot be compared with (bad usage).
std::string ReadComparedRun(const Options& o, const std::string& historyDb, ComparedRun* out);

}  // namespace steptest
