#include "LineSetup.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "ListenLine.h"

namespace serial {

Micros MonotonicUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Micros>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void OpenedLine::Release() {
    if (locked && fd) UnlockExclusive(fd.get());
    locked = false;
}

std::string OpenErrorText(const std::string& device, int err) {
    std::string text = "cannot open " + device + ": " + ErrorText(err);
    if (err != EACCES && err != EPERM) return text;
    std::string owner = "dialout";
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0)
        if (const struct group* g = ::getgrgid(st.st_gid)) owner = g->gr_name;
    return text + " (members of the " + owner + " group may open it: sudo adduser $USER " + owner +
           ", then log in again)";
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
    if (err == 0) err = SetReadMode(line->fd.get(), ReadMode::EagainWhenEmpty);
    if (err != 0) {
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
    if (waitUs < 0) waitUs = 0;
    const timespec ts{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
    const int rc = ::ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr);
    if (rc >= 0) return rc;
    return errno == EINTR ? 0 : -errno;
}

}  // namespace serial
