// Runs the window left in progress (it ended, or the computer did, before
// the run did) completed at its next start: each run folder under the runs
// folder whose summary.json still says "in_progress" is closed as a run cut
// short, from the steps its summary recorded and the samples its
// samples.csv kept. Nothing is made up: figures not recorded stay as they
// were. Any other folder, and every run that ended, is left as it is.
#pragma once

#include <string>
#include <vector>

namespace diagnostics {

struct CompletedRun {
    std::string folder;  // the run's folder
    std::string text;    // one sentence for the window's status line
};

// For every direct subfolder of root (not a link) whose summary.json reads
// as a run in progress: summary.json rewritten whole as cut (outcome
// line_failed, the failure saying why, the duration, the last position and
// the line's sample figures from samples.csv) and response.png drawn from
// its samples. One entry per such run, also for one that could not be
// written (its folder left as it was, the text saying why).
std::vector<CompletedRun> CompleteUnfinishedRuns(const std::string& root);

}  // namespace diagnostics
