// The listener's core fed bytes and times by hand: frame boundaries, the
// meaning of each frame, pairing and turnaround, statistics and hint, the
// output and capture formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModbusFrames.h"
#include "Monitor.h"
#include "Output.h"

using monitor::Decoded;
using monitor::Kind;
using monitor::LineByte;
using monitor::Micros;
using monitor::RawFrame;

namespace {

const serial::LineFormat k19200{19200, serial::Parity::None, 1};  // char 521 us, silence 1823 us
const serial::LineFormat k38400{38400, serial::Parity::None, 1};  // char 260 us, silence 1750 us
constexpr Micros kChar = 521;

std::vector<std::uint8_t> V(std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
    return v;
}
template <std::size_t N>
std::vector<std::uint8_t> V(const std::array<std::uint8_t, N>& a) { return {a.begin(), a.end()}; }

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> v) {
    rtu::AppendCrc(v);
    return v;
}

// Collects what a Monitor emits; bytes are fed one character time apart.
struct Listener {
    explicit Listener(const serial::LineFormat& f = k19200)
        : charUs(static_cast<Micros>(f.CharTimeUs() + 0.5)),
          mon(f, [this](const Decoded& d) { frames.push_back(d); }) {}

    // Sends bytes back to back starting with the first byte's arrival at
    // `at`; returns the arrival of the last one.
    Micros Send(const std::vector<std::uint8_t>& bytes, Micros at, std::vector<int> errorsAt = {}) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            LineByte b{at + static_cast<Micros>(i) * charUs, bytes[i], false};
            for (int e : errorsAt) b.error = b.error || e == static_cast<int>(i);
            mon.Feed(&b, 1);
        }
        return at + static_cast<Micros>(bytes.size() - 1) * charUs;
    }

    Micros charUs;
    std::vector<Decoded> frames;
    monitor::Monitor mon;
};

}  // namespace

// Where one frame ends and the next begins: a pause of 3.5 characters (from
// the end of one character to the start of the next) and more closes it.
TEST(FrameSplitter, SilenceOf3AndAHalfCharactersEndsAFrame) {
    struct Row {
        serial::LineFormat format;
        Micros pause;  // silence between the two runs
        std::size_t frames;
    };
    const Row rows[] = {
        {k19200, 0, 1},    {k19200, 1822, 1}, {k19200, 1823, 2}, {k19200, 50000, 2},
        {k38400, 1749, 1}, {k38400, 1750, 2},  // fixed 1750 us above 19200
        {serial::LineFormat{2400, serial::Parity::Even, 1}, 16041, 1},
        {serial::LineFormat{2400, serial::Parity::Even, 1}, 16042, 2},  // 11 bits: 4583.3 us a char
    };
    for (const Row& r : rows) {
        monitor::FrameSplitter s(r.format);
        const Micros c = s.CharUs();
        std::vector<RawFrame> out;
        for (int i = 0; i < 4; ++i) s.Push({1000 + i * c, 0x11, false}, &out);
        const Micros second = 1000 + 3 * c + c + r.pause;
        for (int i = 0; i < 4; ++i) s.Push({second + i * c, 0x22, false}, &out);
        s.Finish(&out);
        EXPECT_EQ(out.size(), r.frames) << r.format.Describe() << " pause " << r.pause;
        EXPECT_EQ(out.front().first, 1000);
    }
}

// Bytes read together are dated back a character time each, never before
// the byte ahead of them: a late reader sees the gaps the line had.
TEST(Monitor, BytesReadTogetherAreDatedBack) {
    struct Row {
        Micros previous;  // arrival of the byte before, -1: none
        Micros readAt;
        std::size_t n;
        std::vector<Micros> expect;
    };
    const Row rows[] = {
        {-1, 10000, 3, {10000 - 2 * kChar, 10000 - kChar, 10000}},
        {9000, 10000, 3, {9000, 10000 - kChar, 10000}},  // not before the byte ahead
        {9900, 10000, 3, {9900, 9900, 10000}},
        {5000, 10000, 1, {10000}},
    };
    for (const Row& r : rows) {
        std::vector<Micros> got;
        monitor::Monitor mon(k19200, nullptr);
        if (r.previous >= 0) {
            LineByte b{r.previous, 0x00, false};
            mon.Feed(&b, 1);
        }
        std::vector<LineByte> bytes(r.n, LineByte{0, 0x11, false});
        mon.FeedRead(r.readAt, bytes.data(), bytes.size());
        for (const LineByte& b : bytes) got.push_back(b.at);
        EXPECT_EQ(got, r.expect) << r.readAt;
    }
}

TEST(FrameSplitter, IdleClosesAtTheDeadlineNotBefore) {
    monitor::FrameSplitter s(k19200);
    std::vector<RawFrame> out;
    EXPECT_FALSE(s.Deadline());
    s.Push({5000, 1, false}, &out);
    s.Push({5521, 2, false}, &out);
    ASSERT_TRUE(s.Deadline());
    EXPECT_EQ(*s.Deadline(), 5521 + kChar + 1823);
    s.Idle(*s.Deadline() - 1, &out);
    EXPECT_TRUE(out.empty());
    s.Idle(*s.Deadline(), &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, V({1, 2}));
    EXPECT_EQ(out[0].last, 5521);
    EXPECT_FALSE(s.Deadline());
}

// A line that never falls silent: pieces of 256 bytes, the first marked cut,
// the others marked as its rest; never a bigger frame.
TEST(FrameSplitter, RunWithoutSilenceIsCutAt256Bytes) {
    monitor::FrameSplitter s(k19200);
    std::vector<RawFrame> out;
    for (int i = 0; i < 600; ++i) s.Push({i * kChar, static_cast<std::uint8_t>(i), i % 7 == 0}, &out);
    s.Finish(&out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].bytes.size(), 256u);
    EXPECT_EQ(out[1].bytes.size(), 256u);
    EXPECT_EQ(out[2].bytes.size(), 88u);
    EXPECT_TRUE(out[0].cut && !out[0].continued);
    EXPECT_TRUE(out[1].cut && out[1].continued);
    EXPECT_TRUE(!out[2].cut && out[2].continued);
    EXPECT_EQ(out[0].errorBytes, 37);  // 0, 7, ..., 252
    EXPECT_EQ(out[1].bytes[0], 0);     // byte 256
}

// After a whole frame (CRC right) a pause over 1.5 characters is enough; a
// piece whose CRC does not fit needs the full 3.5.
TEST(FrameSplitter, WholeFrameEndsAtOneAndAHalfCharacters) {
    const auto req = rtu::BuildReadStatusRequest(0x01);
    struct Row {
        bool whole;
        Micros pause;
        std::size_t frames;
    };
    const Row rows[] = {{true, 781, 1}, {true, 782, 2}, {true, 1822, 2}, {false, 782, 1}, {false, 1822, 1}, {false, 1823, 2}};
    for (const Row& r : rows) {
        monitor::FrameSplitter s(k19200);
        std::vector<RawFrame> out;
        const std::size_t n = r.whole ? req.size() : req.size() - 1;
        for (std::size_t i = 0; i < n; ++i) s.Push({static_cast<Micros>(i) * kChar, req[i], false}, &out);
        const Micros next = static_cast<Micros>(n - 1) * kChar + kChar + r.pause;
        s.Push({next, 0x01, false}, &out);
        s.Finish(&out);
        EXPECT_EQ(out.size(), r.frames) << r.whole << " " << r.pause;
    }
}

// Bytes read together: a whole frame of a length the positioner uses ends
// where the next begins, though the pause between them is not known.
TEST(Monitor, FramesReadTogetherAreTakenApart) {
    const auto req = V(rtu::BuildReadStatusRequest(0x01));
    const auto status = V(rtu::BuildStatusResponse(0x01, 10, false, false));
    const auto odd = WithCrc(V({0x01, 0x03, 0x02, 0x00, 0x0A}));  // 7 bytes: not a length of ours
    struct Row {
        std::vector<std::vector<std::uint8_t>> frames;
        std::vector<std::size_t> lengths;
    };
    const Row rows[] = {
        {{req, status}, {8, 13}},
        {{req, status, req}, {8, 13, 8}},
        {{odd, req}, {15}},
        {{std::vector<std::uint8_t>(req.begin(), req.end() - 1), status}, {20}},
    };
    for (const Row& r : rows) {
        std::vector<std::size_t> got;
        monitor::Monitor mon(k19200, [&](const Decoded& d) { got.push_back(d.frame.bytes.size()); });
        std::vector<LineByte> bytes;
        for (const auto& f : r.frames)
            for (auto b : f) bytes.push_back(LineByte{0, b, false});
        mon.FeedRead(50000, bytes.data(), bytes.size());
        mon.Finish();
        EXPECT_EQ(got, r.lengths);
    }
}

TEST(FrameSplitter, PauseOverOneAndAHalfCharactersInsideIsNoted) {
    for (Micros pause : {Micros{0}, Micros{781}, Micros{782}, Micros{1500}}) {
        monitor::FrameSplitter s(k19200);
        std::vector<RawFrame> out;
        s.Push({0, 1, false}, &out);
        s.Push({kChar, 2, false}, &out);
        s.Push({2 * kChar + pause, 3, false}, &out);
        s.Finish(&out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].longestPause, pause);
        EXPECT_EQ(out[0].pauseInside, pause > 781) << pause;  // 1.5 x 521 = 781.5
    }
}

// Each frame of this positioner's traffic, described.
TEST(Decoder, DescribesEachFrameOfThePositioner) {
    struct Row {
        std::vector<std::vector<std::uint8_t>> before;  // frames decoded first
        std::vector<std::uint8_t> frame;
        Kind kind;
        std::string text;
        bool crcOk;
    };
    const auto read1 = V(rtu::BuildReadStatusRequest(0x01));
    const auto set500 = V(rtu::BuildSetpointRequest(0x01, 500));
    const Row rows[] = {
        {{}, read1, Kind::ReadStatus, "read status → station 0x01", true},
        {{read1}, V(rtu::BuildStatusResponse(0x01, 500, false, true)), Kind::Status,
         "status ← 0x01: position 50.0 %, signal loss off, pressure low on", true},
        {{}, V(rtu::BuildStatusResponse(0x01, 1000, true, false)), Kind::Status,
         "status ← 0x01: position 100.0 %, signal loss on, pressure low off", true},
        // A shorter answer has only the fields that lie in its data.
        {{}, WithCrc(V({0x01, 0x03, 0x04, 0x00, 0x00, 0xF4, 0x01})), Kind::Status, "status ← 0x01: position 50.0 %",
         true},
        {{}, set500, Kind::Setpoint, "setpoint → 0x01: 50.0 %", true},
        {{}, V(rtu::BuildSetpointRequest(0x7F, 1)), Kind::Setpoint, "setpoint → 0x7F: 0.1 %", true},
        {{set500}, set500, Kind::SetpointEcho, "setpoint echo ← 0x01", true},
        // A broadcast write is echoed with the station's own address.
        {{V(rtu::BuildSetpointRequest(0x00, 500))}, set500, Kind::SetpointEcho, "setpoint echo ← 0x01", true},
        // Another value after a write is a new write, not its echo.
        {{set500}, V(rtu::BuildSetpointRequest(0x01, 501)), Kind::Setpoint, "setpoint → 0x01: 50.1 %", true},
        {{}, WithCrc(V({0x01, 0x84, 0x02})), Kind::Exception, "exception ← 0x01: function 0x04, code 0x02", true},
        {{}, WithCrc(V({0x01, 0x03, 0x00, 0x10, 0x00, 0x04})), Kind::Unknown, "unknown", true},  // other registers
        {{}, WithCrc(V({0x01, 0x06, 0x00, 0x00, 0x00, 0x04})), Kind::Unknown, "unknown", true},
        {{}, WithCrc(V({0x01, 0x04, 0x00, 0x01, 0x00, 0x04})), Kind::Unknown, "unknown", true},
        {{}, WithCrc(V({0x01, 0x84})), Kind::Unknown, "unknown", true},  // exception of the wrong length
        {{}, V({0x01, 0x03, 0x00, 0x00, 0x00, 0x04, 0x44, 0x0A}), Kind::Unknown, "unknown", false},
        {{}, V({0x01, 0x03, 0x00}), Kind::Unknown, "unknown", false},
        {{}, V({0x01}), Kind::Unknown, "unknown", false},
    };
    for (const Row& r : rows) {
        monitor::Decoder dec;
        Micros t = 0;
        for (const auto& f : r.before) {
            dec.Decode(RawFrame{t, t + 4000, f});
            t += 20000;
        }
        const Decoded d = dec.Decode(RawFrame{t, t + 1000, r.frame});
        EXPECT_EQ(d.kind, r.kind) << r.text;
        EXPECT_EQ(d.Describe(), r.text);
        EXPECT_EQ(d.crcOk, r.crcOk) << r.text;
    }
}

// Requests and answers paired: turnaround from the request's last byte to
// the answer's first; requests followed by another request are unanswered.
TEST(Decoder, PairsAnswersWithTheirRequests) {
    const auto read1 = V(rtu::BuildReadStatusRequest(0x01));
    const auto status1 = V(rtu::BuildStatusResponse(0x01, 250, false, false));
    const auto status9 = V(rtu::BuildStatusResponse(0x09, 250, false, false));
    const auto set1 = V(rtu::BuildSetpointRequest(0x01, 300));
    const auto exc = WithCrc(V({0x01, 0x84, 0x01}));
    const auto excRead = WithCrc(V({0x01, 0x83, 0x02}));
    const auto badStatus = [&] { auto b = status1; b[6] ^= 0x40; return b; }();

    struct Step {
        std::vector<std::uint8_t> frame;
        bool paired;
        std::optional<Micros> turnaround;
        std::optional<std::uint8_t> asked;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::uint64_t unanswered;
    };
    // Each frame starts 10 ms after the previous one began and lasts 3 ms:
    // 7 ms from one frame's last byte to the next one's first.
    const Row rows[] = {
        {"status", {{read1, false, {}, {}}, {status1, true, 7000, {}}}, 0},
        {"echo", {{set1, false, {}, {}}, {set1, true, 7000, {}}}, 0},
        {"exception to a write", {{set1, false, {}, {}}, {exc, true, 7000, {}}}, 0},
        {"exception to a read", {{read1, false, {}, {}}, {excRead, true, 7000, {}}}, 0},
        {"another station answers", {{read1, false, {}, {}}, {status9, true, 7000, 0x01}}, 0},
        {"answer without request", {{status1, false, {}, {}}}, 0},
        {"second answer has no request", {{read1, false, {}, {}}, {status1, true, 7000, {}}, {status1, false, {}, {}}}, 0},
        {"exception for the other function", {{read1, false, {}, {}}, {exc, false, {}, {}}}, 0},
        {"noise ahead of the answer", {{read1, false, {}, {}}, {V({0x5A, 0x13}), false, {}, {}}, {status1, true, 17000, {}}}, 0},
        {"bad CRC is no answer", {{read1, false, {}, {}}, {badStatus, false, {}, {}}, {set1, false, {}, {}}}, 1},
        {"silent station", {{read1, false, {}, {}}, {read1, false, {}, {}}, {set1, false, {}, {}}, {set1, true, 7000, {}}}, 2},
    };
    for (const Row& r : rows) {
        monitor::Decoder dec;
        Micros t = 100000;
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            const Step& s = r.steps[i];
            const Decoded d = dec.Decode(RawFrame{t, t + 3000, s.frame});
            EXPECT_EQ(d.paired, s.paired) << r.name << " frame " << i;
            EXPECT_EQ(d.turnaround, s.turnaround) << r.name << " frame " << i;
            EXPECT_EQ(d.askedStation, s.asked) << r.name << " frame " << i;
            if (i > 0) {
                EXPECT_EQ(d.gap, Micros{7000}) << r.name;
            }
            t += 10000;
        }
        EXPECT_EQ(dec.Unanswered(), r.unanswered) << r.name;
    }
}

TEST(Decoder, CutFramesAndFramesWithLineErrorsAreBad) {
    auto status = V(rtu::BuildStatusResponse(0x01, 250, false, false));
    monitor::Decoder dec;
    RawFrame withError{0, 100, status};
    withError.errorBytes = 1;
    const Decoded e = dec.Decode(withError);
    EXPECT_TRUE(e.crcOk);  // the CRC still decides what it is ...
    EXPECT_TRUE(e.Bad());  // ... but the frame is marked
    RawFrame cut{0, 100, status};
    cut.cut = true;
    EXPECT_FALSE(dec.Decode(cut).crcOk);
    EXPECT_TRUE(dec.Decode(cut).Bad());
    EXPECT_FALSE(dec.Decode(RawFrame{0, 100, status}).Bad());
}

// The histogram against exact percentiles of known samples.
TEST(DurationHistogram, PercentilesOfKnownSamples) {
    monitor::DurationHistogram h;
    EXPECT_FALSE(h.Percentile(0.5));
    for (int v = 1; v <= 1000; ++v) h.Add(v);  // exact range
    EXPECT_EQ(*h.Percentile(0.50), 500);
    EXPECT_EQ(*h.Percentile(0.99), 990);
    EXPECT_EQ(*h.Percentile(1.0), 1000);

    // Above 1024 us: within 1/512 of the value.
    for (Micros v : {Micros{1024}, Micros{1500}, Micros{3421}, Micros{99999}, Micros{7000000}, Micros{1} << 32}) {
        const Micros mid = monitor::DurationHistogram::BucketMiddle(monitor::DurationHistogram::Bucket(v));
        EXPECT_LE(std::llabs(mid - v), v / 512 + 1) << v;
    }
    // Beyond 2^33 us: the last bucket, not a wrong small one.
    const auto top = monitor::DurationHistogram::Bucket(Micros{1} << 40);
    EXPECT_EQ(top, monitor::DurationHistogram::Bucket(Micros{1} << 50));
    EXPECT_GT(monitor::DurationHistogram::BucketMiddle(top), (Micros{1} << 33) / 512 * 511);
    monitor::DurationHistogram g;
    for (int i = 0; i < 98; ++i) g.Add(3000);
    g.Add(50000);
    g.Add(50000);
    EXPECT_NEAR(*g.Percentile(0.5), 3000, 6);
    EXPECT_NEAR(*g.Percentile(0.99), 50000, 98);
}

// A poll loop as the console runs it: statistics against what was sent.
TEST(Statistics, CountsAPollLoop) {
    Listener l;
    Micros t = 0;
    // 10 exchanges of read status + status, 20 ms apart; turnaround
    // 3000 us; the 4th answer from station 0x05; the 7th answer damaged;
    // the 9th request unanswered.
    for (int i = 0; i < 10; ++i) {
        const Micros reqEnd = l.Send(V(rtu::BuildReadStatusRequest(0x01)), t);
        if (i != 8) {
            auto a = V(rtu::BuildStatusResponse(i == 3 ? 0x05 : 0x01, 100 * i, false, false));
            if (i == 6) a[5] ^= 1;
            l.Send(a, reqEnd + 3000);
        }
        t += 20000;
    }
    l.mon.Finish();
    const monitor::Statistics& s = l.mon.Stats();
    EXPECT_EQ(s.frames, 19u);
    EXPECT_EQ(s.good, 18u);
    EXPECT_EQ(s.badCrc, 1u);
    EXPECT_EQ(s.badCrcRightLength, 1u);
    EXPECT_EQ(s.requests, 10u);
    EXPECT_EQ(s.answers, 8u);
    EXPECT_EQ(s.paired, 8u);
    EXPECT_EQ(s.otherStation, 1u);
    EXPECT_EQ(s.unanswered(), 2u);  // the damaged answer's request and the 9th
    EXPECT_EQ(s.answersPerStation[1], 7u);
    EXPECT_EQ(s.answersPerStation[5], 1u);
    // 3000 us lies in a bucket 4 us wide (3000..3003): its middle is given.
    EXPECT_EQ(*s.turnaround.Percentile(0.5), 3002);
    EXPECT_EQ(*s.turnaround.Percentile(0.99), 3002);
    EXPECT_DOUBLE_EQ(*s.RequestRate(), 9 * 1e6 / 180000);  // 50 /s
    EXPECT_FALSE(s.Hint());
    const std::string sum = s.Summary();
    EXPECT_NE(sum.find("frames: 19, good 18, bad CRC 1"), std::string::npos) << sum;
    EXPECT_NE(sum.find("answers per station: 0x01 7 0x05 1"), std::string::npos) << sum;
    EXPECT_NE(sum.find("turnaround: p50 3.002 ms, p99 3.002 ms (8 answers)"), std::string::npos) << sum;
    EXPECT_NE(sum.find("request rate: 50.0 /s"), std::string::npos) << sum;
}

TEST(Statistics, UnmeasurableFiguresSaySo) {
    Listener l;
    l.Send(V(rtu::BuildReadStatusRequest(0x01)), 0);
    l.mon.Finish();
    const std::string sum = l.mon.Stats().Summary();
    EXPECT_NE(sum.find("turnaround: n/a"), std::string::npos) << sum;
    EXPECT_NE(sum.find("request rate: n/a"), std::string::npos) << sum;
    EXPECT_NE(sum.find("answers per station: none"), std::string::npos) << sum;
}

// The hint line for lines that go wrong in typical ways.
TEST(Statistics, HintSaysWhatIsLikely) {
    const auto read1 = V(rtu::BuildReadStatusRequest(0x01));
    const auto status1 = V(rtu::BuildStatusResponse(0x01, 250, false, false));
    struct Row {
        const char* name;
        std::function<void(Listener&, int, Micros)> exchange;  // one exchange at t
        std::string hint;  // "" for none
    };
    const Row rows[] = {
        {"clean", [&](Listener& l, int, Micros t) { l.Send(status1, l.Send(read1, t) + 3000); }, ""},
        {"framing errors on most bytes",
         [&](Listener& l, int, Micros t) {
             std::vector<int> all;
             for (int i = 0; i < 13; ++i) all.push_back(i);
             l.Send(V({0x12, 0x80, 0xF0, 0x00, 0x3C}), t, all);
         },
         "parity/framing errors on 100 % of bytes: the line is probably not at 19200 8N1; try --find in "
         "positioner-steptest"},
        {"CRC fails, lengths right",
         [&](Listener& l, int, Micros t) {
             auto bad = status1;
             bad[3] ^= 0x10;
             l.Send(bad, l.Send(read1, t) + 3000);
         },
         "CRC fails on 50 % of frames though their lengths look right"},
        {"CRC fails, odd lengths",
         [&](Listener& l, int i, Micros t) { l.Send(std::vector<std::uint8_t>(6 + i % 3 * 5, 0x55), t); },
         "CRC fails on 100 % of frames, of lengths this positioner never uses: the line is probably not at 19200 8N1"},
        {"silent station", [&](Listener& l, int, Micros t) { l.Send(read1, t); },
         "none of 12 requests was answered: station 0x01 is silent"},
        {"another station answers",
         [&](Listener& l, int, Micros t) { l.Send(V(rtu::BuildStatusResponse(0x02, 1, false, false)), l.Send(read1, t) + 3000); },
         "100 % of answers come from another station than the one asked"},
    };
    for (const Row& r : rows) {
        Listener l;
        for (int i = 0; i < 12; ++i) r.exchange(l, i, i * 20000);
        l.mon.Finish();
        const auto hint = l.mon.Stats().Hint();
        if (r.hint.empty()) {
            EXPECT_FALSE(hint) << r.name << ": " << *hint;
        } else {
            ASSERT_TRUE(hint) << r.name;
            EXPECT_EQ(hint->rfind(r.hint, 0), 0u) << r.name << ": " << *hint;
        }
    }
}

TEST(Output, FrameLineAndCsvRow) {
    Listener l;
    const Micros reqEnd = l.Send(V(rtu::BuildReadStatusRequest(0x01)), 1000);
    l.Send(V(rtu::BuildStatusResponse(0x01, 500, false, true)), reqEnd + 3421, {2});
    l.mon.Finish();
    ASSERT_EQ(l.frames.size(), 2u);
    EXPECT_EQ(monitor::FrameLine(l.frames[0], false),
              "      1.000 ms                   8 B  01 03 00 00 00 04 44 09  CRC ok   read status → station 0x01");
    const std::string answer = monitor::FrameLine(l.frames[1], false);
    EXPECT_EQ(answer.substr(0, 40), "      8.068 ms  +    3.421 ms   13 B  01");
    EXPECT_NE(answer.find("CRC ok   status ← 0x01: position 50.0 %, signal loss off, pressure low on  turnaround 3.421 ms  [1 parity/framing error]"),
              std::string::npos) << answer;
    EXPECT_EQ(monitor::FrameLine(l.frames[0], true), monitor::FrameLine(l.frames[0], false));  // good: no colour
    const std::string red = monitor::FrameLine(l.frames[1], true);
    EXPECT_EQ(red.substr(0, 5), "\033[31m");

    EXPECT_EQ(monitor::CsvRow(l.frames[0]),
              "1000,,to_station,0x01,0x03,8,01 03 00 00 00 04 44 09,1,0,read_status,\"read status → station 0x01\",\n");
    const std::string row = monitor::CsvRow(l.frames[1]);
    EXPECT_EQ(row.rfind("8068,3421,from_station,0x01,0x03,13,01 03 08 00", 0), 0u) << row;
    EXPECT_NE(row.find(",1,1,status,\"status ← 0x01: position 50.0 %, signal loss off, pressure low on  [1 parity/framing error]\",3421\n"),
              std::string::npos) << row;
}

// Capture records read back to the same bytes, times and marks; bad lines
// are refused with a reason.
TEST(Capture, RecordsReadBackAndBadLinesAreRefused) {
    const LineByte bytes[] = {{1234, 0x01, false}, {1234, 0xFF, true}, {1234, 0x00, false}};
    const std::string rec = monitor::CaptureRecord(1234, bytes, 3);
    EXPECT_EQ(rec, "1234 01 FF! 00\n");
    EXPECT_EQ(monitor::CaptureHeader(serial::LineFormat{9600, serial::Parity::Even, 2}),
              "# positioner-monitor capture 1\n# line 9600 8E2\n");

    EXPECT_EQ(monitor::CaptureRecord(1500, nullptr, 0), "1500\n");

    monitor::CaptureParser p;
    std::vector<LineByte> out;
    std::string err;
    Micros quiet = 0;
    ASSERT_TRUE(p.ParseLine("# positioner-monitor capture 1", &out, &quiet, &err));
    ASSERT_TRUE(p.ParseLine("# line 9600 8E2", &out, &quiet, &err));
    ASSERT_TRUE(p.Format());
    EXPECT_EQ(*p.Format(), (serial::LineFormat{9600, serial::Parity::Even, 2}));
    ASSERT_TRUE(p.ParseLine(rec.substr(0, rec.size() - 1), &out, &quiet, &err)) << err;
    EXPECT_EQ(quiet, -1);
    ASSERT_TRUE(p.ParseLine("", &out, &quiet, &err));
    ASSERT_TRUE(p.ParseLine("1500", &out, &quiet, &err));
    EXPECT_EQ(quiet, 1500);
    ASSERT_TRUE(p.ParseLine("2000 ab", &out, &quiet, &err));
    EXPECT_EQ(quiet, -1);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].value, 0xFF);
    EXPECT_TRUE(out[1].error);
    EXPECT_FALSE(out[2].error);
    EXPECT_EQ(out[3].at, 2000);
    EXPECT_EQ(out[3].value, 0xAB);

    const char* bad[] = {"1999 01", "x 01", "1999", "2000 1", "2000 0G", "2000 01?", "2000 01!!", "-5 01",
                         "# line 19200 7N1", "# line fast"};
    for (const char* line : bad) {
        std::vector<LineByte> none;
        std::string why;
        EXPECT_FALSE(p.ParseLine(line, &none, &quiet, &why)) << line;
        EXPECT_FALSE(why.empty()) << line;
        EXPECT_TRUE(none.empty()) << line;
    }
}
