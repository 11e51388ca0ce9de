/*
 * Words the problems met in keeping a run, each a kind with its path and errno value, as one-line
 * English messages, and reads a regular file whole. Failures travel as plain values until a
 * message is wanted, and nothing is kept between calls.
 */
#include "KeptFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "SerialLine.h"

namespace steptest {

std::string Describe(const KeptProblem& p) {
    using K = KeptProblem::Kind;
    switch (p.kind) {
    case K::CannotMake:
        return "cannot make " + p.path + ": " + serial::ErrorText(p.error);
    case K::NotAFolder:
        return p.path + " exists and is not a folder";
    case K::CannotCreate:
        return "cannot create " + p.path + ": " + serial::ErrorText(p.error);
    case K::CannotWrite:
        if (p.error == EEXIST) return "cannot write " + p.path + ": it is no longer a regular file";
        return "cannot write " + p.path + (p.error ? ": " + serial::ErrorText(p.error) : std::string());
    case K::NotRegular:
        return p.path + " exists and is not a regular file";
    case K::NotDrawn:
        return p.path + " not drawn: " + p.detail;
    case K::NoFreeName:
        return "cannot find a free folder name under " + p.path;
    case K::HoldsARun:
        return p.path + " holds a run already";
    }
    return p.path;
}

std::string Describe(const KeptProblems& problems) {
    std::string all;
    for (const KeptProblem& p : problems) all += (all.empty() ? "" : "\n") + Describe(p);
    return all;
}

int ReadRegularFile(const std::string& path, std::string* text) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is then
    // checked on the open descriptor, so the file checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // With O_NOFOLLOW a link as the last part of the path gives ELOOP, told to the caller as not a
    // regular file.
    if (fd < 0) return errno == ELOOP ? EINVAL : errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        // Only the end of the file leads on to setting *text; an error part way leaves the
        // caller's string as it was.
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    *text = std::move(out);
    return 0;
}

KeptProblem WriteProblem(const std::string& path, int error) {
    return {KeptProblem::Kind::CannotWrite, path, error, {}};
}

}  // namespace steptest
