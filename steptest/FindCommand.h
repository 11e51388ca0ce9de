// positioner-steptest --find: the search for a positioner (FindPositioner)
// on the opened line instead of a test, stopped by Ctrl+C like the test,
// with its lines on the terminal. It writes no files.
#pragma once

#include <string>

#include "StepOptions.h"
#include "StopSignals.h"

namespace steptest {

// The exit status.
// pseudoTerminal: the line is one (its parity is not the adapter's).
int RunFind(const std::string& device, int fd, const Options& o, cli::StopSignals& stop, bool pseudoTerminal);

}  // namespace steptest
