/*
 * Works out where runs are kept, tests that a place can be written, and makes a new folder for a
 * run. MakeRunFolder() builds the missing parents itself, so it needs no earlier call, and tries
 * names from RunFolderName() until mkdir() accepts one. Failures come back as text with the path
 * and the system's reason.
 */
#include "RunStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "SerialLine.h"

namespace diagnostics {

namespace {

// mkdir -p; 0 or errno.
int MakePath(const std::string& path) {
    std::string part;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    // mkdir() also says EEXIST for a plain file, so the end of the path is checked to be a folder.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::string RunsRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') base = data;
    else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    return base + "/valve-console/runs";
}

std::string SafeTag(const std::string& tag) {
    std::string out;
    for (unsigned char c : tag) {
        if (out.size() >= 40) break;
        // Judged byte by byte: "FV-101 / dry" becomes "FV-101---dry".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        out += keep ? static_cast<char>(c) : '-';
    }
    // No hidden folder, nothing that is all dots or dashes.
    if (out.find_first_not_of(".-_") == std::string::npos) return "untagged";
    if (out[0] == '.') out[0] = '-';
    return out;
}

// Time 0, tag "a b" and suffix 0x1f give 19700101T000000Z_a-b_001f. With the UTC time in front,
// names sort by time.
std::string RunFolderName(std::time_t utc, const std::string& tag, unsigned suffix) {
    std::tm tm{};
    gmtime_r(&utc, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &tm);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", suffix & 0xFFFFu);
    return std::string(when) + "_" + SafeTag(tag) + "_" + hex;
}

std::string CheckWritable(const std::string& root) {
    if (const int e = MakePath(root)) return "cannot make " + root + ": " + serial::ErrorText(e);
    const std::string probe = root + "/.write-test-" + std::to_string(::getpid());
    // O_EXCL makes the probe a new file: if the name is already there, even as a link, the open
    // fails and nothing is overwritten.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return "cannot write in " + root + ": " + serial::ErrorText(errno);
    const bool ok = ::write(fd, "x", 1) == 1;
    // Kept before close() and unlink(), which may change errno.
    const int e = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!ok) return "cannot write in " + root + ": " + serial::ErrorText(e);
    return {};
}

std::string MakeRunFolder(const std::string& root, const std::string& tag, std::time_t utc, std::string* error) {
    if (const int e = MakePath(root)) {
        *error = "cannot make " + root + ": " + serial::ErrorText(e);
        return {};
    }
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string path = root + "/" + RunFolderName(utc, tag, random() & 0xFFFFu);
        // mkdir() is itself the test for a free name: of two programs trying the same one only one
        // succeeds, and the other draws a new suffix.
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) {
            *error = "cannot make " + path + ": " + serial::ErrorText(errno);
            return {};
        }
    }
    *error = "cannot find a free folder name under " + root;
    return {};
}

}  // namespace diagnostics
