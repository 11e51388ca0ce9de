// The stats file, written so that whoever can write its directory cannot
// steer the simulator into another file: each version goes to a new
// temporary file with an unpredictable name (mkstemp: O_EXCL, no symlink
// followed) next to the target and is renamed over it; a target that exists
// and is not a regular file (a symlink, a device, a directory ...) is left
// alone.
#pragma once

#include <string>

namespace sim {

class StatsFile {
public:
    explicit StatsFile(std::string path) : path_(std::move(path)) {}

    // Before the first write: empty when the target can be written, else a
    // one-line reason.
    std::string Check() const;

    // Replaces the file with `text`. 0 or an errno value (EEXIST: the target
    // is no longer a regular file).
    int Write(const std::string& text) const;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace sim
