// The window's live line without a line or a clock: fed bytes and exact
// times, it says what to write and when to be woken. 19200 8E1 throughout:
// a character is 573 us, the 3.5-character silence 2006 us, a request 4584 us.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AdapterNotes.h"
#include "LiveLine.h"
#include "ModbusFrames.h"

namespace {

using diagnostics::LiveLine;
using diagnostics::LiveSample;
using diagnostics::LiveSettings;
using diagnostics::Micros;
using diagnostics::WriteOutcome;
using diagnostics::WriteResult;
using Bytes = std::vector<std::uint8_t>;

// Drives a LiveLine through simulated time and checks what it writes, when it asks to be woken and
// what it tells its observer. Driver holds the line and its Heard observer: Hear feeds bytes and
// then gives the line a turn, Turn records what the line writes and reports when those bytes have
// left, and Run steps from wake-up to wake-up, optionally playing the station. Driver begins the
// line at time 0, so on a quiet line the first request falls at kListen. Two tables cover
// listening and setpoint writes; the remaining tests follow single scenarios such as silence, a
// lost line, a handoff and a reconnection.
const serial::LineFormat kFormat{19200, serial::Parity::Even, 1};
const Micros kChar = kFormat.CharsUs(1);
const Micros kSilence = kFormat.FrameSilenceUs();
const Micros kRequest = kFormat.CharsUs(8);
// Comes to 13 * 573 + 100000 = 107449 us. The tests count it from the end of the request, so an
// unanswered request sent at 300000 times out at 300000 + 4584 + 107449 = 412033.
const Micros kStatusTimeout = kChar * 13 + 100000;  // the exchange's default
const Micros kListen = 300000;
const Micros kTurnaround = 5000;  // the station's, from the request's end to its answer's first byte

Bytes Status(std::uint8_t station, int position) {
    const auto f = rtu::BuildStatusResponse(station, static_cast<std::uint16_t>(position), false, false);
    return {f.begin(), f.end()};
}
Bytes ReadRequest(std::uint8_t station) {
    const auto f = rtu::BuildReadStatusRequest(station);
    return {f.begin(), f.end()};
}
Bytes SetpointRequest(std::uint8_t station, int setpoint) {
    const auto f = rtu::BuildSetpointRequest(station, static_cast<std::uint16_t>(setpoint));
    return {f.begin(), f.end()};
}
// An exception repeats the request's function with the high bit set, so 0x04 becomes 0x84. With
// the code and the two CRC bytes the frame is 5 bytes long, against 8 for a write's echo.
Bytes Exception(std::uint8_t station, std::uint8_t function, std::uint8_t code) {
    Bytes f{station, static_cast<std::uint8_t>(function | 0x80), code};
    rtu::AppendCrc(f);
    return f;
}

// What the line told, one line per event with its time.
struct Heard : diagnostics::LiveObserver {
    // Each entry is the time in microseconds, a space and the text, such as "300000 polling", so a
    // single comparison checks both the moment and the wording.
    std::vector<std::string> events;
    std::vector<LiveSample> samples;
    std::vector<WriteResult> writes;

    void OnForeignFrame(Micros now, const std::string& text, bool first) override {
        Add(now, std::string(first ? "another master: " : "foreign: ") + text);
    }
    void OnPollingStarted(Micros now) override { Add(now, "polling"); }
    // The time argument is dropped because a sample carries its own time in t, which is the one
    // the tests compare.
    void OnSample(Micros, const LiveSample& s) override { samples.push_back(s); }
    void OnWriteResult(const WriteResult& r) override { writes.push_back(r); }
    void OnSilence(Micros now, const std::string& why) override {
        // An empty reason is how the line says that the silence is over.
        Add(now, why.empty() ? "answers again" : "silent: " + why);
    }
    void OnLineLost(Micros now, const std::string& why) override { Add(now, "lost: " + why); }
    void Add(Micros now, const std::string& what) { events.push_back(std::to_string(now) + " " + what); }
};

// The driver, as RunOnLine is: bytes, then the turn; what is written leaves
// at once; the next turn at the wake-up the line asks for.
struct Driver {
    // The line gets a pointer to this driver's own heard, so a Driver must stay where it was
    // built.
    explicit Driver(LiveSettings s = Settings()) : live(s, &heard) { live.Begin(0); }

    // Static so that a test can take these settings and change one, such as leftUnanswered, before
    // the line is constructed from them.
    static LiveSettings Settings() {
        LiveSettings s;
        s.station = 1;
        s.format = kFormat;
        s.device = "/dev/ttyUSB0";
        s.listenUs = kListen;
        return s;
    }

    void Turn(Micros at) {
        now = at;
        const Bytes out = live.Advance(at);
        if (!out.empty()) {
            written.push_back({at, out});
            // The line is told when the last byte has left, not when writing began: 8 bytes
            // written at 300000 are reported as gone at 304584, and the wait for an answer runs
            // from there.
            live.OnWritten(at + live.LineTimeUs(out.size()));
        }
    }
    // `at` is the moment the read completes, so a caller simulating an answer adds the whole
    // transmission time of its bytes. They go in before the turn so that this same turn can act on
    // them.
    void Hear(Micros at, const Bytes& bytes) {
        live.OnBytes(bytes.data(), bytes.size(), at);
        Turn(at);
    }
    // Turns at each wake-up the line asks for up to `until`, the station
    // answering every status request after kTurnaround when `answer`.
    void Run(Micros until, bool answer = false, int position = 500) {
        // The guard bounds the loop should the line keep asking for a wake-up that does not move
        // time forward; without it such a fault would hang the test instead of failing it.
        for (int guard = 0; guard < 100000 && !live.Finished(now); ++guard) {
            // `answered` holds the send time of the last request already dealt with, so each
            // request is answered at most once. A test that wants to answer a request itself sets
            // `answered` to that request's send time first.
            if (answer && !written.empty() && written.back().first > answered) {
                answered = written.back().first;
                const Bytes& req = written.back().second;
                // A status answer is 13 characters long and a write's echo 8. For a status request
                // sent at 300000 the answer is complete at 300000 + 4584 + 5000 + 7448 = 317032.
                const Micros at = answered + kRequest + kTurnaround + kFormat.CharsUs(req[1] == 0x03 ? 13 : 8);
                // The answer is delivered only if it falls within this run and no wake-up comes
                // before it. Otherwise the wake-up is served first, keeping the line's turns in
                // order of time.
                if (at <= until && at <= live.WakeAt(now)) {
                    Hear(at, req[1] == 0x03 ? Status(1, position) : req);
                    continue;
                }
                // Forgetting the mark makes the next pass, or the next call of Run, consider the
                // same request again. That is how a test can stop in the middle of an exchange and
                // have it answered later.
                answered = -1;  // not yet: answered when its time comes
            }
            const Micros wake = live.WakeAt(now);
            // A wake-up exactly at `until` is still served; a later one stays pending for the next
            // call.
            if (wake > until) break;
            Turn(wake);
        }
        // Only the driver's clock moves to `until`; the line gets no turn there unless it asked
        // for one.
        now = until;
    }

    // Must stay declared before `live`: members are built in this order and destroyed in reverse,
    // so the observer exists for as long as the line that points to it.
    Heard heard;
    LiveLine live;
    Micros now = 0;
    Micros answered = -1;
    std::vector<std::pair<Micros, Bytes>> written;
};

// ---- listening first ------------------------------------------------------

struct ListenCase {
    const char* name;
    std::optional<Bytes> left;                     // the previous connection's unanswered request
    std::vector<std::pair<Micros, Bytes>> heard;   // reads while listening
    bool anotherMaster;
    Micros firstRequest;                           // -1: none within 2 s
    std::uint64_t lateAnswers;
};

std::optional<rtu::RequestFrame> Frame(const std::optional<Bytes>& b) {
    if (!b) return std::nullopt;
    rtu::RequestFrame f{};
    // The copy checks no length, so the bytes given must not be longer than a RequestFrame. The
    // table passes only status and setpoint requests here.
    std::copy(b->begin(), b->end(), f.begin());
    return f;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of dumping the structure's bytes.
void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }

class ListenTable : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenTable, PollsOnlyAfterAQuietListenOrWhenTheFrameWasOurs) {
    const ListenCase& c = GetParam();
    LiveSettings s = Driver::Settings();
    s.leftUnanswered = Frame(c.left);
    Driver d(s);
    for (const auto& [at, bytes] : c.heard) {
        // Serves the wake-ups due before the read, so that a frame heard earlier is closed and
        // judged before the next bytes arrive.
        d.Run(at);
        d.Hear(at, bytes);
    }
    d.Run(2000000);
    EXPECT_EQ(d.live.phase() == LiveLine::Phase::AnotherMaster, c.anotherMaster) << c.name;
    if (c.firstRequest < 0) {
        EXPECT_TRUE(d.written.empty()) << c.name;
    } else {
        ASSERT_FALSE(d.written.empty()) << c.name;
        EXPECT_EQ(d.written[0].first, c.firstRequest) << c.name;
        EXPECT_EQ(d.written[0].second, ReadRequest(1)) << c.name;
        // Polling has to be the first event, which also proves that a late answer or a damaged
        // frame was not reported as foreign traffic.
        EXPECT_EQ(d.heard.events.front(), std::to_string(c.firstRequest) + " polling") << c.name;
    }
    EXPECT_EQ(d.live.lateAnswers(), c.lateAnswers) << c.name;
}

// 573 + 2006 = 2579 us. Bytes read at 299900 therefore hold the first request back until 302479,
// although the listening time is over at 300000.
const Micros kFrameClosed = kChar + kSilence;  // after a read's time: the splitter closes the frame

// With a request left unanswered, a frame counts as late only if it is the first one heard and
// fits that request: same station, and for a write the same setpoint echoed or an exception to its
// function. The cases vary one of these conditions at a time. A second matching answer is already
// another master's, because the first one used up the request.
INSTANTIATE_TEST_SUITE_P(
    LiveLine, ListenTable,
    ::testing::Values(
        ListenCase{"a quiet line", std::nullopt, {}, false, kListen, 0},
        ListenCase{"another master's request", std::nullopt, {{100000, ReadRequest(5)}}, true, -1, 0},
        ListenCase{"a station's answer to another master", std::nullopt, {{100000, Status(5, 300)}}, true, -1, 0},
        ListenCase{"a frame with a bad CRC is no master",
                   std::nullopt, {{100000, {0x01, 0x03, 0x08, 0x00, 0x00}}}, false, kListen, 0},
        // A frame still open when the listening time is over is heard out first.
        ListenCase{"bytes at the end of the listening time",
                   std::nullopt, {{kListen - 100, {0x55, 0xAA}}}, false, kListen - 100 + kFrameClosed, 0},
        // The previous connection's last request answered after this one opened the line.
        ListenCase{"the late answer to our own last status request",
                   ReadRequest(1), {{8799, Status(1, 550)}}, false, kListen, 1},
        ListenCase{"the late echo of our own last write",
                   SetpointRequest(1, 450), {{6000, SetpointRequest(1, 450)}}, false, kListen, 1},
        ListenCase{"the late exception to our own last write",
                   SetpointRequest(1, 450), {{6000, Exception(1, 0x04, 3)}}, false, kListen, 1},
        ListenCase{"an echo of another setpoint is not ours",
                   SetpointRequest(1, 450), {{6000, SetpointRequest(1, 460)}}, true, -1, 0},
        ListenCase{"another station's answer is not ours", ReadRequest(1), {{6000, Status(5, 550)}}, true, -1, 0},
        ListenCase{"an answer after another master's request is not ours",
                   ReadRequest(1), {{6000, ReadRequest(1)}, {20000, Status(1, 550)}}, true, -1, 0},
        ListenCase{"only one answer is ours", ReadRequest(1), {{6000, Status(1, 550)}, {60000, Status(1, 550)}},
                   true, -1, 1},
        ListenCase{"a status answer is no answer to a write",
                   SetpointRequest(1, 450), {{6000, Status(1, 550)}}, true, -1, 0}),
    [](const ::testing::TestParamInfo<ListenCase>& info) {
        std::string n;
        // GoogleTest accepts only letters, digits and underscores in these names, so "a quiet
        // line" becomes "a_quiet_line". Two names differing only in punctuation would collide. The
        // cast is needed because isalnum is undefined for negative char values.
        for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST(LiveLine, AnotherMasterHoldsPollingUntilAllowed) {
    Driver d;
    d.Run(50000);
    d.Hear(50000, ReadRequest(5));
    d.Run(60000);
    ASSERT_EQ(d.heard.events.size(), 1u);
    // rfind with position 0 matches only at the start of the string, so this is a prefix test that
    // leaves the rest of the frame's description open. The frame read at 50000 is reported at
    // 52579, when it is closed.
    EXPECT_EQ(d.heard.events[0].rfind(std::to_string(50000 + kFrameClosed) + " another master: read status", 0), 0u)
        << d.heard.events[0];
    d.Hear(90000, ReadRequest(5));
    d.Run(95000);
    ASSERT_EQ(d.heard.events.size(), 2u);
    EXPECT_EQ(d.heard.events[1].rfind(std::to_string(90000 + kFrameClosed) + " foreign: ", 0), 0u);
    // A write is refused while the line is not ours.
    d.live.WriteSetpoint(450);
    ASSERT_EQ(d.heard.writes.size(), 1u);
    EXPECT_EQ(d.heard.writes[0].outcome, WriteOutcome::NotPolling);
    // Not a byte until the user says so, then at once.
    d.Run(1500000);
    EXPECT_TRUE(d.written.empty());
    d.live.AllowPolling();
    // A wake-up equal to the present time means that a turn is due now; permission to poll does
    // not start another listening period.
    EXPECT_EQ(d.live.WakeAt(1500000), 1500000);
    d.Turn(1500000);
    ASSERT_EQ(d.written.size(), 1u);
    EXPECT_EQ(d.written[0], (std::pair<Micros, Bytes>{1500000, ReadRequest(1)}));
    EXPECT_EQ(d.heard.events.back(), "1500000 polling");
}

// ---- polling --------------------------------------------------------------

TEST(LiveLine, PollsBackToBackAtTheLinesSpeed) {
    Driver d;
    // One cycle is 4584 + 5000 + 7448 + 2006 = 19038 us, so 60000 us hold three complete
    // exchanges: the answers end at 317032, 336070 and 355108.
    d.Run(kListen + 3 * 20000, true, 423);
    // Each request goes out 3.5 characters after the answer before it.
    const Micros cycle = kRequest + kTurnaround + kFormat.CharsUs(13) + kSilence;
    ASSERT_GE(d.written.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.written[i].first, kListen + static_cast<Micros>(i) * cycle) << i;
        EXPECT_EQ(d.written[i].second, ReadRequest(1));
    }
    // Timed as the step test times them: the request's end plus 3.5 characters.
    ASSERT_GE(d.heard.samples.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The sample's time depends on the request alone, not on when the answer arrived: the
        // first one is 300000 + 4584 + 2006 = 306590, although its answer is complete only at
        // 317032.
        EXPECT_EQ(d.heard.samples[i].t, kListen + static_cast<Micros>(i) * cycle + kRequest + kSilence);
        EXPECT_EQ(d.heard.samples[i].position, 423);
        // -1 stands for no setpoint confirmed by the station so far.
        EXPECT_EQ(d.heard.samples[i].setpoint, -1);
    }
    EXPECT_EQ(d.live.counters().answers, d.heard.samples.size());
}

TEST(LiveLine, ARequestWithoutAnswerTimesOutAndTheNextFollows) {
    Driver d;
    d.Run(kListen + kRequest + kStatusTimeout);
    ASSERT_EQ(d.written.size(), 2u);
    // The next request leaves in the same turn that notices the timeout, at 412033, with no extra
    // gap since nothing was heard.
    EXPECT_EQ(d.written[1].first, kListen + kRequest + kStatusTimeout);
    EXPECT_EQ(d.live.counters().timeouts, 1u);
    // Left unanswered: its answer may still come.
    const std::optional<rtu::RequestFrame> left = d.live.Unanswered();
    ASSERT_TRUE(left);
    EXPECT_EQ(Bytes(left->begin(), left->end()), ReadRequest(1));
}

// ---- setpoint writes ------------------------------------------------------

struct WriteCase {
    const char* name;
    std::optional<Bytes> answer;  // none: no answer
    WriteOutcome outcome;
    std::uint8_t code;
    int confirmedAfter;           // the setpoint the next samples carry
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTable, TheStationsAnswerDecides) {
    const WriteCase& c = GetParam();
    Driver d;
    // Stops 1000 us into the first request, so a status exchange is in flight when the setpoint is
    // given. The later tests use the same bound for the same reason.
    d.Run(kListen + 1000, true);
    ASSERT_EQ(d.written.size(), 1u);
    d.live.WriteSetpoint(450);
    EXPECT_TRUE(d.heard.writes.empty());
    // The write goes out in the next free slot, after the status exchange.
    d.Run(kListen + 30000, true);
    ASSERT_EQ(d.written.size(), 2u);
    const Micros sent = kListen + kRequest + kTurnaround + kFormat.CharsUs(13) + kSilence;
    EXPECT_EQ(d.written[1], (std::pair<Micros, Bytes>{sent, SetpointRequest(1, 450)}));
    if (c.answer) d.Hear(sent + kRequest + kTurnaround + kFormat.CharsUs(static_cast<int>(c.answer->size())), *c.answer);
    d.answered = d.written.back().first;  // the write's answer is this case's own
    // Long enough for the unanswered case to reach its timeout and for one more status exchange,
    // whose sample shows which setpoint the line now holds as confirmed.
    d.Run(sent + kRequest + kStatusTimeout + 20000, true);
    ASSERT_EQ(d.heard.writes.size(), 1u) << c.name;
    EXPECT_EQ(d.heard.writes[0].setpoint, 450);
    EXPECT_EQ(d.heard.writes[0].outcome, c.outcome) << c.name;
    EXPECT_EQ(d.heard.writes[0].exceptionCode, c.code) << c.name;
    ASSERT_GE(d.written.size(), 3u);
    EXPECT_EQ(d.written[2].second, ReadRequest(1));
    // Only an echo makes the setpoint known; after a refusal, a timeout or a damaged echo the
    // samples still carry -1.
    EXPECT_EQ(d.heard.samples.back().setpoint, c.confirmedAfter) << c.name;
}

Bytes BadCrc(Bytes b) {
    // Inverts the last CRC byte, so the frame keeps its length and content but fails its check.
    b.back() ^= 0xFF;
    return b;
}

// These names are used as test names unchanged, so they must consist of letters, digits and
// underscores and be unique.
INSTANTIATE_TEST_SUITE_P(
    LiveLine, WriteTable,
    ::testing::Values(WriteCase{"echoed", SetpointRequest(1, 450), WriteOutcome::Confirmed, 0, 450},
                      WriteCase{"refused", Exception(1, 0x04, 3), WriteOutcome::Refused, 3, -1},
                      WriteCase{"unanswered", std::nullopt, WriteOutcome::NoAnswer, 0, -1},
                      WriteCase{"garbled", BadCrc(SetpointRequest(1, 450)), WriteOutcome::BadAnswer, 0, -1}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(LiveLine, WritesAreRefusedOrReplacedInWords) {
    Driver d;
    d.live.WriteSetpoint(450);  // still listening
    d.Run(kListen + 1000, true);
    d.live.WriteSetpoint(1001);
    d.live.WriteSetpoint(-1);
    d.live.WriteSetpoint(300);
    d.live.WriteSetpoint(310);  // before 30.0 % went out
    // The checks below rely on the order of the results. Refusals are reported at once, 300 is
    // reported as soon as 310 takes its place, and 310 only after its echo at 333206. Setpoints
    // are in tenths of a percent.
    d.Run(kListen + 40000, true);
    ASSERT_GE(d.heard.writes.size(), 5u);
    EXPECT_EQ(d.heard.writes[0].outcome, WriteOutcome::NotPolling);
    EXPECT_EQ(d.heard.writes[1].outcome, WriteOutcome::OutOfRange);
    EXPECT_EQ(d.heard.writes[2].outcome, WriteOutcome::OutOfRange);
    EXPECT_EQ(d.heard.writes[3].setpoint, 300);
    EXPECT_EQ(d.heard.writes[3].outcome, WriteOutcome::Replaced);
    EXPECT_EQ(d.heard.writes[4].setpoint, 310);
    EXPECT_EQ(d.heard.writes[4].outcome, WriteOutcome::Confirmed);
    // Only 31.0 % was written.
    int writes = 0;
    // The second byte of a request is its function, 0x04 for a setpoint write, so status requests
    // are not counted.
    for (const auto& w : d.written) writes += w.second[1] == 0x04;
    EXPECT_EQ(writes, 1);
}

// ---- silence and the lost line -------------------------------------------

TEST(LiveLine, SilenceIsSaidAfterThreeSecondsAndClearedByAnAnswer) {
    Driver d;
    // The three seconds run from the start of polling, as no answer has come yet. One microsecond
    // before they are over nothing may be said.
    d.Run(kListen + 3000000 - 1);
    EXPECT_EQ(d.heard.events, std::vector<std::string>{std::to_string(kListen) + " polling"});
    d.Run(kListen + 3000000);
    ASSERT_EQ(d.heard.events.size(), 2u);
    // The expected text is built from the counters as they stand now, which works because Run
    // stops at the announcement itself. A request goes out every 112033 us, so the next timeout,
    // at 3324891, cannot have changed them.
    const std::string why = steptest::NoAnswerReason(d.live.counters(), 1, "/dev/ttyUSB0", "19200 8E1");
    EXPECT_EQ(d.heard.events[1], std::to_string(kListen + 3000000) + " silent: " + why);
    // Said once, whatever follows.
    d.Run(kListen + 5000000);
    EXPECT_EQ(d.heard.events.size(), 2u);
    const Micros last = d.written.back().first;
    // The last request left at 5229452, so this answer ends at 5246484, before the 5300000 the
    // driver's clock has reached. That is harmless to the line: it had no turn after that request,
    // and for it time still moves forward.
    const Micros at = last + kRequest + kTurnaround + kFormat.CharsUs(13);
    d.Run(at);
    d.Hear(at, Status(1, 500));
    ASSERT_EQ(d.heard.events.size(), 3u);
    EXPECT_EQ(d.heard.events[2], std::to_string(at) + " answers again");
}

TEST(LiveLine, TheLineLostEndsItAndTheWriteInFlightIsSaid) {
    Driver d;
    d.Run(kListen + 1000, true);
    d.live.WriteSetpoint(450);
    // The write left at 319038 and its echo would end at 333206, so the line breaks at 321000 with
    // the write still open.
    d.Run(kListen + 20000, true);
    ASSERT_EQ(d.written.back().second, SetpointRequest(1, 450));
    d.live.OnLineBroken(kListen + 21000, "the line went away (/dev/ttyUSB0: hang-up)");
    EXPECT_TRUE(d.live.Finished(kListen + 21000));
    EXPECT_EQ(d.live.phase(), LiveLine::Phase::Ended);
    EXPECT_EQ(d.heard.events.back(), std::to_string(kListen + 21000) + " lost: the line went away (/dev/ttyUSB0: hang-up)");
    ASSERT_EQ(d.heard.writes.size(), 1u);
    EXPECT_EQ(d.heard.writes[0].outcome, WriteOutcome::Closed);
    // Once ended, the line writes nothing even when it is given another turn.
    EXPECT_TRUE(d.live.Advance(kListen + 30000).empty());
}

// ---- the line handed to a test --------------------------------------------

TEST(LiveLine, ATestTakesTheLineBetweenTwoExchangesAndGivesItBack) {
    Driver d;
    EXPECT_FALSE(d.live.RequestHandoff());  // still listening
    d.Run(kListen + 1000, true);
    ASSERT_EQ(d.written.size(), 1u);
    ASSERT_TRUE(d.live.RequestHandoff());
    d.live.WriteSetpoint(450);
    ASSERT_EQ(d.heard.writes.size(), 1u);
    EXPECT_EQ(d.heard.writes[0].outcome, WriteOutcome::TestRunning);
    // The status exchange in flight ends, then its gap: handed over there.
    const Micros answer = kListen + kRequest + kTurnaround + kFormat.CharsUs(13);
    // The answer ends at 317032 and the gap after it at 319038, the moment the next request would
    // otherwise have gone out.
    d.Run(answer + kSilence, true);
    EXPECT_EQ(d.live.phase(), LiveLine::Phase::HandedOver);
    EXPECT_TRUE(d.live.Finished(answer + kSilence));
    EXPECT_EQ(d.written.size(), 1u);
    d.live.End(answer + kSilence);  // the loop ends; the line is the test's
    // End must not turn a handed-over line into an ended one, or it could not be taken back
    // afterwards.
    EXPECT_EQ(d.live.phase(), LiveLine::Phase::HandedOver);

    // Given back 8 s later (the test's bytes never reached the live line).
    const Micros back = answer + 8000000;
    d.live.TakeBack();
    d.live.Begin(back);
    // Run asks for wake-ups from the driver's clock, so the clock has to follow the time given to
    // Begin.
    d.now = back;
    // After a return the line waits for one frame gap only and does not listen for kListen again:
    // it polls at 8317032 + 2006 = 8319038.
    EXPECT_EQ(d.live.WakeAt(back), back + kSilence);
    d.Run(back + kSilence, true);
    ASSERT_EQ(d.written.size(), 2u);
    EXPECT_EQ(d.written[1], (std::pair<Micros, Bytes>{back + kSilence, ReadRequest(1)}));
    // Not silent: the silence counts from the return.
    for (const std::string& e : d.heard.events) EXPECT_EQ(e.find("silent"), std::string::npos) << e;
}

TEST(LiveLine, AHandoffNoLongerWantedLeavesPollingAsItWas) {
    Driver d;
    d.Run(kListen + 1000, true);
    ASSERT_TRUE(d.live.RequestHandoff());
    EXPECT_TRUE(d.live.CancelHandoff());
    // The second call returns false because no handoff is pending any more.
    EXPECT_FALSE(d.live.CancelHandoff());
    d.Run(kListen + 50000, true);
    EXPECT_EQ(d.live.phase(), LiveLine::Phase::Polling);
    // Requests at 300000, 319038 and 338076 show that the withdrawn handoff cost no polling cycle.
    EXPECT_GE(d.written.size(), 3u);
}

// ---- Disconnect, then Connect ---------------------------------------------

TEST(LiveLine, DisconnectLetsTheExchangeInFlightEnd) {
    Driver d;
    d.Run(kListen + 1000, true);
    ASSERT_EQ(d.written.size(), 1u);
    d.live.Stop(kListen + 1000, steptest::StopRequest::Terminate);
    EXPECT_FALSE(d.live.Finished(kListen + 1000));
    const Micros answer = kListen + kRequest + kTurnaround + kFormat.CharsUs(13);
    // While stopping, the line still waits for the answer, but no longer than the ordinary timeout
    // at 412033.
    EXPECT_EQ(d.live.WakeAt(kListen + 1000), kListen + kRequest + kStatusTimeout);
    d.Hear(answer, Status(1, 500));
    EXPECT_TRUE(d.live.Finished(answer));
    EXPECT_EQ(d.written.size(), 1u);  // nothing new asked for
    // An answered request leaves nothing to pass on to the next connection.
    EXPECT_FALSE(d.live.Unanswered());
}

TEST(LiveLine, ASecondStopEndsItAtOnce) {
    Driver d;
    d.Run(kListen + 1000, true);
    d.live.Stop(kListen + 1000, steptest::StopRequest::Terminate);
    EXPECT_FALSE(d.live.Finished(kListen + 1000));
    d.live.Stop(kListen + 1100, steptest::StopRequest::Terminate);
    // The same kind of stop request given again drops the wait for the answer, which could
    // otherwise last until 412033.
    EXPECT_TRUE(d.live.Finished(kListen + 1100));
}

// The station answered the last request of a connection only after the
// window had closed the line and opened it again (a loaded computer): that
// answer, the first thing the new connection hears, is the old request's.
TEST(LiveLine, ReconnectingHearsThePreviousConnectionsLateAnswerAsSuch) {
    Driver first;
    first.Run(kListen + 1000);
    first.live.Stop(kListen + 1000, steptest::StopRequest::Terminate);
    // The first connection gets no answer, so the timeout at 412033 finishes it, and the request
    // stays available from Unanswered even after End.
    first.Run(kListen + kRequest + kStatusTimeout);
    ASSERT_TRUE(first.live.Finished(first.now));
    first.live.End(first.now);
    ASSERT_TRUE(first.live.Unanswered());

    LiveSettings s = Driver::Settings();
    s.leftUnanswered = first.live.Unanswered();
    Driver second(s);
    second.Run(8799);
    second.Hear(8799, Status(1, 550));
    second.Run(kListen + 1000, true);
    EXPECT_EQ(second.live.phase(), LiveLine::Phase::Polling);
    EXPECT_EQ(second.live.lateAnswers(), 1u);
    ASSERT_FALSE(second.written.empty());
    EXPECT_EQ(second.written[0].first, kListen);
    // The late answer is only counted; it does not appear among the events as a foreign frame.
    EXPECT_EQ(second.heard.events, std::vector<std::string>{std::to_string(kListen) + " polling"});

    // Without the previous connection's request it is another master's.
    Driver fresh;
    fresh.Run(8799);
    fresh.Hear(8799, Status(1, 550));
    // The same bytes at the same time lead to the opposite verdict, so the request passed on
    // through leftUnanswered is what decides.
    fresh.Run(kListen + 1000);
    EXPECT_EQ(fresh.live.phase(), LiveLine::Phase::AnotherMaster);
}

TEST(LiveLine, StoppedWhileListeningEndsAtOnce) {
    Driver d;
    d.Run(1000);
    d.live.Stop(1000, steptest::StopRequest::Terminate);
    // No request has been sent, so there is no exchange to wait for and one stop is enough.
    EXPECT_TRUE(d.live.Finished(1000));
    d.live.End(1000);
    EXPECT_TRUE(d.written.empty());
    EXPECT_FALSE(d.live.Unanswered());
}

}  // namespace
