// An earlier run as the window shows it or compares with it: read from a
// kept run folder (its summary.json and samples.csv) or from the history
// (the summary and samples it stores), by the step test's own readers. What
// goes wrong is said as a kind the window words, with the readers' detail.
// The comparison is the step test's own (steptest/run/Compare), with the
// tolerance positioner-steptest uses unless told otherwise, and only a run
// the filing part allows (filing::NotComparable) is compared with.
#pragma once

#include <string>
#include <vector>

#include "Compare.h"
#include "RunSummary.h"
#include "StepAnalysis.h"

namespace diagnostics {

struct EarlierRunData {
    steptest::RunSummary summary;
    std::vector<steptest::Sample> samples;
    std::string folder;     // the kept folder; empty when read from the history
    std::string historyId;  // the history's run id; empty for a folder
    bool held = false;      // a program is making the run now: in progress, whatever its summary says
    std::string samplesProblem;  // samples.csv could not be read: why (the figures stand)
};

enum class OpenProblem {
    None,
    Missing,      // no such folder
    NotAFolder,
    NoRun,        // a folder that holds no run
    Unreadable,   // summary.json there but not readable
    Damaged,      // summary.json is not a summary this program reads
    Newer,        // written by a newer program
    NoHistory,    // the history is not there or cannot be opened
    NotInHistory, // no run of that id
};

// The run kept in `dir`. False with *problem and *detail (the reader's own
// line) when there is none to show.
bool ReadRunFolder(const std::string& dir, EarlierRunData* out, OpenProblem* problem, std::string* detail);

// The run `runId` (or its first characters) from the history at `address`,
// opened to read only. Runs on the history's thread.
bool ReadHistoryRun(const std::string& address, const std::string& runId, EarlierRunData* out,
                    OpenProblem* problem, std::string* detail);

// Why a run may not be compared with, as a kind the window words.
enum class NotComparableKind { Comparable, InProgress, Stopped, Cut, NothingMeasured };
NotComparableKind WhyNotComparable(const EarlierRunData& run);

// How a comparison names the run it was made against: the folder, or
// "run <id>" from the history (as positioner-steptest names them).
std::string ComparedName(const EarlierRunData& run);

// `now` compared with the earlier run, named as positioner-steptest's
// --compare names it.
steptest::Comparison CompareWith(const EarlierRunData& earlier, const steptest::RunSummary& now,
                                 const steptest::CompareTolerance& tolerance = {});

// What the Tests panel compares a new run with.
struct CompareChoice {
    enum class Kind { None, LastAsFound, Folder };
    Kind kind = Kind::None;
    std::string folder;
};
// Stored by untranslated key: "none", "as-found", "folder".
const char* ChoiceKey(CompareChoice::Kind kind);
CompareChoice::Kind ChoiceOfKey(const std::string& key);

// The valve's last as-found run the history allows to be compared with
// (filing::EarlierFromHistory); runs on the history's thread. False with
// *detail.
bool ReadLastAsFound(const std::string& address, const std::string& tag, EarlierRunData* out, std::string* detail);

}  // namespace diagnostics
