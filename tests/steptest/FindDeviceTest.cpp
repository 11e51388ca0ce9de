// The search's plan and its words, without a line (the search itself runs
// over ptys in SteptestProgramTest).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FindDevice.h"

using serial::LineFormat;
using serial::Parity;

// Five speeds, three parities and two stop bit settings make 30. The list and the set of its
// descriptions both having 30 entries rules out duplicates, and the loops then check that each
// combination is there.
TEST(FindDevice, TheSweepCoversEveryFormatOnceMostLikelyFirst) {
    const auto formats = steptest::SweepFormats();
    ASSERT_EQ(formats.size(), 30u);
    std::set<std::string> seen;
    for (const LineFormat& f : formats) seen.insert(f.Describe());
    EXPECT_EQ(seen.size(), 30u);
    for (const int baud : {2400, 4800, 9600, 14400, 19200})
        for (const char p : {'N', 'O', 'E'})
            for (const int stop : {1, 2})
                EXPECT_EQ(seen.count(std::to_string(baud) + " 8" + p + std::to_string(stop)), 1u);
    EXPECT_EQ(formats.front(), (LineFormat{19200, Parity::Even, 1}));
}

// The tries are passed in sweep order, each with the garbage it collected; the result says at
// which formats the slower scan of addresses is worth doing.
TEST(FindDevice, AddressScanGoesWhereTheGarbageCameFrom) {
    std::vector<steptest::FormatTry> tried;
    for (const LineFormat& f : steptest::SweepFormats()) {
        steptest::FormatTry t;
        t.format = f;
        tried.push_back(t);
    }
    // Silence everywhere: the two usual formats.
    auto likely = steptest::LikelyFormats(tried);
    ASSERT_EQ(likely.size(), 2u);
    EXPECT_EQ(likely[0], (LineFormat{19200, Parity::Even, 1}));
    EXPECT_EQ(likely[1], (LineFormat{9600, Parity::Even, 1}));
    // Garbage at two formats: those first, most garbage first, at most three.
    tried[7].garbageBytes = 5;    // 9600 8E2
    // The later format gets more garbage, so sorting by amount and keeping sweep order give
    // different results.
    tried[20].garbageBytes = 40;  // 4800 8N1
    likely = steptest::LikelyFormats(tried);
    ASSERT_EQ(likely.size(), 3u);
    EXPECT_EQ(likely[0], tried[20].format);
    EXPECT_EQ(likely[1], tried[7].format);
    // The place left over goes to the first of the usual formats; 9600 8E1 no longer fits into the
    // three.
    EXPECT_EQ(likely[2], (LineFormat{19200, Parity::Even, 1}));
}

TEST(FindDevice, WhatWasFoundAndTheCommandLine) {
    steptest::FindResult r;
    r.found = true;
    r.format = {19200, Parity::Even, 1};
    // The description gives the station in hex and decimal (0x1A = 16 + 10 = 26), the command line
    // in decimal only. The position is in tenths of a percent, so 423 reads 42.3 %.
    r.station = 0x1A;
    r.position = 423;
    EXPECT_EQ(steptest::DescribeFound(r), "19200 8E1, station 0x1A (26), position 42.3 %");
    EXPECT_EQ(steptest::CommandLineFor(r, "/dev/ttyUSB0"),
              "positioner-steptest --device /dev/ttyUSB0 --baud 19200 --parity even --stopbits 1 --address 26");
}

// First all 30 tries without a byte, which reads as silence; then garbage, an echo and an address
// scan are added, and each has to show up in the text.
TEST(FindDevice, NothingFoundNamesGarbageAndEchoes) {
    steptest::FindResult r;
    for (const LineFormat& f : steptest::SweepFormats()) {
        steptest::FormatTry t;
        t.format = f;
        r.tried.push_back(t);
    }
    EXPECT_NE(steptest::DescribeNothingFound(r).find("tried 30 line formats"), std::string::npos);
    EXPECT_NE(steptest::DescribeNothingFound(r).find("the line stayed silent"), std::string::npos);
    r.tried[3].garbageBytes = 26;
    r.tried[0].echoes = 1;
    // A format listed here is one where the addresses were scanned too, which adds the "then
    // stations 1-247" part.
    r.scanned = {{19200, Parity::Even, 1}};
    const std::string t = steptest::DescribeNothingFound(r);
    EXPECT_NE(t.find("then stations 1-247 at 19200 8E1"), std::string::npos) << t;
    // Describe() supplies the expected name, so the check doesn't depend on which format is fourth
    // in the sweep.
    EXPECT_NE(t.find(r.tried[3].format.Describe() + ": 26"), std::string::npos) << t;
    EXPECT_EQ(t.find("stayed silent"), std::string::npos) << t;
    EXPECT_NE(t.find("the adapter echoes requests (1 echoes removed)"), std::string::npos) << t;
}
