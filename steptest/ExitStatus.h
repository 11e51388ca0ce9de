// positioner-steptest's exit statuses and which one a run ends with.
#pragma once

#include "CommandLine.h"
#include "RunSummary.h"

namespace steptest {

constexpr int kExitDone = 0;
constexpr int kExitLimitFailed = 1;         // a limit failed or its figure was not measured
constexpr int kExitUsage = cli::kExitUsage; // 2
constexpr int kExitLineFailed = 3;          // the line failed (cannot open, no answers, gone)
constexpr int kExitNotFiled = 4;            // --tag: the run could not be filed in the history (it is owed to it)
constexpr int kExitNotWritten = 5;          // an output asked for (a run file, the report) was not written
constexpr int kExitInterrupted = 130;       // Ctrl+C or SIGTERM

struct RunEnd {
    Outcome outcome = Outcome::Completed;
    bool limitFailed = false;
    bool notFiled = false;
    bool notWritten = false;
};

// The first that holds of: the line failed or the run was interrupted, a
// limit failed, not filed in the history, an output not written; else 0.
inline int ExitStatusOf(const RunEnd& e) {
    if (e.outcome == Outcome::LineFailed) return kExitLineFailed;
    if (e.outcome == Outcome::Interrupted) return kExitInterrupted;
    if (e.limitFailed) return kExitLimitFailed;
    if (e.notFiled) return kExitNotFiled;
    if (e.notWritten) return kExitNotWritten;
    return kExitDone;
}

}  // namespace steptest
