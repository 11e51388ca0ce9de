/*
 * Picks the history a run belongs to, checks whether it can take one, finds an earlier run to
 * compare with and stores a finished run. HistoryProblem opens the history for inspection only,
 * and its store is gone when it returns. EarlierFromHistory makes that check first and then calls
 * FindEarlierRun, which leaves the choice to Qualifies and NotComparable. SaveToHistory turns the
 * run into rows for FileRun, which opens a store of its own. Filing can therefore fail even after
 * a good check, and callers must handle both.
 */
#include "SaveToHistory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HistoryStore.h"
#include "ServerAddress.h"
#include "RunRows.h"

namespace filing {

std::string HistoryPath(const std::string& dbOption) {
    if (!dbOption.empty()) return dbOption;
    // A variable that is set but empty counts as unset; otherwise the path would be empty.
    if (const char* env = std::getenv("VALVE_HISTORY_DB"); env && *env) return env;
    return history::DefaultPath();
}

// The order matters: an address is judged by its form first, and a server address must return
// before the file tests below, which make sense only for a path.
HistoryState HistoryProblem(const std::string& path) {
    const auto refused = [](std::string why) { return HistoryState{HistoryState::Kind::Refused, std::move(why)}; };
    if (std::string why = history::AddressProblem(path); !why.empty()) return refused(why);
    if (history::IsServerAddress(path)) {
        // On a server, looked at changing nothing: a foreign, newer or older
        // history is refused before the valve moves; one that cannot be
        // reached is said, and the run is owed to it.
        history::HistoryStore store;
        std::string error;
        if (!store.Open(path, &error, "", history::HistoryStore::Migrations(), history::HistoryStore::Access::Inspect))
            return store.Unreachable() ? HistoryState{HistoryState::Kind::Unreachable, error} : refused(error);
        return {};
    }
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone counts as present and goes on
    // to Open; stat would report it as a missing history.
    if (::lstat(path.c_str(), &st) != 0) return {};  // made when the run is filed
    // Read as it is, changing nothing: a link, an empty, foreign, damaged,
    // cut or newer file is found before the valve moves.
    history::HistoryStore store;
    std::string error;
    if (!store.Open(path, &error, "", history::HistoryStore::Migrations(), history::HistoryStore::Access::Inspect))
        return store.Unreachable() ? HistoryState{HistoryState::Kind::Unreachable, error} : refused(error);
    // The folder is what stands before the last slash: "runs.db" gives ".", "/runs.db" gives "/"
    // and "/data/runs.db" gives "/data".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // The folder must be writable too, because SQLite creates its journal files beside the
    // database; a writable file in a read-only folder could not take the run.
    if (::access(path.c_str(), R_OK | W_OK) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return refused(path + " cannot be written (" + (::access(path.c_str(), W_OK) != 0 ? "the file" : "its folder") +
                       ": permission denied): the run could not be filed in it");
    return {};
}

// The outcome is tested before the figures, so a run that was cut short is turned down even when
// some of its steps were measured. After that one measured step, or one measured ramp figure, is
// enough.
std::string NotComparable(const steptest::RunSummary& s) {
    if (s.outcome == steptest::Outcome::InProgress) return "is still in progress";
    if (s.outcome != steptest::Outcome::Completed) return std::string("ended ") + steptest::OutcomeName(s.outcome);
    for (const steptest::SummaryStep& st : s.steps)
        if (st.measured) return {};
    // A ramp-only run is compared by its ramp's figures.
    if (s.ramp)
        for (const RampColumn& c : RampColumns())
            if (((*s.ramp).*c.value).Measured()) return {};
    // Tells a run that had nothing to measure from one whose steps or ramp gave no figure.
    if (s.steps.empty() && !s.ramp) return "has no steps";
    return s.ramp ? "has no measured step or ramp figure" : "has no measured step";
}

namespace {

constexpr const char* kComparableRule = "only a completed run with a measured step or ramp is compared with";

// Empty when the stored run may be compared with (*found filled); else why
// not. The stored outcome decides first, without reading the run's files.
std::string Qualifies(history::HistoryStore& store, const std::string& runId, const std::string& outcome,
                      EarlierRun* found, std::string* error) {
    // These words, like those of NotComparable, are fragments that follow "run <id> " in the
    // caller's message, so they start with a verb.
    if (outcome == history::kOutcomeInProgress) return "is still in progress";
    if (outcome != "completed") return "ended " + outcome;
    const auto run = store.ReadRun(runId, true, error);
    if (!run) return "cannot be read (" + *error + ")";
    steptest::RunSummary s;
    std::string why;
    if (!SummaryOfRun(*run, &s, &why)) return "has a summary that cannot be read (" + why + ")";
    // The summary's own outcome is tested here as well, so a run whose row says completed still
    // fails if its summary says otherwise.
    if (std::string no = NotComparable(s); !no.empty()) return no;
    found->runId = runId;
    found->summary = std::move(s);
    return {};
}

}  // namespace

// Any value of which other than "as-found" and "last" is taken as a run id or its beginning.
// *found is filled only when a run qualifies.
bool FindEarlierRun(history::HistoryStore& store, const std::string& tag, const std::string& which, EarlierRun* found,
                    std::string* error) {
    if (which != "as-found" && which != "last") {
        const std::string id = store.ResolveRunId(which, error);
        if (id.empty()) return false;
        // Read without the files, just for the outcome; Qualifies reads the run again in full if
        // that outcome allows it. A named run is not replaced by another when it fails.
        const auto run = store.ReadRun(id, false, error);
        if (!run) return false;
        std::string ignored;
        const std::string why = Qualifies(store, id, run->outcome, found, &ignored);
        if (why.empty()) return true;
        *error = "the run " + id + " " + why + ": " + kComparableRule;
        return false;
    }
    if (tag.empty()) {
        *error = "--compare-run " + which + " needs --tag";
        return false;
    }
    const bool asFound = which == "as-found";
    // An empty list can mean no runs or a failed read; the separate error text tells them apart.
    std::string listError;
    const std::vector<history::RunListRow> runs = store.Runs(tag, &listError);
    if (!listError.empty()) {
        *error = listError;
        return false;
    }
    // Newest first; the runs passed over are said when none qualifies.
    int candidates = 0;
    std::vector<std::string> passedOver;
    // The list is walked from its end to meet the newest run first, and the first that qualifies
    // ends the search, so older runs are not read.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (it->invalid || (asFound && it->label != "as-found")) continue;
        ++candidates;
        std::string ignored;
        const std::string why = Qualifies(store, it->runId, it->outcome, found, &ignored);
        if (why.empty()) return true;
        // The first 8 characters of the id keep the one-line message short.
        passedOver.push_back("run " + it->runId.substr(0, 8) + " " + why);
    }
    const std::string kind = asFound ? "as-found " : "";
    if (candidates == 0) {
        *error = "no valid " + kind + "run of " + tag + " in " + store.Path();
        return false;
    }
    std::string said;
    // At most three reasons are spelled out, newest first: with 5 runs passed over, three are
    // named and "; and 2 older" follows.
    for (std::size_t i = 0; i < passedOver.size() && i < 3; ++i) said += (i ? "; " : "") + passedOver[i];
    if (passedOver.size() > 3) said += "; and " + std::to_string(passedOver.size() - 3) + " older";
    *error = tag + " has no completed " + kind + "run with a measured step or ramp to compare with in " + store.Path() + " (" +
             said + ")";
    return false;
}

bool EarlierFromHistory(const std::string& dbPath, const std::string& tag, const std::string& which,
                        steptest::RunSummary* earlier, std::string* against, std::string* error) {
    // An unreachable history ends the comparison just as a refused one does, though a run could
    // still be owed to it.
    if (HistoryState h = HistoryProblem(dbPath); !h.Usable()) {
        *error = std::move(h.why);
        return false;
    }
    struct stat st {};
    if (::stat(dbPath.c_str(), &st) != 0) {
        *error = "no history at " + dbPath;
        return false;
    }
    history::HistoryStore store;
    if (!store.Open(dbPath, error, "earlier")) return false;
    EarlierRun found;
    if (!FindEarlierRun(store, tag, which, &found, error)) return false;
    *earlier = std::move(found.summary);
    *against = "run " + found.runId;
    return true;
}

// *known is set only once the store has opened. A run already stored counts as success, so callers
// must look at *known to tell it from a new one.
bool FileRun(const std::string& dbPath, const history::RunRecord& r, const std::string& nowUtc, bool* known,
             std::string* error) {
    history::HistoryStore store;
    std::string stamp;
    // Drops dashes and colons: "2027-01-03T10:15:00Z" becomes "20270103T101500Z".
    for (char c : nowUtc)
        if (c != '-' && c != ':') stamp += c;
    if (!store.Open(dbPath, error, stamp)) return false;
    const history::HistoryStore::Saved saved = store.SaveRun(r, nowUtc, error);
    *known = saved == history::HistoryStore::Saved::AlreadyStored;
    return saved != history::HistoryStore::Saved::Failed;
}

bool SaveToHistory(const std::string& dbPath, const steptest::RunSummary& s, const std::string& summaryJson,
                   const std::vector<steptest::Sample>& samples, const std::string& source, bool* known,
                   std::string* error) {
    // The samples are turned into text first, so the stored sample count is taken from the same
    // text that is kept.
    history::RunRecord r = RowsOfRun(s, summaryJson, SamplesText(samples));
    r.source = source;
    char now[32];
    // The time is that of filing, not the run's start, and gmtime_r gives it in UTC as the "Z"
    // claims. The text takes 20 characters and its end mark, well within the buffer.
    const std::time_t t = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&t, &utc);
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return FileRun(dbPath, r, now, known, error);
}

}  // namespace filing
