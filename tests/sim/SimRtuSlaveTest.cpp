// The simulated positioner's RTU slave, driven with bytes and timestamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ModbusFrames.h"
#include "RtuSlave.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::Micros;
using sim::RtuSlave;
using sim::SimCounters;
using sim::Transmission;

constexpr Micros kT0 = 1000000;        // an arbitrary start of the time line
constexpr Micros kSilence19200 = 1823;  // ceil(3.5 * 520.83 us)

// Takes the frame by value, so the CRC is appended to a private copy and a braced byte list can be
// passed directly. The input must not already carry a CRC.
Bytes WithCrc(Bytes f) {
    rtu::AppendCrc(f);
    return f;
}

Bytes ReadStatus(std::uint8_t addr) {
    const auto r = rtu::BuildReadStatusRequest(addr);
    return {r.begin(), r.end()};
}

Bytes Setpoint(std::uint8_t addr, std::uint16_t sp) {
    const auto r = rtu::BuildSetpointRequest(addr, sp);
    return {r.begin(), r.end()};
}

// Expected answers are built with the frame library, so a test using this checks the slave against
// that library. The table below also spells some frames out byte by byte, which pins the layout
// independently of it.
Bytes Status(std::uint8_t addr, std::uint16_t pos, bool sig, bool press) {
    const auto s = rtu::BuildStatusResponse(addr, pos, sig, press);
    return {s.begin(), s.end()};
}

bool CrcGood(const Bytes& f) { return rtu::FrameCrcOk(f.data(), f.size()); }

// Defaults describe the station most tests talk to: address 1, standing at 500 of 1000, signal
// loss set, no faults. CleanStatus() repeats the address, position and flags, so a change here
// must be made there too.
struct SlaveSetup {
    std::uint8_t address = 0x01;
    std::uint16_t position = 500;
    bool signalLoss = true;
    bool pressureLow = false;
    // Percent of travel per second, while positions count tenths of a percent: 20.0 moves 200
    // position units each second. A rate of 0 means the position jumps to the setpoint at once.
    double rate = 20.0;
    sim::FaultSettings faults{};
    // Fixed, so that a run is repeatable; it matters once a fault has a probability between 0 and
    // 1.
    std::uint64_t seed = 1;
};

// The line format is not taken from the setup but stays at the SlaveConfig default. Tests that
// need another baud rate or parity build their RtuSlave directly, as SlaveSilence does.
RtuSlave MakeSlave(const SlaveSetup& s = {}) {
    sim::SlaveConfig c;
    c.address = s.address;
    c.faults = s.faults;
    c.seed = s.seed;
    sim::PositionerModel m(s.position, s.rate);
    m.SetSignalLoss(s.signalLoss);
    m.SetPressureLow(s.pressureLow);
    return RtuSlave(c, m);
}

// When the last character of `t` has left the line at 19200 8N1.
Micros EndOf(const Transmission& t) {
    // Summed as a double because a character is not a whole number of microseconds; only the total
    // is truncated. A 13-byte status that may start at 1001823 lasts 6770.8 us and so ends at
    // 1008593.
    double end = static_cast<double>(t.notBefore);
    for (const auto& s : t.segments) end += static_cast<double>(s.gapBeforeUs) + 520.833 * s.bytes.size();
    return static_cast<Micros>(end);
}

// Sends one frame in a single read at `t` and lets the line fall silent;
// with `send`, reports the answer (if any) as put on the line, as the I/O
// loop does.
std::optional<Transmission> Exchange(RtuSlave& slave, const Bytes& frame, Micros t, bool send = true) {
    EXPECT_FALSE(slave.OnReceive(frame.data(), frame.size(), t).has_value());
    auto answer = slave.OnIdle(t + kSilence19200);
    // Skipped for a dropped or ignored request, since nothing went on the line. Callers pass send
    // = false when they want to look at the state before the report or choose the end time
    // themselves.
    if (answer && send) slave.OnAnswerSent(EndOf(*answer));
    return answer;
}

// ---------------------------------------------------------------------------
// One request, one answer (or none): the frames the positioner understands.

struct FrameCase {
    // Also used as the suffix of the generated test name, so it must be unique in the table and
    // hold no spaces or punctuation.
    const char* name;
    SlaveSetup setup;
    Bytes request;
    Bytes answer;                        // empty: no answer
    // A pointer to member lets each row name its counter, and the test reads it with .* from the
    // slave's counters. The expected value is 1 in each row, as each slave sees a single frame.
    std::uint64_t SimCounters::*counter; // the counter this frame bumps
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// failures; without it the parameter would be shown as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SlaveFrames : public ::testing::TestWithParam<FrameCase> {};

// Runs one row on a fresh slave. The answer is held back from OnAnswerSent at first, to show that
// building an answer does not count it; only the report that it has left moves the answers counter
// from 0 to 1.
TEST_P(SlaveFrames, AnswersAsTheDeviceDoes) {
    const FrameCase& c = GetParam();
    RtuSlave slave = MakeSlave(c.setup);
    const auto t = Exchange(slave, c.request, kT0, false);
    EXPECT_EQ(slave.Counters().answers, 0u);  // not until it is on the line
    if (c.answer.empty()) {
        EXPECT_FALSE(t.has_value());
    } else {
        // ASSERT stops the test here, because the checks below dereference t and index
        // segments[0].
        ASSERT_TRUE(t.has_value());
        ASSERT_EQ(t->segments.size(), 1u);
        EXPECT_EQ(t->segments[0].bytes, c.answer);
        EXPECT_EQ(t->segments[0].gapBeforeUs, 0);
        // The answer may start as soon as the silence that ends the request is over, with no extra
        // delay when no fault is set.
        EXPECT_EQ(t->notBefore, kT0 + kSilence19200);
        EXPECT_TRUE(CrcGood(t->AllBytes()));
        slave.OnAnswerSent(EndOf(*t));
        EXPECT_EQ(slave.Counters().answers, 1u);
    }
    EXPECT_EQ(slave.Counters().*(c.counter), 1u);
}

SlaveSetup Station(std::uint8_t a, std::uint16_t pos = 500, bool sig = true, bool press = false) {
    SlaveSetup s;
    s.address = a;
    s.position = pos;
    s.signalLoss = sig;
    s.pressureLow = press;
    return s;
}

// Position is sent low byte first: 500 is 0x01F4, so bytes 5 and 6 are F4 01. An exception answer
// repeats the function code with the top bit set, so 0x06 comes back as 0x86, followed by code 1
// for an unknown function or 2 for a wrong register address. Address 0 is answered with the
// station's own address, unlike ordinary Modbus broadcasts, which get no answer. The CRC is judged
// before the address, and four bytes is the shortest frame not counted as malformed.
INSTANTIATE_TEST_SUITE_P(
    Table, SlaveFrames,
    ::testing::Values(
        FrameCase{"ReadStatusStation1", Station(1), ReadStatus(1),
                  {0x01, 0x03, 0x08, 0x00, 0x00, 0xF4, 0x01, 0x01, 0x00, 0x00, 0x00, 0xBC, 0x9F},
                  &SimCounters::requests},
        FrameCase{"ReadStatusBroadcastAnsweredWithOwnAddress", Station(1), ReadStatus(0x00),
                  {0x01, 0x03, 0x08, 0x00, 0x00, 0xF4, 0x01, 0x01, 0x00, 0x00, 0x00, 0xBC, 0x9F},
                  &SimCounters::requests},
        FrameCase{"BroadcastToStation0x2A", Station(0x2A, 1000, false, true), ReadStatus(0x00),
                  Status(0x2A, 1000, false, true), &SimCounters::requests},
        FrameCase{"PressureLowInByte9", Station(7, 0, false, true), ReadStatus(7),
                  WithCrc({0x07, 0x03, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}),
                  &SimCounters::requests},
        FrameCase{"SetpointEchoed", Station(1), Setpoint(1, 300), Setpoint(1, 300),
                  &SimCounters::requests},
        FrameCase{"SetpointBroadcastEchoedWithOwnAddress", Station(0x11), Setpoint(0, 700),
                  Setpoint(0x11, 700), &SimCounters::requests},
        FrameCase{"Function06IsIllegal", Station(1), WithCrc({0x01, 0x06, 0x00, 0x00, 0x01, 0xF4}),
                  WithCrc({0x01, 0x86, 0x01}), &SimCounters::exceptions},
        FrameCase{"Function10LongFrameIsIllegal", Station(3),
                  WithCrc({0x03, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0xF4}),
                  WithCrc({0x03, 0x90, 0x01}), &SimCounters::exceptions},
        FrameCase{"ShortFrameUnknownFunction", Station(1), WithCrc({0x01, 0x07}),
                  WithCrc({0x01, 0x87, 0x01}), &SimCounters::exceptions},
        FrameCase{"ReadOtherRegistersIsIllegalAddress", Station(1),
                  WithCrc({0x01, 0x03, 0x00, 0x10, 0x00, 0x04}), WithCrc({0x01, 0x83, 0x02}),
                  &SimCounters::exceptions},
        FrameCase{"OtherStationIgnored", Station(1), ReadStatus(2), {}, &SimCounters::otherStation},
        FrameCase{"BadCrcIgnored", Station(1), {0x01, 0x03, 0x00, 0x00, 0x00, 0x04, 0x44, 0x0A}, {},
                  &SimCounters::badCrc},
        FrameCase{"BadCrcForOtherStationCountsAsBadCrc", Station(1),
                  {0x02, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, {}, &SimCounters::badCrc},
        FrameCase{"ThreeBytesTooShort", Station(1), {0x01, 0x03, 0x00}, {}, &SimCounters::malformed},
        FrameCase{"ReadStatusWithExtraByteIgnored", Station(1),
                  WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00}), {}, &SimCounters::malformed},
        FrameCase{"OverlongFrameIgnored", Station(1), Bytes(300, 0x01), {}, &SimCounters::malformed}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Setpoints are clamped to 0..1000, and the echo repeats what was asked.

struct ClampCase {
    std::uint16_t requested;
    // What the model stores, and what a later status reports as position once travel is done.
    std::uint16_t kept;
};

class SlaveSetpointClamp : public ::testing::TestWithParam<ClampCase> {};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.requested << "->" << c.kept; }

// The echo must carry the requested value even when a smaller one is stored: a request for 1500 is
// echoed as 1500, while the model and the next status both show 1000.
TEST_P(SlaveSetpointClamp, KeepsAtMostFullOpen) {
    const ClampCase c = GetParam();
    SlaveSetup s;
    // With any other rate the status read 100 ms later would show a position still under way and
    // not the clamped setpoint.
    s.rate = 0;  // jump straight to the setpoint
    RtuSlave slave = MakeSlave(s);
    const auto echo = Exchange(slave, Setpoint(1, c.requested), kT0);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->AllBytes(), Setpoint(1, c.requested));
    EXPECT_EQ(slave.Model().Setpoint(), c.kept);
    // Far enough after the first exchange that the two frames cannot run together.
    const auto status = Exchange(slave, ReadStatus(1), kT0 + 100000);
    ASSERT_TRUE(status);
    const Bytes a = status->AllBytes();
    // Joins the two position bytes, low byte first: 1000 is 0x03E8, sent as E8 03, and E8 | (03 <<
    // 8) gives 1000 again.
    EXPECT_EQ(a[rtu::status::kPositionLow] | (a[rtu::status::kPositionHigh] << 8), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Table, SlaveSetpointClamp,
                         ::testing::Values(ClampCase{0, 0}, ClampCase{999, 999}, ClampCase{1000, 1000},
                                           ClampCase{1001, 1000}, ClampCase{1500, 1000},
                                           ClampCase{0xFFFF, 1000}));

// ---------------------------------------------------------------------------
// Frames are cut by 3.5 characters of silence, not by length.

TEST(SlaveFraming, RequestInPiecesWithoutGapIsOneFrame) {
    RtuSlave slave = MakeSlave();
    const Bytes r = ReadStatus(1);
    // Pieces 1.7 ms apart: under 3.5 characters (1.82 ms) at 19200 8N1.
    EXPECT_FALSE(slave.OnReceive(r.data(), 3, kT0));
    // An idle poll before the deadline must leave the collected bytes alone; 1700 us is 123 us
    // short of the silence.
    EXPECT_FALSE(slave.OnIdle(kT0 + 1700));
    EXPECT_FALSE(slave.OnReceive(r.data() + 3, 1, kT0 + 1700));
    EXPECT_FALSE(slave.OnReceive(r.data() + 4, 4, kT0 + 3400));
    ASSERT_EQ(slave.FrameDeadline(), kT0 + 3400 + kSilence19200);
    // One microsecond early yields nothing and the deadline itself closes the frame, so the limit
    // is inclusive.
    EXPECT_FALSE(slave.OnIdle(kT0 + 3400 + kSilence19200 - 1));
    const auto t = slave.OnIdle(kT0 + 3400 + kSilence19200);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->AllBytes(), Status(1, 500, true, false));
    EXPECT_EQ(t->notBefore, kT0 + 3400 + kSilence19200);
    // No bytes are pending after the frame is closed, so there is no deadline left to wait for.
    EXPECT_FALSE(slave.FrameDeadline());
    EXPECT_EQ(slave.Counters().requests, 1u);
}

// A gap of exactly one silence is already enough to split. Each half has four bytes, which is long
// enough to reach the CRC check, so both count as badCrc rather than malformed, and no request is
// recognised.
TEST(SlaveFraming, GapSplitsARequestIntoTwoBadFrames) {
    RtuSlave slave = MakeSlave();
    const Bytes r = ReadStatus(1);
    EXPECT_FALSE(slave.OnReceive(r.data(), 4, kT0));
    // These bytes close the first half on arrival and then start a new frame of their own, which
    // the idle call below closes.
    EXPECT_FALSE(slave.OnReceive(r.data() + 4, 4, kT0 + kSilence19200));
    EXPECT_FALSE(slave.OnIdle(kT0 + 2 * kSilence19200));
    EXPECT_EQ(slave.Counters().badCrc, 2u);
    EXPECT_EQ(slave.Counters().requests, 0u);
}

// OnReceive can return an answer too, but it belongs to the frame before the bytes just passed in.
// A caller that looks only at OnIdle would lose it.
TEST(SlaveFraming, TwoRequestsSeparatedByAGapAnsweredSeparately) {
    RtuSlave slave = MakeSlave();
    const Bytes a = Setpoint(1, 800);
    const Bytes b = ReadStatus(1);
    EXPECT_FALSE(slave.OnReceive(a.data(), a.size(), kT0));
    // No idle call in between: the next bytes after the gap close the first frame.
    const auto first = slave.OnReceive(b.data(), b.size(), kT0 + 5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->AllBytes(), a);
    // Timed from the end of the first request and not from the later call that noticed the gap:
    // 1823 us after kT0, although the call came at 5000 us.
    EXPECT_EQ(first->notBefore, kT0 + kSilence19200);
    const auto second = slave.OnIdle(kT0 + 5000 + kSilence19200);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->AllBytes().size(), rtu::status::kLength);
    EXPECT_EQ(slave.Counters().requests, 2u);
}

// The 16 bytes are checked as one frame. The slave does not look for a complete request at the
// front, so neither of the two is answered.
TEST(SlaveFraming, TwoRequestsWithoutGapAreOneBadFrame) {
    RtuSlave slave = MakeSlave();
    Bytes both = ReadStatus(1);
    const Bytes b = ReadStatus(1);
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_FALSE(Exchange(slave, both, kT0));
    EXPECT_EQ(slave.Counters().badCrc, 1u);
}

// One line format with its character time and the silence in whole microseconds, worked out by
// hand so that the test does not repeat the code's own arithmetic.
struct SilenceCase {
    sim::LineFormat format;
    double charUs;
    Micros silenceUs;
};

class SlaveSilence : public ::testing::TestWithParam<SilenceCase> {};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.format.Describe(); }

// Checks the computed times first, then that a slave with this format really cuts frames there:
// nothing one microsecond before the silence is over, an answer at the silence.
TEST_P(SlaveSilence, FollowsTheCharacterFormat) {
    const SilenceCase c = GetParam();
    EXPECT_NEAR(c.format.CharTimeUs(), c.charUs, 0.01);
    EXPECT_EQ(c.format.FrameSilenceUs(), c.silenceUs);

    sim::SlaveConfig cfg;
    cfg.line = c.format;
    // The address stays at the SlaveConfig default, so the request to station 1 below is answered
    // only while that default is 1.
    RtuSlave slave(cfg, sim::PositionerModel(0, 20));
    const Bytes r = ReadStatus(1);
    slave.OnReceive(r.data(), r.size(), kT0);
    EXPECT_FALSE(slave.OnIdle(kT0 + c.silenceUs - 1));
    const auto t = slave.OnIdle(kT0 + c.silenceUs);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->notBefore, kT0 + c.silenceUs);
}

sim::LineFormat Fmt(int baud, sim::Parity p, int stop) {
    sim::LineFormat f;
    f.baud = baud;
    f.parity = p;
    f.stopBits = stop;
    return f;
}

// A character has one start bit, 8 data bits, a parity bit if used, and the stop bits. For 19200
// with even parity and one stop bit that is 11 bits, 572.917 us; 3.5 times that is 2005.2, rounded
// up to 2006. Rounding up keeps the silence from ending before 3.5 characters have passed.
INSTANTIATE_TEST_SUITE_P(Table, SlaveSilence,
                         ::testing::Values(SilenceCase{Fmt(19200, sim::Parity::None, 1), 520.833, 1823},
                                           SilenceCase{Fmt(19200, sim::Parity::Even, 1), 572.917, 2006},
                                           SilenceCase{Fmt(14400, sim::Parity::Odd, 2), 833.333, 2917},
                                           SilenceCase{Fmt(9600, sim::Parity::None, 2), 1145.833, 4011},
                                           SilenceCase{Fmt(2400, sim::Parity::None, 1), 4166.667, 14584}));

// Feeds a mix of junk and real requests with gaps on both sides of the silence, so frames get
// joined, cut and answered in many orders. The seed is fixed, so a failure can be repeated.
TEST(SlaveFraming, RandomBytesNeverCrashAndEveryAnswerIsWellFormed) {
    sim::SimRandom rng(42);
    RtuSlave slave = MakeSlave();
    Micros t = kT0;
    std::uint64_t answers = 0;
    for (int i = 0; i < 20000; ++i) {
        // The + 1 avoids an empty read.
        Bytes junk(rng.Below(12) + 1);
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng.Below(256));
        // Now and then a well-formed request, sometimes to broadcast.
        if (rng.Below(4) == 0) junk = rng.Below(2) ? ReadStatus(rng.Below(3)) : Setpoint(rng.Below(2), rng.Below(2000));
        // 500 us is shorter than the silence, so these bytes may join a frame still open; 3000 us
        // is longer, so they close it first.
        t += rng.Below(3) ? 500 : 3000;
        std::optional<Transmission> tx = slave.OnReceive(junk.data(), junk.size(), t);
        // Half of the time the frame is left open, to be continued or closed by the next read.
        // When OnReceive has already returned an answer the idle call is skipped, so that answer
        // is not overwritten.
        if (!tx && rng.Below(2)) tx = slave.OnIdle(t + kSilence19200);
        if (tx) {
            ++answers;
            slave.OnAnswerSent(EndOf(*tx));
            const Bytes a = tx->AllBytes();
            EXPECT_TRUE(CrcGood(a));
            // Station 1 must put its own address in each answer, including those to requests sent
            // to address 0.
            EXPECT_EQ(a[0], 0x01);
        }
    }
    const SimCounters& c = slave.Counters();
    // Each returned answer was reported as sent and no fault can drop one, so the slave's count
    // must match the count kept here.
    EXPECT_EQ(c.answers, answers);
    EXPECT_EQ(c.requests, c.answers);
    // Guards against a run that passes because hardly anything was recognised or rejected.
    EXPECT_GT(c.requests, 100u);
    EXPECT_GT(c.badCrc, 100u);
}

// ---------------------------------------------------------------------------
// Travel toward the setpoint as seen through the frames.

TEST(SlaveTravel, FeedbackFollowsSetpointAtTheRate) {
    SlaveSetup s;
    s.position = 0;
    s.rate = 20.0;  // 200 tenths per second
    RtuSlave slave = MakeSlave(s);
    ASSERT_TRUE(Exchange(slave, Setpoint(1, 1000), kT0));
    // At 4.999 s the travel is 999.8 tenths and 1000 is expected, so a truncated 999 would fail.
    // The last row shows that the position stays at the setpoint after reaching it.
    const struct {
        Micros after;
        int position;
    } expected[] = {{0, 0}, {500000, 100}, {1000000, 200}, {2500000, 500}, {4999000, 1000}, {5000000, 1000}, {9000000, 1000}};
    for (const auto& e : expected) {
        const auto t = Exchange(slave, ReadStatus(1), kT0 + e.after);
        ASSERT_TRUE(t);
        const Bytes a = t->AllBytes();
        EXPECT_EQ(a[5] | (a[6] << 8), e.position) << "after " << e.after << " us";
    }
    // Back down from the top.
    ASSERT_TRUE(Exchange(slave, Setpoint(1, 600), kT0 + 10000000));
    const auto t = Exchange(slave, ReadStatus(1), kT0 + 11000000);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->AllBytes()[5] | (t->AllBytes()[6] << 8), 800);
}

// ---------------------------------------------------------------------------
// Faults: probability 1 always applies, 0 never; a seed replays a run.

Bytes CleanStatus() { return Status(1, 500, true, false); }

struct FaultCase {
    const char* name;
    sim::FaultSettings faults;
    // A plain function pointer, so the lambdas in the table must not capture. It returns void
    // because ASSERT macros need that; a failed ASSERT leaves only the check, and the loop goes on
    // to the next seed.
    void (*check)(const std::optional<Transmission>&, const SimCounters&);
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Starts from the default settings and lets the row change only the fields it is about, so each
// remaining fault keeps its default.
sim::FaultSettings With(void (*set)(sim::FaultSettings&)) {
    sim::FaultSettings f;
    set(f);
    return f;
}

class SlaveFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SlaveFaults, AppliedAsSet) {
    const FaultCase& c = GetParam();
    SlaveSetup s;
    s.faults = c.faults;
    // Several seeds, since a probability of 1 or 0 must give the same outcome whatever the random
    // numbers are.
    for (std::uint64_t seed : {1u, 2u, 99u}) {
        s.seed = seed;
        RtuSlave slave = MakeSlave(s);
        const auto t = Exchange(slave, ReadStatus(1), kT0);
        SCOPED_TRACE("seed " + std::to_string(seed));
        c.check(t, slave.Counters());
    }
}

void ExpectClean(const std::optional<Transmission>& t, const SimCounters& c) {
    ASSERT_TRUE(t);
    ASSERT_EQ(t->segments.size(), 1u);
    EXPECT_EQ(t->segments[0].gapBeforeUs, 0);
    EXPECT_EQ(t->segments[0].bytes, CleanStatus());
    EXPECT_EQ(t->notBefore, kT0 + kSilence19200);
    // Comparing the whole set of counters also proves that no fault was counted, which checking
    // single fields would miss.
    SimCounters expected;
    expected.requests = 1;
    expected.answers = 1;
    EXPECT_TRUE(c == expected);
}

// Delay sets only delayUs and still expects a delay for each seed, so it relies on the default of
// delayP; the second row has to set delayP to 0 to switch the delay off. Noise likewise relies on
// the default noiseGapUs of 120000.
INSTANTIATE_TEST_SUITE_P(
    Table, SlaveFaults,
    ::testing::Values(
        FaultCase{"AllZero", {}, ExpectClean},
        FaultCase{"ZeroProbabilitiesWithGapsSet",
                  With([](sim::FaultSettings& f) {
                      // A delay length or gap alone must have no effect while the matching
                      // probability is 0.
                      f.delayUs = 50000;
                      f.delayP = 0;
                      f.splitGapUs = 7000;
                      f.noiseGapUs = 9000;
                  }),
                  ExpectClean},
        FaultCase{"Drop", With([](sim::FaultSettings& f) { f.drop = 1; }),
                  [](const std::optional<Transmission>& t, const SimCounters& c) {
                      EXPECT_FALSE(t);
                      EXPECT_EQ(c.dropped, 1u);
                      EXPECT_EQ(c.answers, 0u);
                      // The request was understood and counted, and only its answer was lost.
                      EXPECT_EQ(c.requests, 1u);
                  }},
        FaultCase{"Corrupt", With([](sim::FaultSettings& f) { f.corrupt = 1; }),
                  [](const std::optional<Transmission>& t, const SimCounters& c) {
                      ASSERT_TRUE(t);
                      const Bytes a = t->AllBytes();
                      const Bytes clean = CleanStatus();
                      ASSERT_EQ(a.size(), clean.size());
                      int differing = 0;
                      for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != clean[i];
                      // Exactly one byte differs and the CRC no longer fits, so the damage is done
                      // after the CRC was added.
                      EXPECT_EQ(differing, 1);
                      EXPECT_FALSE(CrcGood(a));
                      EXPECT_EQ(c.corrupted, 1u);
                  }},
        FaultCase{"WrongAddress", With([](sim::FaultSettings& f) { f.wrongAddress = 1; }),
                  [](const std::optional<Transmission>& t, const SimCounters& c) {
                      ASSERT_TRUE(t);
                      const Bytes a = t->AllBytes();
                      EXPECT_NE(a[0], 0x01);
                      // 1 to 247 is the range of Modbus station addresses; 0 is broadcast.
                      EXPECT_GE(a[0], 1);
                      EXPECT_LE(a[0], 247);
                      // The CRC matches the changed address, so a master can detect this fault
                      // only by comparing the address.
                      EXPECT_TRUE(CrcGood(a));
                      EXPECT_EQ(a, Status(a[0], 500, true, false));
                      EXPECT_EQ(c.wrongAddress, 1u);
                  }},
        FaultCase{"Delay", With([](sim::FaultSettings& f) { f.delayUs = 50000; }),
                  [](const std::optional<Transmission>& t, const SimCounters& c) {
                      ASSERT_TRUE(t);
                      EXPECT_EQ(t->notBefore, kT0 + kSilence19200 + 50000);
                      EXPECT_EQ(t->AllBytes(), CleanStatus());
                      EXPECT_EQ(c.delayed, 1u);
                  }},
        FaultCase{"Split", With([](sim::FaultSettings& f) { f.split = 1; f.splitGapUs = 5000; }),
                  [](const std::optional<Transmission>& t, const SimCounters& c) {
                      ASSERT_TRUE(t);
                      ASSERT_GE(t->segments.size(), 2u);
                      ASSERT_LE(t->segments.size(), 3u);
                      EXPECT_EQ(t->segments[0].gapBeforeUs, 0);
                      for (std::size_t i = 0; i < t->segments.size(); ++i) {
                          EXPECT_FALSE(t->segments[i].bytes.empty());
                          if (i > 0) {
                              EXPECT_EQ(t->segments[i].gapBeforeUs, 5000);
                          }
                      }
                      // The pieces joined together are the unchanged answer; only the timing
                      // inside it is disturbed.
                      EXPECT_EQ(t->AllBytes(), CleanStatus());
                      EXPECT_EQ(c.split, 1u);
                  }},
        FaultCase{"Noise", With([](sim::FaultSettings& f) { f.noise = 1; }),
                  [](const std::optional<Transmission>& t, const SimCounters& c) {
                      ASSERT_TRUE(t);
                      ASSERT_EQ(t->segments.size(), 2u);
                      // notBefore applies to the noise, which goes out first. The real answer
                      // follows as a separate segment after its gap.
                      EXPECT_EQ(t->notBefore, kT0 + kSilence19200);
                      EXPECT_GE(t->segments[0].bytes.size(), 1u);
                      EXPECT_LE(t->segments[0].bytes.size(), 3u);
                      EXPECT_EQ(t->segments[1].gapBeforeUs, 120000);
                      EXPECT_EQ(t->segments[1].bytes, CleanStatus());
                      EXPECT_EQ(c.noiseBursts, 1u);
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

sim::FaultSettings HalfOfEverything() {
    sim::FaultSettings f;
    // Probabilities halfway between never and certain, so the outcome depends on the random draws
    // and a seed mix-up would show.
    f.drop = f.corrupt = f.split = f.noise = f.wrongAddress = 0.5;
    f.delayUs = 20000;
    f.delayP = 0.5;
    return f;
}

// Returns one entry per request, in order, with an empty optional where the answer was dropped;
// the index therefore stays the request number and two runs can be compared entry by entry.
std::vector<std::optional<Transmission>> RunRequests(std::uint64_t seed, const sim::FaultSettings& f, int n,
                                             SimCounters* counters = nullptr) {
    SlaveSetup s;
    s.seed = seed;
    s.faults = f;
    RtuSlave slave = MakeSlave(s);
    std::vector<std::optional<Transmission>> out;
    // Requests start 100 ms apart, and Exchange closes each one before the next, so no two
    // requests merge.
    for (int i = 0; i < n; ++i) out.push_back(Exchange(slave, ReadStatus(1), kT0 + i * 100000));
    if (counters) *counters = slave.Counters();
    return out;
}

// Compares timing and the division into segments as well as the bytes, so a different delay or
// split counts as a difference. Two dropped answers are equal.
bool Same(const std::optional<Transmission>& a, const std::optional<Transmission>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->notBefore != b->notBefore || a->segments.size() != b->segments.size()) return false;
    for (std::size_t i = 0; i < a->segments.size(); ++i)
        if (a->segments[i].gapBeforeUs != b->segments[i].gapBeforeUs ||
            a->segments[i].bytes != b->segments[i].bytes)
            return false;
    return true;
}

TEST(SlaveFaultSeed, SameSeedReplaysTheSameAnswers) {
    SimCounters c1, c2;
    const auto a = RunRequests(7, HalfOfEverything(), 300, &c1);
    const auto b = RunRequests(7, HalfOfEverything(), 300, &c2);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(Same(a[i], b[i])) << "answer " << i;
    EXPECT_TRUE(c1 == c2);
    // Each fault hit a fair share of the 300 answers (fixed by the seed).
    EXPECT_GT(c1.dropped, 100u);
    EXPECT_LT(c1.dropped, 200u);
    // Measured against the answers that went out, not the 300 requests, as about half are dropped.
    // With 150 answers the limits are 37 and 112.
    for (std::uint64_t n : {c1.corrupted, c1.wrongAddress, c1.delayed, c1.split, c1.noiseBursts}) {
        EXPECT_GT(n, c1.answers / 4);
        EXPECT_LT(n, c1.answers * 3 / 4);
    }
}

TEST(SlaveFaultSeed, OtherSeedGivesOtherAnswers) {
    const auto a = RunRequests(7, HalfOfEverything(), 100);
    const auto b = RunRequests(8, HalfOfEverything(), 100);
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differing += !Same(a[i], b[i]);
    // A loose bound: the runs need not differ in each of the 100 answers, only clearly more often
    // than by chance agreement of two identical streams.
    EXPECT_GT(differing, 10);
}

// Turning on corruption must not change which answers are dropped. If the faults shared one
// sequence of random numbers, the extra draws for corruption would move the later drop decisions.
// Only presence is compared, because the bytes are meant to differ.
TEST(SlaveFaultSeed, OneFaultDoesNotShiftAnother) {
    sim::FaultSettings dropOnly;
    dropOnly.drop = 0.3;
    sim::FaultSettings dropAndCorrupt = dropOnly;
    dropAndCorrupt.corrupt = 0.5;
    const auto a = RunRequests(3, dropOnly, 200);
    const auto b = RunRequests(3, dropAndCorrupt, 200);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].has_value(), b[i].has_value()) << i;
}

// ---------------------------------------------------------------------------
// Master turnaround: last byte of an answer to the next request's first byte.

TEST(SlaveTurnaround, MeasuredFromAnswerEndToNextRequestStart) {
    RtuSlave slave = MakeSlave();
    const Bytes r = ReadStatus(1);
    Micros t = kT0;
    for (Micros turnaround : {700, 300, 5000}) {
        ASSERT_TRUE(Exchange(slave, r, t, false));
        // The end is chosen by hand instead of with EndOf, so each gap is exactly the number in
        // the list.
        const Micros answerEnd = t + 20000;
        slave.OnAnswerSent(answerEnd);
        t = answerEnd + turnaround;
    }
    ASSERT_TRUE(Exchange(slave, r, t, false));
    // A request after an answer that never went out, or a bad frame, adds nothing.
    Exchange(slave, {0x01, 0x02, 0x03, 0x04, 0x05}, t + 500000, false);
    ASSERT_TRUE(Exchange(slave, r, t + 1000000, false));
    // The samples are 700, 300 and 5000. Sorted, the middle one is 700 and the 99th percentile is
    // the largest, 5000.
    EXPECT_EQ(slave.Turnarounds().Size(), 3u);
    EXPECT_EQ(slave.Turnarounds().Percentile(50), 700);
    EXPECT_EQ(slave.Turnarounds().Percentile(99), 5000);
}

}  // namespace
