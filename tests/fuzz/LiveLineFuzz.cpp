// liveline_fuzz: the diagnostics window's live line driven by arbitrary
// bytes, times (that jump and go back), the window's commands and the
// driver's turns, as RunOnLine drives it.
//
// Input: byte 0 the station; byte 1 bits 0-2 the line format, bit 3 a
// listening time of 0 (else 20 ms), bits 4-5 the previous connection's
// unanswered request (none, a status request, a write of 45.0 %); then
// operations, each followed by a turn (Advance, the write, OnWritten):
//   0x00..0x3F  n bytes follow; they arrive together
//   0x40..0x7F  the clock moves on by (op & 0x3F) x 151 us
//   0x80        AllowPolling
//   0x81        WriteSetpoint: two bytes follow, low first (any value)
//   0x82        RequestHandoff
//   0x83        CancelHandoff
//   0x84        TakeBack and Begin (as the loop after a test)
//   0x85        a stop request
//   0x86        the clock jumps on by (next byte + 1) x 65536 us
//   0x87        the clock goes back by (next byte + 1) x 151 us
//   0x88        the line is broken
//   0x89..0xFF  that very byte arrives on its own
// Checked: nothing is written before the listening time is over (unless
// the user allowed polling after another master was heard), while
// another master holds the line, once handed over, stopped or ended; what
// is written is one whole request to the station, never while an exchange
// is in flight; a setpoint goes out only as it was asked for (0..1000) and
// once; every write asked for has exactly one result by the end, and a
// confirmation only for what went out; wake-ups are never in the past; at
// most one late answer; a stop ends the line once time has passed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "LiveLine.h"
#include "ModbusFrames.h"

namespace {

using diagnostics::LiveLine;
using diagnostics::Micros;
using diagnostics::WriteOutcome;

const serial::LineFormat kFormats[] = {
    {2400, serial::Parity::Even, 1}, {9600, serial::Parity::Odd, 1}, {19200, serial::Parity::Even, 1},
    {19200, serial::Parity::None, 2}, {38400, serial::Parity::None, 1}, {115200, serial::Parity::Even, 1},
    {4800, serial::Parity::None, 1}, {14400, serial::Parity::Odd, 2},
};

struct Watch : diagnostics::LiveObserver {
    const LiveLine* line = nullptr;
    std::uint64_t results = 0, confirmed = 0, polling = 0, foreignFirst = 0;
    std::uint64_t ended = 0;  // exchanges ended (a sample or another outcome)
    std::vector<int> sent;  // setpoints written, in order
    void OnForeignFrame(Micros, const std::string& text, bool first) override {
        FUZZ_CHECK(!text.empty());
        FUZZ_CHECK(line->phase() == LiveLine::Phase::AnotherMaster);
        if (first) ++foreignFirst;
    }
    void OnPollingStarted(Micros) override { ++polling; }
    void OnExchange(Micros) override { ++ended; }
    void OnSample(Micros, const diagnostics::LiveSample& s) override {
        ++ended;
        FUZZ_CHECK(s.position >= 0 && s.position <= 0xFFFF);
        FUZZ_CHECK(s.setpoint >= -1 && s.setpoint <= 1000);
    }
    void OnWriteResult(const diagnostics::WriteResult& r) override {
        ++results;
        if (r.outcome == WriteOutcome::Confirmed) {
            ++confirmed;
            FUZZ_CHECK(!sent.empty() && sent.back() == r.setpoint);
        }
        if (r.outcome == WriteOutcome::OutOfRange) FUZZ_CHECK(r.setpoint < 0 || r.setpoint > 1000);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    diagnostics::LiveSettings settings;
    settings.station = data[0];
    settings.format = kFormats[data[1] & 0x07];
    settings.device = "/dev/ttyFUZZ";
    settings.listenUs = (data[1] & 0x08) ? 0 : 20000;
    settings.silentAfterUs = 300000;
    if ((data[1] & 0x30) == 0x10) settings.leftUnanswered = rtu::BuildReadStatusRequest(settings.station);
    if ((data[1] & 0x30) == 0x20) settings.leftUnanswered = rtu::BuildSetpointRequest(settings.station, 450);
    Watch watch;
    LiveLine live(settings, &watch);
    watch.line = &live;

    Micros now = 0, latest = 0;
    live.Begin(now);
    const Micros listenEnd = settings.listenUs;
    std::uint64_t asked = 0, stops = 0;
    bool allowed = false;  // polling although another master was heard
    std::vector<int> accepted;  // writes in range asked for while polled
    std::size_t next = 0;       // the first of them not yet written

    const auto turn = [&] {
        const LiveLine::Phase before = live.phase();
        const std::vector<std::uint8_t> out = live.Advance(now);
        if (!out.empty()) {
            // Every earlier exchange has ended: this one is the only one in flight.
            FUZZ_CHECK(live.counters().requests == watch.ended + 1);
            FUZZ_CHECK(stops == 0);
            FUZZ_CHECK(before == LiveLine::Phase::Polling || before == LiveLine::Phase::Listening ||
                       before == LiveLine::Phase::AnotherMaster);
            FUZZ_CHECK(live.phase() == LiveLine::Phase::Polling);
            // Before the listening time is over only when the user said so.
            FUZZ_CHECK(latest >= listenEnd || allowed);
            FUZZ_CHECK(out.size() == rtu::kRequestLength);
            FUZZ_CHECK(out[0] == settings.station);
            FUZZ_CHECK(rtu::FrameCrcOk(out.data(), out.size()));
            FUZZ_CHECK(out[1] == rtu::kFnReadStatus || out[1] == rtu::kFnSetpoint);
            if (out[1] == rtu::kFnSetpoint) {
                const int sp = out[4] | (out[5] << 8);
                FUZZ_CHECK(sp >= 0 && sp <= 1000);
                // The next of the writes asked for, or a later one that
                // replaced it.
                while (next < accepted.size() && accepted[next] != sp) ++next;
                FUZZ_CHECK(next < accepted.size());
                ++next;
                watch.sent.push_back(sp);
            }
            live.OnWritten(now + live.LineTimeUs(out.size()));
        }
        FUZZ_CHECK(live.WakeAt(now) >= now);
        FUZZ_CHECK(live.lateAnswers() <= 1);
        FUZZ_CHECK(watch.foreignFirst <= 1);
        FUZZ_CHECK(watch.polling <= 1);
    };

    std::size_t i = 2;
    while (i < size) {
        const std::uint8_t op = data[i++];
        if (op <= 0x3F) {
            const std::size_t n = op < size - i ? op : size - i;
            live.OnBytes(data + i, n, now);
            i += n;
        } else if (op <= 0x7F) {
            now += (op & 0x3F) * 151;
        } else if (op == 0x80) {
            allowed = allowed || live.phase() == LiveLine::Phase::AnotherMaster;
            live.AllowPolling();
        } else if (op == 0x81) {
            if (i + 2 > size) break;
            const int sp = static_cast<std::int16_t>(data[i] | (data[i + 1] << 8));
            i += 2;
            const std::uint64_t resultsBefore = watch.results;
            const bool polled = live.phase() == LiveLine::Phase::Polling && stops == 0 && !live.handoffWanted();
            live.WriteSetpoint(sp);
            ++asked;
            if (sp < 0 || sp > 1000 || !polled) FUZZ_CHECK(watch.results == resultsBefore + 1);
            else accepted.push_back(sp);
        } else if (op == 0x82) {
            const bool polled = live.phase() == LiveLine::Phase::Polling && stops == 0;
            FUZZ_CHECK(live.RequestHandoff() == polled);
        } else if (op == 0x83) {
            live.CancelHandoff();
        } else if (op == 0x84) {
            live.TakeBack();
            live.Begin(now);
        } else if (op == 0x85) {
            ++stops;
            live.Stop(now, steptest::StopRequest::Terminate);
        } else if (op == 0x86) {
            if (i >= size) break;
            now += (static_cast<Micros>(data[i++]) + 1) << 16;
        } else if (op == 0x87) {
            if (i >= size) break;
            now -= (static_cast<Micros>(data[i++]) + 1) * 151;
        } else if (op == 0x88) {
            live.OnLineBroken(now, "the line went away (/dev/ttyFUZZ: hang-up)");
            FUZZ_CHECK(live.Finished(now));
        } else {
            live.OnBytes(&op, 1, now);
        }
        latest = std::max(latest, now);
        if (live.phase() == LiveLine::Phase::HandedOver) FUZZ_CHECK(live.Finished(now));
        turn();
    }

    // A stop ends the line once the exchange in flight is over: by its
    // timeout at the latest, on a clock that has gone on.
    live.Stop(now, steptest::StopRequest::Terminate);
    ++stops;
    now = latest + 30000000;
    turn();
    FUZZ_CHECK(live.Finished(now));
    live.End(now);
    // Every write asked for was answered once, a confirmation only for one
    // that went out.
    FUZZ_CHECK(watch.results == asked);
    FUZZ_CHECK(watch.confirmed <= watch.sent.size());
    FUZZ_CHECK(watch.sent.size() <= accepted.size());
    FUZZ_CHECK(live.counters().setpointRequests == watch.sent.size());
    return 0;
}
