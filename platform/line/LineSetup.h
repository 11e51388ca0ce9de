// How the command-line programs take a serial line and wait on it, in one
// place: the device opened (to talk, or only to listen), kept from other
// programs, set to its format, reads that return at once, low latency asked
// of the driver, the adapter described; and the wait for bytes, a stop
// signal or a deadline. The console's serial component has its own.
#pragma once

#include <poll.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "LineTime.h"
#include "SerialLine.h"

namespace serial {

enum class LineUse {
    Talk,          // read and write; no other program may open it
    Listen,        // read only (the listening format); no other program may open it
    ListenShared,  // read only, beside the program that owns the line
};

struct OpenedLine {
    Fd fd;
    bool locked = false;      // TIOCEXCL taken (undone by Release)
    bool lowLatency = false;  // the driver hands bytes over as they come
    AdapterInfo adapter;
    // Gives the exclusive use back (the descriptor stays open).
    void Release();
    ~OpenedLine() { Release(); }
};

// "cannot open /dev/ttyUSB0: Permission denied (members of the dialout group
// may open it: sudo adduser $USER dialout, then log in again)"; a refusal
// (EACCES, EPERM) with the device's PermissionHint, or the dialout
// convention when the device cannot be looked at.
std::string OpenErrorText(const std::string& device, int err);

// Who may open a device that refused to open, and how to get there, from
// what stat() says of it and its owner's and group's names: the group's
// adduser only when that group's bits let its members read and write (and
// the group is not root's); otherwise the mode and owners as ls -l shows
// them, and a udev rule giving the device to dialout (0660) as Debian does
// for serial adapters. In parentheses, without the leading blank.
std::string PermissionHint(const std::string& device, const struct stat& st, const std::string& ownerName,
                           const std::string& groupName);

// Opens `device` for `use`, formatted as `format`, with what waited in the
// driver dropped. Empty, or why not in words for the user; *inUse: another
// program holds the line.
std::string OpenLine(const std::string& device, const LineFormat& format, LineUse use, OpenedLine* line,
                     bool* inUse = nullptr);

// Waits until one of `fds` is readable (or hung up) or `waitUs` has passed
// (0: only looks). A signal that interrupts the wait ends it like the time.
// The number of descriptors ready (0: none), or -errno when the wait failed.
int WaitReadable(pollfd* fds, std::size_t n, Micros waitUs);

}  // namespace serial
