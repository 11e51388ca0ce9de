/*
 * Carries a finished run into the history database and fetches an earlier run's summary back out.
 * FileRun and EarlierSummary open a store of their own for the one call, so no connection outlives
 * it. The two folder functions only build path text and create nothing on disk.
 */
#include "RunFiling.h"

#include <cstdlib>
#include <sys/stat.h>

#include "HistoryStore.h"

namespace history {

bool FileRun(const std::string& dbPath, const RunRecord& r, const std::string& nowUtc, bool* known,
             std::string* error) {
    HistoryStore store;
    std::string stamp;
    // "2026-12-15T23:15:00Z" becomes "20261215T231500Z", which names the copy made before a
    // migration without colons in a file name.
    for (char c : nowUtc)
        if (c != '-' && c != ':') stamp += c;
    if (!store.Open(dbPath, error, stamp)) return false;
    const HistoryStore::Saved saved = store.SaveRun(r, nowUtc, error);
    *known = saved == HistoryStore::Saved::AlreadyStored;
    return saved != HistoryStore::Saved::Failed;
}

bool EarlierSummary(const std::string& dbPath, const std::string& tag, const std::string& which,
                    std::string* summaryJson, std::string* runId, std::string* error) {
    struct stat st {};
    // Open would create a missing database, so the file is looked for first: a comparison must not
    // leave an empty history behind.
    if (::stat(dbPath.c_str(), &st) != 0) {
        *error = "no history at " + dbPath;
        return false;
    }
    HistoryStore store;
    if (!store.Open(dbPath, error, "earlier")) return false;
    std::string id;
    // These two words are taken before run ids are tried and need a tag, while a run id is looked
    // up without one.
    if (which == "as-found" || which == "last") {
        if (tag.empty()) {
            *error = "--compare-run " + which + " needs --tag";
            return false;
        }
        id = store.LatestRun(tag, which == "last" ? "" : "as-found", error);
    } else {
        id = store.ResolveRunId(which, error);
    }
    if (id.empty()) return false;
    const auto run = store.ReadRun(id, true, error);
    if (!run) return false;
    if (run->summaryJson.empty()) {
        *error = "the run " + id + " has no summary in " + dbPath;
        return false;
    }
    *summaryJson = run->summaryJson;
    *runId = id;
    return true;
}

std::string RunsFolder() {
    const std::string db = DefaultPath();  // .../valve-console/history.sqlite
    return db.substr(0, db.rfind('/')) + "/runs";
}

std::string RunFolderName(const std::string& startedUtc, const std::string& tag, const std::string& runId) {
    std::string name;
    for (char c : startedUtc)
        if (c != '-' && c != ':') name += c;
    name += '_';
    for (char c : tag) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        name += plain ? c : '_';
    }
    // An empty tag gives "20261215T173000Z_run_3f2a9c".
    if (tag.empty() || tag == "." || tag == "..") name += "run";
    return name + "_" + runId.substr(0, 6);
}

}  // namespace history
