// A recorded line played back through a run: the bytes read at their times,
// the loop's turns at theirs, the stop signals where they came. The run must
// write what was written, when it was written, and end where the record
// ends. A window's driver proves with it that it runs the same test as the
// command line: the same run, fed the same line, gives the same figures.
#pragma once

#include <string>

#include "LineRecord.h"
#include "TestRun.h"

namespace steptest {

struct ReplayResult {
    bool same = false;        // every write and the end as recorded
    std::string difference;   // the first one, with its time
    std::size_t writes = 0;   // writes compared
};

// Plays `record` through `run` (a new run made with the record's plan).
ReplayResult ReplayLine(const LineRecord& record, TestRun& run);

}  // namespace steptest
