// Runs left in progress, completed at the window's start by the keeper
// (steptest/keeper/UnfinishedRuns.h), each said in one sentence of the
// window's status line.
#pragma once

#include <string>
#include <vector>

#include "UnfinishedRuns.h"

namespace diagnostics {

struct CompletedRun {
    std::string folder;  // the run's folder
    std::string text;    // one sentence for the window's status line
};

// The keeper's report of one run in the window's words.
std::string RecoveryText(const steptest::CompletedRun& run);

// Every run under root that no program holds and that was left in
// progress, completed as cut; one entry each (also for one that could not
// be written, its folder left as it was).
std::vector<CompletedRun> CompleteUnfinishedRuns(const std::string& root);

}  // namespace diagnostics
