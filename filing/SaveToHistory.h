// A program's run and the history: where the history is, the earlier run a
// run is compared with (--compare-run), the folder a filed run's files go
// to when no --out names one, and the run filed as it ends, from memory
// (its summary, the summary's text as written once, its samples).
#pragma once

#include <string>
#include <vector>

#include "HistoryTypes.h"
#include "RunSummary.h"

namespace history {
class HistoryStore;
}

namespace filing {

// The history's file: --db PATH, else $VALVE_HISTORY_DB, else the default
// (the one positioner-history uses).
std::string HistoryPath(const std::string& dbOption);
// Whether `path` can be the history of a run, before anything is made or
// moved: an address with a scheme ("postgresql://...") is refused in words
// ("... is not supported yet; a path to a SQLite file is"); a file there is
// read as it is, changing nothing, and a link, an empty, foreign, damaged,
// cut or newer file, or one that cannot be written, is refused. A history
// that cannot be reached (a server that does not answer) is not refused: a
// run may go ahead and be owed to it (OwedRuns.h). A missing history is no
// problem: it is made when the run is filed.
struct HistoryState {
    enum class Kind { Usable, Unreachable, Refused };
    Kind kind = Kind::Usable;
    std::string why;  // Unreachable, Refused: in words

    bool Usable() const { return kind == Kind::Usable; }
    bool Refused() const { return kind == Kind::Refused; }
    bool Unreachable() const { return kind == Kind::Unreachable; }
};
HistoryState HistoryProblem(const std::string& path);

// A run may be compared with when it was completed and has a step it could
// measure (or a ramp with a measured figure): never one that failed, was
// cut, is still in progress or holds nothing measured. Empty when it may;
// else why not ("ended line_failed", "has no measured step").
std::string NotComparable(const steptest::RunSummary& s);

// The run of `tag` a new run is compared with, from an open history:
// "as-found" (its latest valid as-found run that may be compared with),
// "last" (its latest valid run that may be) or a run id (or its first
// characters; refused when that run may not be compared with). False with
// a one-line *error that says plainly what the history holds when none
// qualifies.
struct EarlierRun {
    std::string runId;
    steptest::RunSummary summary;
};
bool FindEarlierRun(history::HistoryStore& store, const std::string& tag, const std::string& which,
                    EarlierRun* found, std::string* error);
// The same from the history at dbPath (which must exist); *against names the
// run found ("run 3f2a9c...").
bool EarlierFromHistory(const std::string& dbPath, const std::string& tag, const std::string& which,
                        steptest::RunSummary* earlier, std::string* against, std::string* error);

// The store's rows saved into the history at dbPath (made when missing) in
// one transaction. *known when the run id was stored already (nothing
// changed). False with *error.
bool FileRun(const std::string& dbPath, const history::RunRecord& r, const std::string& nowUtc, bool* known,
             std::string* error);

// The run filed as it ended, from memory: its typed summary, summaryJson
// (the text summary.json was written with, made once by the caller) and the
// samples the run took (kept as samples.csv's bytes). `source` says who
// files it ("positioner-steptest"). *known when its run id was stored
// already (nothing changed). False with *error.
bool SaveToHistory(const std::string& dbPath, const steptest::RunSummary& s, const std::string& summaryJson,
                   const std::vector<steptest::Sample>& samples, const std::string& source, bool* known,
                   std::string* error);

}  // namespace filing
