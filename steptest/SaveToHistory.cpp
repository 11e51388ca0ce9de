/*
 * Ties the step test to the run history: it settles which database file to use, fetches an earlier
 * summary to compare with, prepares the place for a run's files and stores the run. The functions
 * share no state; each reports failure through its return value and *error.
 */
#include "SaveToHistory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HistoryStore.h"
#include "RunFiling.h"
#include "SummaryJson.h"
#include "SummaryRecord.h"

namespace steptest {

std::string HistoryPath(const std::string& dbOption) {
    if (!dbOption.empty()) return dbOption;
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("VALVE_HISTORY_DB"); env && *env) return env;
    return history::DefaultPath();
}

bool EarlierFromHistory(const std::string& dbPath, const std::string& tag, const std::string& which,
                        RunSummary* earlier, std::string* against, std::string* error) {
    std::string json, runId;
    if (!history::EarlierSummary(dbPath, tag, which, &json, &runId, error)) return false;
    std::string why;
    if (!ReadSummaryJson(json, earlier, &why)) {
        *error = "the run " + runId + " in " + dbPath + ": " + why;
        return false;
    }
    *against = "run " + runId;
    return true;
}

std::string FiledRunFolder(const StartTime& started, const std::string& tag, const std::string& runId,
                           std::string* error) {
    const std::string runs = history::RunsFolder();
    // Each missing parent of the runs folder is made, as mkdir -p would.
    for (std::size_t at = 1; at != std::string::npos;) {
        // The search starts past the first character, so a leading slash is not taken for a
        // folder: /a/b makes /a, then npos gives the whole path and ends the loop. The run's own
        // folder is only named here, not made.
        at = runs.find('/', at + 1);
        const std::string part = runs.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create " + part + ": " + std::strerror(errno);
            return {};
        }
    }
    return runs + "/" + history::RunFolderName(started.known ? UtcText(started) : std::string(), tag, runId);
}

bool SaveToHistory(const std::string& dbPath, const RunSummary& s, const std::string& summaryJson,
                   const std::string& samplesCsv, bool* known, std::string* error) {
    history::RunRecord r = history::RecordFromRunSummary(s, summaryJson, samplesCsv);
    r.source = "positioner-steptest";
    // The moment of filing in UTC, separate from the run's start.
    char now[32];
    const std::time_t t = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&t, &utc);
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return history::FileRun(dbPath, r, now, known, error);
}

}  // namespace steptest
