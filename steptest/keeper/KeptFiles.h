// What the keeper tells of a run's files: a kind and its values, never a
// sentence, so that each front-end words it in its own language. Describe()
// is the command line's English (the window's words are the same for now).
#pragma once

#include <string>
#include <vector>

namespace steptest {

// Run folders are made 0700 and a run's files 0600: a run is its user's.
constexpr unsigned kRunFolderMode = 0700;
constexpr unsigned kRunFileMode = 0600;

struct KeptProblem {
    enum class Kind {
        CannotMake,     // a folder could not be made: path, error
        NotAFolder,     // path exists and is not a folder
        CannotCreate,   // a file could not be created at path: error
        CannotWrite,    // path could not be written: error (EEXIST: no longer a regular file)
        NotRegular,     // path exists and is not a regular file (a link, a device, a FIFO)
        NotDrawn,       // the picture at path could not be drawn: detail
        NoFreeName,     // no new folder could be made under path (the name is taken)
        HoldsARun,      // path holds a run already
    };
    Kind kind = Kind::CannotWrite;
    std::string path;
    int error = 0;       // an errno value, or 0
    std::string detail;  // NotDrawn: the painter's reason
};
using KeptProblems = std::vector<KeptProblem>;

std::string Describe(const KeptProblem& p);
// One line each, joined by '\n'; empty for none.
std::string Describe(const KeptProblems& problems);

// The whole of a regular file (a link is not followed). 0 or an errno value
// (EINVAL: not a regular file).
int ReadRegularFile(const std::string& path, std::string* text);

// A problem of cli::WholeFile's Write (its errno value) at path.
KeptProblem WriteProblem(const std::string& path, int error);

}  // namespace steptest
