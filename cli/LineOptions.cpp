/*
 * Declares the serial line options on a CommandLine and ties each to a field of the caller's
 * LineOptions, or to the caller's address byte. The checks run during Parse and write through the
 * captured pointers, so those objects must still exist then. A field whose option is not given
 * keeps its earlier value. CheckLineOptions is a separate step after Parse, since a check sees
 * just its own value and cannot compare two options.
 */
#include "LineOptions.h"

#include <cstdio>

namespace cli {

// A device path wins over the port number, which counts only while the path is empty.
std::string LineOptions::Device() const { return device.empty() ? serial::DefaultDeviceName(port) : device; }

void AddLineOptions(CommandLine& cl, LineOptions* o, const std::string& portHelp, const std::string& deviceHelp) {
    if (!portHelp.empty())
        cl.Value("--port", "N", portHelp, [o](const std::string& v) -> std::string {
            std::uint64_t n = 0;
            // The digit test refuses "0x5", which ParseUnsigned would accept. An empty text passes
            // that test and fails in ParseUnsigned, so n is compared only after it has been read.
            if (v.find_first_not_of("0123456789") != std::string::npos || !ParseUnsigned(v, &n) || n < 1 || n > 8)
                return "expects a port 1..8";
            o->port = static_cast<int>(n);
            return {};
        });
    cl.Text("--device", "PATH", deviceHelp, &o->device, "expects a device path");
    cl.Value("--baud", "N", "2400, 4800, 9600, 14400 or 19200 (default 19200)",
             [o](const std::string& v) -> std::string {
                 std::uint64_t b = 0;
                 if (v.find_first_not_of("0123456789") != std::string::npos || !ParseUnsigned(v, &b) ||
                     (b != 2400 && b != 4800 && b != 9600 && b != 14400 && b != 19200))
                     return "expects 2400, 4800, 9600, 14400 or 19200";
                 o->format.baud = static_cast<int>(b);
                 return {};
             });
    cl.Value("--parity", "P", "none, odd or even (default none)", [o](const std::string& v) -> std::string {
        if (v == "none") o->format.parity = serial::Parity::None;
        else if (v == "odd") o->format.parity = serial::Parity::Odd;
        else if (v == "even") o->format.parity = serial::Parity::Even;
        else return "expects none, odd or even";
        return {};
    });
    cl.Value("--stopbits", "N", "1 or 2 (default 1)", [o](const std::string& v) -> std::string {
        if (v == "1") o->format.stopBits = 1;
        else if (v == "2") o->format.stopBits = 2;
        else return "expects 1 or 2";
        return {};
    });
}

std::string CheckLineOptions(const CommandLine& cl) {
    if (cl.Given("--port") && cl.Given("--device")) return "give --port or --device, not both";
    return {};
}

// The two numbers are what AddAddressOption enforces; the help text repeats them and has to be
// changed along with them.
Stations MasterStations() {
    return {0, 247,
            "station 0..247, decimal or hex ($1A, 0x1A, x1A; default\n"
            "1). 0 is the broadcast: this positioner answers it with\n"
            "its own address, and every positioner on the line obeys"};
}

Stations OwnStation() {
    return {1, 247,
            "own station 1..247, decimal or hex ($1A, 0x1A, x1A;\n"
            "default 1): 0 is the broadcast address, 248..255 are\n"
            "reserved"};
}

void AddAddressOption(CommandLine& cl, std::uint8_t* address, const Stations& s) {
    char expects[96];
    std::snprintf(expects, sizeof expects, "expects a station %d..%d (0x%02X..0x%02X): decimal, $1A, 0x1A or x1A",
                  s.lowest, s.highest, s.lowest, s.highest);
    // The check outlives this function, so it captures a string of its own rather than the local
    // array.
    const std::string expected = expects;
    cl.Value("--address", "N", s.help, [address, s, expected](const std::string& v) -> std::string {
        std::int32_t a = 0;
        // Compared as a signed 32-bit number, so "-1" and "300" are refused before the cast, which
        // keeps the number whole only for ranges within 0..255.
        if (!ParseStationNumber(v, &a) || a < s.lowest || a > s.highest) return expected;
        *address = static_cast<std::uint8_t>(a);
        return {};
    });
}

}  // namespace cli
