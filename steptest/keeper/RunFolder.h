// Where runs are kept and how their folders are named, the same for every
// program: $XDG_DATA_HOME/valve-console/runs (by default
// ~/.local/share/valve-console/runs), one folder a run, named
//   <UTC start, no colons>_<tag>_<first 6 hex digits of the run id>
// e.g. 20261215T183000Z_FV-101_3f2a9c, so that the names sort by time, are
// safe on any file system and match the run's entry in the history. A run
// without a tag is "untagged". Folders are made 0700.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "KeptFiles.h"
#include "RunStamp.h"

namespace steptest {

struct RunsRoot {
    std::string path;
    // No data folder could be had (neither XDG_DATA_HOME nor HOME is set):
    // the runs are kept under the temporary folder instead, and the
    // programs say so.
    bool fallback = false;
};

// The runs folder for this user (not created).
RunsRoot FindRunsRoot();

// The tag as a folder name takes it: letters, digits, '.', '-' and '_'
// kept, anything else (a space, a slash, any non-ASCII byte) '-', at most 40
// characters, no leading '.'; "untagged" when nothing is left.
std::string SafeTag(const std::string& tag);

// "20261215T183000Z_FV-101_3f2a9c" for the start, the tag and the run id.
std::string RunFolderName(const StartTime& started, const std::string& tag, const std::string& runId);

// Empty when runs can be kept under root (made if missing; a file written
// and removed), else why not.
KeptProblems CheckWritable(const std::string& root);

// Makes the new, empty folder of the run under root (root made if
// missing); its path, or empty with *problem.
std::string MakeRunFolder(const std::string& root, const std::string& tag, const RunStamp& stamp,
                          KeptProblem* problem);

// mkdir -p with folders of `mode`; 0 or an errno value (ENOTDIR: the path
// is not a folder).
int MakeFolders(const std::string& path, unsigned mode);

// The files a run leaves in its folder (and the lock of one in progress).
const std::vector<std::string>& RunFileNames();

// Whether the folder holds (part of) a run: one of the run's files is there.
bool HoldsARun(const std::string& folder);

// Whether a program is making the run in the folder now (it holds the
// run's lock).
bool RunIsHeld(const std::string& folder);

// Removes the run's files from the folder (nothing else); empty, or what
// could not be removed.
KeptProblems ClearRun(const std::string& folder);

// The path made absolute against the working folder (as given when that
// cannot be read).
std::string AbsolutePath(const std::string& path);
// The folder itself: links and "." resolved; absolute as given when it
// cannot be.
std::string ResolvedPath(const std::string& path);
// The links of an index folder (the runs folder's index of runs kept
// elsewhere, of runs owed to a history): each link's path beside the folder
// it names, sorted; none when there is no such index.
std::vector<std::pair<std::string, std::string>> IndexLinks(const std::string& index);

}  // namespace steptest
