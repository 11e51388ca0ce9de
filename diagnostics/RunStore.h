// Where the window keeps every run: the keeper's runs folder and naming
// rule (steptest/keeper/RunFolder.h), with the keeper's reports in the
// window's words.
#pragma once

#include <string>

#include "RunFolder.h"

namespace diagnostics {

// The runs folder for this user (not created).
inline std::string RunsRoot() { return steptest::FindRunsRoot().path; }

using steptest::RunFolderName;
using steptest::SafeTag;

// Empty when a run can be saved under root, else why not.
inline std::string CheckWritable(const std::string& root) { return steptest::Describe(steptest::CheckWritable(root)); }

// A new, empty run folder under root for the run; its path, or empty with
// *error.
inline std::string MakeRunFolder(const std::string& root, const std::string& tag, const steptest::RunStamp& stamp,
                                 std::string* error) {
    steptest::KeptProblem problem;
    const std::string path = steptest::MakeRunFolder(root, tag, stamp, &problem);
    if (path.empty()) *error = steptest::Describe(problem);
    return path;
}

}  // namespace diagnostics
