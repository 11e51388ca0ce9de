/*
 * Keeps a run that could not be filed from being forgotten, and files it later. FileOrOwe tries
 * the history first; when that fails it leaves a marker in the run's folder, and a link in the
 * runs folder's index when the run is kept elsewhere. FindOwedRuns gathers folders by those
 * markers and links, and SyncOwedRuns files them and takes the marker away only once the store has
 * the run. Histories are named and compared through HistoryName and SameHistory, so that one
 * history written in two ways is still recognised, and the password is taken out of the names that
 * are written or printed.
 */
#include "OwedRuns.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "HistoryStore.h"
#include "KeptFiles.h"
#include "OutputFile.h"
#include "RunFolder.h"
#include "RunRows.h"
#include "SaveToHistory.h"

namespace filing {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsUri(const std::string& a) { return a.find("://") != std::string::npos; }

// "host=db.example dbname=history": words of key=value, the first a key.
bool IsKeywordList(const std::string& a) {
    // For "host = db" the key ends at 4, the space is skipped and '=' follows, so it is a list.
    // "/var/h.db" stops at its first character with no key read, so it is a path.
    std::size_t i = 0;
    while (i < a.size() && IsSpace(a[i])) ++i;
    const std::size_t start = i;
    while (i < a.size() && IsKeyChar(a[i])) ++i;
    if (i == start) return false;
    while (i < a.size() && IsSpace(a[i])) ++i;
    return i < a.size() && a[i] == '=';
}

bool IsAddress(const std::string& a) { return IsUri(a) || IsKeywordList(a); }

std::string WithoutPasswordInUri(const std::string& a) {
    const std::size_t from = a.find("://") + 3;
    std::string out = a;
    // The user and host end at the first '/', '?' or '#', so an '@' later in the path or query is
    // not taken for the end of the user part.
    const std::size_t end = std::min(out.find_first_of("/?#", from), out.size());
    // Searching backwards finds the last '@' before that end, so a password that itself holds an
    // '@' is cut whole.
    const std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= from) {
        const std::size_t colon = out.find(':', from);
        // The erase takes the colon and stops before the '@'. A colon after the '@' belongs to the
        // port and stays.
        if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
    // Looked for in out, not in a, because the erase above may have moved everything after it.
    const std::size_t query = out.find('?');
    if (query == std::string::npos) return out;
    const std::size_t hash = out.find('#', query);
    const std::string tail = hash == std::string::npos ? std::string() : out.substr(hash);
    const std::string params = out.substr(query + 1, (hash == std::string::npos ? out.size() : hash) - query - 1);
    std::string kept;
    std::size_t p = 0;
    // With <= the last parameter is handled too: amp is then the length, and p = amp + 1 ends the
    // loop. Empty parameters, as in "a=1&&b=2", are dropped on the way.
    while (p <= params.size()) {
        const std::size_t amp = std::min(params.find('&', p), params.size());
        const std::string param = params.substr(p, amp - p);
        const std::string key = param.substr(0, param.find('='));
        if (!param.empty() && key != "password") kept += (kept.empty() ? "" : "&") + param;
        p = amp + 1;
    }
    // The '?' goes when no parameter is left, and the part from '#' is put back as it was.
    return out.substr(0, query) + (kept.empty() ? "" : "?" + kept) + tail;
}

// libpq's key = value words: a value quoted in '...' with backslash
// escapes, or up to the next space.
std::string WithoutPasswordInList(const std::string& a) {
    std::string out;
    std::size_t i = 0;
    while (i < a.size()) {
        while (i < a.size() && IsSpace(a[i])) ++i;
        if (i >= a.size()) break;
        const std::size_t start = i;
        while (i < a.size() && !IsSpace(a[i]) && a[i] != '=') ++i;
        const std::string key = a.substr(start, i - start);
        while (i < a.size() && IsSpace(a[i])) ++i;
        if (i < a.size() && a[i] == '=') {
            ++i;
            while (i < a.size() && IsSpace(a[i])) ++i;
            if (i < a.size() && a[i] == '\'') {
                // A backslash steps over the character after it, so an escaped quote doesn't end
                // the value. A quote that is never closed takes the rest of the text.
                for (++i; i < a.size() && a[i] != '\''; ++i)
                    if (a[i] == '\\' && i + 1 < a.size()) ++i;
                if (i < a.size()) ++i;
            } else {
                while (i < a.size() && !IsSpace(a[i])) ++i;
            }
        }
        // By now i is past the value, so skipping here drops key and value together: "host=db
        // password='a b' dbname=h" gives "host=db dbname=h".
        if (key == "password") continue;
        // Copied from the original text with its quotes, escapes and any spaces around '=', so the
        // word still parses as it did; only the gaps between words become one space.
        std::string word = a.substr(start, i - start);
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A file directly under the root keeps "/" as its parent; cutting at the slash would give an
    // empty path.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string UtcNow() {
    char now[32] = "";
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&t, &utc)) std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return now;
}

bool IsRegular(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link bearing the marker's name does not count as a marker.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An index entry's name: the run id's letters, digits and dashes.
std::string EntryName(const std::string& runId) {
    // Slashes and dots are dropped, so the name cannot lead out of the index folder: "../a1"
    // becomes "a1".
    std::string name;
    for (char c : runId)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') name += c;
    if (name.size() > 64) name.resize(64);
    return name;
}

// Listed in root's index of owed runs: true when it is.
bool ListInIndex(const std::string& root, const std::string& folder, const std::string& runId) {
    const std::string name = EntryName(runId);
    // An id with no usable character has no name to be listed under, and one beginning with '-'
    // could be read as an option on a command line.
    if (name.empty() || name[0] == '-') return false;
    const std::string index = root + "/" + kOwedIndex;
    if (::mkdir(index.c_str(), steptest::kRunFolderMode) != 0 && errno != EEXIST) return false;
    const std::string entry = index + "/" + name;
    if (::symlink(folder.c_str(), entry.c_str()) == 0) return true;
    // An entry of that name is there already, perhaps pointing to where the folder used to be, so
    // it is replaced. If the old one can't be removed, the second symlink fails and the run counts
    // as not listed.
    if (errno != EEXIST) return false;
    ::unlink(entry.c_str());
    return ::symlink(folder.c_str(), entry.c_str()) == 0;
}

// For a command line: as it is when the shell takes it so, else quoted.
std::string ShellWord(const std::string& word) {
    // An empty word is not plain: unquoted it would vanish from the command line instead of
    // standing as an empty argument.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("_./:=@%+,-", c) != nullptr;
    });
    if (plain) return word;
    std::string out = "'";
    // A single quote can't be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting opened again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ErrnoText(int e) { return e == EINVAL ? std::string("not a regular file") : std::strerror(e); }

}  // namespace

std::string WithoutPassword(const std::string& address) {
    if (IsUri(address)) return WithoutPasswordInUri(address);
    if (IsKeywordList(address)) return WithoutPasswordInList(address);
    return address;
}

// Gives a file one absolute name whether or not it exists yet: only its folder is resolved, so the
// file's own name stays even when it is a link. When the folder can't be resolved either, the
// absolute path serves. An address is not looked up, only stripped of its password.
std::string HistoryName(const std::string& address) {
    if (IsAddress(address)) return WithoutPassword(address);
    if (address.empty()) return address;
    const std::string path = steptest::AbsolutePath(address);
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    char* real = ::realpath(ParentOf(path).c_str(), nullptr);
    if (!real) return path;
    std::string folder = real;
    std::free(real);
    // A file in the root folder would otherwise get two slashes.
    return (folder == "/" ? "" : folder) + "/" + name;
}

// Equal names settle it, even for a file that doesn't exist yet. Otherwise two files are the same
// when device and inode agree, which covers links that HistoryName leaves alone. Two addresses are
// compared as text without their passwords, so a changed password keeps the history the same,
// while another spelling of the host makes it a different one.
bool SameHistory(const std::string& a, const std::string& b) {
    const std::string x = HistoryName(a), y = HistoryName(b);
    if (x == y) return true;
    if (IsAddress(x) || IsAddress(y)) return false;
    struct stat sx {}, sy {};
    return ::stat(x.c_str(), &sx) == 0 && ::stat(y.c_str(), &sy) == 0 && sx.st_dev == sy.st_dev && sx.st_ino == sy.st_ino;
}

std::string MarkerText(const OwedMarker& m) {
    nlohmann::ordered_json j;
    j["history"] = WithoutPassword(m.history);
    j["run_id"] = m.runId;
    j["failed_utc"] = m.failedUtc;
    j["why"] = m.why;
    j["source"] = m.source;
    // With the replace handler, bytes that are not UTF-8, as an error text or a path may hold,
    // become replacement characters; the default handler would throw, and the marker would not be
    // written.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool ReadMarker(const std::string& text, OwedMarker* m, std::string* error) {
    // Parsing without exceptions yields a discarded value for broken text, so a damaged marker
    // becomes an ordinary false.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "not JSON";
        return false;
    }
    // A missing key is accepted and leaves its field empty; a key with a value other than text is
    // refused.
    auto text_of = [&j](const char* key, std::string* out) {
        if (!j.contains(key)) return true;
        if (!j[key].is_string()) return false;
        *out = j[key].get<std::string>();
        return true;
    };
    // Read into a local first, so *m is left as it was when the marker is refused.
    OwedMarker read;
    if (!text_of("history", &read.history) || !text_of("run_id", &read.runId) ||
        !text_of("failed_utc", &read.failedUtc) || !text_of("why", &read.why) || !text_of("source", &read.source)) {
        *error = "a field that is not text";
        return false;
    }
    // Only these two are required: without the history the run has nowhere to go, and without the
    // run id it can't be matched to the summary beside it.
    if (read.history.empty() || read.runId.empty()) {
        *error = read.history.empty() ? "it names no history" : "it names no run";
        return false;
    }
    *m = std::move(read);
    return true;
}

// Ends in one of four results: Stored or AlreadyStored when the history took the run, Owed when it
// did not but the marker was written, NotFiled when neither worked. The reason for a failed save
// stays in why, and the marker's own trouble goes to markerProblem, so a caller can show both.
Filing FileOrOwe(const std::string& dbPath, const steptest::RunSummary& s, const std::string& summaryJson,
                 const std::vector<steptest::Sample>& samples, const std::string& source, const std::string& folder,
                 const std::string& runsRoot) {
    Filing f;
    f.folder = folder;
    bool known = false;
    if (SaveToHistory(dbPath, s, summaryJson, samples, source, &known, &f.why)) {
        f.result = known ? Filing::Result::AlreadyStored : Filing::Result::Stored;
        f.why.clear();
        return f;
    }
    f.result = Filing::Result::NotFiled;
    // A run with no folder has no place for a marker and can't be owed.
    if (folder.empty()) return f;

    OwedMarker m;
    m.history = HistoryName(dbPath);
    // The id the run is stored under (one made from the summary's bytes
    // when the summary names none), as sync will find it.
    m.runId = s.runId.empty() ? RowsOfRun(s, summaryJson, {}).runId : s.runId;
    m.failedUtc = UtcNow();
    m.why = f.why;
    m.source = source;
    const std::string marker = folder + "/" + kOwedFile;
    const cli::WholeFile file(marker, steptest::kRunFileMode, true);
    // A non-zero result is an error number; the result then stays NotFiled, as nothing would lead
    // a later sync to this run.
    if (const int e = file.Write(MarkerText(m))) {
        f.markerProblem = file.WriteError(e);
        return f;
    }
    f.result = Filing::Result::Owed;
    f.marker = marker;
    if (runsRoot.empty()) return f;
    // Both paths are resolved before they are compared, so a runs folder reached through a link
    // still matches.
    const std::string root = steptest::ResolvedPath(runsRoot);
    const std::string where = steptest::ResolvedPath(folder);
    // FindOwedRuns looks one level below the root, so a run at /runs/a needs no entry, while
    // /runs/x/a or a folder elsewhere does. A failure to list it does not undo the marker; it only
    // makes SyncCommand name the folder.
    f.foundBySync = ParentOf(where) == root || ListInIndex(root, where, m.runId);
    return f;
}

// Builds the shortest command that reaches this run: bare for the default history when a sync
// finds the run by itself, with --runs when it doesn't, and with both --db and --runs for another
// history.
std::string SyncCommand(const std::string& dbPath, const Filing& f) {
    std::string command = "positioner-history sync";
    const char* env = std::getenv("VALVE_HISTORY_DB");
    // With VALVE_HISTORY_DB set, the history is spelled out even if it is the default one, so the
    // command means the same in a shell where the variable differs. An empty variable counts as
    // unset.
    const bool byDefault = (!env || !*env) && SameHistory(dbPath, history::DefaultPath());
    if (!byDefault) command += " --db " + ShellWord(HistoryName(dbPath));
    // Another history: this run alone, so that runs owed to the default
    // one stay where they belong.
    if (!f.foundBySync || !byDefault) command += " --runs " + ShellWord(f.folder);
    return command;
}

std::vector<OwedRun> FindOwedRuns(const std::string& root) {
    std::vector<OwedRun> out;
    std::vector<std::string> seen;
    auto add = [&](const std::string& folder, const std::string& entry) {
        // Folders are told apart by resolved path, so one reached both directly and through the
        // index is returned once, in the form found first.
        const std::string resolved = steptest::ResolvedPath(folder);
        if (std::find(seen.begin(), seen.end(), resolved) != seen.end()) return;
        seen.push_back(resolved);
        out.push_back({folder, entry});
    };
    // The root may itself be a run's folder, which is what SyncCommand passes with --runs.
    if (IsRegular(root + "/" + kOwedFile)) add(root, {});
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(root.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;  // ".", "..", the indexes
            struct stat st {};
            // Links to folders are passed over here; runs kept elsewhere come in through the index
            // below.
            if (::lstat((root + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                IsRegular(root + "/" + name + "/" + kOwedFile))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir gives no particular order; sorting makes the order in which runs are filed
    // repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) add(root + "/" + name, {});

    const std::string index = root + "/" + kOwedIndex;
    const std::vector<std::pair<std::string, std::string>> entries = steptest::IndexLinks(index);
    for (const auto& [entry, folder] : entries) {
        if (!IsRegular(folder + "/" + kOwedFile)) {
            ::unlink(entry.c_str());  // filed, or its folder is gone
            continue;
        }
        // When the folder was already added directly, this entry is not recorded with it and
        // outlives the filing; the next search finds no marker behind it and removes it.
        add(folder, entry);
    }
    ::rmdir(index.c_str());  // when it is empty
    return out;
}

// Gives one result for each run, in the order given, and a run that fails doesn't hold up the
// next. The checks go from the folder to the marker, the summary and the samples, and the history
// is opened only when a run has passed them all.
std::vector<Synced> SyncOwedRuns(const std::vector<OwedRun>& runs, const std::string& dbPath, bool explicitHistory,
                                 const std::string& nowUtc) {
    std::vector<Synced> out;
    history::HistoryStore store;
    // The history is opened at most once: when that fails, later runs that are ready get the same
    // openError without waiting for another attempt.
    bool tried = false, opened = false;
    std::string openError;
    std::string stamp;
    // Only dashes and colons go, so a time of 10:20:30Z becomes 102030Z.
    for (char c : nowUtc)
        if (c != '-' && c != ':') stamp += c;

    for (const OwedRun& run : runs) {
        Synced s;
        s.folder = run.folder;
        // Records the result but can't leave the loop from inside the lambda, so each use is
        // followed by continue.
        auto unreadable = [&](const std::string& why) {
            s.result = Synced::Result::Unreadable;
            s.why = why;
            out.push_back(s);
        };
        // Asked before anything is read, as a held folder's files may still be changing; its
        // marker stays for a later sync.
        if (steptest::RunIsHeld(run.folder)) {
            s.result = Synced::Result::Held;
            out.push_back(s);
            continue;
        }
        const std::string markerPath = run.folder + "/" + kOwedFile;
        std::string text, why;
        OwedMarker m;
        if (const int e = steptest::ReadRegularFile(markerPath, &text)) {
            unreadable(std::string(kOwedFile) + " cannot be read: " + ErrnoText(e));
            continue;
        }
        if (!ReadMarker(text, &m, &why)) {
            unreadable(std::string(kOwedFile) + " cannot be read: " + why);
            continue;
        }
        s.owedTo = m.history;
        s.runId = m.runId;
        // A history named explicitly takes the runs whatever their markers say; otherwise a run
        // goes only to the history it is owed to.
        if (!explicitHistory && !SameHistory(m.history, dbPath)) {
            s.result = Synced::Result::OtherHistory;
            out.push_back(s);
            continue;
        }
        std::string summary, samples;
        if (const int e = steptest::ReadRegularFile(run.folder + "/summary.json", &summary)) {
            unreadable("summary.json cannot be read: " + ErrnoText(e));
            continue;
        }
        // Missing samples are accepted and leave the text empty, but samples that exist and can't
        // be read stop the run, which would otherwise be filed without them.
        if (const int e = steptest::ReadRegularFile(run.folder + "/samples.csv", &samples); e && e != ENOENT) {
            unreadable("samples.csv cannot be read: " + ErrnoText(e));
            continue;
        }
        history::RunRecord r;
        if (!RowsOfSummary(summary, samples, &r, &why)) {
            unreadable("summary.json: " + why);
            continue;
        }
        s.tag = r.tag;
        // A marker beside another run's summary, as after files were copied between folders, would
        // otherwise be cleared by filing the wrong run.
        if (r.runId != m.runId) {
            unreadable(std::string(kOwedFile) + " names run " + m.runId + ", summary.json run " + r.runId);
            continue;
        }
        r.source = m.source.empty() ? "positioner-steptest" : m.source;
        if (!tried) {
            tried = true;
            opened = store.Open(dbPath, &openError, stamp);
        }
        if (!opened) {
            s.result = Synced::Result::NotFiled;
            s.why = openError;
            out.push_back(s);
            continue;
        }
        const history::HistoryStore::Saved saved = store.SaveRun(r, nowUtc, &why);
        if (saved == history::HistoryStore::Saved::Failed) {
            s.result = Synced::Result::NotFiled;
            s.why = why;
            out.push_back(s);
            continue;
        }
        // Finding the run already stored is a success too, so the marker is cleared below in both
        // cases.
        s.result = saved == history::HistoryStore::Saved::AlreadyStored ? Synced::Result::AlreadyStored
                                                                         : Synced::Result::Stored;
        // Removed only after the save: a stop between the two leaves the marker, and the next sync
        // takes the run up again. A marker that is already gone is fine; any other failure is
        // noted in leftover and does not change the result.
        if (::unlink(markerPath.c_str()) != 0 && errno != ENOENT)
            s.leftover = "cannot remove " + markerPath + ": " + std::strerror(errno);
        else
            cli::SyncFolderOf(markerPath);
        if (!run.indexEntry.empty()) {
            ::unlink(run.indexEntry.c_str());
            ::rmdir(ParentOf(run.indexEntry).c_str());  // when it is empty
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace filing
