// Finding a positioner whose line settings are unknown: every line format the
// console offers is tried with a read-status request to the broadcast address
// (this positioner answers a broadcast with its own address); when nothing
// answers, the addresses 1-247 are tried one by one at the most likely
// formats. Bytes that come back but never form a good answer (a wrong speed
// or parity) are counted per format and named. Without a line and without a
// clock: a driver runs it like the step test (LineClient), setting the line
// to the format it asks for before each request. A stop request ends it once
// the request on the line has gone out whole, without waiting for its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LineClient.h"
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
    std::string stopped;                    // "interrupted", "terminated": a stop request ended it
    std::size_t scanIndex = 0;              // the format of `scanned` being scanned
    int scannedAddresses = 0;               // stations tried at it
};

// The formats of the sweep, most likely first: 19200, 9600, 14400, 4800,
// 2400 baud, each even, none, odd parity, 1 then 2 stop bits.
std::vector<serial::LineFormat> SweepFormats();

// The formats worth an address scan: those that brought garbage (most first),
// then 19200 8E1 and 9600 8E1, at most three.
std::vector<serial::LineFormat> LikelyFormats(const std::vector<FormatTry>& tried);

class FindPositioner : public LineClient {
public:
    // `progress` hears one line per stage.
    FindPositioner(const FindSettings& settings, std::function<void(const std::string&)> progress);

    void Begin(Micros now) override;
    void Stop(Micros now, StopRequest request) override;
    void OnBytes(const std::uint8_t* data, std::size_t n, Micros now) override;
    void OnLineBroken(Micros now, const std::string& why) override;
    std::vector<std::uint8_t> Advance(Micros now) override;
    std::optional<serial::LineFormat> FormatWanted() const override { return formatWanted_; }
    void OnWritten(Micros lastByteAt) override;
    bool Finished(Micros) const override { return done_; }
    Micros WakeAt(Micros now) const override;
    void End(Micros now) override;
    Micros LineTimeUs(std::size_t n) const override { return format_.CharsUs(static_cast<int>(n)); }

    const FindResult& result() const { return result_; }

private:
    enum class Stage { Sweep, Scan, Done };
    // The try in flight has ended (answered, timed out or given up).
    void EndTry(Micros now);
    void Finish(Micros now);
    void Note(const LinkEvent& ev);
    // The format and the station of the next try.
    serial::LineFormat NextFormat() const;

    FindSettings settings_;
    std::function<void(const std::string&)> progress_;
    FindResult result_;
    std::vector<serial::LineFormat> sweep_;
    Stage stage_ = Stage::Sweep;
    std::size_t index_ = 0;       // into the sweep, or into result_.scanned
    int address_ = 1;             // of the scan
    serial::LineFormat format_;   // the line's format as last set
    bool formatSet_ = false;
    std::optional<serial::LineFormat> formatWanted_;
    std::optional<MasterLink> link_;
    LinkEvent event_;
    bool inFlight_ = false;
    Micros requestEnd_ = 0;
    Micros timeoutUs_ = 0;
    Micros giveUp_ = 0;
    bool stopping_ = false;
    bool done_ = false;
    Micros start_ = 0;
};

// "19200 8E1, station 0x1A, position 42.3 %"
std::string DescribeFound(const FindResult& r);
// On a pseudo-terminal, which keeps no parity bit (only odd parity's flag
// reaches the other end), even parity and none cannot be told apart: what
// answered at even parity may be at none. Said in a line of its own when
// it matters, else empty.
std::string PseudoTerminalParityNote(const FindResult& r);
// The step test's command line for what was found.
std::string CommandLineFor(const FindResult& r, const std::string& device);
// What was tried, and what came back, for a search that found nothing (or
// was stopped before it found anything).
std::string DescribeNothingFound(const FindResult& r);

}  // namespace steptest
