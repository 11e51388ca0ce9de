// How the command-line programs take a serial line and wait on it, in one
// place: the device opened (to talk, or only to listen), kept from other
// programs, set to its format, reads that return at once, low latency asked
// of the driver, the adapter described; and the wait for bytes, a stop
// signal or a deadline. The console's serial component has its own.
#pragma once

#include <poll.h>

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
// may open it: sudo adduser $USER dialout, then log in again)".
std::string OpenErrorText(const std::string& device, int err);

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
