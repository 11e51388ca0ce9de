/*
 * Writes output files in two ways. WholeFile builds the content in a temporary neighbour and
 * renames it over the target, so a reader of the path finds the old file or the complete new one.
 * The open functions instead hand out a stream on the target itself, for output that grows as the
 * program runs. Both look at the target with CheckTarget or lstat and turn errno values into
 * one-line reasons; EEXIST doubles as the mark for a target that is not a regular file.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "SerialLine.h"

namespace cli {
namespace {

// 0 when the path does not exist or is a regular file (not a link to one).
int CheckTarget(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself, so even a link to nowhere counts as existing and is refused.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    return S_ISREG(st.st_mode) ? 0 : EEXIST;
}

std::string NotRegular(const std::string& path) { return path + " exists and is not a regular file"; }

// write may take just part of the text: if 4096 of 10000 bytes go out, the next turn offers the
// other 5904. An interrupted call is repeated, and a result of 0 becomes EIO, as the loop might
// otherwise never end.
int WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// "PATH.XXXXXX" for mkstemp, in the target's own folder so that the rename
// stays within one file system.
std::vector<char> TempTemplate(const std::string& path) {
    const std::string t = path + ".XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable buffer with the closing NUL:
    // "out.txt" takes 14 characters plus 1.
    return std::vector<char>(t.c_str(), t.c_str() + t.size() + 1);
}

}  // namespace

// Tries out the folder by creating and removing a temporary file; the target is not touched.
std::string WholeFile::Check() const {
    if (const int e = CheckTarget(path_)) return e == EEXIST ? NotRegular(path_) : path_ + ": " + serial::ErrorText(e);
    std::vector<char> name = TempTemplate(path_);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return "cannot create " + path_ + ": " + serial::ErrorText(errno);
    ::close(fd);
    ::unlink(name.data());
    return {};
}

// The first error is kept and skips the later steps, except for closing and removing the temporary
// file.
int WholeFile::Write(const std::string& bytes) const {
    std::vector<char> name = TempTemplate(path_);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return errno;
    int err = WriteAll(fd, bytes);
    // mkstemp creates the file readable and writable by its owner alone; fchmod sets the wanted
    // mode regardless of the umask.
    if (!err && ::fchmod(fd, static_cast<mode_t>(mode_)) != 0) err = errno;
    // The content has to reach the disk before the rename, or a crash could leave the new name on
    // incomplete data.
    if (!err && synced_ && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // Looked at again just before the rename, which would replace a link or FIFO that has appeared
    // since Check.
    if (!err) err = CheckTarget(path_);
    if (!err && ::rename(name.data(), path_.c_str()) != 0) err = errno;
    if (err) ::unlink(name.data());
    // An error from here is returned although the new file is already in place.
    if (!err && synced_) err = SyncFolderOf(path_);
    return err;
}

std::string WholeFile::WriteError(int err) const {
    if (err == EEXIST) return "cannot write " + path_ + ": it is no longer a regular file";
    return "cannot write " + path_ + ": " + serial::ErrorText(err);
}

int SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", where cutting at the slash
    // would leave an empty name.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return err;
}

std::FILE* OpenStreamedFile(const std::string& path, std::string* error) { return OpenStreamedFile(path, 0, error); }

std::FILE* OpenStreamedFile(const std::string& path, unsigned mode, std::string* error) {
    // A device, FIFO or folder is not even opened (opening can act on it);
    // O_NOFOLLOW and the check of what was opened close the gap between
    // the look and the open.
    if (const int e = CheckTarget(path)) {
        *error = e == EEXIST ? NotRegular(path) : path + ": " + serial::ErrorText(e);
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO put there after the look. O_TRUNC is left
    // out on purpose: nothing is emptied until fstat has confirmed a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          mode != 0 ? static_cast<mode_t>(mode) : 0644);
    if (fd < 0) {
        *error = errno == ELOOP ? NotRegular(path) : "cannot write " + path + ": " + serial::ErrorText(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = NotRegular(path);
        return nullptr;
    }
    // Clearing the flags takes O_NONBLOCK off again. fchmod covers an existing file, whose mode
    // open leaves alone, and a new one cut by the umask.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0 ||
        (mode != 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)) {
        *error = "cannot write " + path + ": " + serial::ErrorText(errno);
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor, and fclose closes both.
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        *error = "cannot write " + path + ": " + serial::ErrorText(errno);
        ::close(fd);
    }
    return f;
}

std::string CheckKeptFile(const std::string& path, bool replace) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return path + ": " + serial::ErrorText(errno);
    }
    if (!S_ISREG(st.st_mode)) return NotRegular(path);
    if (!replace) return path + " exists";
    return {};
}

std::FILE* OpenKeptFile(const std::string& path, bool replace, std::string* error) {
    if (replace) return OpenStreamedFile(path, error);
    // O_EXCL makes the test for an existing file and the creation one step.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved because the lstat below may overwrite errno.
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) *error = NotRegular(path);
        else if (err == EEXIST) *error = path + " exists";
        else *error = "cannot write " + path + ": " + serial::ErrorText(err);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "w");
    // This call created the file, so a failure here may remove it again.
    if (!f) {
        *error = "cannot write " + path + ": " + serial::ErrorText(errno);
        ::close(fd);
        ::unlink(path.c_str());
    }
    return f;
}

// Tries mkdir first and looks only if the name is taken. stat follows links, so a link to a folder
// is accepted. Missing parent folders are not created.
std::string MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    if (err == EEXIST) return path + " exists and is not a folder";
    return "cannot create " + path + ": " + serial::ErrorText(err);
}

}  // namespace cli
