// masterlink_fuzz: the step test's exchange state machine driven by
// arbitrary bytes, times and requests.
//
// Input: byte 0 the station address; then operations:
//   0x00..0x3F  n bytes follow; they arrive together
//   0x40..0x7F  the clock moves on by (op & 0x3F) x 151 us, then OnTime
//   0x80        a status request, when the link may send
//   0x81        a setpoint write (two bytes follow, low first), when it may send
//   0x82        the clock jumps on by (next byte + 1) x 2^20 us, then OnTime
//   0x83        the clock goes back by (next byte + 1) x 151 us (not below
//               0), then OnTime
//   0x84..0xFF  that very byte arrives on its own
// Checked: each request has at most one outcome and no outcome comes
// without one; nothing may be sent while waiting; a status answer comes from
// the station asked (any station for the broadcast); deadlines are in the
// future or none; the counters agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "MasterLink.h"

using steptest::EventKind;
using steptest::LinkEvent;
using steptest::MasterLink;
using steptest::Micros;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t address = data[0];
    MasterLink link(address, steptest::LinkTiming{521, 1823, 0, 0});
    Micros now = 0;
    bool outstanding = false;
    std::uint64_t requests = 0, outcomes = 0, fed = 0;

    auto outcome = [&](const LinkEvent& ev) {
        if (ev.kind == EventKind::None) return;
        FUZZ_CHECK(outstanding);
        outstanding = false;
        ++outcomes;
        FUZZ_CHECK(ev.at <= now);
        if (ev.kind == EventKind::Status) {
            FUZZ_CHECK(address == 0 || ev.station == address);
            FUZZ_CHECK(!ev.setpointRequest);
        }
        if (ev.kind == EventKind::Echo) FUZZ_CHECK(ev.setpointRequest);
    };

    std::size_t i = 1;
    while (i < size) {
        const std::uint8_t op = data[i++];
        if (op <= 0x3F) {
            const std::size_t n = op < size - i ? op : size - i;
            outcome(link.OnBytes(data + i, n, now));
            fed += n;
            i += n;
        } else if (op <= 0x7F) {
            now += (op & 0x3F) * 151;
            outcome(link.OnTime(now));
        } else if (op == 0x82 || op == 0x83) {
            if (i >= size) break;
            const Micros by = static_cast<Micros>(data[i++]) + 1;
            now = op == 0x82 ? now + (by << 20) : now - std::min(now, by * 151);
            outcome(link.OnTime(now));
        } else if (op == 0x80 || op == 0x81) {
            std::uint16_t setpoint = 0;
            if (op == 0x81) {
                if (i + 2 > size) break;
                setpoint = static_cast<std::uint16_t>(data[i] | (data[i + 1] << 8));
                i += 2;
            }
            if (!link.CanSend(now)) {
                FUZZ_CHECK(link.state() != MasterLink::State::Idle);
                continue;
            }
            FUZZ_CHECK(!outstanding);
            const auto frame = op == 0x80 ? link.BeginStatus(now + 4168) : link.BeginSetpoint(setpoint, now + 4168);
            FUZZ_CHECK(frame[0] == address);
            FUZZ_CHECK(rtu::FrameCrcOk(frame.data(), frame.size()));
            FUZZ_CHECK(link.state() == MasterLink::State::Waiting);
            FUZZ_CHECK(!link.CanSend(now));
            outstanding = true;
            ++requests;
        } else {
            outcome(link.OnBytes(&op, 1, now));
            ++fed;
        }
        const Micros deadline = link.NextDeadline();
        FUZZ_CHECK(deadline == -1 || deadline >= 0);
        if (outstanding) FUZZ_CHECK(link.state() == MasterLink::State::Waiting);
    }
    // However long the line floods, the wait ends by the timeout.
    for (int k = 0; k < 4 && outstanding; ++k) {
        now += 1000000;
        outcome(link.OnTime(now));
    }
    FUZZ_CHECK(!outstanding);
    FUZZ_CHECK(outcomes == requests);
    FUZZ_CHECK(link.counters().requests == requests);
    FUZZ_CHECK(link.counters().bytesReceived == fed);
    FUZZ_CHECK(link.counters().answers <= requests);
    return 0;
}
