/*
 * Loads an earlier run into an EarlierRunData, from a run folder on disk or from the history
 * store, and compares a newer run with it. Both sources go through the same summary and samples
 * readers, so callers handle one structure whatever its origin. A readable summary is required,
 * while unreadable samples are only noted in samplesProblem. Exactly one of folder and historyId
 * is expected to be filled, and the naming of a comparison depends on which. The readers fill a
 * local run and move it to the caller's only on success, so a failure leaves *out as it was.
 */
#include "EarlierRunFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "HistoryStore.h"
#include "RunFolder.h"
#include "SamplesCsv.h"
#include "SaveToHistory.h"
#include "SummaryJson.h"

namespace diagnostics {

namespace {

// 0, or the errno value of the failed read.
int ReadWhole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    // A stream need not set errno when it fails; EIO stands in, since 0 would tell the caller that
    // the read succeeded.
    if (!in) return errno ? errno : EIO;
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) return errno ? errno : EIO;
    *text = s.str();
    return 0;
}

bool ReadSummaryText(const std::string& text, steptest::RunSummary* out, OpenProblem* problem, std::string* detail) {
    std::string why;
    // Newer is told from Damaged only by the word "newer" in the reader's message, so rewording
    // that message would turn one into the other.
    if (steptest::ReadSummaryJson(text, out, &why)) return true;
    // The reader says a newer schema in these words (SummaryJson).
    *problem = why.find("newer") != std::string::npos ? OpenProblem::Newer : OpenProblem::Damaged;
    *detail = why;
    return false;
}

}  // namespace

bool ReadRunFolder(const std::string& dir, EarlierRunData* out, OpenProblem* problem, std::string* detail) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        *problem = OpenProblem::Missing;
        *detail = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *problem = OpenProblem::NotAFolder;
        // stat succeeded here, so there is no system error to pass on and any old detail is
        // cleared.
        detail->clear();
        return false;
    }
    const std::string summaryPath = dir + "/summary.json";
    std::string text;
    // Only ENOENT means the folder holds no run; another error, such as EACCES, means a summary
    // may be there but can't be read.
    if (const int e = ReadWhole(summaryPath, &text); e != 0) {
        *problem = e == ENOENT ? OpenProblem::NoRun : OpenProblem::Unreadable;
        *detail = std::strerror(e);
        return false;
    }
    EarlierRunData run;
    if (!ReadSummaryText(text, &run.summary, problem, detail)) return false;
    std::string csv;
    if (const int e = ReadWhole(dir + "/samples.csv", &csv); e != 0) {
        run.samplesProblem = std::strerror(e);
    } else {
        std::string why;
        if (!steptest::ReadSamplesCsv(csv, &run.samples, &why)) run.samplesProblem = why;
    }
    run.folder = dir;
    run.held = steptest::RunIsHeld(dir);
    // Whatever outcome the summary file gives is overridden while the run is held, so code that
    // looks only at the outcome also sees it as in progress.
    if (run.held) run.summary.outcome = steptest::Outcome::InProgress;
    *out = std::move(run);
    *problem = OpenProblem::None;
    return true;
}

bool ReadHistoryRun(const std::string& address, const std::string& runId, EarlierRunData* out,
                    OpenProblem* problem, std::string* detail) {
    history::HistoryStore store;
    if (!store.Open(address, detail, "view", history::HistoryStore::Migrations(), history::HistoryStore::Access::Read)) {
        *problem = OpenProblem::NoHistory;
        return false;
    }
    // runId may be just the first characters; the resolved id is the one read and kept in
    // historyId.
    const std::string id = store.ResolveRunId(runId, detail);
    if (id.empty()) {
        *problem = OpenProblem::NotInHistory;
        return false;
    }
    const auto record = store.ReadRun(id, true, detail);
    if (!record) {
        *problem = OpenProblem::NotInHistory;
        return false;
    }
    EarlierRunData run;
    if (!ReadSummaryText(record->summaryJson, &run.summary, problem, detail)) return false;
    std::string why;
    if (!steptest::ReadSamplesCsv(record->samplesCsv, &run.samples, &why)) run.samplesProblem = why;
    run.historyId = id;
    *out = std::move(run);
    *problem = OpenProblem::None;
    return true;
}

NotComparableKind WhyNotComparable(const EarlierRunData& run) {
    if (run.held) return NotComparableKind::InProgress;
    const steptest::RunSummary& s = run.summary;
    // The filing part alone decides whether a run is comparable; the switch below only picks the
    // reason. A completed run that it refuses falls through to NothingMeasured.
    if (filing::NotComparable(s).empty()) return NotComparableKind::Comparable;
    switch (s.outcome) {
    case steptest::Outcome::InProgress: return NotComparableKind::InProgress;
    case steptest::Outcome::Interrupted: return NotComparableKind::Stopped;
    case steptest::Outcome::LineFailed: return NotComparableKind::Cut;
    case steptest::Outcome::Completed: break;
    }
    return NotComparableKind::NothingMeasured;
}

std::string ComparedName(const EarlierRunData& run) {
    return run.historyId.empty() ? run.folder : "run " + run.historyId;
}

steptest::Comparison CompareWith(const EarlierRunData& earlier, const steptest::RunSummary& now,
                                 const steptest::CompareTolerance& tolerance) {
    steptest::Comparison c = steptest::Compare(earlier.summary, now, tolerance);
    c.against = ComparedName(earlier);
    return c;
}

const char* ChoiceKey(CompareChoice::Kind kind) {
    switch (kind) {
    case CompareChoice::Kind::LastAsFound: return "as-found";
    case CompareChoice::Kind::Folder: return "folder";
    case CompareChoice::Kind::None: break;
    }
    return "none";
}

// Unknown or empty keys give None, so a damaged setting means no comparison.
CompareChoice::Kind ChoiceOfKey(const std::string& key) {
    if (key == "as-found") return CompareChoice::Kind::LastAsFound;
    if (key == "folder") return CompareChoice::Kind::Folder;
    return CompareChoice::Kind::None;
}

// Fills the summary and historyId only; samples stay empty. With against as "run 42", historyId
// becomes "42", and ComparedName later gives "run 42" again.
bool ReadLastAsFound(const std::string& address, const std::string& tag, EarlierRunData* out, std::string* detail) {
    EarlierRunData run;
    std::string against;
    if (!filing::EarlierFromHistory(address, tag, "as-found", &run.summary, &against, detail)) return false;
    // "run <id>"
    run.historyId = against.rfind("run ", 0) == 0 ? against.substr(4) : against;
    *out = std::move(run);
    return true;
}

}  // namespace diagnostics
