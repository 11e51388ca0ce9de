// Finding a positioner whose line settings are unknown: every line format the
// console offers is tried with a read-status request to the broadcast address
// (this positioner answers a broadcast with its own address); when nothing
// answers, the addresses 1-247 are tried one by one at the most likely
// formats. Bytes that come back but never form a good answer (a wrong speed
// or parity) are counted per format and named.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MasterLink.h"
#include "SerialLine.h"

namespace steptest {

struct FindSettings {
    Micros broadcastTimeoutUs = 0;  // per try; 0: the answer's line time + 100 ms
    Micros addressTimeoutUs = 0;    // per try in the address scan; 0: the answer's line time + 30 ms
    EchoMode echo = EchoMode::Auto;
    bool scanAddresses = true;
};

// What one format gave back.
struct FormatTry {
    serial::LineFormat format;
    std::uint64_t bytes = 0;
    std::uint64_t garbageBytes = 0;
    std::uint64_t echoes = 0;
    bool answered = false;
};

struct FindResult {
    bool found = false;
    serial::LineFormat format;
    std::uint8_t station = 0;
    std::uint16_t position = 0;  // tenths of a percent
    bool viaBroadcast = true;
    std::vector<FormatTry> tried;           // the broadcast sweep, in order
    std::vector<serial::LineFormat> scanned; // formats of the address scan
    Micros sweepUs = 0;                     // the broadcast sweep's duration
    Micros totalUs = 0;
    std::string error;                      // the line failed (set-up, write)
};

// The formats of the sweep, most likely first: 19200, 9600, 14400, 4800,
// 2400 baud, each even, none, odd parity, 1 then 2 stop bits.
std::vector<serial::LineFormat> SweepFormats();

// The formats worth an address scan: those that brought garbage (most first),
// then 19200 8E1 and 9600 8E1, at most three.
std::vector<serial::LineFormat> LikelyFormats(const std::vector<FormatTry>& tried);

// Runs the search on an open, exclusively held line. `progress` hears one
// line per stage.
FindResult FindDevice(int fd, const FindSettings& settings, const std::function<void(const std::string&)>& progress);

// "19200 8E1, station 0x1A, position 42.3 %"
std::string DescribeFound(const FindResult& r);
// The step test's command line for what was found.
std::string CommandLineFor(const FindResult& r, const std::string& device);
// What was tried, and what came back, for a search that found nothing.
std::string DescribeNothingFound(const FindResult& r);

}  // namespace steptest
