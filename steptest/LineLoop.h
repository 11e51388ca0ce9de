// The step test's run (or the search for a positioner) on an open serial
// line: a POSIX loop that reads what the line holds, takes stop signals,
// gives the client its turns, sets the line format it asks for, writes what
// it asks for and sleeps until bytes arrive, a signal comes or the client's
// next deadline. Optionally records the line as it goes.
#pragma once

#include <functional>

#include "LineRecord.h"
#include "StopSignals.h"
#include "LineClient.h"

namespace steptest {

// Runs `client` on `fd` (non-blocking; `device` names it in messages) until
// it ends; each turn ends with eachTurn(now). Times are microseconds from
// the start of the loop.
void RunOnLine(LineClient& client, int fd, const std::string& device, cli::StopSignals& stop, LineRecorder& record,
               const std::function<void(Micros)>& eachTurn);

}  // namespace steptest
