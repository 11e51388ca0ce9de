// positioner-steptest and the history: where the history is, the earlier
// run a run is compared with (--compare-run), the folder a filed run's files
// go to when no --out names one, and the run saved as it ends.
#pragma once

#include <string>

#include "RunSummary.h"

namespace steptest {

// The history's file: --db PATH, else $VALVE_HISTORY_DB, else the default
// (the one positioner-history uses).
std::string HistoryPath(const std::string& dbOption);

// The summary of an earlier run from the history: "as-found", "last" (of
// `tag`) or a run id. *against names it ("run 3f2a9c..."). False with a
// one-line *error when there is none, or it cannot be read.
bool EarlierFromHistory(const std::string& dbPath, const std::string& tag, const std::string& which,
                        RunSummary* earlier, std::string* against, std::string* error);

// The folder of a filed run without --out: the window's runs folder and a
// name of the run's start, tag and id; its parents are made. "" with *error
// when they cannot be.
std::string FiledRunFolder(const StartTime& started, const std::string& tag, const std::string& runId,
                           std::string* error);

// The run saved into the history in one transaction: its summary (as
// written to summary.json) and its samples (as in samples.csv). *known when
// its run id was stored already (nothing changed). False with *error.
bool SaveToHistory(const std::string& dbPath, const RunSummary& s, const std::string& summaryJson,
                   const std::string& samplesCsv, bool* known, std::string* error);

}  // namespace steptest
