// What a run writes: CSV rows, the JSON summary, the line's limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Report.h"

using namespace steptest;

TEST(Report, LineLimitIsRequestAnswerAndTwoGaps) {
    // 19200 8N1: 521 us a character, 1823 us of silence.
    EXPECT_NEAR(LineLimitPerSecond(521, 1823), 68.5, 0.1);
    // 2400 8N1: 4167 us, 14584 us.
    EXPECT_NEAR(LineLimitPerSecond(4167, 14584), 8.57, 0.01);
}

TEST(Report, PercentilesByNearestRank) {
    EXPECT_EQ(PercentileMs({}, 50), -1);
    EXPECT_DOUBLE_EQ(PercentileMs({4000, 1000, 3000, 2000}, 50), 2.0);
    EXPECT_DOUBLE_EQ(PercentileMs({4000, 1000, 3000, 2000}, 99), 4.0);
    EXPECT_DOUBLE_EQ(PercentileMs({7000}, 1), 7.0);
}

TEST(Report, CsvRowsInTenthsWithAnEmptySetpointBeforeTheFirstWrite) {
    EXPECT_EQ(SamplesCsvHeader(), "time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n");
    Sample s;
    s.t = 1234567;
    s.setpoint = 510;
    s.position = 498;
    s.signalLoss = true;
    EXPECT_EQ(SamplesCsvLine(s), "1234.567,510,498,1,0\n");
    s.setpoint = -1;
    s.pressureLow = true;
    EXPECT_EQ(SamplesCsvLine(s), "1234.567,,498,1,1\n");
}

TEST(Report, SummaryJsonWritesNullForWhatWasNotMeasuredAndEscapesText) {
    RunSummary r;
    r.device = "/dev/odd\"name\\\n";
    r.format = "19200 8N1";
    r.outcome = Outcome::LineFailed;
    r.failure = "no answer";
    StepRecord step;
    step.window = {1000, 501000, 500, 510};
    r.steps.push_back(step);
    StepFigures f;
    f.stepPct = 1.0;
    f.deadTimeMs = f.t63Ms = f.t86Ms = f.t98Ms = f.overshootPct = f.settlingMs = f.gain = NAN;
    r.figures.push_back(f);
    r.limitsChecked = true;
    r.limitFailures = {"step 1 (+1.0 %): t86 not measured (limit 400 ms)"};
    const std::string j = SummaryJson(r);
    EXPECT_EQ(j.find("nan"), std::string::npos) << j;
    EXPECT_NE(j.find("\"t63_ms\": null"), std::string::npos) << j;
    EXPECT_NE(j.find("\"device\": \"/dev/odd\\\"name\\\\\\u000a\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"outcome\": \"line_failed\""), std::string::npos);
    EXPECT_NE(j.find("\"failure\": \"no answer\""), std::string::npos);
    EXPECT_NE(j.find("\"passed\": false"), std::string::npos);
    EXPECT_NE(j.find("\"start_ms\": 1.000"), std::string::npos) << j;
    EXPECT_NE(j.find("\"hold_ms\": 500.0"), std::string::npos) << j;
    // Braces and brackets balance.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < j.size(); ++i) {
        if (inString) {
            if (j[i] == '\\') ++i;
            else if (j[i] == '"') inString = false;
            continue;
        }
        if (j[i] == '"') inString = true;
        if (j[i] == '{' || j[i] == '[') ++depth;
        if (j[i] == '}' || j[i] == ']') --depth;
        EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);

    const std::string t = SummaryTable(r);
    EXPECT_NE(t.find("line_failed"), std::string::npos);
    EXPECT_NE(t.find("limits: FAIL step 1"), std::string::npos) << t;
}
