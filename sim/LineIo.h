// Opening the line positioner-sim answers on: a pseudo-terminal pair it
// creates itself, or a serial device configured raw with termios.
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

// Raw 8-bit mode, the given speed, parity and stop bits, no flow control,
// non-blocking reads.
std::string ConfigureTermios(int fd, const LineFormat& format);

// Speeds without a Bnnn constant (14400), through the termios2 interface.
// Returns 0 or an errno value.
int SetCustomBaud(int fd, int baud);

}  // namespace sim
