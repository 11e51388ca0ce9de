// The master's side of one request/answer exchange on the line, as an
// explicit state machine without a clock: the program feeds it received
// bytes and the current time, and asks it when it may send and when it next
// needs to be woken. Every framing rule lives here.
//
//   Idle ──Begin*()──▶ Waiting ──answer / timeout──▶ Gap ──3.5 chars of silence──▶ Idle
//
// An answer ends at its expected length (13 bytes for a status answer, 8 for
// the echo of a setpoint write, 5 for an exception) or, when it cannot be
// recognised, at 3.5 character times of silence. A started answer (the
// station and function expected) that falls silent before its length is
// given until the response timeout to complete: a station that pauses
// inside a frame (a busy USB adapter, a loaded simulator) then costs no
// sample, and the CRC still decides. A response timeout runs
// from the end of the request. Bytes that arrive outside an exchange are
// gathered the same way, counted, and keep the line busy: the next request
// goes out only after 3.5 character times of silence.
//
// A 2-wire RS-485 adapter whose receiver stays on while it sends hands every
// request back before the answer. Such an echo (the bytes after a request
// equal the request) is stripped and counted: always with EchoMode::On,
// never with Off; with Auto whenever a status request comes back (its answer
// can never equal it), and for setpoint writes once an echo has been seen
// (their answer is a copy of the request, so the first copy is the echo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LineTime.h"
#include "ModbusFrames.h"

namespace steptest {

using serial::Micros;  // monotonic time in microseconds

enum class EchoMode { Auto, On, Off };

struct LinkTiming {
    Micros charUs = 521;          // one character on the line
    Micros silenceUs = 1823;      // 3.5 characters: closes a frame, separates frames
    Micros statusTimeoutUs = 0;   // from the end of the request to the end of the answer
    Micros setpointTimeoutUs = 0;
    EchoMode echo = EchoMode::Auto;
};

// The default response timeout: the answer's line time plus 100 ms.
Micros DefaultTimeoutUs(Micros charUs, int answerBytes);

struct LinkCounters {
    std::uint64_t requests = 0;
    std::uint64_t statusRequests = 0;
    std::uint64_t setpointRequests = 0;
    std::uint64_t answers = 0;        // good answers to the request in flight
    std::uint64_t exceptions = 0;     // exception answers (counted in answers too)
    std::uint64_t timeouts = 0;
    std::uint64_t crcFailures = 0;    // frames (or fragments) with a bad CRC
    std::uint64_t foreignFrames = 0;  // good CRC but another station, function or length
    std::uint64_t lateFrames = 0;     // frames that arrived with no request in flight
    std::uint64_t bytesReceived = 0;
    std::uint64_t echoes = 0;         // requests handed back by the adapter, stripped
    std::uint64_t garbageBytes = 0;   // bytes of frames that failed the CRC, fragments, overflow
};

enum class EventKind {
    None,
    Status,      // a status answer: position and alarms filled in
    Echo,        // the setpoint write was echoed
    Exception,   // the station answered with an exception
    Timeout,     // no (usable) answer in time
    BadAnswer,   // the answer came but failed the CRC: the exchange is over
};

struct LinkEvent {
    EventKind kind = EventKind::None;
    Micros at = 0;              // when the answer's last byte arrived, or the timeout
    Micros requestEnd = 0;      // when the request's last byte left
    Micros turnaroundUs = 0;    // end of request to end of answer (answers only)
    std::uint8_t station = 0;   // the answering station
    std::uint16_t position = 0; // tenths of a percent
    bool signalLoss = false;
    bool pressureLow = false;
    std::uint8_t exceptionCode = 0;
    bool setpointRequest = false;  // what the exchange was
};

class MasterLink {
public:
    enum class State { Idle, Waiting, Gap };
    static constexpr std::size_t kMaxFrame = 256;  // longest Modbus RTU frame

    // address 0 (broadcast) takes an answer from any station: this
    // positioner answers a broadcast with its own address.
    MasterLink(std::uint8_t address, const LinkTiming& timing);

    State state() const { return state_; }
    // True when a request may go out at `now`.
    bool CanSend(Micros now);

    // Start an exchange. `requestEnd` is when the request's last byte has
    // left (the write's time plus the request's line time). Return the bytes
    // to write.
    rtu::RequestFrame BeginStatus(Micros requestEnd);
    rtu::RequestFrame BeginSetpoint(std::uint16_t setpoint, Micros requestEnd);
    // The request in flight left later (or earlier) than Begin*() was told:
    // its last byte was on the line at `requestEnd`. The response timeout and
    // the turnaround run from there.
    void RequestLeft(Micros requestEnd);

    // Bytes read from the line at `now`. Returns the exchange's outcome when
    // these bytes end it.
    LinkEvent OnBytes(const std::uint8_t* data, std::size_t n, Micros now);
    // The clock moved on: closes frames by silence, ends waits by timeout,
    // ends the gap. Call it after every wake-up.
    LinkEvent OnTime(Micros now);
    // The next time OnTime has something to do (silence, timeout, end of the
    // gap); -1 when nothing is pending.
    Micros NextDeadline() const;

    const LinkCounters& counters() const { return counters_; }
    std::uint8_t address() const { return address_; }
    // An echo has been recognised at least once.
    bool echoSeen() const { return counters_.echoes > 0; }

private:
    enum class Verdict { Incomplete, Answer, Bad, Foreign };

    rtu::RequestFrame Begin(const rtu::RequestFrame& frame, bool setpoint, Micros requestEnd);
    std::size_t ExpectedLength() const;
    // The bytes so far begin the expected answer but are short of it.
    bool HoldOpen(Micros now) const;
    // The gathered bytes are a copy of the request that counts as an echo.
    bool IsEcho() const;
    void Discard(bool late);
    LinkEvent CloseFrame();
    LinkEvent Finish(LinkEvent ev, Micros lineQuietFrom);

    std::uint8_t address_;
    LinkTiming timing_;
    State state_ = State::Idle;
    bool setpointInFlight_ = false;
    bool echoExpected_ = false;  // the request in flight may still come back
    rtu::RequestFrame request_{};
    Micros requestEnd_ = 0;
    Micros deadline_ = 0;      // response timeout
    Micros lastByteAt_ = -1;   // of the frame being gathered, -1 when empty
    Micros gapEnd_ = 0;
    std::vector<std::uint8_t> rx_;
    LinkCounters counters_;
};

}  // namespace steptest
