/*
 * Runs the positioner search on a line that is already open and turns its result into terminal
 * lines and an exit status. Progress and findings go to standard output, failures to standard
 * error.
 */
#include "FindCommand.h"

#include <cstdio>

#include "ExitStatus.h"
#include "FindPositioner.h"
#include "LineLoop.h"
#include "LineRecord.h"

namespace steptest {

int RunFind(const std::string& device, int fd, const Options& o, cli::StopSignals& stop, bool pseudoTerminal) {
    FindSettings s;
    s.echo = o.echo;
    // One timeout sets both waits; zero leaves the defaults of FindSettings.
    if (o.timeoutUs > 0) s.broadcastTimeoutUs = s.addressTimeoutUs = o.timeoutUs;
    FindPositioner finder(s, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        // Flushed line by line, since output to a pipe would otherwise be held back in a buffer.
        std::fflush(stdout);
    });
    LineRecorder noRecord;
    SignalStops stops(stop);
    RunOnLine(finder, fd, device, stops, noRecord, [](Micros) {});
    const FindResult& r = finder.result();
    if (!r.error.empty()) {
        std::fprintf(stderr, "%s: the line failed %s\n", kProgram, r.error.c_str());
        return kExitLineFailed;
    }
    if (!r.found) {
        std::fprintf(stderr, "%s: %s\n", kProgram, DescribeNothingFound(r).c_str());
        // A search that ended by itself without an answer exits with 3, like a failed line; one
        // that was stopped exits with 130.
        return r.stopped.empty() ? kExitLineFailed : kExitInterrupted;
    }
    std::uint64_t echoes = 0;
    for (const auto& t : r.tried) echoes += t.echoes;
    std::printf("found: %s\n", DescribeFound(r).c_str());
    if (pseudoTerminal && !PseudoTerminalParityNote(r).empty()) std::printf("%s\n", PseudoTerminalParityNote(r).c_str());
    if (echoes > 0) std::printf("%s\n", EchoNotice().c_str());
    std::printf("use: %s\n", CommandLineFor(r, device).c_str());
    return kExitDone;
}

}  // namespace steptest
