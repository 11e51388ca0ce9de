// The serial line options every command-line program takes, declared once:
// --port N (the console's naming) or --device PATH, --baud, --parity,
// --stopbits, and --address read the console's way. Also the words for a
// device that cannot be opened.
#pragma once

#include <cstdint>
#include <string>

#include "CommandLine.h"
#include "LineSetup.h"
#include "SerialLine.h"

namespace cli {

struct LineOptions {
    int port = 1;              // --port N
    std::string device;        // --device PATH
    serial::LineFormat format; // --baud, --parity, --stopbits

    // The device --port or --device names.
    std::string Device() const;
};

// --port (unless portHelp is empty), --device, --baud, --parity, --stopbits
// under the current heading. deviceHelp says what --device is to the
// program. Parse then refuses --port together with --device.
void AddLineOptions(CommandLine& cl, LineOptions* options, const std::string& portHelp,
                    const std::string& deviceHelp);
// "give --port or --device, not both" after a Parse, else empty.
std::string CheckLineOptions(const CommandLine& cl);

// Which stations a program takes for --address, and why (shown by --help).
struct Stations {
    int lowest = 0;
    int highest = 255;
    std::string help;  // the --address line(s) of --help
};

// The stations a master may address: 0..247, 0 being the broadcast that
// this positioner answers with its own address (and every positioner on
// the line obeys), 248..255 being reserved.
Stations MasterStations();
// The stations a positioner may take as its own: 1..247 (0 is the
// broadcast, 248..255 are reserved).
Stations OwnStation();

// --address N in the forms of the console's address edit, taken whole
// (ParseStationNumber: "300" is refused, not wrapped to 44) and held to the
// program's stations.
void AddAddressOption(CommandLine& cl, std::uint8_t* address, const Stations& stations);

// The line layer's words for a device that cannot be opened, with the
// group hint (serial::OpenErrorText).
inline std::string OpenErrorText(const std::string& device, int err) { return serial::OpenErrorText(device, err); }

}  // namespace cli
