// Opening the line positioner-sim answers on: a pseudo-terminal pair it
// creates itself, or a serial device it opens exclusively. Both are raw
// 8-bit lines set up by the serial line layer.
#pragma once

#include <string>

#include "LineTiming.h"

namespace sim {

struct Line {
    int fd = -1;          // what the simulator reads and writes
    int heldSlave = -1;   // --pty: the slave kept open so the master never hangs up
    bool isPty = false;
    std::string path;     // --pty: the slave path for the console; else the device

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();
};

// Both return an empty string on success, else a one-line reason.
std::string OpenPtyLine(const LineFormat& format, Line& line);
std::string OpenDeviceLine(const std::string& path, const LineFormat& format, Line& line);

}  // namespace sim
