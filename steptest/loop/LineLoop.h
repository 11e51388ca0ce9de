// The step test's run (or the search for a positioner) on an open serial
// line: a POSIX loop that reads what the line holds, takes stop requests,
// gives the client its turns, sets the line format it asks for, writes what
// it asks for and sleeps until bytes arrive, a stop request comes or the
// client's next deadline. Optionally records the line as it goes. The
// command-line program and the diagnostics window's line thread both run
// their tests through it.
#pragma once

#include <functional>
#include <optional>

#include "LineClient.h"
#include "LineRecord.h"
#include "LineSetup.h"
#include "StopSignals.h"
#include "TestRun.h"

namespace steptest {

// Where a loop's stop requests come from: the program's stop signals, a
// window's Stop button.
class StopSource {
public:
    virtual ~StopSource() = default;
    // Readable when a request may be waiting.
    virtual int Fd() const = 0;
    // The waiting request, taken; none when there is none. Does not block.
    virtual std::optional<StopRequest> Take() = 0;
};

// SIGINT is an interrupt, every other stop signal a terminate.
class SignalStops : public StopSource {
public:
    explicit SignalStops(cli::StopSignals& source) : signals_(source) {}
    int Fd() const override { return signals_.Fd(); }
    std::optional<StopRequest> Take() override;

private:
    cli::StopSignals& signals_;
};

// What the opened line tells the run's summary: the adapter (USB, its
// latency timer and the command that lowers it) and whether `device` is a
// pseudo-terminal (no line time of its own).
void DescribeLine(const serial::OpenedLine& line, const std::string& device, RunContext* context);

// Runs `client` on `fd` (non-blocking; `device` names it in messages) until
// it ends; each turn ends with eachTurn(now). Times are microseconds from
// the start of the loop.
void RunOnLine(LineClient& client, int fd, const std::string& device, StopSource& stop, LineRecorder& record,
               const std::function<void(Micros)>& eachTurn);

}  // namespace steptest
