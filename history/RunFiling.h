// What a step-test program needs of the history: its run saved as it ends,
// an earlier run's summary to compare with, and the folder its files go to
// when it is given none.
#pragma once

#include <string>

#include "HistoryTypes.h"

namespace history {

// Saves the run into the history at dbPath (made when missing). False with
// *error; *known when the run id was stored already (and nothing changed).
bool FileRun(const std::string& dbPath, const RunRecord& r, const std::string& nowUtc, bool* known,
             std::string* error);

// The summary of an earlier run of `tag`: "as-found" (its latest valid
// as-found run), "last" (its latest valid run) or a run id (or its first
// characters). *runId names the run found.
bool EarlierSummary(const std::string& dbPath, const std::string& tag, const std::string& which,
                    std::string* summaryJson, std::string* runId, std::string* error);

// The window's runs folder: $XDG_DATA_HOME/valve-console/runs.
std::string RunsFolder();
// "20261215T173000Z_FV-101_3f2a9c": the run's UTC start without colons, the
// tag with anything but letters, digits, '-', '_' and '.' made '_', and the
// first six characters of the run id.
std::string RunFolderName(const std::string& startedUtc, const std::string& tag, const std::string& runId);

}  // namespace history
