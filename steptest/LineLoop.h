// The step test's run on an open serial line: a POSIX loop that reads what
// the line holds, takes stop signals, gives the run its turns, writes what it
// asks for and sleeps until bytes arrive, a signal comes or the run's next
// deadline. Optionally records the line as it goes.
#pragma once

#include <functional>

#include "LineRecord.h"
#include "StopSignals.h"
#include "TestRun.h"

namespace steptest {

// Runs `run` on `fd` (non-blocking) until it ends; each turn ends with
// eachTurn(now). Times are microseconds from the start of the loop.
void RunOnLine(TestRun& run, int fd, cli::StopSignals& stop, LineRecorder& record,
               const std::function<void(Micros)>& eachTurn);

}  // namespace steptest
