// What makes a run itself, taken by the program when the run starts: a new
// run id (a random UUID), the start time in UTC with the local clock's
// offset, the computer's name. The measurement core takes these as given.
#pragma once

#include <string>
#include <vector>

#include "Limits.h"
#include "RunSummary.h"

namespace steptest {

struct RunStamp {
    std::string runId;
    StartTime started;
    std::string computer;
};

RunStamp StampRun();

// Who made the run and why, as its record keeps them beside the stamp.
struct RunIdentity {
    RunStamp stamp;
    std::string note;
    std::string tag;
    RunLabel label = RunLabel::None;
    std::string operatorName;
};

// The record of a run: its raw result summarised (SummariseRun), named by
// `who` and this program's version, with the limits held against it. The
// command line and the window make it here, the same way.
RunSummary RecordRun(const RunResult& result, const RunIdentity& who, const std::vector<Limit>& limits);

// A random (version 4) UUID: "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b".
std::string NewRunId();

}  // namespace steptest
