// What makes a run itself, taken by the program when the run starts: a new
// run id (a random UUID), the start time in UTC with the local clock's
// offset, the computer's name. The measurement core takes these as given.
#pragma once

#include <string>

#include "RunSummary.h"

namespace steptest {

struct RunStamp {
    std::string runId;
    StartTime started;
    std::string computer;
};

RunStamp StampRun();

// A random (version 4) UUID: "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b".
std::string NewRunId();

}  // namespace steptest
