// The window's live line, without a line and without a clock: listening
// first for another master, then polling the station back to back through
// the step test's exchange state machine (MasterLink), a setpoint write when
// the window asks for one, silence and the lost line, and the line handed to
// a test between two exchanges and taken back after it. A driver runs it as
// it runs the step test (LineClient: RunOnLine, a replay, a test with exact
// times); the window's commands are calls between two turns.
//
//   Listening ──listen time over, quiet──▶ Polling ◀──TakeBack()── HandedOver
//       │                                    │  ▲                      ▲
//       └─a request or answer heard─▶ AnotherMaster ─AllowPolling()─┘  │
//                                            └──RequestHandoff(), between two exchanges
//   Stop(): no new request; ends once the exchange in flight has ended.
//
// A request this window left on the line without an answer (the last one of
// the previous connection to the same device) may be answered after the
// next connection has opened it: such an answer, heard first while
// listening, is that request's late answer and no other master's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineClient.h"
#include "LineFrames.h"
#include "MasterLink.h"
#include "ModbusFrames.h"
#include "SerialLine.h"

namespace diagnostics {

using serial::Micros;

struct LiveSettings {
    std::uint8_t station = 1;
    serial::LineFormat format;
    std::string device;              // named in the messages
    Micros listenUs = 1000000;       // listened to before the first request
    Micros silentAfterUs = 3000000;  // no good answer for this long: said
    // The request the previous connection to this device left unanswered.
    std::optional<rtu::RequestFrame> leftUnanswered;
};

// One status answer, timed as the step test times it (when the station took
// its reading: the end of the request plus 3.5 characters).
struct LiveSample {
    Micros t = 0;          // microseconds since the line was opened
    int position = 0;      // tenths of a percent
    int setpoint = -1;     // the last setpoint the station confirmed, -1 when none
    bool signalLoss = false;
    bool pressureLow = false;
};

// Why a setpoint write did not get the station's confirmation.
enum class WriteOutcome {
    Confirmed,
    Refused,      // an exception answer (exceptionCode)
    NoAnswer,     // the response timeout
    BadAnswer,    // the answer failed its CRC
    NotPolling,   // the line is not polled (listening, another master, closed)
    TestRunning,  // the line is a test's
    Replaced,     // a later write was asked for before this one went out
    OutOfRange,   // not a setpoint of 0.0 to 100.0 %
    Closed,       // the line was closed or lost before the answer
};

struct WriteResult {
    int setpoint = 0;  // tenths of a percent
    WriteOutcome outcome = WriteOutcome::Confirmed;
    std::uint8_t exceptionCode = 0;
};

// Told what happens, in the order it happens, on the driver's thread.
class LiveObserver {
public:
    virtual ~LiveObserver() = default;
    // A frame of another master (a request, or a station's answer to one);
    // `first`: the first one, polling is held until AllowPolling().
    virtual void OnForeignFrame(Micros /*now*/, const std::string& /*text*/, bool /*first*/) {}
    virtual void OnPollingStarted(Micros /*now*/) {}
    virtual void OnSample(Micros /*now*/, const LiveSample&) {}
    virtual void OnWriteResult(const WriteResult&) {}
    // An exchange ended without a sample (the counters changed).
    virtual void OnExchange(Micros /*now*/) {}
    // The station stopped answering (why), or answers again (empty).
    virtual void OnSilence(Micros /*now*/, const std::string& /*why*/) {}
    // The line went away or could take no more.
    virtual void OnLineLost(Micros /*now*/, const std::string& /*why*/) {}
};

class LiveLine : public steptest::LineClient {
public:
    enum class Phase { Listening, AnotherMaster, Polling, HandedOver, Ended };

    LiveLine(const LiveSettings& settings, LiveObserver* observer = nullptr);

    // The driver's calls. Begin() starts listening; called again after
    // TakeBack() it goes on polling. A stop request (either kind) sends no
    // new request and ends the run once the exchange in flight has ended; a
    // second one ends it at once.
    void Begin(Micros now) override;
    void Stop(Micros now, steptest::StopRequest request) override;
    void OnBytes(const std::uint8_t* data, std::size_t n, Micros now) override;
    void OnLineBroken(Micros now, const std::string& why) override;
    std::vector<std::uint8_t> Advance(Micros now) override;
    void OnWritten(Micros lastByteAt) override;
    // Ended, handed over, or stopped with no exchange in flight.
    bool Finished(Micros now) const override;
    Micros WakeAt(Micros now) const override;
    void End(Micros now) override;
    Micros LineTimeUs(std::size_t n) const override { return settings_.format.CharsUs(static_cast<int>(n)); }

    // The window's commands, taken at the next turn.
    // Polling although another master was heard.
    void AllowPolling();
    // One setpoint write, tenths of a percent (0..1000), answered through
    // OnWriteResult(); refused at once unless the line is polled.
    void WriteSetpoint(int setpoint);
    // The line is wanted for a test: handed over (Finished(), phase
    // HandedOver) when the exchange in flight and its gap have ended. False
    // (and nothing changes) unless the line is polled.
    bool RequestHandoff();
    // A handoff asked for and not yet made is no longer wanted; false when
    // none was waiting.
    bool CancelHandoff();
    // The test has given the line back: polling goes on at the next Begin(),
    // after 3.5 characters of silence.
    void TakeBack();

    Phase phase() const { return phase_; }
    bool handoffWanted() const { return handoffWanted_; }
    const steptest::MasterLink& link() const { return link_; }
    const steptest::LinkCounters& counters() const { return link_.counters(); }
    // Answers heard while listening that were the previous connection's.
    std::uint64_t lateAnswers() const { return lateAnswers_; }
    // The last request of this connection when it never got an answer
    // (still in flight, or timed out): its answer may yet come.
    std::optional<rtu::RequestFrame> Unanswered() const;
    // Why the line ended, when it was lost.
    const std::string& lost() const { return lost_; }

private:
    void Listen(Micros now);
    void TakeFrames(Micros now);
    bool IsLateAnswer(const monitor::Decoded& d) const;
    void StartPolling(Micros now);
    void Handle(const steptest::LinkEvent& ev, Micros now);
    void Result(int setpoint, WriteOutcome outcome, std::uint8_t code = 0);

    LiveSettings settings_;
    LiveObserver* observer_;
    LiveObserver none_;
    steptest::MasterLink link_;
    monitor::FrameSplitter splitter_;
    monitor::Decoder decoder_;
    std::vector<monitor::RawFrame> frames_;
    Phase phase_ = Phase::Listening;
    bool begun_ = false;
    Micros listenEnd_ = 0;
    bool allowWanted_ = false;
    bool handoffWanted_ = false;
    bool takenBack_ = false;
    bool heardFrame_ = false;  // a frame with a good CRC while listening
    int stops_ = 0;
    Micros lastGood_ = 0;
    Micros notBefore_ = 0;     // the first request after a test waits for this
    bool silent_ = false;
    int confirmed_ = -1;       // the setpoint the station last confirmed
    int pendingWrite_ = -1;    // asked for, not yet sent
    int inFlight_ = -1;        // sent, its answer awaited
    std::optional<rtu::RequestFrame> lastRequest_;
    bool lastAnswered_ = true;
    std::uint64_t lateAnswers_ = 0;
    std::string lost_;
};

}  // namespace diagnostics
