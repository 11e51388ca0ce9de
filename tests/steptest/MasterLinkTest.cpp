// The master's exchange state machine, fed bytes and times by hand.
#include <gtest/gtest.h>

#include <vector>

#include "MasterLink.h"
#include "ModbusFrames.h"

using steptest::EventKind;
using steptest::LinkEvent;
using steptest::LinkTiming;
using steptest::MasterLink;
using steptest::Micros;

namespace {

// 19200 8N1.
constexpr Micros kChar = 521;
// 3.5 characters of 520.83 us each (10 bits at 19200 baud) make 1822.9 us, rounded up. It comes
// from the exact character time; the rounded kChar would give 1823.5.
constexpr Micros kSilence = 1823;
// Time for the 13 bytes of a status answer plus 100 ms: 6773 + 100000 = 106773 us. It counts from
// the end of the request, not from its start.
constexpr Micros kStatusTimeout = kChar * 13 + 100000;

LinkTiming Timing() { return LinkTiming{kChar, kSilence, 0, 0}; }

std::vector<std::uint8_t> Status(std::uint8_t address, std::uint16_t position, bool sl = false, bool pl = false) {
    const auto a = rtu::BuildStatusResponse(address, position, sl, pl);
    return {a.begin(), a.end()};
}

// An exception answer repeats the request's function code with the top bit set, so 0x04 goes out
// as 0x84. With the two CRC bytes the frame is five bytes long.
std::vector<std::uint8_t> Exception(std::uint8_t address, std::uint8_t fn, std::uint8_t code) {
    std::vector<std::uint8_t> f{address, static_cast<std::uint8_t>(fn | 0x80), code};
    rtu::AppendCrc(f);
    return f;
}

// Feeds bytes one character time apart from `start`; returns the first event.
LinkEvent FeedPaced(MasterLink& link, const std::vector<std::uint8_t>& bytes, Micros start) {
    LinkEvent first;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The first byte is stamped `start` itself, so the last of n bytes falls at start + (n -
        // 1) * kChar. A 13-byte answer fed from 2000 ends at 8252, which is why the tests add 12
        // characters and not 13. No OnTime call is made between bytes.
        const LinkEvent ev = link.OnBytes(&bytes[i], 1, start + static_cast<Micros>(i) * kChar);
        // Feeding goes on after the first event, so the link still gets the rest of the bytes;
        // events they cause are dropped.
        if (first.kind == EventKind::None) first = ev;
    }
    return first;
}

}  // namespace

TEST(MasterLink, StatusAnswerEndsAtItsLengthWhetherWholeSplitOrByteByByte) {
    const std::vector<std::vector<std::size_t>> splits = {{13}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {5, 8}, {2, 11}, {12, 1}};
    for (const auto& split : splits) {
        MasterLink link(1, Timing());
        ASSERT_TRUE(link.CanSend(0));
        // The time passed is when the request's last byte leaves the line: 8 bytes of 521 us end
        // at 4168. Timeout and turnaround are both measured from it.
        const auto req = link.BeginStatus(4168);
        EXPECT_EQ(req, rtu::BuildReadStatusRequest(1));
        const auto answer = Status(1, 517, true, false);
        std::size_t at = 0;
        Micros t = 4168 + kSilence;
        LinkEvent got;
        for (std::size_t n : split) {
            // The clock moves on by the whole chunk before the chunk is handed over, so its stamp
            // is the arrival of its last byte, as a driver delivering a block would show it.
            t += static_cast<Micros>(n) * kChar;
            const LinkEvent ev = link.OnBytes(answer.data() + at, n, t);
            at += n;
            if (at < answer.size()) EXPECT_EQ(ev.kind, EventKind::None);
            else got = ev;
            // Between chunks the clock may move on by less than the silence.
            EXPECT_EQ(link.OnTime(t + kSilence / 2).kind, EventKind::None);
        }
        EXPECT_EQ(got.kind, EventKind::Status);
        EXPECT_EQ(got.position, 517);
        EXPECT_TRUE(got.signalLoss);
        EXPECT_FALSE(got.pressureLow);
        EXPECT_EQ(got.station, 1);
        EXPECT_EQ(got.at, t);
        // Turnaround runs to the last byte of the answer and so includes the answer's own length:
        // 1823 + 13 * 521 = 8596 us for every split.
        EXPECT_EQ(got.turnaroundUs, t - 4168);
        EXPECT_EQ(link.counters().answers, 1u);
        // The next request waits for 3.5 characters after the answer.
        EXPECT_FALSE(link.CanSend(t + kSilence - 1));
        EXPECT_TRUE(link.CanSend(t + kSilence));
    }
}

TEST(MasterLink, AStartedAnswerThatPausesIsHeldUntilTheTimeout) {
    MasterLink link(1, Timing());
    link.BeginStatus(0);
    const auto answer = Status(1, 400);
    EXPECT_EQ(link.OnBytes(answer.data(), 6, 5000).kind, EventKind::None);
    // Ten silences pass after six good bytes and the link still reports nothing. The six bytes are
    // a true beginning of the expected answer, unlike the two noise bytes in a later test, which
    // one silence closes. The rest comes at 30000, well before the timeout at 106773.
    EXPECT_EQ(link.OnTime(5000 + 10 * kSilence).kind, EventKind::None);
    const LinkEvent ev = link.OnBytes(answer.data() + 6, 7, 30000);
    EXPECT_EQ(ev.kind, EventKind::Status);
    EXPECT_EQ(ev.position, 400);
    EXPECT_EQ(link.counters().crcFailures, 0u);
}

TEST(MasterLink, BadCrcEndsTheExchangeAtSilenceAndIsCounted) {
    MasterLink link(1, Timing());
    link.BeginStatus(0);
    auto answer = Status(1, 400);
    // One flipped bit past the address and function code: the frame still looks like station 1's
    // answer and has the full length, and only the CRC fails.
    answer[6] ^= 0x10;
    EXPECT_EQ(FeedPaced(link, answer, 2000).kind, EventKind::None);
    const Micros last = 2000 + 12 * kChar;
    EXPECT_EQ(link.OnTime(last + kSilence - 1).kind, EventKind::None);
    // The verdict comes one silence after the last byte (8252 + 1823 = 10075), not at the
    // thirteenth byte, and without waiting for the timeout. The line is free for the next request
    // at that same moment.
    const LinkEvent ev = link.OnTime(last + kSilence);
    EXPECT_EQ(ev.kind, EventKind::BadAnswer);
    EXPECT_EQ(link.counters().crcFailures, 1u);
    EXPECT_EQ(link.counters().answers, 0u);
    EXPECT_TRUE(link.CanSend(last + kSilence));
}

TEST(MasterLink, ForeignFramesAreCountedAndTheAnswerIsStillTaken) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> foreign;
    };
    const std::vector<Case> cases = {
        {"another station", Status(7, 100)},
        {"another function", Exception(1, 0x04, 1)},
        {"an echo instead of a status answer", [] {
             const auto r = rtu::BuildSetpointRequest(1, 300);
             return std::vector<std::uint8_t>(r.begin(), r.end());
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MasterLink link(1, Timing());
        link.BeginStatus(0);
        FeedPaced(link, c.foreign, 2000);
        const Micros end = 2000 + static_cast<Micros>(c.foreign.size() - 1) * kChar;
        // The silence closes the foreign frame and counts it, but yields no event: the exchange
        // stays open and its timeout keeps running. A caller that saw an event here would give up
        // on an answer still to come.
        EXPECT_EQ(link.OnTime(end + kSilence).kind, EventKind::None);
        EXPECT_EQ(link.counters().foreignFrames, 1u);
        EXPECT_EQ(link.state(), MasterLink::State::Waiting);
        const LinkEvent ev = FeedPaced(link, Status(1, 222), end + 2 * kSilence);
        EXPECT_EQ(ev.kind, EventKind::Status);
        EXPECT_EQ(ev.position, 222);
    }
}

TEST(MasterLink, ExceptionAnswerEndsAtFiveBytes) {
    MasterLink link(1, Timing());
    link.BeginSetpoint(500, 0);
    // The event has to come from OnBytes at the fifth byte, since nothing here moves the clock on.
    // Function 0x04 belongs to the setpoint write; the same exception during a status read is
    // foreign, as the test above shows.
    const LinkEvent ev = FeedPaced(link, Exception(1, 0x04, 3), 2000);
    EXPECT_EQ(ev.kind, EventKind::Exception);
    EXPECT_EQ(ev.exceptionCode, 3);
    EXPECT_TRUE(ev.setpointRequest);
    EXPECT_EQ(link.counters().exceptions, 1u);
}

TEST(MasterLink, SetpointEchoMustRepeatTheWrite) {
    MasterLink link(1, Timing());
    const auto req = link.BeginSetpoint(515, 4168);
    EXPECT_EQ(req, rtu::BuildSetpointRequest(1, 515));
    // The answer to a write is a byte-for-byte copy of the request. It starts at 6000, after the
    // request has ended at 4168.
    const LinkEvent ev = FeedPaced(link, {req.begin(), req.end()}, 6000);
    EXPECT_EQ(ev.kind, EventKind::Echo);
    EXPECT_TRUE(ev.setpointRequest);

    // An echo of another value is not the answer.
    ASSERT_TRUE(link.CanSend(6000 + 7 * kChar + kSilence));
    link.BeginSetpoint(515, 20000);
    const auto other = rtu::BuildSetpointRequest(1, 600);
    EXPECT_EQ(FeedPaced(link, {other.begin(), other.end()}, 22000).kind, EventKind::None);
    EXPECT_EQ(link.OnTime(22000 + 7 * kChar + kSilence).kind, EventKind::None);
    EXPECT_EQ(link.counters().foreignFrames, 1u);
}

TEST(MasterLink, BroadcastAddressTakesTheAnswerOfAnyStation) {
    MasterLink link(0, Timing());
    EXPECT_EQ(link.BeginStatus(0), rtu::BuildReadStatusRequest(0));
    const LinkEvent ev = FeedPaced(link, Status(0x1A, 345), 2000);
    EXPECT_EQ(ev.kind, EventKind::Status);
    // With address 0 the station is not known beforehand; the event carries the address found in
    // the answer.
    EXPECT_EQ(ev.station, 0x1A);
}

TEST(MasterLink, TimeoutThenLateBytesKeepTheLineBusy) {
    MasterLink link(1, Timing());
    link.BeginStatus(1000);
    EXPECT_EQ(link.NextDeadline(), 1000 + kStatusTimeout);
    EXPECT_EQ(link.OnTime(1000 + kStatusTimeout - 1).kind, EventKind::None);
    const LinkEvent ev = link.OnTime(1000 + kStatusTimeout);
    EXPECT_EQ(ev.kind, EventKind::Timeout);
    EXPECT_EQ(link.counters().timeouts, 1u);
    const Micros t = 1000 + kStatusTimeout;
    EXPECT_TRUE(link.CanSend(t));

    // The answer arrives after all: counted as late, never taken as the
    // answer to anything, and the next request waits for the silence after it.
    const LinkEvent late = FeedPaced(link, Status(1, 700), t + 100);
    EXPECT_EQ(late.kind, EventKind::None);
    const Micros end = t + 100 + 12 * kChar;
    EXPECT_FALSE(link.CanSend(end + kSilence - 1));
    // The late frame is closed, and counted, only when the clock is moved on past the silence, so
    // this call must come before the counter is read.
    EXPECT_EQ(link.OnTime(end + kSilence).kind, EventKind::None);
    EXPECT_EQ(link.counters().lateFrames, 1u);
    EXPECT_TRUE(link.CanSend(end + kSilence));
    EXPECT_EQ(link.counters().answers, 0u);
}

TEST(MasterLink, NoiseFragmentBeforeTheAnswerIsCountedAndSkipped) {
    MasterLink link(1, Timing());
    link.BeginStatus(0);
    const std::vector<std::uint8_t> noise{0x5A, 0xC3};
    FeedPaced(link, noise, 1000);
    EXPECT_EQ(link.OnTime(1000 + kChar + kSilence).kind, EventKind::None);
    // The fragment counts as a CRC failure but does not end the exchange, so the real answer at
    // 60000 is still taken.
    EXPECT_EQ(link.counters().crcFailures, 1u);
    const LinkEvent ev = FeedPaced(link, Status(1, 10), 60000);
    EXPECT_EQ(ev.kind, EventKind::Status);
}

TEST(MasterLink, FloodingLineEndsTheWaitAndNeverGrowsTheBuffer) {
    MasterLink link(1, Timing());
    link.BeginStatus(0);
    std::vector<std::uint8_t> junk(64, 0xFF);
    Micros t = 0;
    bool timedOut = false;
    for (int i = 0; i < 200 && !timedOut; ++i) {
        t += 64 * kChar;
        // The bytes never pause, so no silence can end the wait; OnBytes itself must report the
        // timeout. At 33344 us a block, the fourth (133376) is the first past the deadline of
        // 106773. OnTime at the same instant then has nothing left to report.
        timedOut = link.OnBytes(junk.data(), junk.size(), t).kind == EventKind::Timeout;
        EXPECT_EQ(link.OnTime(t).kind, EventKind::None);
    }
    EXPECT_TRUE(timedOut);
    EXPECT_GE(t, kStatusTimeout);
    EXPECT_LE(t, kStatusTimeout + 2 * 256 * kChar);
    // While bytes keep coming, nothing may be sent.
    t += 64 * kChar;
    link.OnBytes(junk.data(), junk.size(), t);
    EXPECT_FALSE(link.CanSend(t + kSilence - 1));
    link.OnTime(t + kSilence);
    EXPECT_TRUE(link.CanSend(t + kSilence));
}

namespace {

// One exchange on a line whose adapter may hand the request back: the echo
// arrives as the request leaves, the answer after the station's turnaround.
struct EchoCase {
    const char* name;
    steptest::EchoMode mode;
    bool setpoint;
    bool echoSeenBefore;  // an earlier status exchange showed an echo
    bool adapterEchoes;
    // EventKind::Echo means the station's answer to a write. The adapter's copy of a request
    // causes no event and shows only in the echo counter.
    EventKind expected;
    std::uint64_t echoesCounted;  // in this exchange
};

LinkEvent RunUntilEvent(MasterLink& link, Micros from, Micros to) {
    // Steps of half a character, so that a silence or a deadline is noticed soon after it passes.
    // If nothing happens up to `to`, the caller gets an event of kind None.
    for (Micros t = from; t <= to; t += kChar / 2) {
        const LinkEvent ev = link.OnTime(t);
        if (ev.kind != EventKind::None) return ev;
    }
    return {};
}

}  // namespace

TEST(MasterLink, EchoOfTheRequestIsStrippedAccordingToTheMode) {
    using steptest::EchoMode;
    const EchoCase cases[] = {
        {"auto, status, echo", EchoMode::Auto, false, false, true, EventKind::Status, 1},
        {"auto, status, none", EchoMode::Auto, false, false, false, EventKind::Status, 0},
        {"on, status, echo", EchoMode::On, false, false, true, EventKind::Status, 1},
        {"on, status, none", EchoMode::On, false, false, false, EventKind::Status, 0},
        // Without stripping, echo and answer run together into one bad frame.
        {"off, status, echo", EchoMode::Off, false, false, true, EventKind::BadAnswer, 0},
        {"off, status, none", EchoMode::Off, false, false, false, EventKind::Status, 0},
        {"auto, write after an echo, echo", EchoMode::Auto, true, true, true, EventKind::Echo, 1},
        {"auto, write, none", EchoMode::Auto, true, false, false, EventKind::Echo, 0},
        {"on, write, echo", EchoMode::On, true, false, true, EventKind::Echo, 1},
        // Told that the adapter echoes: the one copy is taken for the echo.
        {"on, write, none", EchoMode::On, true, false, false, EventKind::Timeout, 1},
        {"off, write, none", EchoMode::Off, true, false, false, EventKind::Echo, 0},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkTiming timing = Timing();
        timing.echo = c.mode;
        MasterLink link(1, timing);
        Micros t = 0;
        // A write's answer equals its request, so in Auto mode a single write cannot show whether
        // a copy is the adapter's echo or the answer. A status exchange can, as its answer differs
        // from its request; this one teaches the link that the adapter echoes.
        if (c.echoSeenBefore) {
            const auto req = link.BeginStatus(8 * kChar);
            FeedPaced(link, {req.begin(), req.end()}, kChar);
            ASSERT_EQ(FeedPaced(link, Status(1, 5), 8 * kChar + kSilence).kind, EventKind::Status);
            t = 100000;
            ASSERT_EQ(link.OnTime(t).kind, EventKind::None);
            ASSERT_TRUE(link.echoSeen());
        }
        // The counters run over the link's whole life, so the echo of the preparing exchange has
        // to be subtracted.
        const std::uint64_t echoesBefore = link.counters().echoes;
        const Micros requestEnd = t + 8 * kChar;
        const auto req = c.setpoint ? link.BeginSetpoint(400, requestEnd) : link.BeginStatus(requestEnd);
        LinkEvent ev;
        // The echo's first byte is complete one character after the request starts and its last
        // exactly at requestEnd, so the echo overlaps the request in time.
        if (c.adapterEchoes) ev = FeedPaced(link, {req.begin(), req.end()}, t + kChar);
        ASSERT_EQ(ev.kind, EventKind::None);
        std::vector<std::uint8_t> answer;
        if (c.setpoint) answer.assign(req.begin(), req.end());
        else answer = Status(1, 423);
        const Micros answerStart = requestEnd + kSilence + 500;
        ev = FeedPaced(link, answer, answerStart);
        if (ev.kind == EventKind::None)
            ev = RunUntilEvent(link, answerStart + static_cast<Micros>(answer.size()) * kChar, requestEnd + kStatusTimeout);
        EXPECT_EQ(ev.kind, c.expected);
        EXPECT_EQ(ev.requestEnd, requestEnd);
        if (ev.kind == EventKind::Status) {
            EXPECT_EQ(ev.position, 423);
            // Stripping an echo must not shift the measurement: 1823 + 500 + 12 * 521 = 8575 us,
            // with an echo or without.
            EXPECT_EQ(ev.turnaroundUs, answerStart + 12 * kChar - requestEnd);
        }
        EXPECT_EQ(link.counters().echoes - echoesBefore, c.echoesCounted);
        // 21 is the 8-byte echo plus the 13-byte answer, counted as one bad frame. A copy wrongly
        // taken for the echo, as in "on, write, none", is no garbage.
        EXPECT_EQ(link.counters().garbageBytes, c.expected == EventKind::BadAnswer ? 21u : 0u);
    }
}

TEST(MasterLink, BytesThatNeverFormAGoodFrameAreCountedAsGarbage) {
    MasterLink link(1, Timing());
    // What a wrong speed makes of answers: bursts of bytes, none a frame.
    std::uint64_t sent = 0;
    Micros t = 0;
    for (int exchange = 0; exchange < 5; ++exchange) {
        ASSERT_TRUE(link.CanSend(t));
        link.BeginStatus(t + 8 * kChar);
        std::vector<std::uint8_t> burst;
        // Bursts of 7 to 11 bytes, 45 in all. Their first bytes run from 0x91 to 0x95, so none
        // begins like an answer from station 1.
        for (int i = 0; i < 7 + exchange; ++i) burst.push_back(static_cast<std::uint8_t>(0x91 + 37 * i + exchange));
        FeedPaced(link, burst, t + 8 * kChar + kSilence);
        sent += burst.size();
        t = t + 8 * kChar + kSilence + static_cast<Micros>(burst.size()) * kChar;
        // Polls past the timeout of this exchange, whatever event ends it, so that the burst is
        // closed and counted and the next request finds the line free.
        for (Micros u = t; u <= t + kStatusTimeout; u += 1000) link.OnTime(u);
        t += kStatusTimeout + 1000;
    }
    EXPECT_EQ(link.counters().answers, 0u);
    EXPECT_EQ(link.counters().garbageBytes, sent);
    EXPECT_EQ(link.counters().bytesReceived, sent);
    // A good answer out of turn is late, but no garbage.
    FeedPaced(link, Status(1, 5), t);
    link.OnTime(t + 13 * kChar + kSilence);
    EXPECT_EQ(link.counters().garbageBytes, sent);
}
