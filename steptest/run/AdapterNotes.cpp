/*
 * Turns the adapter's facts and the link's counters into text for the user: summary lines, a
 * latency warning and the reason for a missing answer. The functions keep no state and print
 * nothing; each builds its string from its arguments alone, and an empty string means there is
 * nothing to report.
 */
#include "AdapterNotes.h"

#include <cstdio>

namespace steptest {

namespace {
std::string U(std::uint64_t v) { return std::to_string(static_cast<unsigned long long>(v)); }
}  // namespace

std::string EchoNotice() { return "adapter echoes requests: echo removed"; }

std::string AdapterSummaryLines(const AdapterFacts& a, const LinkCounters& c) {
    std::string t;
    if (c.echoes > 0) t += EchoNotice() + " (" + U(c.echoes) + " echoes)\n";
    if (a.usb) {
        // A timer of 0 or more was read, -1 was not. At 1 ms only the value is shown; at 16 ms the
        // command to lower it follows.
        if (a.latencyTimerMs >= 0)
            t += "adapter: USB serial, latency timer " + std::to_string(a.latencyTimerMs) + " ms" +
                 (a.latencyTimerMs > 1 ? " (answers handed over up to that late; 1 ms: " + a.latencyTimerCommand + ")"
                                       : std::string()) +
                 "\n";
        else
            t += "adapter: USB serial, no latency timer to read\n";
    }
    if (c.garbageBytes > 0) t += "line: " + U(c.garbageBytes) + " bytes of garbage\n";
    return t;
}

std::string LatencyWarning(const AdapterFacts& a) {
    // The -1 of an unread timer also ends here, so an unknown latency gives no warning.
    if (!a.usb || a.latencyTimerMs <= 1) return {};
    return "the USB adapter's latency timer is " + std::to_string(a.latencyTimerMs) +
           " ms: answers arrive in pieces up to that late and fewer samples fit in a second; "
           "set it to 1 ms with: " + a.latencyTimerCommand;
}

std::string NoAnswerReason(const LinkCounters& c, int station, const std::string& device, const std::string& format) {
    // Order matters: with no good answer, garbage is reported ahead of frames from other stations,
    // even when both were counted. Once one good answer was counted, only the plain text at the
    // end remains.
    if (c.garbageBytes > 0 && c.answers == 0)
        return U(c.garbageBytes) + " bytes of garbage, 0 good answers from station " + std::to_string(station) +
               " on " + device + " (" + format + "): wrong speed or parity? try --find";
    if (c.answers == 0 && c.foreignFrames > 0)
        return U(c.foreignFrames) + " answers from other stations, none from station " + std::to_string(station) +
               " on " + device + " (" + format + "): wrong address? try --find";
    return "no answer from station " + std::to_string(station) + " on " + device + " (" + format + ")";
}

}  // namespace steptest
