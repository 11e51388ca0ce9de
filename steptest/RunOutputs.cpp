/*
 * Decides in two stages where a run's files go. CheckOutputs only looks, with stat, lstat and
 * access, and returns the first reason for a refusal; PrepareRunFolder then does the clearing and
 * making. CheckOutputs must have passed first, because PrepareRunFolder itself does not look for
 * an owed or held run before it calls ClearRun. There a problem with --out becomes an error, while
 * a problem with the runs folder becomes a warning.
 */
#include "RunOutputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "OwedRuns.h"
#include "RunFolder.h"
#include "SerialLine.h"

namespace steptest {

namespace {

// The folder that holds path ("dir/run/" -> "dir", "run" -> ".").
std::string ParentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty when a file can be made at path, looking only.
std::string CanMakeIn(const std::string& folder, const std::string& what) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "cannot create " + what + ": " + serial::ErrorText(errno);
    if (!S_ISDIR(st.st_mode)) return "cannot create " + what + ": " + serial::ErrorText(ENOTDIR);
    // Making an entry in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "cannot create " + what + ": " + serial::ErrorText(errno);
    return {};
}

std::string NotRegular(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so a link is refused even when it leads to a regular file. A
    // path that lstat cannot read passes, which covers a file not made yet.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path + " exists and is not a regular file";
    return {};
}

}  // namespace

std::string CheckOutputs(const Options& o) {
    if (!o.reportFile.empty()) {
        if (std::string why = NotRegular(o.reportFile); !why.empty()) return why;
        if (std::string why = CanMakeIn(ParentOf(o.reportFile), o.reportFile); !why.empty()) return why;
    }
    if (o.outDir.empty()) return {};
    struct stat st {};
    if (::stat(o.outDir.c_str(), &st) != 0) {
        // Only a missing folder may still be made, and only its last level: for a/b with a
        // missing, CanMakeIn refuses.
        if (errno != ENOENT) return o.outDir + ": " + serial::ErrorText(errno);
        return CanMakeIn(ParentOf(o.outDir), o.outDir);
    }
    if (!S_ISDIR(st.st_mode)) return o.outDir + " exists and is not a folder";
    for (const std::string& name : RunFileNames())
        if (std::string why = NotRegular(o.outDir + "/" + name); !why.empty()) return why;
    if (RunIsHeld(o.outDir)) return o.outDir + " holds a run that another program is making now";
    // Never cleared, not even with --force: it is the only copy of a run
    // its history has not had yet.
    struct stat owed {};
    if (::lstat((o.outDir + "/" + filing::kOwedFile).c_str(), &owed) == 0)
        return o.outDir + " holds a run still owed to a history: file it first (positioner-history sync --runs " +
               o.outDir + "), or give a new --out folder";
    if (HoldsARun(o.outDir) && !o.force)
        return o.outDir + " holds a run already: give a new --out folder, or --force to clear it of that run first";
    if (::access(o.outDir.c_str(), W_OK | X_OK) != 0) return "cannot write in " + o.outDir + ": " + serial::ErrorText(errno);
    return {};
}

KeptFolder PrepareRunFolder(const Options& o, const RunStamp& stamp) {
    KeptFolder k;
    const RunsRoot root = FindRunsRoot();
    if (root.fallback)
        k.warnings.push_back("no data folder (neither XDG_DATA_HOME nor HOME is set): runs are kept in " + root.path);
    const KeptProblems rootProblems = CheckWritable(root.path);
    if (rootProblems.empty()) k.runsRoot = root.path;

    if (!o.outDir.empty()) {
        if (!rootProblems.empty())
            k.warnings.push_back("the runs folder cannot be written (" + Describe(rootProblems) +
                                 "): a run cut short here is completed only by a program that can");
        if (o.force) {
            if (const KeptProblems p = ClearRun(o.outDir); !p.empty()) {
                k.error = Describe(p);
                return k;
            }
        }
        // EEXIST is no failure: an --out folder that was there before is used, after the clearing
        // above if --force was given.
        if (::mkdir(o.outDir.c_str(), kRunFolderMode) != 0 && errno != EEXIST) {
            k.error = "cannot create " + o.outDir + ": " + serial::ErrorText(errno);
            return k;
        }
        k.folder = o.outDir;
        return k;
    }
    if (!rootProblems.empty()) {
        // No --out was asked for, so the run goes on with an empty folder name instead of an
        // error.
        k.warnings.push_back("the run is not kept: " + Describe(rootProblems));
        return k;
    }
    KeptProblem problem;
    k.folder = MakeRunFolder(root.path, o.tag, stamp, &problem);
    if (k.folder.empty()) k.warnings.push_back("the run is not kept: " + Describe(problem));
    return k;
}

}  // namespace steptest
