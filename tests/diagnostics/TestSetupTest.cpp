// The Tests panel's set-up read by the step test's own options, the range
// of setpoints it will write against the travel limits, and the run folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "StepOptions.h"
#include "TempFiles.h"
#include "TestSetup.h"

namespace {

using diagnostics::TestForm;

// Follows a filled-in form to the step test's options, then checks the arithmetic that bounds the
// setpoints. Parsed turns a TestForm and the fixed connection made here into arguments with
// TestArgs and gives them to steptest::ParseOptions, so the expected values are what that parser
// understood, not what the form holds. The form counts in percent and milliseconds, the parsed
// sequence in tenths of a percent and microseconds. PlannedRange and CheckTravel skip the form and
// take hand-made values in tenths.
diagnostics::Connection Line() {
    diagnostics::Connection c;
    c.device = "/dev/ttyUSB0";
    c.format = {9600, serial::Parity::Odd, 1};
    c.station = 26;
    return c;
}

// For forms that must be accepted. EXPECT_TRUE does not end the test, so after a refusal the
// caller still compares the options returned, and the parser's error is printed with the failure.
steptest::Options Parsed(const TestForm& f) {
    const auto parsed = steptest::ParseOptions(diagnostics::TestArgs(f, Line()));
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.options;
}

TEST(TestSetup, TheFormIsReadByTheStepTestsOwnOptions) {
    TestForm f;  // as the panel starts: the standard sequence at 50 %
    steptest::Options o = Parsed(f);
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.line, (serial::LineFormat{9600, serial::Parity::Odd, 1}));
    EXPECT_EQ(o.address, 26);
    EXPECT_EQ(o.sequence.steps, steptest::NamedSteps("standard"));
    EXPECT_EQ(o.sequence.startSetpoint, 500);
    EXPECT_FALSE(o.sequence.deadBandTest);
    EXPECT_FALSE(o.ramp);
    EXPECT_TRUE(o.outDir.empty());

    f.sequence = "custom";
    f.customSteps = "+3,-3";
    f.points = "25,75";
    f.settleMs = 500;
    f.maxHoldMs = 9000;
    f.deadBand = true;
    f.deadBandMaxPct = 1.5;
    f.ramp = true;
    f.rampLoPct = 20;
    f.rampHiPct = 80;
    f.rampRatePctPerS = 2;
    o = Parsed(f);
    // Percent become tenths, so +3 and -3 are 30 and -30 and the dead band's 1.5 is 15; 500 ms of
    // settling become 500000 us.
    EXPECT_EQ(o.sequence.steps, (std::vector<int>{30, -30}));
    EXPECT_EQ(o.sequence.points, (std::vector<int>{250, 750}));
    EXPECT_EQ(o.sequence.settleUs, 500000);
    EXPECT_EQ(o.sequence.maxHoldUs, 9000000);
    EXPECT_TRUE(o.sequence.deadBandTest);
    EXPECT_EQ(o.sequence.deadBandMax, 15);
    // ASSERT rather than EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(o.ramp);
    EXPECT_EQ(o.ramp->lo, 200);
    EXPECT_EQ(o.ramp->hi, 800);
    EXPECT_DOUBLE_EQ(o.ramp->ratePctPerS, 2.0);

    // A bad field is refused in the step test's words.
    f.customSteps = "+3,zero";
    // Parsed would fail the test on a refusal, so the parser is called directly.
    const auto bad = steptest::ParseOptions(diagnostics::TestArgs(f, Line()));
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("--steps"), std::string::npos) << bad.error;
    // The window says it with the field's name.
    const std::string said = diagnostics::FormWords(bad.error);
    // Searching backwards from position 0 can match only there, so this checks how the text
    // begins.
    EXPECT_EQ(said.rfind("Custom steps: expects steps such as", 0), 0u) << said;
    EXPECT_EQ(said.find("--"), std::string::npos) << said;
}

TEST(TestSetup, OptionNamesBecomeTheFieldsNames) {
    struct Case {
        const char* error;
        const char* said;
    };
    const Case cases[] = {
        {"option --at expects points such as 25,50,75 (x), got 'x'",
         "Operating points: expects points such as 25,50,75 (x), got 'x'"},
        {"option --dead-band-max expects 0.1 to 10.0, got '20'", "Give up beyond: expects 0.1 to 10.0, got '20'"},
        {"option --start expects 0.0 to 100.0, got '150'", "Start at: expects 0.0 to 100.0, got '150'"},
        {"option --settle expects milliseconds, at least 10, got '1'",
         "Settle: expects milliseconds, at least 10, got '1'"},
        {"something else", "something else"},
    };
    // A text that names no option, such as the last case, must come back unchanged.
    for (const Case& c : cases) EXPECT_EQ(diagnostics::FormWords(c.error), c.said);
}

TEST(TestSetup, TheRangeCoversEveryPointStepSearchAndRamp) {
    struct Case {
        const char* name;
        std::vector<int> points;
        int start;
        std::vector<int> steps;
        bool deadBand;
        std::optional<std::pair<int, int>> ramp;
        int lowest, highest;
    };
    // All in tenths of a percent. The accumulating steps go 500, 550, 600, 400; with points, 250
    // gives 270 then 230 and 750 gives 770 then 730, hence 230 to 770.
    const Case cases[] = {
        {"standard at 50 %: up and back", {}, 500, steptest::NamedSteps("standard"), false, std::nullopt, 500, 600},
        {"steps accumulate", {}, 500, {50, 50, -200}, false, std::nullopt, 400, 600},
        {"each point starts again", {250, 750}, 500, {20, -40}, false, std::nullopt, 230, 770},
        {"the search goes up past its range", {}, 500, {}, true, std::nullopt, 500, 530},
        {"near the top it goes down", {}, 990, {}, true, std::nullopt, 960, 990},
        {"the ramp", {}, 500, {}, false, std::make_pair(300, 700), 300, 700},
        {"clamped to the scale", {}, 980, {100}, false, std::nullopt, 980, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steptest::SequenceConfig s;
        s.points = c.points;
        s.startSetpoint = c.start;
        s.steps = c.steps;
        s.deadBandTest = c.deadBand;
        // The same for each case: the search is expected to reach 30 from the start, 10 more than
        // this. From 990 that would be 1020, off the scale, so it goes down to 960.
        s.deadBandMax = 20;
        std::optional<steptest::RampConfig> ramp;
        if (c.ramp) {
            ramp = steptest::RampConfig{};
            ramp->lo = c.ramp->first;
            ramp->hi = c.ramp->second;
        }
        const auto r = diagnostics::PlannedRange(s, ramp);
        EXPECT_EQ(r.lowest, c.lowest);
        EXPECT_EQ(r.highest, c.highest);
    }
    // The limits themselves are allowed, and an empty text means the range fits; one tenth beyond,
    // as 601 below, is refused.
    EXPECT_EQ(diagnostics::CheckTravel({400, 600}, 400, 600), "");
    EXPECT_EQ(diagnostics::CheckTravel({390, 600}, 400, 600),
              "the test would write setpoints from 39.0 % to 60.0 %, beyond the travel limits 40.0 % to 60.0 %");
    EXPECT_NE(diagnostics::CheckTravel({400, 601}, 400, 600), "");
}

}  // namespace
