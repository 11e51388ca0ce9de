// Command line and standard-input commands of positioner-sim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AdapterLine.h"
#include "LineTiming.h"
#include "RtuSlave.h"
#include "ValveDynamics.h"

namespace sim {

struct SimOptions {
    std::string device;          // --device PATH
    bool pty = false;            // --pty
    LineFormat line;
    std::uint8_t address = 0x01;
    double ratePercentPerSecond = 20.0;
    Micros deadTimeUs = 0;           // --dead-time MS
    Micros timeConstantUs = 0;       // --time-constant MS
    double overshootPercent = 0.0;   // --overshoot PCT
    double deadBandPercent = 0.0;    // --dead-band PCT
    double resolutionPercent = 0.0;  // --resolution PCT
    double gain = 1.0;               // --gain G: position change per setpoint change
    std::uint16_t startPosition = 0;
    bool signalLoss = false;
    bool pressureLow = false;
    std::uint64_t seed = 1;
    FaultSettings faults;
    AdapterSettings adapter;     // --echo, --chunk, --chunk-gap
    std::string statsFile;
    bool verbose = false;

    // The valve's response model from the options above.
    DynamicsSettings Dynamics() const;
    // Whether any response option beyond the rate is given.
    bool HasDynamics() const;
};

inline constexpr const char* kProgram = "positioner-sim";

struct ParseResult {
    enum class Kind { Run, Help, Version, Error };
    Kind kind = Kind::Run;
    SimOptions options;
    std::string error;  // one line, for Kind::Error
};

// args excludes the program name. Accepts "--name value" and "--name=value".
ParseResult ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();
// "positioner-sim (valve-console) 2.1"
std::string VersionText();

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

// Cuts standard input into lines. A line longer than kMaxLine is dropped up
// to its newline, with one call of onTooLong for it, however long it gets.
class StdinLines {
public:
    static constexpr std::size_t kMaxLine = 4096;
    using OnLine = std::function<void(const std::string&)>;
    using OnTooLong = std::function<void()>;

    void Feed(const char* data, std::size_t n, const OnLine& onLine, const OnTooLong& onTooLong);
    // End of input: the last line when it had no newline (and was kept).
    std::optional<std::string> Finish();

private:
    std::string pending_;
    bool dropping_ = false;
};

// Reports unknown command lines once per burst: the first one in full
// (escaped), the rest as one count once the input has been free of unknown
// lines for kQuietUs, or when the simulator ends; a burst that goes on has
// its count reported every kReportUs.
class UnknownCommands {
public:
    static constexpr Micros kQuietUs = 1000000;
    static constexpr Micros kReportUs = 10000000;

    // The message to print now, if any.
    std::optional<std::string> Add(const std::string& line, Micros now);
    // The count of the burst once it is over at `now` (any time when `end`).
    std::optional<std::string> Close(Micros now, bool end);
    // When Close has something to say; empty when nothing is held back.
    std::optional<Micros> Deadline() const;

private:
    bool inBurst_ = false;
    Micros last_ = 0;
    Micros counting_ = 0;  // since when held_ counts
    std::uint64_t held_ = 0;
};

}  // namespace sim
