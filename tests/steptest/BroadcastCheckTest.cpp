// Who answers the broadcast before a run writes to it, without a line: the
// check fed the answers of the stations of each case at exact times (each
// answer whole at its last byte's arrival).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BroadcastCheck.h"
#include "ModbusFrames.h"

namespace {

using steptest::BroadcastCheck;
using steptest::BroadcastFindings;
using steptest::Micros;

const serial::LineFormat k19200{19200, serial::Parity::None, 1};

// What comes back after each request: bytes, and when their last byte has
// arrived after the request's end.
struct Reply {
    Micros afterUs;
    std::vector<std::uint8_t> bytes;
};

// BuildStatusResponse's result is copied into a vector so that answers, echoes and exceptions of
// different lengths fit the same Reply. The position is in tenths of a percent, so 500 is 50.0 %.
std::vector<std::uint8_t> Status(std::uint8_t station, std::uint16_t position = 500) {
    const auto a = rtu::BuildStatusResponse(station, position, false, false);
    return {a.begin(), a.end()};
}

// Makes one delivery out of two frames, so a single OnBytes call carries both and the check has to
// split them itself.
std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Driven {
    BroadcastFindings findings;
    std::vector<Micros> writes;  // when each request began
};

// Runs the check as the line loop does, on a simulated clock.
Driven Drive(const std::vector<Reply>& replies, Micros stopAt = -1) {
    // Three reads are asked for. The 0 leaves the response timeout at its default, which the
    // timing test below expects to be 100 ms.
    BroadcastCheck check({k19200, 0, 3});
    Driven d;
    // Replies still to come, ordered by arrival time. A multimap keeps two replies that are due at
    // the same microsecond.
    std::multimap<Micros, std::vector<std::uint8_t>> due;
    Micros t = 0;
    check.Begin(t);
    // The turn limit makes a check that never ends fail the Finished expectation after the loop
    // instead of hanging the test.
    for (int turn = 0; turn < 10000; ++turn) {
        const auto out = check.Advance(t);
        if (!out.empty()) {
            const auto request = rtu::BuildReadStatusRequest(rtu::kBroadcastAddress);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), request.begin())) << "only broadcast status reads";
            d.writes.push_back(t);
            // The clock stays at t while the request goes out; the check is told the end ahead of
            // time. Reply times count from that end, and the whole list is queued again for each
            // request, so one garbled reply turns into three CRC failures over three reads.
            const Micros end = t + check.LineTimeUs(out.size());
            check.OnWritten(end);
            for (const Reply& r : replies) due.emplace(end + r.afterUs, r.bytes);
        }
        if (check.Finished(t)) break;
        const Micros wake = check.WakeAt(t);
        // The stop goes first when it is due no later than both the next wake-up and the next
        // reply. Resetting stopAt makes it happen once, and the next turn calls Advance at that
        // same instant.
        if (stopAt >= 0 && stopAt <= wake && (due.empty() || stopAt <= due.begin()->first)) {
            t = stopAt;
            stopAt = -1;
            check.Stop(t, steptest::StopRequest::Interrupt);
            continue;
        }
        // A reply due exactly at the wake-up time is delivered before Advance runs again, so it
        // still belongs to the read that is ending.
        if (!due.empty() && due.begin()->first <= wake) {
            t = due.begin()->first;
            check.OnBytes(due.begin()->second.data(), due.begin()->second.size(), t);
            due.erase(due.begin());
        } else {
            // At least one microsecond passes, so a wake-up time that is not in the future cannot
            // freeze the clock.
            t = std::max(wake, t + 1);
        }
    }
    EXPECT_TRUE(check.Finished(t));
    d.findings = check.findings();
    return d;
}

TEST(BroadcastCheck, EachReadIsListenedToItsEndThenTheLineRestsForItsSilence) {
    const Micros request = k19200.CharsUs(8);
    const Micros silence = k19200.FrameSilenceUs();
    // One character's time is multiplied by 13 rather than asking for CharsUs(13): rounding can
    // make the two differ by a few microseconds, and the write times below are compared exactly.
    const Micros listen = k19200.CharsUs(1) * 13 + 100000;  // the default response timeout
    const Driven d = Drive({{k19200.CharsUs(13) + 3000, Status(17)}});
    ASSERT_EQ(d.writes.size(), 3u);
    EXPECT_EQ(d.writes[0], silence);
    // A station that answers at once does not shorten the wait: a second one may come.
    EXPECT_EQ(d.writes[1], d.writes[0] + request + listen + silence);
    EXPECT_EQ(d.writes[2], d.writes[1] + request + listen + silence);
}

TEST(BroadcastCheck, OneStationGoesOnWithAWarningOthersStopTheRunFirst) {
    const Micros ans = k19200.CharsUs(13);
    const auto echo = rtu::BuildReadStatusRequest(rtu::kBroadcastAddress);
    const std::vector<std::uint8_t> echoed(echo.begin(), echo.end());
    std::vector<std::uint8_t> garbled = Status(17);
    // The CRC bytes are left as they were, so the changed data byte makes the frame fail its
    // check.
    garbled[5] ^= 0x5A;  // two answers on the pair at once: bits of both
    // Station 17 (0x11) refusing function 3: the high bit set in 0x83 marks an exception. With its
    // CRC the frame is 5 bytes, hence CharsUs(5) in its case.
    std::vector<std::uint8_t> exception = {0x11, 0x83, 0x02};
    rtu::AppendCrc(exception);
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        bool proceed;
        int status;
        std::vector<std::uint8_t> stations;
        std::vector<const char*> says;
    };
    // Reply times include the answer's own transmission. At 2 * ans + 40000 the second answer
    // starts 37 ms after the first one ended at ans + 3000, still inside the listening time.
    // Refusals exit with 2 when several stations answer or answers collide, and with 3 when nobody
    // does.
    const Case cases[] = {
        {"one station", {{ans + 3000, Status(17)}}, true, 0, {17},
         {"warning", "--address 0 is the broadcast address: every positioner on this line will move",
          "not only station 17, the one that answered (3 broadcast reads)", "give --address 17", "--find"}},
        {"one station behind an echoing adapter", {{k19200.CharsUs(8), echoed}, {k19200.CharsUs(8) + ans + 3000, Status(17)}},
         true, 0, {17}, {"station 17"}},
        {"one station answering with an exception", {{k19200.CharsUs(5) + 3000, exception}}, true, 0, {17},
         {"station 17"}},
        {"two stations, one after the other", {{ans + 3000, Status(17)}, {2 * ans + 40000, Status(26)}}, false, 2,
         {17, 26},
         {"stations 17 and 26 answer it on /dev/ttyX: every one of them would move; nothing was written",
          "--address 17", "--find"}},
        {"two answers handed over together", {{2 * ans + 3000, Join(Status(5), Status(9))}}, false, 2, {5, 9},
         {"stations 5 and 9"}},
        {"answers that collide", {{ans + 3000, garbled}}, false, 2, {},
         {"answers to it collided on /dev/ttyX (3 of them failed the CRC in 3 broadcast reads)",
          "every one would move; nothing was written", "own address"}},
        {"one answer and a collision", {{ans + 3000, Status(17)}, {2 * ans + 40000, garbled}}, false, 2, {17},
         {"collided", "--address 17"}},
        {"nobody", {}, false, 3, {}, {"no station answered it on /dev/ttyX (19200 8N1, 3 broadcast reads); nothing was written"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Driven d = Drive(c.replies);
        // All three reads are made in every case, even when the first already shows two stations
        // or a collision.
        EXPECT_EQ(d.findings.reads, 3);
        EXPECT_EQ(d.findings.stations, c.stations);
        const steptest::BroadcastVerdict v = steptest::JudgeBroadcast(d.findings, "/dev/ttyX", "19200 8N1");
        EXPECT_EQ(v.proceed, c.proceed) << v.text;
        // The exit status counts only for a refusal; the 0 in the cases that proceed is not
        // compared.
        if (!c.proceed) {
            EXPECT_EQ(v.exitStatus, c.status) << v.text;
        }
        const std::string shown = (v.proceed ? "warning: " : "") + v.text;
        for (const char* s : c.says) EXPECT_NE(shown.find(s), std::string::npos) << s << "\n" << shown;
        EXPECT_EQ(v.text.find('\n'), std::string::npos);
    }
}

TEST(BroadcastCheck, AStopOrABrokenLineEndsItWithNothingWritten) {
    // 20 ms falls within the first read, which listens for over 100 ms, so only one request has
    // gone out by then.
    const Driven d = Drive({{k19200.CharsUs(13) + 3000, Status(17)}}, 20000);
    EXPECT_EQ(d.writes.size(), 1u);
    EXPECT_EQ(d.findings.stopped, "interrupted");
    const steptest::BroadcastVerdict v = steptest::JudgeBroadcast(d.findings, "/dev/ttyX", "19200 8N1");
    EXPECT_FALSE(v.proceed);
    // 130 is the shell's convention for a program ended by an interrupt: 128 plus signal number 2.
    EXPECT_EQ(v.exitStatus, 130);
    EXPECT_NE(v.text.find("nothing was written"), std::string::npos) << v.text;

    // Driven by hand, because Drive has no way to break the line. The break comes before any
    // request is written, ends the check at that same instant, and its reason must reach the
    // verdict's text.
    BroadcastCheck check({k19200, 0, 3});
    check.Begin(0);
    check.OnLineBroken(10, "the line went away (/dev/ttyX: hang-up)");
    EXPECT_TRUE(check.Finished(10));
    const steptest::BroadcastVerdict broken = steptest::JudgeBroadcast(check.findings(), "/dev/ttyX", "19200 8N1");
    EXPECT_EQ(broken.exitStatus, 3);
    EXPECT_NE(broken.text.find("hang-up"), std::string::npos) << broken.text;
}

}  // namespace
