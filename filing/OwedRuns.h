// A run that could not be filed in its history when it ended is owed to
// that history: its folder keeps the run's files as they are and gains a
// small marker, "owed-to-history" (0600, JSON: the history's address with
// any password left out, the run id, when and why filing failed, who made
// the run). summary.json is never touched. A run folder outside the runs
// folder is also listed in the runs folder's index of owed runs (one link a
// run, named by its run id), so that `positioner-history sync` finds it.
//
// Sync files each owed run from its folder (summary.json's text and
// samples.csv's bytes, as the run wrote them) and removes the marker once
// the history holds the run: stored now, or stored already (the same run
// id is never stored twice, so a sync may run again and change nothing).
// A run a program still holds (its in-progress lock) is left for later.
//
// What is reported is data; each front-end words it.
#pragma once

#include <string>
#include <vector>

#include "RunSummary.h"

namespace filing {

// The marker in a run's folder.
constexpr const char* kOwedFile = "owed-to-history";
// The runs folder's index of owed runs kept elsewhere.
constexpr const char* kOwedIndex = ".owed-to-history";

struct OwedMarker {
    std::string history;    // the history's address (a file's absolute path), no password
    std::string runId;
    std::string failedUtc;  // "2027-01-03T10:15:00Z"
    std::string why;        // why filing failed, in the filing program's words
    std::string source;     // who made the run ("positioner-steptest"), kept as the run's source
};

// The address with any password left out: "user:secret@" in a URI's
// authority becomes "user@", a "password" parameter of a URI's query or of
// a key=value list is dropped. Anything else is returned as it is.
std::string WithoutPassword(const std::string& address);

// The history as a marker names it and as two names are held against each
// other: an address (scheme://..., or key=value words) without its
// password; a file's path made absolute, its folder's links resolved.
std::string HistoryName(const std::string& address);
bool SameHistory(const std::string& a, const std::string& b);

// The marker's text (JSON, keys in this order, one line each) and back.
std::string MarkerText(const OwedMarker& m);
bool ReadMarker(const std::string& text, OwedMarker* m, std::string* error);

// What became of a run at its end.
struct Filing {
    enum class Result {
        Stored,         // filed now
        AlreadyStored,  // its run id was there already: nothing changed
        Owed,           // not filed: the marker says so in its folder
        NotFiled,       // not filed, and no marker: kept in no folder, or the marker could not be written
    };
    Result result = Result::NotFiled;
    std::string why;            // not filed: why (the history's words)
    std::string folder;         // the run's folder (empty: kept nowhere)
    std::string marker;         // Owed: the marker's path
    std::string markerProblem;  // NotFiled with a folder: why the marker could not be written
    // Owed: found by a sync of the runs folder as it is (the folder is in
    // it, or listed in its index); else sync needs --runs FOLDER.
    bool foundBySync = false;

    bool Filed() const { return result == Result::Stored || result == Result::AlreadyStored; }
};

// The run filed as it ended, from memory, as SaveToHistory files it; when
// that fails, for whatever reason (the history cannot be reached, is locked
// beyond the wait, refuses the run, has changed since it was looked at),
// the run is owed: the marker is written in `folder` (and the folder listed
// in runsRoot's index when it lies outside it; runsRoot may be empty).
Filing FileOrOwe(const std::string& dbPath, const steptest::RunSummary& s, const std::string& summaryJson,
                 const std::vector<steptest::Sample>& samples, const std::string& source, const std::string& folder,
                 const std::string& runsRoot);

// The command that files an owed run later ("positioner-history sync",
// with --db when the history is not the one it files into by default, and
// --runs when the folder is not found by default).
std::string SyncCommand(const std::string& dbPath, const Filing& f);

// The owed runs under root: its folders that hold the marker, the folders
// its index lists, and root itself when it holds one. Index entries whose
// folder holds no marker any more are removed.
struct OwedRun {
    std::string folder;
    std::string indexEntry;  // its link in root's index, or empty
};
std::vector<OwedRun> FindOwedRuns(const std::string& root);

// One owed run after a sync.
struct Synced {
    enum class Result {
        Stored,         // filed now: the marker removed
        AlreadyStored,  // the history held it: the marker removed
        Held,           // a program holds the run (in progress): left, still owed
        OtherHistory,   // owed to another history than the one synced: left
        Unreadable,     // its marker, summary or samples cannot be read: left, still owed
        NotFiled,       // the history refused it or cannot be had: left, still owed
    };
    Result result = Result::NotFiled;
    std::string folder;
    std::string runId, tag;  // as the folder names them (when read)
    std::string owedTo;      // the history its marker names
    std::string why;         // Unreadable, NotFiled: why
    std::string leftover;    // filed, but the marker could not be removed: why (it is found stored next time)

    bool Owed() const { return result != Result::Stored && result != Result::AlreadyStored; }
};

// Files the owed runs into the history at dbPath. explicitHistory: dbPath
// was named by the user (--db): every run is filed there, whatever history
// its marker names; else only the runs owed to that history are. nowUtc is
// the time stored with them. The history is opened once, when a run is to
// be filed.
std::vector<Synced> SyncOwedRuns(const std::vector<OwedRun>& runs, const std::string& dbPath, bool explicitHistory,
                                 const std::string& nowUtc);

}  // namespace filing
