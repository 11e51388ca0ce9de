// As found / as left: two runs of different valve models on a simulated
// clock, summarised as the program summarises them, compared both ways;
// the earlier folder missing or foreign is a clear error.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include "Compare.h"
#include "EarlierRun.h"
#include "RunSummary.h"
#include "SimulatedRun.h"

using steptest::Compare;
using steptest::Comparison;
using steptest::CompareRow;
using steptest::CompareTolerance;

namespace {

// The three properties in which the two simulated valves differ. Rate, dead time and resolution
// are the same for both, so a changed figure comes from one of these.
struct Valve {
    double deadBand;  // %
    double tauS;
    double gain;
};

// A run as the program leaves it: steps of +-2 % around 50 %, a ramp 40 -> 60 %.
steptest::RunSummary Summary(const Valve& v) {
    // Both runs share the 20 %/s rate limit. A 2 % step is short enough that the lag, not the
    // limit, sets most of its timing.
    sim::DynamicsSettings d;
    d.ratePercentPerSecond = 20;
    d.deadBandPercent = v.deadBand;
    d.timeConstantUs = static_cast<steptest::Micros>(v.tauS * 1e6);
    d.gain = v.gain;
    steptest::SequenceConfig c;
    // Setpoints are in tenths of a percent: 500 is 50.0 %, and the steps of 20 and -20 go to 52.0
    // % and back, which gives the two step groups the tests look up.
    c.startSetpoint = 500;
    c.steps = {20, -20};
    // With a dead band the step down from a rise is a reversal: 2 % leaves it.
    const simrun::StepRun steps = simrun::Steps(d, c);
    steptest::RampConfig r;
    r.lo = 400;
    r.hi = 600;
    r.maxHoldUs = 60000000;
    const simrun::RampRun ramp = simrun::Ramp(d, r);

    // Only the figures matter to the comparison; device and format just fill in the line's
    // description.
    steptest::RunResult s;
    s.device = "/dev/ttyUSB0";
    s.format = "19200 8N1";
    s.steps = steps.steps;
    s.figures = steps.figures;
    s.ramp = ramp.figures;
    return steptest::SummariseRun(s);
}

const Valve kFound{1.0, 0.3, 1.03};  // worn: a wide dead band, sluggish, off span
const Valve kLeft{0.2, 0.1, 1.0};    // repaired

// Indexes the rows by "group / figure", such as "ramp / travel_gain". The pointers lead into
// c.rows, so the Comparison must outlive the map and stay unchanged; passing a temporary would
// leave them dangling. Two steps with the same ends share a key, and the later one wins.
std::map<std::string, const CompareRow*> Rows(const Comparison& c) {
    std::map<std::string, const CompareRow*> m;
    for (const CompareRow& r : c.rows) m[r.group + " / " + r.figure] = &r;
    return m;
}

// Both runs are simulated once for the suite and shared by its tests, which only read them; a test
// that changed one would affect those after it.
class AsFoundAsLeft : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        found_ = new steptest::RunSummary(Summary(kFound));
        left_ = new steptest::RunSummary(Summary(kLeft));
    }
    static void TearDownTestSuite() {
        delete found_;
        delete left_;
    }
    static steptest::RunSummary* found_;
    static steptest::RunSummary* left_;
};
steptest::RunSummary* AsFoundAsLeft::found_ = nullptr;
steptest::RunSummary* AsFoundAsLeft::left_ = nullptr;

TEST_F(AsFoundAsLeft, TheRepairShowsAsChangesForTheBetterAndNoneIsMarked) {
    // The earlier run comes first, and `change` is the second minus the first, so a shorter time
    // is negative.
    const Comparison c = Compare(*found_, *left_, CompareTolerance{});
    const auto rows = Rows(c);
    // First order: T63 = tau: 300 -> 100 ms within two sample periods; T86
    // (2 tau) at least half its 400 ms better.
    for (const char* group : {"step 50.0 -> 52.0 %", "step 52.0 -> 50.0 %"}) {
        // at() throws when a row is missing, so a renamed figure fails the test instead of giving
        // a null pointer.
        const CompareRow* t63 = rows.at(std::string(group) + " / t63_ms");
        EXPECT_NEAR(t63->before, 300, 30) << group;
        EXPECT_NEAR(t63->change, -200, 30) << group;
        EXPECT_LT(rows.at(std::string(group) + " / t86_ms")->change, -200) << group;
        EXPECT_FALSE(t63->worse);
    }
    // The ramp: span 1.03 -> 1.0, dead band 1.0 -> 0.2 %.
    EXPECT_NEAR(rows.at("ramp / travel_gain")->change, -0.03, 0.003);
    EXPECT_NEAR(rows.at("ramp / dead_band_pct")->change, -0.8, 0.15);
    EXPECT_LT(rows.at("ramp / hysteresis_dead_band_pct")->change, -0.6);
    // 3 % off at 60 %, and more where the sluggish valve catches up after the dead band.
    EXPECT_NEAR(rows.at("ramp / linearity_pct")->before, 0.03 * 60, 0.3);
    // The total and the marks on the rows are checked separately; the loop names the row that is
    // wrong.
    EXPECT_EQ(c.worse, 0);
    for (const CompareRow& r : c.rows) EXPECT_FALSE(r.worse) << r.group << " / " << r.figure;
}

// The same two runs with the order swapped, so the same differences now count as worse: T63 goes
// from 100 to 300 ms.
TEST_F(AsFoundAsLeft, TheOtherWayRoundTheWorseFiguresAreMarked) {
    const Comparison c = Compare(*left_, *found_, CompareTolerance{});
    const auto rows = Rows(c);
    for (const char* figure : {"t63_ms", "t86_ms", "t98_ms"}) {
        EXPECT_TRUE(rows.at(std::string("step 50.0 -> 52.0 % / ") + figure)->worse) << figure;
        EXPECT_TRUE(rows.at(std::string("step 52.0 -> 50.0 % / ") + figure)->worse) << figure;
    }
    EXPECT_NEAR(rows.at("ramp / dead_band_pct")->change, 0.8, 0.15);
    for (const char* figure : {"dead_band_pct", "hysteresis_dead_band_pct", "linearity_pct", "travel_gain"})
        EXPECT_TRUE(rows.at(std::string("ramp / ") + figure)->worse) << figure;
    // Both valves have the same resolution setting, so this figure has no reason to move past its
    // tolerance.
    EXPECT_FALSE(rows.at("ramp / resolution_pct")->worse);
    // Wide enough tolerances mark nothing.
    const Comparison lax = Compare(*left_, *found_, CompareTolerance{500, 5, 0.5, 50});
    // T63 rises by 200 %, the dead band by 0.8 and the gain by 0.03, all below these limits. The
    // failure message prints the table to show which row was marked.
    EXPECT_EQ(lax.worse, 0) << steptest::ComparisonTable(lax);
    // The table carries the marks.
    EXPECT_NE(steptest::ComparisonTable(c).find("WORSE"), std::string::npos);
}

// Steps with equal ends are paired in the order they were made: the first 50 -> 51 with the first,
// the second with the second. Rows follow this run's steps, and the earlier run's unmatched steps
// come last.
TEST(Compare, StepsAreMatchedByTheirEndsAndWhatIsMissingSaysSo) {
    const auto step = [](double from, double to, double t63) {
        steptest::SummaryStep s;
        s.fromPct = from;
        s.toPct = to;
        s.t63.ms = t63;
        return s;
    };
    steptest::RunSummary before, now;
    before.steps = {step(50, 51, 100), step(50, 51, 110), step(20, 21, 100)};
    // NAN means the time was not measured. The second pair therefore has a row with a note but no
    // change.
    now.steps = {step(50, 51, 130), step(50, 51, NAN), step(80, 81, 90)};
    const Comparison c = Compare(before, now, CompareTolerance{});
    // Group and note are joined into one string, so a row without a note ends in ": ".
    std::vector<std::pair<std::string, double>> t63;
    for (const CompareRow& r : c.rows)
        if (r.figure == "t63_ms") t63.emplace_back(r.group + ": " + r.note, r.change);
    ASSERT_EQ(t63.size(), 4u);
    EXPECT_EQ(t63[0].first, "step 50.0 -> 51.0 %: ");
    EXPECT_DOUBLE_EQ(t63[0].second, 30);  // +30 % of 100 ms: worse
    EXPECT_EQ(t63[1].first, "step 50.0 -> 51.0 %: not measured now");
    // NaN compares unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(t63[1].second));
    EXPECT_EQ(t63[2].first, "step 80.0 -> 81.0 %: not in the earlier run");
    EXPECT_EQ(t63[3].first, "step 20.0 -> 21.0 %: not in this run");
    // Only the rise from 100 to 130 ms counts; rows with a missing side are noted but not marked
    // as worse.
    EXPECT_EQ(c.worse, 1);
}

// The order is time, position, gain, overshoot. Numbers left out at the end keep their defaults,
// as the position does after "30".
TEST(Compare, ToleranceTakesOneToFourNumbers) {
    CompareTolerance t;
    std::string error;
    ASSERT_TRUE(steptest::ParseCompareTolerance("30", &t, &error)) << error;
    EXPECT_EQ(t.timePct, 30);
    EXPECT_EQ(t.positionPct, 0.2);
    ASSERT_TRUE(steptest::ParseCompareTolerance("10,0.5,0.05,3", &t, &error)) << error;
    EXPECT_EQ(t.positionPct, 0.5);
    EXPECT_EQ(t.gain, 0.05);
    EXPECT_EQ(t.overshootPct, 3);
    // "nan" needs its own refusal because C's number parsing accepts it, and a comparison with NaN
    // is false, so such a tolerance could hide any change.
    for (const char* bad : {"", "x", "10,", "-1", "1,2,3,4,5", "nan", "10;2"})
        EXPECT_FALSE(steptest::ParseCompareTolerance(bad, &t, &error)) << bad;
}

// --- the earlier folder -------------------------------------------------------------

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/steptest-compare-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Being in the destructor, the clean-up also runs when an ASSERT leaves the test early.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    void Write(const std::string& name, const std::string& text) const { std::ofstream(path + "/" + name) << text; }
};

TEST(EarlierRun, MissingForeignOrNewerFoldersAreClearErrors) {
    TempDir dir;
    steptest::RunSummary j;
    std::string error;
    // One folder that must be refused; `says` is a part of the message the user has to see, not
    // the whole of it.
    struct Case {
        std::string what;
        std::string folder;
        std::string content;  // of summary.json; empty: none
        std::string says;
    };
    const std::vector<Case> cases{
        {"no such folder", dir.path + "/nowhere", "", "No such file"},
        {"a file, not a folder", dir.path + "/file", "", "not a folder"},
        {"no summary", dir.path + "/empty", "", "summary.json"},
        {"not JSON", dir.path + "/text", "hello\n", "not JSON"},
        {"JSON of another program", dir.path + "/other", "{\"name\": \"x\"}", "not a summary"},
        {"an array", dir.path + "/array", "[1, 2]", "not a summary"},
        {"steps not a list", dir.path + "/odd", "{\"steps\": 3, \"line\": {}}", "not a summary"},
        {"another program's", dir.path + "/program", "{\"program\": \"x\", \"steps\": [], \"line\": {}}",
         "not a summary"},
        {"a newer schema", dir.path + "/newer", "{\"schema_version\": 3, \"steps\": [], \"line\": {}}",
         "newer positioner-steptest (summary schema 3"},
        {"a figure of the wrong type", dir.path + "/typed", "{\"steps\": [{\"t86_ms\": \"fast\"}], \"line\": {}}",
         "\"steps[0].t86_ms\" is not a number"},
    };
    dir.Write("file", "x");
    for (const Case& c : cases) {
        // These two paths must stay as they are: creating the first would make it exist, and the
        // second is already a plain file.
        if (c.what != "no such folder" && c.what != "a file, not a folder") {
            ::mkdir(c.folder.c_str(), 0755);
            if (!c.content.empty()) std::ofstream(c.folder + "/summary.json") << c.content;
        }
        // Cleared so that a message left from the previous case can't satisfy this one.
        error.clear();
        EXPECT_FALSE(steptest::OpenEarlierRun(c.folder, &j, &error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    ::mkdir((dir.path + "/good").c_str(), 0755);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the folder is opened. There is no "program" key here: its absence is accepted, a different
    // name is not.
    std::ofstream(dir.path + "/good/summary.json") << "{\"steps\": [], \"line\": {}, \"device\": \"/dev/x\"}";
    EXPECT_TRUE(steptest::OpenEarlierRun(dir.path + "/good", &j, &error)) << error;
    EXPECT_EQ(j.device, "/dev/x");
    EXPECT_EQ(j.schema, 1);  // no schema_version: a file of before it was written
}

}  // namespace
