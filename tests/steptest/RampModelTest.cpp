// The ramp course and its analysis driven together on a simulated clock
// against the simulator's valve model (dead band, resolution, rate limit,
// gain error), sampled as the line samples it: one exchange per line
// period, the position taken when the station answers. Each figure is
// checked against the model's closed form within what the readings allow:
// the setpoint moves in 0.1 % increments and the reading in counts, so a
// figure in % (hysteresis + dead band, dead band, linearity, the lag) is
// held to half an increment (against a fitted line, a whole one), and the
// travel gain, a slope over the ramp's
// span, to half an increment over that span. A figure a row gives a closed
// form for must be measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RampAnalysis.h"
#include "RampCourse.h"
#include "SummaryJson.h"
#include "SummaryText.h"
#include "SimulatedRun.h"
#include "ValveDynamics.h"

using steptest::AnalyzeRamp;
using steptest::Micros;
using steptest::RampConfig;
using steptest::RampCourse;
using steptest::RampFigure;
using steptest::RampFigures;

namespace {

using simrun::kExchangeUs;
using simrun::kWriteUs;

simrun::RampRun RunRamp(const sim::DynamicsSettings& model, const RampConfig& config, int startTenths = 0) {
    simrun::RampRun run = simrun::Ramp(model, config, startTenths);
    EXPECT_TRUE(run.window.complete);
    return run;
}

sim::DynamicsSettings Model(double rate, double deadBand = 0, double resolution = 0, double gain = 1.0) {
    sim::DynamicsSettings d;
    d.ratePercentPerSecond = rate;
    d.deadBandPercent = deadBand;
    d.resolutionPercent = resolution;
    d.gain = gain;
    return d;
}

RampConfig Ramp(int lo, int hi, double rate = 0.5) {
    RampConfig c;
    c.maxHoldUs = 1000000000;  // slow valves too reach HI and LO before the ramp
    c.lo = lo;
    c.hi = hi;
    c.ratePctPerS = rate;
    return c;
}

void ExpectNear(const RampFigure& f, double want, double tolerance, const char* what) {
    if (std::isnan(want)) return;  // not a closed form for this row
    ASSERT_TRUE(f.Measured()) << what << ": " << f.reason;
    EXPECT_NEAR(f.value, want, tolerance) << what;
}

// --- the course ----------------------------------------------------------------

TEST(RampCourse, ComesFromAboveThenClimbsAndFallsInIncrementsAtTheRate) {
    const RampConfig c = Ramp(200, 230, 1.0);  // 3 %: 30 increments, 0.1 s each
    const simrun::RampRun run = RunRamp(Model(20), c, 500);
    std::vector<int> ramp;  // repeated writes (the watchdog's) left out
    for (int sp : run.writes)
        if (ramp.empty() || sp != ramp.back()) ramp.push_back(sp);
    std::vector<int> want{230, 200};  // HI first, then down to LO
    for (int sp = 201; sp <= 230; ++sp) want.push_back(sp);
    for (int sp = 229; sp >= 200; --sp) want.push_back(sp);
    EXPECT_EQ(ramp, want);
}

TEST(RampCourse, KeepsItsPaceOnTheClock) {
    // 0.5 %/s over 2 %: 20 increments up, 20 down, each held 0.2 s, plus LO's hold.
    const RampConfig c = Ramp(400, 420);
    EXPECT_EQ(c.DwellUs(), 200000);
    EXPECT_EQ(c.RampUs(), 41 * 200000);
    RampCourse course(c);
    sim::ValveDynamics valve(400, Model(20));
    Micros t = 0;
    while (!course.Done() && t < 100000000) {
        if (auto sp = course.WriteWanted(t)) {
            valve.Command(*sp, t);
            t += kWriteUs;
            course.OnSetpointSent(*sp, t);
            continue;
        }
        t += kExchangeUs;
        course.OnSample(t, valve.ReportedAt(t), false, false);
    }
    const auto& w = course.window();
    EXPECT_NEAR(static_cast<double>(w.end - w.riseStart), 41 * 200000.0, kExchangeUs + kWriteUs);
    EXPECT_NEAR(static_cast<double>(w.fallStart - w.riseStart), 21 * 200000.0, kExchangeUs + 2 * kWriteUs);
}

TEST(RampCourse, RejectsRampsThatCannotRun) {
    EXPECT_EQ(steptest::CheckRamp(Ramp(100, 900)), "");
    EXPECT_NE(steptest::CheckRamp(Ramp(500, 500)), "");
    EXPECT_NE(steptest::CheckRamp(Ramp(600, 500)), "");
    EXPECT_NE(steptest::CheckRamp(Ramp(-1, 500)), "");
    EXPECT_NE(steptest::CheckRamp(Ramp(0, 1001)), "");
    EXPECT_NE(steptest::CheckRamp(Ramp(0, 100, 0)), "");
    EXPECT_NE(steptest::CheckRamp(Ramp(0, 100, 50)), "");
}

TEST(RampCourse, AbortEndsWhereTheRampIs) {
    RampCourse course(Ramp(0, 100));
    course.OnSample(1000, 500, false, false);
    course.Abort();
    EXPECT_TRUE(course.Done());
    EXPECT_FALSE(course.WriteWanted(2000).has_value());
    EXPECT_FALSE(course.window().complete);
    const RampFigures f = AnalyzeRamp(course.samples(), course.window());
    EXPECT_FALSE(f.hysteresisDeadBandPct.Measured());
    EXPECT_FALSE(f.hysteresisDeadBandPct.reason.empty());
    EXPECT_FALSE(f.deadBandPct.Measured());
    // Not measured: null in the summary, with the reason beside it; n/a in the table.
    const nlohmann::ordered_json j = steptest::RampJson(steptest::SummariseRamp(f));
    EXPECT_TRUE(j["hysteresis_dead_band_pct"].is_null());
    EXPECT_EQ(j["not_measured"]["hysteresis_dead_band_pct"], f.hysteresisDeadBandPct.reason);
    EXPECT_EQ(j.dump().find("nan"), std::string::npos) << j.dump();
    EXPECT_NE(steptest::RampTable(steptest::SummariseRamp(f)).find("n/a (" + f.hysteresisDeadBandPct.reason + ")"), std::string::npos);
}

// --- figures against the model ------------------------------------------------------

struct Row {
    std::string name;
    sim::DynamicsSettings model;
    RampConfig ramp;
    double hysteresis;  // closed forms, %
    double deadBand;
    double linearity;   // mean curve against the setpoint
    double fit;         // against its straight line; NaN: not checked
    double gain;        // NaN: not checked
    double resolution;
    double lag;         // NaN: not checked
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Figures : public ::testing::TestWithParam<Row> {};

TEST_P(Figures, MatchTheModel) {
    const Row r = GetParam();
    const simrun::RampRun run = RunRamp(r.model, r.ramp);
    const RampFigures& f = run.figures;
    const double half = 0.05 + 1e-9;                    // half a 0.1 % increment
    const double gain = half / ((r.ramp.hi - r.ramp.lo) / 10.0);  // over the span, in %
    ExpectNear(f.hysteresisDeadBandPct, r.hysteresis, half, "hysteresis + dead band");
    ExpectNear(f.deadBandPct, r.deadBand, half, "dead band");
    ASSERT_EQ(f.reversals.size(), 2u);
    ExpectNear(f.reversals[0].deadBandPct, r.deadBand, half, "dead band at LO");
    ExpectNear(f.reversals[1].deadBandPct, r.deadBand, half, "dead band at HI");
    ExpectNear(f.linearityPct, r.linearity, half, "linearity");
    // Against the line fitted to the readings: their rounding, and the
    // fitted line's own, up to half an increment each.
    ExpectNear(f.linearityFitPct, r.fit, 2 * half, "linearity against the line");
    ExpectNear(f.travelGain, r.gain, gain, "travel gain");
    ExpectNear(f.resolutionPct, r.resolution, 1e-9, "resolution");
    ExpectNear(f.lagPct, r.lag, half, "lag");
    if (!std::isnan(r.lag) && r.lag > 0.5) {
        ExpectNear(f.lagAtPct, r.ramp.hi / 10.0, half, "where the lag is largest");
        EXPECT_EQ(f.lagDirection, 1);
    }
    EXPECT_GT(f.samples, 100u);
    // A valve that keeps up is not said to be too slow; one well behind is.
    if (r.lag == 0) {
        EXPECT_FALSE(f.tooFast);
    }
    if (r.lag > 0.15) {
        EXPECT_TRUE(f.tooFast) << f.lagEachWayPct.value;
    }
}

const double kNo = NAN;

sim::DynamicsSettings FirstOrder(double tauS) {
    sim::DynamicsSettings d = Model(20);
    d.timeConstantUs = static_cast<Micros>(tauS * 1e6);
    return d;
}

// A first-order valve chasing 0.1 % increments held h each: at the end of
// each hold it is 0.1 e^(-h/tau) / (1 - e^(-h/tau)) % behind, both ways.
const double kLag05 = 0.1 * std::exp(-0.2 / 0.5) / (1 - std::exp(-0.2 / 0.5));

// Dead band b on a valve fast against the ramp: the falling curve stays at
// HI until the setpoint is b below it (and the rising one at LO), so the
// widest gap is b; past it both curves are the setpoint. Gain g: the mean
// curve is g x setpoint, off by |g - 1| HI at HI, a straight line of slope
// g. Resolution r: readings change in steps of r, and the first change
// after a turn shows once the valve is r/2 away. A valve slower than the
// ramp (rate v < R), starting one hold late, is (HI - LO)(1 - v/R) behind
// the setpoint at HI.
INSTANTIATE_TEST_SUITE_P(
    Table, Figures,
    ::testing::Values(
        Row{"plain", Model(20), Ramp(100, 200), 0, 0, 0, 0, 1.0, 0.1, 0},
        Row{"dead band 1 %", Model(20, 1.0), Ramp(300, 400), 1.0, 1.0, 0, 0, 1.0, 0.1, 0},
        Row{"dead band 0.2 %", Model(20, 0.2), Ramp(300, 400), 0.2, 0.2, 0, kNo, kNo, 0.1, 0},
        Row{"dead band 2.5 %, slow ramp", Model(20, 2.5), Ramp(200, 300, 0.2), 2.5, 2.5, 0, 0, 1.0, 0.1, 0},
        Row{"gain 1.02", Model(20, 0, 0, 1.02), Ramp(100, 900), 0, 0, 0.02 * 900 / 10, 0, 1.02, 0.1, kNo},
        Row{"gain 0.95", Model(20, 0, 0, 0.95), Ramp(200, 600), 0, 0, 0.05 * 600 / 10, 0, 0.95, 0.1, kNo},
        Row{"resolution 0.5 %", Model(20, 0, 0.5), Ramp(100, 200), 0, 0.2, 0.25, kNo, kNo, 0.5, kNo},
        Row{"first-order lag 0.5 s", FirstOrder(0.5), Ramp(300, 500), kNo, kNo, 0, 0, 1.0, 0.1, kLag05},
        Row{"slower than the ramp", Model(0.25), Ramp(400, 500), kNo, kNo, kNo, kNo, kNo, 0.1,
            10.0 * (1 - 0.25 / 0.5)}));

// --- the valve's lag against the ramp's rate -------------------------------------------

// A valve with dead time Td and time constant tau runs rate x (Td + tau)
// behind a ramp each way (once the lag has built up). The ramp's own
// estimate reads it from the positions, whole 0.1 % counts, at the ends of
// the holds: within half a count (0.05 %) and a hundredth for the dead
// time read as part of a first-order lag, stated per row. Beyond one 0.1 %
// increment behind, the ramp is too fast for the valve: the gap between the
// curves holds up to 2 x the lag on top of the dead band, and a dead band
// after a turn up to 2 x the lag too (the valve runs on past the turn and
// comes back through it); at or within one increment every figure is the
// model's within one increment.
struct LagRow {
    std::string name;
    Micros deadTimeUs, tauUs;
    double deadBand;   // the model's, %
    double rate;       // %/s
    double tolerance;  // of the lag each way, %: what sampling allows
};

void PrintTo(const LagRow& r, std::ostream* os) { *os << r.name; }

sim::DynamicsSettings Lagging(const LagRow& r) {
    sim::DynamicsSettings d = Model(20, r.deadBand);
    d.deadTimeUs = r.deadTimeUs;
    d.timeConstantUs = r.tauUs;
    return d;
}

class LagAgainstRate : public ::testing::TestWithParam<LagRow> {};

TEST_P(LagAgainstRate, FollowsTheClosedForm) {
    const LagRow r = GetParam();
    const double lagS = static_cast<double>(r.deadTimeUs + r.tauUs) / 1e6;
    const double each = r.rate * lagS;  // closed form, % each way
    const bool tooFast = each > 0.1 + 1e-9;
    const simrun::RampRun run = RunRamp(Lagging(r), Ramp(300, 500, r.rate));
    const RampFigures& f = run.figures;
    EXPECT_EQ(f.tooFast, tooFast);
    if (each - 0.05 < 0.05) {
        // Behind by less than half a count at the ends of the holds: the
        // readings show none of it; it is under one increment, and said so.
        EXPECT_FALSE(f.lagEachWayPct.Measured());
        EXPECT_FALSE(f.valveLagS.Measured());
        EXPECT_NE(f.valveLagS.reason.find("too little to read"), std::string::npos) << f.valveLagS.reason;
    } else {
        ASSERT_TRUE(f.lagEachWayPct.Measured()) << f.lagEachWayPct.reason;
        EXPECT_EQ(f.valveLagFrom, "ramp");
        EXPECT_NEAR(f.lagEachWayPct.value, each, r.tolerance) << "the lag each way";
        EXPECT_NEAR(f.valveLagS.value * r.rate, each, r.tolerance) << "the valve's lag as time";
        ASSERT_TRUE(f.followRatePctPerS.Measured()) << f.followRatePctPerS.reason;
        EXPECT_NEAR(f.followRatePctPerS.value, 0.1 / f.valveLagS.value, 0.001);
    }
    // The figures the lag inflates: never below the model's, at most the
    // lag on both legs above it (one increment more for the sampling).
    const double most = tooFast ? 2 * each + 0.1 : 0.1;
    ExpectNear(f.hysteresisDeadBandPct, r.deadBand + most / 2, most / 2 + 1e-9, "hysteresis + dead band");
    ASSERT_EQ(f.reversals.size(), 2u);
    ExpectNear(f.reversals[0].deadBandPct, r.deadBand + most / 2, most / 2 + 1e-9, "dead band at LO");
    ExpectNear(f.reversals[1].deadBandPct, r.deadBand + most / 2, most / 2 + 1e-9, "dead band at HI");
}

TEST_P(LagAgainstRate, TheStepsOfTheSameRunGiveTheLag) {
    const LagRow r = GetParam();
    steptest::SequenceConfig seq;
    seq.startSetpoint = 400;
    seq.steps = {10, -10, 20, -20};
    const simrun::StepRun steps = simrun::Steps(Lagging(r), seq);
    steptest::AnalysisSettings a;
    a.bandPct = seq.bandPct;
    a.finalWindowUs = seq.settleUs;
    const double stepsLag = steptest::StepsLagS(steps.samples, steps.steps, a);
    // T63 of a first-order valve is Td + tau from the setpoint's arrival,
    // half a write before the write's end it is measured from; within a
    // sample period.
    const double lagS = static_cast<double>(r.deadTimeUs + r.tauUs) / 1e6;
    EXPECT_NEAR(stepsLag, lagS - kWriteUs / 2e6, kExchangeUs / 1e6);
    const simrun::RampRun run = RunRamp(Lagging(r), Ramp(300, 500, r.rate));
    const RampFigures f = AnalyzeRamp(run.samples, run.window, stepsLag);
    EXPECT_EQ(f.valveLagFrom, "steps");
    ExpectNear(f.valveLagS, stepsLag, 1e-12, "the valve's lag");
    ExpectNear(f.lagEachWayPct, r.rate * stepsLag, 1e-12, "the lag each way");
    EXPECT_EQ(f.tooFast, std::round(r.rate * stepsLag * 100) > 10);
}

// The as-left valve (0.2 % dead band, Td 150 ms, tau 400 ms) and the
// as-found one (1 % dead band, tau 800 ms) from 0.05 to 2 %/s.
INSTANTIATE_TEST_SUITE_P(
    Table, LagAgainstRate,
    ::testing::Values(LagRow{"as left at 0.05 %/s", 150000, 400000, 0.2, 0.05, 0.06},
                      LagRow{"as left at 0.1 %/s", 150000, 400000, 0.2, 0.1, 0.06},
                      LagRow{"as left at 0.2 %/s", 150000, 400000, 0.2, 0.2, 0.06},
                      LagRow{"as left at 0.5 %/s", 150000, 400000, 0.2, 0.5, 0.06},
                      LagRow{"as left at 1 %/s", 150000, 400000, 0.2, 1.0, 0.06},
                      LagRow{"as left at 2 %/s", 150000, 400000, 0.2, 2.0, 0.06},
                      LagRow{"no dead band at 1 %/s", 150000, 400000, 0, 1.0, 0.06},
                      LagRow{"as found at 0.1 %/s", 150000, 800000, 1.0, 0.1, 0.06},
                      LagRow{"as found at 0.5 %/s", 150000, 800000, 1.0, 0.5, 0.06},
                      LagRow{"as found at 1 %/s", 150000, 800000, 1.0, 1.0, 0.06}));

}  // namespace

namespace {

// The as-left valve ramped at 1 %/s, with the lag of its steps: the table,
// summary.json and the summary read back say the ramp was too fast and by
// how much; at 0.1 %/s that the valve follows it.
TEST(RampFollowing, TheTableAndTheSummarySayWhenTheRampWasTooFast) {
    const LagRow r{"as left", 150000, 400000, 0.2, 1.0, 0.06};
    const simrun::RampRun run = RunRamp(Lagging(r), Ramp(300, 500, 1.0));
    const RampFigures f = AnalyzeRamp(run.samples, run.window, 0.55);
    const steptest::SummaryRamp s = steptest::SummariseRamp(f);
    EXPECT_TRUE(s.tooFast);
    const std::string table = steptest::RampTable(s);
    EXPECT_NE(table.find("  valve lag                0.55 s (the steps' T63)\n"), std::string::npos) << table;
    EXPECT_NE(table.find("  behind the ramp          0.55 % each way at 1.00 %/s\n"), std::string::npos) << table;
    EXPECT_NE(table.find("  TOO FAST for the valve: up to 1.10 % of the hysteresis + dead band and of each dead band\n"
                         "  after a turn is its lag (0.55 % each way); the valve follows at 0.181 %/s or slower\n"
                         "  (--ramp LO,HI,auto)\n"),
              std::string::npos)
        << table;

    const nlohmann::ordered_json j = steptest::RampJson(s);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> tail{"lag_s", "valve_lag_s", "valve_lag_from", "lag_each_way_pct", "too_fast",
                                        "follow_rate_pct_per_s", "rate_auto"};
    ASSERT_GE(keys.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(keys.end() - static_cast<long>(tail.size()), keys.end()), tail);
    EXPECT_EQ(j["valve_lag_from"], "steps");
    EXPECT_EQ(j["too_fast"], true);
    EXPECT_DOUBLE_EQ(j["lag_each_way_pct"].get<double>(), 0.55);
    EXPECT_DOUBLE_EQ(j["follow_rate_pct_per_s"].get<double>(), 0.181);

    steptest::RunSummary whole;
    whole.ramp = s;
    steptest::RunSummary back;
    std::string why;
    ASSERT_TRUE(steptest::ReadSummaryJson(steptest::SummaryJson(whole), &back, &why)) << why;
    EXPECT_EQ(steptest::FirstDifference(whole, back), "");

    const simrun::RampRun slow = RunRamp(Lagging(r), Ramp(300, 320, 0.1));
    const steptest::SummaryRamp followed = steptest::SummariseRamp(AnalyzeRamp(slow.samples, slow.window, 0.55));
    EXPECT_FALSE(followed.tooFast);
    EXPECT_NE(steptest::RampTable(followed).find("  the valve follows the ramp: its lag is within one 0.1 % increment\n"),
              std::string::npos)
        << steptest::RampTable(followed);
}

// A summary from before the lag was measured prints no lines about it.
TEST(RampFollowing, ASummaryFromBeforeSaysNothingOfIt) {
    steptest::SummaryRamp s;
    EXPECT_EQ(steptest::RampFollowingLines(s), "");
    EXPECT_EQ(steptest::RampTable(s).find("valve lag"), std::string::npos);
}

}  // namespace
