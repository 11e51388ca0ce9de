// Where positioner-steptest keeps its run. Before the line is opened the
// outputs are only looked at (nothing is made, emptied or written: a run
// that cannot start leaves every folder as it was); once the line is open,
// before the valve moves, the run's folder is made: --out (cleared of the
// run it holds with --force), or a new folder in the runs folder. A runs
// folder that cannot be written is a warning, not a refusal.
#pragma once

#include <string>
#include <vector>

#include "RunStamp.h"
#include "StepOptions.h"

namespace steptest {

// Before the line: empty, or why the outputs asked for cannot be written
// (bad usage): --out is not a folder, holds a run (without --force) or a
// run still owed to a history (even with --force), or holds a run file that
// is a link, a device or a FIFO; --report names such a file or a folder
// that is missing.
std::string CheckOutputs(const Options& o);

struct KeptFolder {
    std::string folder;    // the run's folder; empty: the run is kept nowhere
    std::string runsRoot;  // the runs folder, when it can be written
    std::vector<std::string> warnings;  // said before the valve moves
    std::string error;     // --out could not be made or cleared (bad usage)
};

// Once the line is open (not for --find).
KeptFolder PrepareRunFolder(const Options& o, const RunStamp& stamp);

}  // namespace steptest
