/*
 * Loads the earlier run to compare with, from a folder or from the history. Each source is read
 * into a local summary that is moved out only once accepted, so a refused run never becomes the
 * summary. With neither option given, out stays untouched and the empty result still means
 * success.
 */
#include "ComparedRun.h"

#include <sys/stat.h>

#include "EarlierRun.h"
#include "SaveToHistory.h"

namespace steptest {

namespace {

// Device and inode numbers identify the folder, so a relative path or a symbolic link to it also
// matches. A folder that does not exist yet fails stat and counts as different.
bool SameFolder(const std::string& a, const std::string& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

std::string ReadComparedRun(const Options& o, const std::string& historyDb, ComparedRun* out) {
    if (!o.compareDir.empty()) {
        if (!o.outDir.empty() && SameFolder(o.compareDir, o.outDir))
            return "--compare " + o.compareDir + " is the --out folder: this run would replace the one it is compared with";
        RunSummary e;
        std::string why;
        if (!OpenEarlierRun(o.compareDir, &e, &why)) return "--compare: " + why;
        if (const std::string refused = filing::NotComparable(e); !refused.empty())
            return "--compare " + o.compareDir + ": its run " + refused +
                   " (only a completed run with a measured step or ramp is compared with)";
        out->summary = std::move(e);
        out->name = o.compareDir;
    }
    if (!o.compareRun.empty()) {
        RunSummary e;
        std::string why;
        if (!filing::EarlierFromHistory(historyDb, o.tag, o.compareRun, &e, &out->name, &why))
            return "--compare-run " + o.compareRun + ": " + why;
        out->summary = std::move(e);
    }
    return {};
}

}  // namespace steptest
