/*
 * Chooses the folder where runs are kept, names and makes a run's folder in it, and tells from the
 * files in a folder whether it holds a run and whether a program still has that run locked. The
 * functions share no state but the file system: the fixed list of run file names is what both the
 * check for a run and its removal go through. Failures come back as errno values or kept problems.
 */
#include "RunFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace steptest {

RunsRoot FindRunsRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative or empty value is passed over as if it were unset: "data" here moves the choice
    // on to HOME.
    if (data && data[0] == '/') return {std::string(data) + "/valve-console/runs", false};
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return {std::string(home) + "/.local/share/valve-console/runs", false};
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    // The user id keeps the folders of different users apart under a shared temporary folder.
    return {base + "/valve-console-" + std::to_string(::getuid()) + "/runs", true};
}

std::string SafeTag(const std::string& tag) {
    std::string out;
    for (unsigned char c : tag) {
        // The limit counts bytes, so a two-byte UTF-8 character becomes two dashes and uses two of
        // the 40.
        if (out.size() >= 40) break;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        out += keep ? static_cast<char>(c) : '-';
    }
    // No hidden folder, nothing that is all dots or dashes.
    if (out.find_first_not_of(".-_") == std::string::npos) return "untagged";
    // Reached with at least one letter or digit in the tag: ".FV 101" has become ".FV-101" and
    // leaves as "-FV-101".
    if (out[0] == '.') out[0] = '-';
    return out;
}

std::string RunFolderName(const StartTime& started, const std::string& tag, const std::string& runId) {
    const std::time_t utc = static_cast<std::time_t>(started.utcSeconds);
    std::tm tm{};
    gmtime_r(&utc, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &tm);
    std::string id;
    for (char c : runId) {
        if (id.size() == 6) break;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // Characters that are not hex digits are skipped and capitals lowered: "3F-2A9C81" gives
        // "3f2a9c". An id with fewer than six hex digits gives a shorter ending.
        if (hex) id += c;
        else if (c >= 'A' && c <= 'F') id += static_cast<char>(c - 'A' + 'a');
    }
    return std::string(when) + "_" + SafeTag(tag) + "_" + id;
}

int MakeFolders(const std::string& path, unsigned mode) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash: "/a/b" makes "/a", then, with pos at
        // npos, the whole "/a/b".
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty()) continue;
        // EEXIST does not say that the thing there is a folder; the stat after the loop settles
        // that for the full path.
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

KeptProblems CheckWritable(const std::string& root) {
    if (const int e = MakeFolders(root, kRunFolderMode)) return {{KeptProblem::Kind::CannotMake, root, e, {}}};
    // The process id keeps two programs that probe the same root at once from meeting on one name.
    const std::string probe = root + "/.write-test-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kRunFileMode);
    if (fd < 0) return {{KeptProblem::Kind::CannotWrite, root, errno, {}}};
    const bool ok = ::write(fd, "x", 1) == 1;
    // Saved before close and unlink, which may change errno.
    const int e = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!ok) return {{KeptProblem::Kind::CannotWrite, root, e, {}}};
    return {};
}

std::string MakeRunFolder(const std::string& root, const std::string& tag, const RunStamp& stamp,
                          KeptProblem* problem) {
    if (const int e = MakeFolders(root, kRunFolderMode)) {
        *problem = {KeptProblem::Kind::CannotMake, root, e, {}};
        return {};
    }
    const std::string path = root + "/" + RunFolderName(stamp.started, tag, stamp.runId);
    if (::mkdir(path.c_str(), static_cast<mode_t>(kRunFolderMode)) == 0) return path;
    // The name is the run's own: a folder of that name is another run's
    // (or this run's, kept already) and is never taken over.
    if (errno == EEXIST) *problem = {KeptProblem::Kind::NoFreeName, root, 0, {}};
    else *problem = {KeptProblem::Kind::CannotMake, path, errno, {}};
    return {};
}

const std::vector<std::string>& RunFileNames() {
    // ClearRun removes in this order, so "in-progress" goes last and a clearing cut short before
    // it still leaves a folder that HoldsARun recognises.
    static const std::vector<std::string> names{"summary.json", "samples.csv", "response.png", "report.png",
                                                "in-progress"};
    return names;
}

bool HoldsARun(const std::string& folder) {
    for (const std::string& name : RunFileNames()) {
        struct stat st {};
        // lstat looks at the entry itself, so even a link that leads nowhere counts as a run's
        // file.
        if (::lstat((folder + "/" + name).c_str(), &st) == 0) return true;
    }
    return false;
}

bool RunIsHeld(const std::string& folder) {
    const int fd = ::open((folder + "/in-progress").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    // A shared lock is refused with EWOULDBLOCK while another open of the file holds the exclusive
    // one, even an open in this same process. If the lock is granted, closing the descriptor gives
    // it back at once.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

KeptProblems ClearRun(const std::string& folder) {
    KeptProblems problems;
    for (const std::string& name : RunFileNames()) {
        const std::string path = folder + "/" + name;
        // A file already gone counts as removed, and a failure does not stop the loop, so the
        // caller hears of every file left behind.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            problems.push_back({KeptProblem::Kind::CannotWrite, path, errno, {}});
    }
    return problems;
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return path;
    return std::string(here) + "/" + path;
}

std::string ResolvedPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return AbsolutePath(path);
    std::string out = real;
    std::free(real);
    return out;
}

std::vector<std::pair<std::string, std::string>> IndexLinks(const std::string& index) {
    std::vector<std::pair<std::string, std::string>> out;
    DIR* dir = ::opendir(index.c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        char target[PATH_MAX];
        const ssize_t n = ::readlink((index + "/" + name).c_str(), target, sizeof target - 1);
        // readlink fails on an entry that is not a link, which is passed over.
        if (n <= 0) continue;
        out.emplace_back(index + "/" + name, std::string(target, static_cast<std::size_t>(n)));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace steptest
