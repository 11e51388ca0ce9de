// Where the window keeps every run: $XDG_DATA_HOME/valve-console/runs (by
// default ~/.local/share/valve-console/runs), one folder a run, named so
// that the names sort by time and are safe on any file system:
// <UTC date and time without colons>_<tag>_<4 hex digits>, e.g.
// 20261215T183000Z_FV-101_3f2a.
#pragma once

#include <ctime>
#include <string>

namespace diagnostics {

// The runs folder for this user (not created).
std::string RunsRoot();

// The tag as a folder name takes it: letters, digits, '.', '-' and '_'
// kept, anything else '-', at most 40 characters; "untagged" when nothing
// is left.
std::string SafeTag(const std::string& tag);

// "20261215T183000Z_FV-101_3f2a" for the time, tag and suffix (0..0xFFFF).
std::string RunFolderName(std::time_t utc, const std::string& tag, unsigned suffix);

// Empty when a run can be saved under root (made if missing; a file written
// and removed), else why not.
std::string CheckWritable(const std::string& root);

// Makes a new, empty run folder under root for the tag at `utc`; its path,
// or empty with *error.
std::string MakeRunFolder(const std::string& root, const std::string& tag, std::time_t utc, std::string* error);

}  // namespace diagnostics
