// Files the command-line programs write, made so that whoever can write the
// target's folder cannot steer a program into another file:
// - a whole file (stats, summary, plot) goes to a new temporary file with an
//   unpredictable name (mkstemp: O_EXCL, no link followed) next to the
//   target and is renamed over it; a target that exists and is not a
//   regular file (a link, a device, a FIFO, a folder ...) is left alone;
// - a file written as it goes (samples, captures) is opened without
//   following a link (O_NOFOLLOW) and only when it is a regular file, never
//   a device or a FIFO.
// Each refusal has a one-line reason; the programs print it and exit 2.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

class WholeFile {
public:
    explicit WholeFile(std::string path) : path_(std::move(path)) {}
    // With its own mode (the file is made so, whatever was there), and, when
    // `synced`, on the disk with its folder when Write returns.
    WholeFile(std::string path, unsigned mode, bool synced) : path_(std::move(path)), mode_(mode), synced_(synced) {}

    // Before the first write: empty when the target can be written, else a
    // one-line reason ("PATH exists and is not a regular file").
    std::string Check() const;

    // Replaces the file with `bytes`. 0 or an errno value (EEXIST: the
    // target is no longer a regular file).
    int Write(const std::string& bytes) const;

    // Write's errno value in words.
    std::string WriteError(int err) const;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    unsigned mode_ = 0644;
    bool synced_ = false;
};

// Opens `path` for writing from its start (created 0644, or emptied when it
// is a regular file). nullptr with *error set when it is refused or fails.
// With a mode, the file has that mode whether it was made or emptied.
std::FILE* OpenStreamedFile(const std::string& path, std::string* error);
std::FILE* OpenStreamedFile(const std::string& path, unsigned mode, std::string* error);

// fsync of the folder that holds `path` (a rename in it on the disk). 0 or
// an errno value.
int SyncFolderOf(const std::string& path);

// A file that is never emptied or replaced unless asked (a capture): before
// anything runs, empty when `path` may be opened with OpenKeptFile, else a
// one-line reason ("PATH exists" for a regular file unless `replace`).
std::string CheckKeptFile(const std::string& path, bool replace);
// Opens it: created new (O_EXCL: one that has appeared since the check is
// refused, not emptied), or with `replace` as OpenStreamedFile does.
std::FILE* OpenKeptFile(const std::string& path, bool replace, std::string* error);

// Creates the folder `path` unless it is one already. Empty, or a reason.
std::string MakeFolder(const std::string& path);

}  // namespace cli
