// What the simulator puts between itself and the master: chunked delivery,
// format differences a pseudo-terminal can show, garbage.
#include <gtest/gtest.h>

#include <vector>

#include "AdapterLine.h"
#include "ModbusFrames.h"

using sim::Micros;

namespace {

std::vector<Micros> Paced(std::size_t n, Micros start, Micros charUs) {
    std::vector<Micros> due;
    for (std::size_t i = 1; i <= n; ++i) due.push_back(start + static_cast<Micros>(i) * charUs);
    return due;
}

}  // namespace

TEST(SimAdapterLine, ChunkedDeliveryHandsPiecesOverAtTheGap) {
    struct Case {
        const char* name;
        std::size_t bytes, chunk;
        Micros charUs, gapUs;
        std::vector<Micros> expected;  // relative to the start
    };
    const Case cases[] = {
        // A status answer through an FTDI adapter at its default 16 ms.
        {"13 bytes, 8 per 16 ms", 13, 8, 521, 16000,
         {16000, 16000, 16000, 16000, 16000, 16000, 16000, 16000, 32000, 32000, 32000, 32000, 32000}},
        // Slow line: a piece goes when its last byte has arrived.
        {"line slower than the gap", 4, 2, 5000, 1000, {10000, 10000, 20000, 20000}},
        {"one piece", 5, 8, 521, 1000, {2605, 2605, 2605, 2605, 2605}},
        {"off", 3, 0, 521, 16000, {521, 1042, 1563}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Micros start = 1000000;
        const auto got = sim::ChunkedDelivery(Paced(c.bytes, start, c.charUs), start, c.chunk, c.gapUs);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i] - start, c.expected[i]) << i;
    }
}

TEST(SimAdapterLine, FormatDifferencesAPtyCanShow) {
    const sim::LineFormat own{19200, sim::Parity::Even, 1};
    // A pty drops the parity-enable bit: even and none read alike.
    EXPECT_EQ(sim::FormatDifference(own, {19200, sim::Parity::None, 1}, false), "");
    EXPECT_EQ(sim::FormatDifference(own, {9600, sim::Parity::None, 1}, false), "9600 baud");
    EXPECT_EQ(sim::FormatDifference(own, {19200, sim::Parity::None, 2}, true), "2 stop bits, odd parity");
    const sim::LineFormat odd{4800, sim::Parity::Odd, 2};
    EXPECT_EQ(sim::FormatDifference(odd, {4800, sim::Parity::None, 2}, true), "");
    EXPECT_EQ(sim::FormatDifference(odd, {4800, sim::Parity::None, 2}, false), "not odd parity");
}

TEST(SimAdapterLine, GarbageIsNeverAFrame) {
    sim::SimRandom rng(7);
    for (int i = 0; i < 20000; ++i) {
        const auto g = sim::Garbage(4 + static_cast<std::size_t>(i % 10), rng);
        ASSERT_FALSE(rtu::FrameCrcOk(g.data(), g.size())) << i;
    }
}

TEST(SimAdapterLine, GarbledFramesCloseAtTheSilence) {
    sim::GarbledFrames g(1823);
    EXPECT_FALSE(g.Deadline());
    EXPECT_FALSE(g.Feed(5, 1000));
    EXPECT_FALSE(g.Feed(3, 2000));
    EXPECT_EQ(g.Deadline(), 3823);
    EXPECT_FALSE(g.Close(3822));
    EXPECT_EQ(g.Close(3823), 8u);
    EXPECT_FALSE(g.Deadline());
    // Bytes after a silence close the frame before them.
    g.Feed(2, 10000);
    EXPECT_EQ(g.Feed(1, 20000), 2u);
    EXPECT_EQ(g.Close(30000), 1u);
}
