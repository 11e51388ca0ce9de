// What the tests learn about the adapter and the line beside the figures:
// an echoing 2-wire adapter, a USB adapter's latency timer, bytes that never
// formed a good answer. Kept apart from the report's layout, which only
// places these lines.
#pragma once

#include <cstdint>
#include <string>

#include "MasterLink.h"

namespace steptest {

struct AdapterFacts {
    bool usb = false;
    int latencyTimerMs = -1;      // -1: none to read
    std::string latencyTimerPath;
    std::string latencyTimerCommand;  // what sets it to 1 ms
};

// The line printed once when the first echo is recognised.
std::string EchoNotice();

// Summary lines (each ending in a newline; empty when there is nothing to say).
std::string AdapterSummaryLines(const AdapterFacts& adapter, const LinkCounters& c);

// A warning for stderr when the adapter's latency timer delays answers
// (above 1 ms); empty otherwise.
std::string LatencyWarning(const AdapterFacts& adapter);

// Why nothing usable came back from `station`: a silent line, or bytes that
// never formed a good answer (wrong speed or parity).
std::string NoAnswerReason(const LinkCounters& c, int station, const std::string& device, const std::string& format);

}  // namespace steptest
