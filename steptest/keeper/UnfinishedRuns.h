// Runs left in progress (the program ended, or the computer did, before the
// run did) completed at the next start of either program: each run that no
// program holds any more and whose summary.json still says "in_progress"
// is closed as a run cut short, from the steps its summary recorded and the
// samples its samples.csv kept. Nothing is made up: figures not recorded
// stay as they were. A run another program is making (its lock is held),
// any other folder, and every run that ended, is left as it is.
//
// Found cheaply: the folders under the runs folder that hold an
// "in-progress" lock file, the runs folder's index of runs kept elsewhere,
// and folders of the earlier shape (a summary in progress, no lock file and
// no response.png); only their summaries are read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "KeptFiles.h"

namespace steptest {

struct CompletedRun {
    std::string folder;  // the run's folder
    std::string name;    // its last part
    bool completed = false;  // completed as cut; false: left as it was (problem says why)
    std::size_t samples = 0;  // the samples it was completed from
    enum class Samples { Read, Missing, Unreadable } samplesFile = Samples::Read;
    std::string samplesWhy;                  // Unreadable: why (errno text or the reader's reason)
    std::optional<KeptProblem> plot;         // response.png not drawn or not written
    std::optional<KeptProblem> problem;      // !completed: why
};

// For every run found under root (and in its index) as above: summary.json
// rewritten whole as cut (outcome line_failed, the failure saying why, the
// duration, the last position and the line's sample figures from
// samples.csv), response.png drawn from its samples, the lock file and the
// index entry removed. One entry per such run, also for one that could not
// be written (its folder left as it was).
std::vector<CompletedRun> CompleteUnfinishedRuns(const std::string& root);

// The failure a run completed as cut is given: who ended before it.
std::string CutFailure(const std::string& program, std::size_t samples);

}  // namespace steptest
