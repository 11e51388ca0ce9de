// Command line and standard-input commands of positioner-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LineTiming.h"
#include "RtuSlave.h"

namespace sim {

struct SimOptions {
    std::string device;          // --device PATH
    bool pty = false;            // --pty
    LineFormat line;
    std::uint8_t address = 0x01;
    double ratePercentPerSecond = 20.0;
    std::uint16_t startPosition = 0;
    bool signalLoss = false;
    bool pressureLow = false;
    std::uint64_t seed = 1;
    FaultSettings faults;
    std::string statsFile;
    bool verbose = false;
};

struct ParseResult {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Run;
    SimOptions options;
    std::string error;  // one line, for Kind::Error
};

// args excludes the program name. Accepts "--name value" and "--name=value".
ParseResult ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

// One line typed on standard input.
enum class Command {
    None,            // blank line
    ToggleSignal,    // s
    TogglePressure,  // p
    SignalOn,        // signal on
    SignalOff,       // signal off
    PressureOn,      // pressure on
    PressureOff,     // pressure off
    Status,          // status
    Quit,            // q, quit
    Unknown,
};
Command ParseCommand(const std::string& line);

}  // namespace sim
