// The search's plan and its words, without a line (the search itself runs
// over ptys in SteptestProgramTest).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "FindPositioner.h"

using serial::LineFormat;
using serial::Parity;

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
    tried[20].garbageBytes = 40;  // 4800 8N1
    likely = steptest::LikelyFormats(tried);
    ASSERT_EQ(likely.size(), 3u);
    EXPECT_EQ(likely[0], tried[20].format);
    EXPECT_EQ(likely[1], tried[7].format);
    EXPECT_EQ(likely[2], (LineFormat{19200, Parity::Even, 1}));
}

TEST(FindDevice, WhatWasFoundAndTheCommandLine) {
    steptest::FindResult r;
    r.found = true;
    r.format = {19200, Parity::Even, 1};
    r.station = 0x1A;
    r.position = 423;
    EXPECT_EQ(steptest::DescribeFound(r), "19200 8E1, station 0x1A (26), position 42.3 %");
    EXPECT_EQ(steptest::CommandLineFor(r, "/dev/ttyUSB0"),
              "positioner-steptest --device /dev/ttyUSB0 --baud 19200 --parity even --stopbits 1 --address 26");
}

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
    r.scanned = {{19200, Parity::Even, 1}};
    const std::string t = steptest::DescribeNothingFound(r);
    EXPECT_NE(t.find("then stations 1-247 at 19200 8E1"), std::string::npos) << t;
    EXPECT_NE(t.find(r.tried[3].format.Describe() + ": 26"), std::string::npos) << t;
    EXPECT_EQ(t.find("stayed silent"), std::string::npos) << t;
    EXPECT_NE(t.find("the adapter echoes requests (1 echoes removed)"), std::string::npos) << t;
}

namespace {

struct Search {
    steptest::FindResult result;
    std::vector<std::string> progress;
    std::vector<LineFormat> formats;  // set before a request, in order
    int requests = 0;
    steptest::Micros stoppedAt = -1;  // when the stop came
    steptest::Micros endedAt = 0;
    steptest::Micros lastRequestEnd = 0;
};

// The search on a silent line, on a simulated clock: a driver that writes at
// once. stopWhen(progress so far, requests so far) true: a stop request then.
Search SilentLine(const std::function<bool(const Search&)>& stopWhen, steptest::StopRequest how,
                  bool scan = true) {
    Search s;
    steptest::FindSettings settings;
    settings.broadcastTimeoutUs = 5000;
    settings.addressTimeoutUs = 2000;
    settings.scanAddresses = scan;
    steptest::FindPositioner finder(settings, [&s](const std::string& line) { s.progress.push_back(line); });
    steptest::Micros t = 0;
    finder.Begin(t);
    while (t < 3600000000LL) {
        if (s.stoppedAt < 0 && stopWhen(s)) {
            s.stoppedAt = t;
            finder.Stop(t, how);
        }
        const std::vector<std::uint8_t> out = finder.Advance(t);
        if (!out.empty()) {
            if (const auto f = finder.FormatWanted()) s.formats.push_back(*f);
            ++s.requests;
            s.lastRequestEnd = t + finder.LineTimeUs(out.size());
            finder.OnWritten(s.lastRequestEnd);
        }
        if (finder.Finished(t)) break;
        // A stop may come between two wake-ups: a millisecond at most apart.
        t = std::min(finder.WakeAt(t), t + 1000);
    }
    finder.End(t);
    s.endedAt = t;
    s.result = finder.result();
    return s;
}

}  // namespace

TEST(FindPositioner, ASilentLineIsSweptThenScannedAtTheLikelyFormats) {
    const Search s = SilentLine([](const Search&) { return false; }, steptest::StopRequest::Interrupt);
    EXPECT_FALSE(s.result.found);
    EXPECT_EQ(s.result.tried.size(), steptest::SweepFormats().size());
    ASSERT_EQ(s.result.scanned.size(), 2u);  // 19200 8E1 and 9600 8E1: nothing came back
    EXPECT_EQ(s.requests, 30 + 2 * 247);
    // The line is set once per format, before its first request.
    ASSERT_EQ(s.formats.size(), 30u + 2u);
    EXPECT_EQ(s.formats.front(), steptest::SweepFormats().front());
    EXPECT_EQ(s.formats.back(), (LineFormat{9600, Parity::Even, 1}));
    EXPECT_TRUE(s.result.stopped.empty());
    EXPECT_NE(steptest::DescribeNothingFound(s.result).find("no positioner answered"), std::string::npos);
}

// A stop request in either phase ends the search once the request on the
// line has gone out whole, and says what had been tried.
TEST(FindPositioner, AStopEndsEitherPhaseAfterTheRequestOnTheLine) {
    struct Case {
        const char* phase;
        std::function<bool(const Search&)> when;
        steptest::StopRequest how;
        const char* said;
    };
    const Case cases[] = {
        {"sweep", [](const Search& s) { return s.requests == 7; }, steptest::StopRequest::Interrupt,
         "interrupted before a positioner answered: tried 6 of 30 line formats with a broadcast"},
        {"sweep", [](const Search& s) { return s.requests == 1; }, steptest::StopRequest::Terminate,
         "terminated before a positioner answered: tried 0 of 30"},
        {"scan", [](const Search& s) { return s.requests == 30 + 12; }, steptest::StopRequest::Interrupt,
         "stations 1-11 at 19200 8E1"},
        {"scan", [](const Search& s) { return s.requests == 30 + 247 + 3; }, steptest::StopRequest::Terminate,
         "stations 1-247 at 19200 8E1, stations 1-2 at 9600 8E1"},
    };
    for (const Case& c : cases) {
        const Search s = SilentLine(c.when, c.how);
        SCOPED_TRACE(std::string(c.phase) + ": " + c.said);
        ASSERT_GE(s.stoppedAt, 0);
        EXPECT_FALSE(s.result.found);
        EXPECT_FALSE(s.result.stopped.empty());
        // Not before the request's last byte, and not a wake-up later.
        EXPECT_GE(s.endedAt, s.lastRequestEnd);
        EXPECT_LE(s.endedAt, std::max(s.stoppedAt, s.lastRequestEnd) + 1000);
        const std::string said = steptest::DescribeNothingFound(s.result);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}
