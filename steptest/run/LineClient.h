// What a driver runs on a serial line without the run knowing the line or
// the clock: the step test (TestRun) and the search for a positioner
// (FindPositioner). The driver reads, gives the client its turns, writes
// what it asks for (after setting the line format it wants, if any), and
// sleeps until bytes arrive or the client's next deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineTime.h"
#include "SerialLine.h"

namespace steptest {

using serial::Micros;

enum class StopRequest { Interrupt, Terminate };

class LineClient {
public:
    virtual ~LineClient() = default;

    // The clock starts (the line is open).
    virtual void Begin(Micros now) = 0;
    // Ctrl+C or a stop button.
    virtual void Stop(Micros now, StopRequest request) = 0;
    // Bytes read from the line at `now`.
    virtual void OnBytes(const std::uint8_t* data, std::size_t n, Micros now) = 0;
    // The line can take no more (a hang-up, a failed write or set-up): the
    // client ends at once. why: the whole reason.
    virtual void OnLineBroken(Micros now, const std::string& why) = 0;
    // The clock after reading. The bytes to write now, or none.
    virtual std::vector<std::uint8_t> Advance(Micros now) = 0;
    // The format the line must have before the bytes of the last Advance()
    // go out; none: as it is.
    virtual std::optional<serial::LineFormat> FormatWanted() const { return std::nullopt; }
    // The bytes Advance() gave were on the line; lastByteAt: when their last
    // byte was (the write's start plus LineTimeUs()).
    virtual void OnWritten(Micros lastByteAt) = 0;
    // Nothing more to do (looked at after Advance and OnWritten).
    virtual bool Finished(Micros now) const = 0;
    // When Advance() is next due at the latest (bytes arriving are due at once).
    virtual Micros WakeAt(Micros now) const = 0;
    // The driver's loop has ended.
    virtual void End(Micros now) = 0;
    // The line time of n characters at the format in use.
    virtual Micros LineTimeUs(std::size_t n) const = 0;
};

}  // namespace steptest
