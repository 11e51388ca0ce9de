/*
 * Loads summary.json from an earlier output folder, checking the folder, the file and its content
 * in turn so that each kind of failure gets its own reason in *error.
 */
#include "EarlierRun.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "SummaryJson.h"

namespace steptest {

bool OpenEarlierRun(const std::string& dir, RunSummary* summary, std::string* error) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        *error = dir + ": " + std::strerror(errno);
        return false;
    }
    // Checked before the open, so that a path to a file, such as the summary.json itself, gets a
    // hint about what to give.
    if (!S_ISDIR(st.st_mode)) {
        *error = dir + " is not a folder (give the --out folder of the earlier run)";
        return false;
    }
    const std::string path = dir + "/summary.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno) + " (not an output folder of positioner-steptest)";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    // An empty file comes this far and is refused here as not JSON.
    if (!ReadSummaryJson(text.str(), summary, &why)) {
        *error = path + " is " + why;
        return false;
    }
    return true;
}

}  // namespace steptest
