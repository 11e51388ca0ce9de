// Before a run that writes to the broadcast address (station 0): every
// positioner on the line obeys such a write, and this positioner answers a
// broadcast read with its own address. A few broadcast status reads, each
// listened to for its whole response time (a second station's answer comes
// after the first), tell which stations answer: one, and the run may go on
// with a warning that names it; more than one, or answers that collide
// (frames that fail the CRC), and the run is refused before anything is
// written. Without a line and without a clock: a driver runs it like the
// step test (LineClient). It writes nothing but status reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineClient.h"
#include "MasterLink.h"
#include "SerialLine.h"

namespace steptest {

struct BroadcastSettings {
    serial::LineFormat line;
    Micros listenUs = 0;  // after each request; 0: the answer's line time + 100 ms
    int reads = 3;
};

struct BroadcastFindings {
    std::vector<std::uint8_t> stations;  // that answered, in the order they first did
    std::vector<int> answers;            // how many answers from each of them
    int reads = 0;                       // requests that went out
    int badFrames = 0;                   // frames that failed the CRC or were no answer
    std::uint64_t bytes = 0;
    std::uint64_t echoes = 0;            // requests handed back by the adapter
    std::string error;                   // the line failed
    std::string stopped;                 // "interrupted", "terminated"
};

class BroadcastCheck : public LineClient {
public:
    explicit BroadcastCheck(const BroadcastSettings& settings);

    void Begin(Micros now) override;
    void Stop(Micros now, StopRequest request) override;
    void OnBytes(const std::uint8_t* data, std::size_t n, Micros now) override;
    void OnLineBroken(Micros now, const std::string& why) override;
    std::vector<std::uint8_t> Advance(Micros now) override;
    void OnWritten(Micros lastByteAt) override;
    bool Finished(Micros) const override { return done_; }
    Micros WakeAt(Micros now) const override;
    void End(Micros) override {}
    Micros LineTimeUs(std::size_t n) const override { return settings_.line.CharsUs(static_cast<int>(n)); }

    const BroadcastFindings& findings() const { return findings_; }

private:
    // The bytes gathered since the last silence: echo, answers, or not.
    void CloseFrame();

    BroadcastSettings settings_;
    BroadcastFindings findings_;
    rtu::RequestFrame request_{};
    bool listening_ = false;
    Micros listenUntil_ = 0;
    Micros gapEnd_ = 0;
    std::vector<std::uint8_t> rx_;
    Micros lastByteAt_ = -1;
    bool done_ = false;
};

// The check for a run's plan: its line, its response timeout.
struct RunPlan;
BroadcastSettings BroadcastSettingsOf(const RunPlan& plan);

// What the program says and does after the check.
struct BroadcastVerdict {
    bool proceed = false;
    int exitStatus = 0;    // when not proceeding: 2 (the address will not do), 3 (the line), 130 (stopped)
    std::string text;      // a warning when proceeding, else why not (one line each)
};
BroadcastVerdict JudgeBroadcast(const BroadcastFindings& f, const std::string& device, const std::string& format);

}  // namespace steptest
