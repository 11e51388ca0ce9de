// Command line, limits file and the pass/fail check.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Limits.h"
#include "LimitsFile.h"
#include "RunSummary.h"
#include "StepOptions.h"

using namespace steptest;

namespace {

// The record the limits are held against, of these steps.
RunSummary Summarised(const std::vector<StepRecord>& steps, const std::vector<StepFigures>& figures,
                      const DeadBandResult& deadBand) {
    // Just these three members are set; the rest of the result keeps its defaults. The callers
    // pass steps and figures in parallel, the figures at index i belonging to the step at index i.
    RunResult r;
    r.steps = steps;
    r.figures = figures;
    r.deadBand = deadBand;
    return SummariseRun(r);
}

// Shares its name with the library's function but takes the steps, figures and dead band apart, so
// the argument count picks between them in the tests. The qualified call below then checks the
// summary, the same record a run's limits are held against.
std::vector<std::string> CheckLimits(const std::vector<Limit>& limits, const std::vector<StepRecord>& steps,
                                     const std::vector<StepFigures>& figures, const DeadBandResult& deadBand) {
    return steptest::CheckLimits(limits, Summarised(steps, figures, deadBand));
}

}  // namespace

// An empty argument list leaves each option at its default. Setpoints and steps are integers in
// tenths of a percent (500 is 50.0 %, 10 is +1.0 %), holds are in microseconds (60000000 is 60 s).
TEST(StepOptions, DefaultsAreTheDocumentedOnes) {
    const ParsedOptions p = ParseOptions({});
    ASSERT_TRUE(p.ok) << p.error;
    const Options& o = p.options;
    EXPECT_EQ(o.port, 1);
    EXPECT_TRUE(o.device.empty());
    EXPECT_EQ(o.line.baud, 19200);
    EXPECT_EQ(o.line.parity, serial::Parity::None);
    EXPECT_EQ(o.line.stopBits, 1);
    EXPECT_EQ(o.address, 1);
    EXPECT_EQ(o.sequence.startSetpoint, 500);
    // Each step up is followed by the same step down, so the default run ends where it started;
    // from 500 its highest setpoint is 600, well inside the travel.
    EXPECT_EQ(o.sequence.steps, (std::vector<int>{10, -10, 20, -20, 50, -50, 100, -100}));
    EXPECT_FALSE(o.sequence.deadBandTest);
    EXPECT_FALSE(o.sequence.stay);
    EXPECT_EQ(o.sequence.maxHoldUs, 60000000);  // the slow end of the usual dynamic class
    EXPECT_TRUE(o.sequence.points.empty());
}

TEST(StepOptions, NamedSequencesAndOperatingPoints) {
    ParsedOptions p = ParseOptions({"--sequence", "large", "--at", "25,50.5,75"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.sequence.steps, (std::vector<int>{50, -50, 100, -100, 200, -200}));
    // Points are stored in tenths like the setpoints, so 50.5 becomes 505. They are kept apart
    // from the steps, which stay relative moves to be made at each point.
    EXPECT_EQ(p.options.sequence.points, (std::vector<int>{250, 505, 750}));
    p = ParseOptions({"--sequence", "small"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.sequence.steps, (std::vector<int>{2, -2, 5, -5, 10, -10, 20, -20}));

    // Each row pairs a command line with words its error must contain. A trailing comma counts as
    // an empty point and is refused rather than dropped. Options that set the same thing twice,
    // such as --steps with --sequence or --start with --at, are refused instead of letting the
    // later one win.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--sequence", "huge"}, "small, standard or large"},
        {{"--at", "25,101"}, "point '101'"},
        {{"--at", "25,"}, "25,50,75"},
        {{"--at", "x"}, "point 'x'"},
        {{"--steps", "+1,-1", "--sequence", "small"}, "give one of them"},
        {{"--start", "40", "--at", "25,75"}, "give one of them"},
        {{"--find", "--out", "run"}, "--find writes no files"},
    };
    for (const auto& [args, words] : bad) {
        const ParsedOptions b = ParseOptions(args);
        EXPECT_FALSE(b.ok) << args[0];
        EXPECT_NE(b.error.find(words), std::string::npos) << b.error;
    }
}

TEST(StepOptions, LineTestAndOutputOptions) {
    // Covers both spellings of a value, --baud=2400 and --parity even. The settle time of 800 ms
    // has to stay within the longest hold of 5000 ms, or the parser refuses the pair.
    const ParsedOptions p = ParseOptions({"--device", "/dev/pts/9", "--baud=2400", "--parity", "even", "--stopbits",
                                          "2", "--address", "$1A", "--timeout", "250", "--start", "25.5", "--steps",
                                          "+0.5,-0.5,+10", "--band", "0.3", "--settle", "800", "--max-hold", "5000",
                                          "--resend", "200", "--dead-band-test", "--dead-band-max", "1.5", "--stay",
                                          "--out", "run1", "--limits", "lim.txt"});
    ASSERT_TRUE(p.ok) << p.error;
    const Options& o = p.options;
    EXPECT_EQ(o.device, "/dev/pts/9");
    EXPECT_EQ(o.line.baud, 2400);
    EXPECT_EQ(o.line.parity, serial::Parity::Even);
    EXPECT_EQ(o.line.stopBits, 2);
    EXPECT_EQ(o.address, 0x1A);
    // The units change on the way in: times are given in milliseconds and kept in microseconds
    // (250 becomes 250000), setpoints, steps and the dead-band maximum go from percent to tenths
    // (25.5 becomes 255, 1.5 becomes 15). The band is the exception and stays a percentage.
    EXPECT_EQ(o.timeoutUs, 250000);
    EXPECT_EQ(o.sequence.startSetpoint, 255);
    EXPECT_EQ(o.sequence.steps, (std::vector<int>{5, -5, 100}));
    EXPECT_DOUBLE_EQ(o.sequence.bandPct, 0.3);
    EXPECT_EQ(o.sequence.settleUs, 800000);
    EXPECT_EQ(o.sequence.maxHoldUs, 5000000);
    EXPECT_EQ(o.sequence.resendUs, 200000);
    EXPECT_TRUE(o.sequence.deadBandTest);
    EXPECT_EQ(o.sequence.deadBandMax, 15);
    EXPECT_TRUE(o.sequence.stay);
    EXPECT_EQ(o.outDir, "run1");
    EXPECT_EQ(o.limitsFile, "lim.txt");
}

TEST(StepOptions, AddressTakesTheConsolesFormsWithinTheStations) {
    // Digits alone are decimal; hex needs 0x, x or $ in front and takes letters of either case.
    // That is why 1A without a prefix is among the refusals below. Both ends of the range, 0 and
    // 247, are accepted.
    const std::vector<std::pair<std::string, int>> cases = {
        {"26", 26}, {"0x1A", 26}, {"$1a", 26}, {"x1A", 26}, {"0", 0}, {"247", 247}, {"$F7", 247}};
    for (const auto& [text, want] : cases) {
        const ParsedOptions p = ParseOptions({"--address", text});
        ASSERT_TRUE(p.ok) << text << ": " << p.error;
        EXPECT_EQ(p.options.address, want) << text;
    }
    // Never wrapped to another station (300 is not 44, -1 not 255), and
    // the reserved 248..255 refused.
    for (const char* text : {"1A", "248", "$F8", "255", "256", "257", "300", "-1", "$FFFFFFFF"}) {
        const ParsedOptions p = ParseOptions({"--address", text});
        EXPECT_FALSE(p.ok) << text;
        EXPECT_NE(p.error.find("option --address expects a station 0..247"), std::string::npos) << text << ": " << p.error;
    }
}

TEST(StepOptions, BadUsageGetsOneClearLine) {
    // Numbers must be plain decimals. The C library's strtod would read 0x1p7 as 128, 1e3 as 1000
    // and 5e1 as 50, the last a valid start position, so these rows catch a parser that hands the
    // text straight to it. The step +0.25 is refused because steps are held in whole tenths and it
    // would have to be rounded.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option"},
        {{"--baud", "115200"}, "--baud"},
        {{"--baud"}, "needs a value"},
        {{"--parity", "mark"}, "--parity"},
        {{"--stopbits", "3"}, "--stopbits"},
        {{"--port", "9"}, "--port"},
        {{"--port", "2", "--device", "/dev/ttyS1"}, "not both"},
        {{"--steps", "+1,,-1"}, "step"},
        {{"--steps", "+1,0"}, "non-zero"},
        {{"--steps", "+0.25"}, "one decimal"},
        {{"--steps", "+1,"}, "--steps"},
        {{"--start", "101"}, "--start"},
        {{"--settle", "2000", "--max-hold", "1000"}, "--max-hold"},
        {{"--timeout", "abc"}, "--timeout"},
        {{"--timeout", "0x1p7"}, "--timeout"},
        {{"--settle", "1e3"}, "--settle"},
        {{"--start", "5e1"}, "--start"},
        {{"--stay=1"}, "takes no value"},
        {{"--address", "1A"}, "--address"},
        {{"--out="}, "--out"},
        {{"stray"}, "unknown option"},
        {{"--tag", "FV-1", "--label", "as_found"}, "as-found, as-left or routine"},
        {{"--operator", "Ann"}, "need --tag"},
        {{"--compare-run", "as-found"}, "needs --tag"},
        {{"--tag", "FV-1", "--compare-run", "last", "--compare", "found"}, "give one of them"},
        {{"--find", "--tag", "FV-1"}, "--find"},
    };
    // Only a key word of each message is compared, which leaves the wording free to change. The
    // message must hold no line break, so that it prints as one line.
    for (const auto& [args, word] : cases) {
        const ParsedOptions p = ParseOptions(args);
        EXPECT_FALSE(p.ok) << args[0];
        EXPECT_NE(p.error.find(word), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
}

TEST(StepOptions, HelpSaysWhatAddressZeroDoesAndShowsAnExample) {
    const ParsedOptions p = ParseOptions({"--help"});
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.options.help);
    // --version is recognised after another option too, not just in first place.
    const ParsedOptions v = ParseOptions({"--port", "2", "--version"});
    ASSERT_TRUE(v.ok);
    EXPECT_TRUE(v.options.version);
    // A reverse search limited to position 0 can match only at the very start, so this tests for a
    // prefix and leaves the version that follows it open.
    EXPECT_EQ(VersionText().rfind("positioner-steptest (valve-console) ", 0), 0u) << VersionText();
    const std::string u = UsageText();
    EXPECT_NE(u.find("broadcast"), std::string::npos);
    EXPECT_NE(u.find("Example"), std::string::npos);
    EXPECT_NE(u.find("Exit status"), std::string::npos);
}

TEST(StepLimits, FileFormat) {
    std::vector<Limit> l;
    std::string why;
    // The text puts a comment line, a comment after a limit and a blank line among four limits;
    // the count of four shows that none of them yields an entry. dead_band takes no step size,
    // since it belongs to the run and not to a step.
    ASSERT_TRUE(ParseLimits("# size figure max\n1 t86 400   # small steps\n* overshoot 10\n\n5 dead_time 80.5\n"
                            "dead_band 0.5\n",
                            &l, &why))
        << why;
    ASSERT_EQ(l.size(), 4u);
    // Step sizes are converted to tenths, so 1 becomes 10, while the maximum keeps the unit it was
    // written in: milliseconds for times, percent for overshoot and the dead band.
    EXPECT_EQ(l[0].stepSize, 10);
    EXPECT_EQ(l[0].figure, Figure::T86);
    EXPECT_DOUBLE_EQ(l[0].max, 400);
    // The star, meaning steps of every size, is stored as size 0. No real step can have that size,
    // because a step of zero is refused on the command line.
    EXPECT_EQ(l[1].stepSize, 0);
    EXPECT_EQ(l[1].figure, Figure::Overshoot);
    EXPECT_DOUBLE_EQ(l[2].max, 80.5);
    EXPECT_EQ(l[3].figure, Figure::DeadBand);
    EXPECT_DOUBLE_EQ(l[3].max, 0.5);

    const std::vector<std::pair<std::string, std::string>> bad = {
        {"1 t99 400\n", "unknown figure"}, {"1 t86\n", "line 1"}, {"x t86 400\n", "step size"},
        {"\n\n1 t86 -3\n", "line 3"},      {"dead_band\n", "dead_band"}, {"# nothing\n", "no limits"}};
    for (const auto& [text, word] : bad) {
        EXPECT_FALSE(ParseLimits(text, &l, &why)) << text;
        EXPECT_NE(why.find(word), std::string::npos) << why;
    }
}

TEST(StepLimits, CheckPassesFailsAndNamesTheStep) {
    std::vector<StepRecord> steps(3);
    // The last two numbers are the setpoints before and after the step in tenths: +1.0 %, -1.0 %
    // and +5.0 %.
    steps[0].window = {0, 1, 500, 510};
    steps[1].window = {0, 1, 510, 500};
    steps[2].window = {0, 1, 500, 550};
    std::vector<StepFigures> f(3);
    // Each time is held twice, as a plain number and inside its crossing, so both are set together
    // to keep the record consistent.
    f[0].t86Ms = f[0].t86.ms = 300;
    f[0].overshootPct = 2;
    f[1].t86Ms = f[1].t86.ms = 450;
    f[1].overshootPct = 1;
    f[2].t86Ms = f[2].t86.ms = NAN;  // did not move
    f[2].overshootPct = NAN;
    DeadBandResult db;

    std::vector<Limit> limits;
    std::string why;
    ASSERT_TRUE(ParseLimits("1 t86 400\n1 overshoot 5\n", &limits, &why));
    // A limit applies to a step's size whatever its direction, so both 1 % steps are checked
    // against 400 ms: 300 passes and 450 fails. The 5 % step matches neither limit, so its missing
    // figures add no failure here.
    auto failed = CheckLimits(limits, steps, f, db);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("step 2"), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find("450"), std::string::npos) << failed[0];

    // Parsing replaces the old contents of the list; had the earlier 400 ms limit remained, step 2
    // would add a fourth failure. The three failures come in the order of the limits: a figure
    // that is NaN, a size no step has, and a dead band that was not tested.
    ASSERT_TRUE(ParseLimits("5 t86 1000\n2 t86 1000\ndead_band 0.5\n", &limits, &why));
    failed = CheckLimits(limits, steps, f, db);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_NE(failed[0].find("not measured"), std::string::npos) << failed[0];
    EXPECT_NE(failed[1].find("no step of 2.0"), std::string::npos) << failed[1];
    EXPECT_NE(failed[2].find("dead band"), std::string::npos) << failed[2];

    db.tested = db.found = true;
    // The measured dead band is in tenths, so 4 meets the limit of 0.4 % exactly. The overshoot of
    // 2 also equals its limit: a maximum is inclusive.
    db.deadBand = 4;
    ASSERT_TRUE(ParseLimits("* overshoot 2\ndead_band 0.4\n", &limits, &why));
    // The third step is left out because the star would apply the overshoot limit to it as well,
    // and its NaN would fail.
    failed = CheckLimits(limits, {steps[0], steps[1]}, {f[0], f[1]}, db);
    // The first failure is streamed only when the expectation fails, and then the list has at
    // least one entry, so the index is valid.
    EXPECT_TRUE(failed.empty()) << failed[0];
}

// A figure that is not given, or found next to a gap of lost answers, is not
// measured: its limit does not pass, however small the number looks.
TEST(StepLimits, FlaggedOrMissingFiguresDoNotPass) {
    std::vector<StepRecord> steps(1);
    steps[0].window = {0, 1, 500, 510};
    // Every figure is 100 (ms or %) unless the row says otherwise.
    struct Case {
        const char* limit;
        // A pointer to member lets each row name the crossing it changes, so one loop serves all
        // the times. A null pointer selects overshoot and settling instead.
        Crossing StepFigures::*time;  // the time that is changed, or none
        double value;                 // of that time, or of the overshoot and settling (NaN: not given)
        bool flagged;
        bool passes;
        const char* words;  // in the failure
    };
    // The flagged rows hold values that would pass on size alone, such as a dead time of 27
    // against 100, so their failure can come only from the flag.
    const Case cases[] = {
        {"1 t86 400\n", &StepFigures::t86, 300, false, true, ""},
        {"1 t86 400\n", &StepFigures::t86, 300, true, false, "t86 not measured: next to a 250 ms gap"},
        {"1 dead_time 100\n", &StepFigures::dead, 27, true, false, "dead_time not measured"},
        {"* t63 500\n", &StepFigures::t98, 120, true, true, ""},  // another time's flag does not matter
        {"1 t98 900\n", &StepFigures::t98, NAN, false, false, "t98 not measured"},
        {"1 overshoot 5\n", nullptr, NAN, false, false, "overshoot not measured"},
        {"1 settling 900\n", nullptr, NAN, false, false, "settling not measured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::vector<StepFigures> f(1);
        StepFigures& x = f[0];
        x.deadTimeMs = x.dead.ms = x.t63Ms = x.t63.ms = x.t86Ms = x.t86.ms = x.t98Ms = x.t98.ms = 100;
        x.overshootPct = x.settlingMs = 100;
        if (c.time) {
            Crossing& t = x.*c.time;
            t.ms = c.value;
            // The gap is set on unflagged rows too. The first row still passes with it, which
            // shows that the flag decides and not the gap's length; the gap only appears in the
            // message.
            t.gapMs = 250;
            t.flagged = c.flagged;
            // All four plain times are copied back from their crossings, so the one the row
            // changed follows without the loop having to know which it was.
            x.deadTimeMs = x.dead.ms;
            x.t63Ms = x.t63.ms;
            x.t86Ms = x.t86.ms;
            x.t98Ms = x.t98.ms;
        } else {
            // Both figures are changed together; each of these rows has a limit on just one of
            // them, so a single failure is still expected.
            x.overshootPct = x.settlingMs = c.value;
        }
        std::vector<Limit> limits;
        std::string why;
        ASSERT_TRUE(ParseLimits(c.limit, &limits, &why)) << why;
        const auto failed = CheckLimits(limits, steps, f, DeadBandResult{});
        if (c.passes) {
            EXPECT_TRUE(failed.empty()) << failed[0];
            continue;
        }
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_NE(failed[0].find("step 1 (+1.0 %)"), std::string::npos) << failed[0];
        EXPECT_NE(failed[0].find(c.words), std::string::npos) << failed[0];
    }
}

// The dead-band search is made once: --help says where when --at gives
// several operating points.
TEST(StepOptions, HelpSaysWhereTheDeadBandIsSearchedWithSeveralPoints) {
    const std::string help = UsageText();
    const auto at = help.find("--dead-band-test");
    ASSERT_NE(at, std::string::npos);
    // Cuts the help down to this option's own entry, from its first mention to that of
    // --dead-band-max, so the words are not found by chance elsewhere. This relies on the help
    // naming the two options in that order.
    const std::string entry = help.substr(at, help.find("--dead-band-max") - at);
    EXPECT_NE(entry.find("last operating point"), std::string::npos) << entry;
}

TEST(StepOptions, HistoryOptions) {
    ParsedOptions p = ParseOptions({"--tag", "FV-101", "--label", "as-left", "--operator", "J. O'Brien", "--db",
                                    "/tmp/h.sqlite", "--compare-run", "as-found"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.tag, "FV-101");
    EXPECT_EQ(p.options.label, RunLabel::AsLeft);
    EXPECT_EQ(p.options.operatorName, "J. O'Brien");
    EXPECT_EQ(p.options.db, "/tmp/h.sqlite");
    EXPECT_EQ(p.options.compareRun, "as-found");
    // A run id names its valve: no --tag needed, and nothing is filed.
    p = ParseOptions({"--compare-run", "3f2a9c"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.tag.empty());
    EXPECT_EQ(p.options.label, RunLabel::None);
}

// A step that would pass 0 or 100 % is refused before anything moves, named
// by its number, where it starts and where it would end; with
// --clip-at-travel-end it is accepted (the run makes it to the end).
TEST(StepOptions, AStepPastTheEndOfTravelIsRefusedNamingIt) {
    struct Case {
        std::vector<std::string> args;
        std::string refusal;  // "" accepted
    };
    // Landing exactly on 0 or 100 % is allowed: from 3 the steps reach 2, then 0, and only the
    // third fails at -1. Steps are numbered through all the points, so with two points of two
    // steps the move from 97 to 102 is step 4. Clipping shortens a step but cannot help one that
    // starts at the end and points outwards, as nothing of it is left.
    const std::vector<Case> cases = {
        {{"--start", "95", "--steps", "+10,-10"},
         "step 1 of 2 (+10.0 % from 95.0 %) would pass the end of travel at 100.0 % (to 105.0 %)"},
        {{"--start", "95", "--steps", "+5,-10"}, ""},  // to 100 exactly, then 90
        {{"--start", "3", "--steps", "-1,-2,-1"}, "step 3 of 3 (-1.0 % from 0.0 %) would pass the end of travel at 0.0 % (to -1.0 %)"},
        {{"--at", "50,92", "--steps", "+5,+5"},
         "step 4 of 4 (+5.0 % from 97.0 %) would pass the end of travel at 100.0 % (to 102.0 %)"},
        {{"--start", "100", "--sequence", "standard"}, "step 1 of 8 (+1.0 % from 100.0 %)"},
        {{"--start", "95", "--steps", "+10,-10", "--clip-at-travel-end"}, ""},
        {{"--start", "0", "--sequence", "standard", "--clip-at-travel-end"}, ""},
        {{"--start", "100", "--steps", "+10,-10", "--clip-at-travel-end"},
         "step 1 of 2 (+10.0 % from 100.0 %) starts at the end of travel: nothing of it can be made, even clipped"},
        {{"--start", "95", "--steps", "+10", "--find"}, ""},  // --find makes no steps
    };
    for (const Case& c : cases) {
        const ParsedOptions p = ParseOptions(c.args);
        if (c.refusal.empty()) {
            EXPECT_TRUE(p.ok) << c.args[1] << ": " << p.error;
            continue;
        }
        ASSERT_FALSE(p.ok) << c.args[1];
        EXPECT_NE(p.error.find(c.refusal), std::string::npos) << p.error;
        // A refusal must point to the clipping option, unless the row already gives it. This looks
        // at the last argument only, so rows that use the option have to put it last.
        if (c.args.back() != "--clip-at-travel-end") {
            EXPECT_NE(p.error.find("--clip-at-travel-end"), std::string::npos) << p.error;
        }
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
    EXPECT_TRUE(ParseOptions({"--start", "95", "--steps", "+10", "--clip-at-travel-end"}).options.clipAtTravelEnd);
    EXPECT_FALSE(ParseOptions({}).options.clipAtTravelEnd);
}

// The same check against a window's travel limits.
TEST(StepOptions, TheTravelCheckTakesNarrowerLimits) {
    SequenceConfig s;
    s.startSetpoint = 500;
    s.steps = {50, -50, 100, -100};
    // The limits are in tenths and inclusive: from 500 the setpoints are 550, 500, 600 and 500,
    // and 600 is still accepted. With the upper limit at 550 the first step just reaches it and
    // the third is the one refused.
    EXPECT_EQ(CheckTravelEnds(s, false, 400, 600), "");
    const std::string why = CheckTravelEnds(s, false, 400, 550);
    EXPECT_NE(why.find("step 3 of 4 (+10.0 % from 50.0 %) would pass the end of travel at 55.0 % (to 60.0 %)"),
              std::string::npos)
        << why;
    // With clipping on, the third step starts at 50.0 % and still has 5.0 % of room below the
    // limit, so it can be shortened instead of refused.
    EXPECT_EQ(CheckTravelEnds(s, true, 400, 550), "");
}

// The ramp's rate: a number, or auto (chosen from the steps' lag); the
// default is the one a valve of up to 1 s dead time + time constant follows.
TEST(StepOptions, TheRampRateIsANumberOrAuto) {
    ParsedOptions p = ParseOptions({"--ramp", "10,90"});
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_TRUE(p.options.ramp);
    EXPECT_DOUBLE_EQ(p.options.ramp->ratePctPerS, 0.1);
    EXPECT_FALSE(p.options.ramp->autoRate);
    // Rate times lag is how far a valve trails the ramp. At 0.1 %/s and the nominal lag this may
    // be at most one increment of 0.1 %; the tiny margin only absorbs floating-point rounding.
    EXPECT_LE(p.options.ramp->ratePctPerS * kNominalLagS, 0.1 + 1e-12);  // one increment behind at most
    p = ParseOptions({"--ramp", "10,90,0.5"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_DOUBLE_EQ(p.options.ramp->ratePctPerS, 0.5);
    EXPECT_FALSE(p.options.ramp->autoRate);
    p = ParseOptions({"--ramp", "10,90,auto"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.ramp->autoRate);
    // The choice of auto must survive into the plan, because the rate can be worked out only once
    // the steps have given their T63. For the same reason auto together with --steps none is
    // refused below.
    EXPECT_TRUE(PlanOf(p.options, "/dev/null").ramp->autoRate);
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--ramp", "10,90,fast"}, "RATE is a number of %/s or auto"},
        {{"--ramp", "10,90,auto", "--steps", "none"}, "takes its rate from the steps' T63"},
        {{"--ramp", "10,90,20"}, "0.01 to 10 %/s"},
    };
    for (const auto& [args, word] : bad) {
        const ParsedOptions b = ParseOptions(args);
        EXPECT_FALSE(b.ok) << args[1];
        EXPECT_NE(b.error.find(word), std::string::npos) << b.error;
    }
    // What auto turns a lag into: one increment behind, to 0.001 %/s down,
    // within the rates a ramp may run at; nothing for no lag.
    EXPECT_DOUBLE_EQ(FollowingRate(0.55), 0.181);
    EXPECT_DOUBLE_EQ(FollowingRate(1.0), 0.1);
    // The limits on the rate take over at both ends: a lag of 0.001 s asks for 100 %/s and gets
    // 10, a lag of 100 s asks for 0.001 and gets 0.01. At that lower limit the valve trails by 1
    // %, more than one increment.
    EXPECT_DOUBLE_EQ(FollowingRate(0.001), 10.0);
    EXPECT_DOUBLE_EQ(FollowingRate(100.0), 0.01);
    EXPECT_TRUE(std::isnan(FollowingRate(0.0)));
    EXPECT_TRUE(std::isnan(FollowingRate(NAN)));
}
