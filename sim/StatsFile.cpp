/*
 * Replaces a file as a whole: the text goes to a temporary file that is then renamed over the
 * target, so a reader opening the path gets the old content or the new. Check tries out creating
 * that temporary file and removes it again. Helpers pass errors up as errno values, with 0 for
 * success.
 */
#include "StatsFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sim {
namespace {

// 0 when the path does not exist or is a regular file (not a symlink to one).
int CheckTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    return S_ISREG(st.st_mode) ? 0 : EEXIST;
}

int WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write may take only part of the text; done keeps the place.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// "PATH.XXXXXX" for mkstemp, in the target's own directory so that the
// rename stays within one file system.
std::vector<char> TempTemplate(const std::string& path) {
    const std::string t = path + ".XXXXXX";
    // The extra 1 copies the terminating NUL; mkstemp overwrites the X's in place.
    return std::vector<char>(t.c_str(), t.c_str() + t.size() + 1);
}

}  // namespace

std::string StatsFile::Check() const {
    if (const int e = CheckTarget(path_))
        return e == EEXIST ? "stats file " + path_ + " exists and is not a regular file"
                           : "stats file " + path_ + ": " + std::strerror(e);
    std::vector<char> name = TempTemplate(path_);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return "cannot create the stats file " + path_ + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return {};
}

int StatsFile::Write(const std::string& text) const {
    std::vector<char> name = TempTemplate(path_);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return errno;
    int err = WriteAll(fd, text);
    // mkstemp creates the file with mode 0600, which other users could not read.
    if (!err && ::fchmod(fd, 0644) != 0) err = errno;
    // Closes after a failure too, but keeps the first error.
    if (::close(fd) != 0 && !err) err = errno;
    if (!err) err = CheckTarget(path_);
    if (!err && ::rename(name.data(), path_.c_str()) != 0) err = errno;
    if (err) ::unlink(name.data());
    return err;
}

}  // namespace sim
