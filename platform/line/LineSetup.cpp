/*
 * Opens a serial device in stages that each end in a sentence for the user when they fail, and
 * waits for input against a monotonic clock in microseconds. OpenLine takes the descriptor, then
 * the lock, and hands both to the caller's OpenedLine before it programs the format and read mode,
 * drops old input and looks up the adapter. An empty string means success. A refused open goes
 * through OpenErrorText, which looks up the device's owner and group for PermissionHint to turn
 * into advice.
 */
#include "LineSetup.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "ListenLine.h"

namespace serial {

Micros MonotonicUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes first so that the product is 64 bits wide. 2 s and 345678901 ns give 2345678;
    // the rest of a microsecond is cut off.
    return static_cast<Micros>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void OpenedLine::Release() {
    // Needs the descriptor still open, so it must run before fd is closed. Clearing locked makes a
    // second call, such as the destructor's, do nothing.
    if (locked && fd) UnlockExclusive(fd.get());
    locked = false;
}

namespace {

// "crw-rw----", as ls -l shows a mode.
std::string ModeText(mode_t m) {
    std::string t = S_ISCHR(m) ? "c" : S_ISBLK(m) ? "b" : S_ISDIR(m) ? "d" : S_ISFIFO(m) ? "p" : S_ISSOCK(m) ? "s" : "-";
    const mode_t bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    for (int i = 0; i < 9; ++i) t += (m & bits[i]) ? "rwx"[i % 3] : '-';
    return t;
}

std::string NameOr(const std::string& name, unsigned id) { return name.empty() ? std::to_string(id) : name; }

bool Rw(mode_t m, mode_t r, mode_t w) { return (m & r) && (m & w); }

}  // namespace

std::string PermissionHint(const std::string& device, const struct stat& st, const std::string& ownerName,
                           const std::string& groupName) {
    const std::string owner = NameOr(ownerName, st.st_uid);
    const std::string group = NameOr(groupName, st.st_gid);
    const mode_t m = st.st_mode;
    // A group without a name falls through, since adduser needs one. root:dialout 0660 returns
    // here; root:root 0600 goes on and ends as "only root".
    if (Rw(m, S_IRGRP, S_IWGRP) && st.st_gid != 0 && !groupName.empty())
        return "members of the " + group + " group may open it: sudo adduser $USER " + group + ", then log in again";
    const std::string shown = "ls -l " + device + ": " + ModeText(m) + " " + owner + " " + group;
    if (Rw(m, S_IROTH, S_IWOTH))
        return shown + ", open to everybody: something else refuses it (an ACL: getfacl " + device +
               "; a security module; its folder)";
    std::string who;
    if (Rw(m, S_IRUSR, S_IWUSR)) who = st.st_uid == 0 ? "only root" : "only its owner " + owner + " (and root)";
    else who = "only root";
    if (Rw(m, S_IRGRP, S_IWGRP)) who += " and the " + group + " group";
    return shown + ", " + who + " may read and write it; serial devices are given to the dialout group with mode "
           "0660 by a udev rule (as Debian does: GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/), then "
           "sudo adduser $USER dialout and log in again";
}

std::string OpenErrorText(const std::string& device, int err) {
    std::string text = "cannot open " + device + ": " + ErrorText(err);
    if (err != EACCES && err != EPERM) return text;
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return text + " (ls -l " + device + " shows who may open it; serial devices are usually the dialout "
                      "group's: sudo adduser $USER dialout, then log in again)";
    std::string owner, group;
    // An id without an entry gives null; the name then stays empty and PermissionHint shows the
    // number.
    if (const struct passwd* p = ::getpwuid(st.st_uid)) owner = p->pw_name;
    if (const struct group* g = ::getgrgid(st.st_gid)) group = g->gr_name;
    return text + " (" + PermissionHint(device, st, owner, group) + ")";
}

std::string OpenLine(const std::string& device, const LineFormat& format, LineUse use, OpenedLine* line,
                     bool* inUse) {
    if (inUse) *inUse = false;
    const bool talk = use == LineUse::Talk;
    int err = 0;
    Fd fd = talk ? OpenDevice(device, &err) : OpenDeviceReadOnly(device, &err);
    // A port held by another program refuses the open (TIOCEXCL) or the lock
    // (root passes TIOCEXCL): the same words for both.
    if (!fd && err != EBUSY) return OpenErrorText(device, err);
    // After an EBUSY open there is no descriptor to lock, and err carries EBUSY on to the in-use
    // message below.
    if (fd && use != LineUse::ListenShared) {
        err = LockExclusive(fd.get());
        if (err == ENOTTY) return device + ": not a serial line (" + ErrorText(err) + ")";
        if (err == 0) line->locked = true;
    }
    if (!fd || err != 0) {
        if (inUse) *inUse = true;
        return device + " is in use by another program (" + ErrorText(err) + ")";
    }
    line->fd = std::move(fd);
    err = talk ? ApplyFormat(line->fd.get(), format) : ApplyListenFormat(line->fd.get(), format);
    // Comes after the format because ApplyFormat leaves VMIN and VTIME as they were.
    if (err == 0) err = SetReadMode(line->fd.get(), ReadMode::EagainWhenEmpty);
    if (err != 0) {
        // Unlock before closing: after reset() Release would find no descriptor and skip the
        // unlock.
        line->Release();
        line->fd.reset();
        if (err == ENOTTY) return device + ": not a serial line (" + ErrorText(err) + ")";
        return "cannot set up " + device + " as " + format.Describe() + ": " + ErrorText(err);
    }
    // What waited in the driver before the start has no time of its own.
    Flush(line->fd.get());
    // Bytes handed over as they come where the driver can (no error where
    // not); a USB adapter's latency timer read.
    if (use != LineUse::ListenShared) RequestLowLatency(line->fd.get(), &line->lowLatency);
    line->adapter = DescribeAdapter(device);
    return {};
}

int WaitReadable(pollfd* fds, std::size_t n, Micros waitUs) {
    // A deadline already past becomes a mere look; ppoll refuses a negative time with EINVAL.
    if (waitUs < 0) waitUs = 0;
    // 1500250 us becomes 1 s and 500250000 ns, which keeps the nanoseconds below one second.
    const timespec ts{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
    const int rc = ::ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr);
    if (rc >= 0) return rc;
    return errno == EINTR ? 0 : -errno;
}

}  // namespace serial
