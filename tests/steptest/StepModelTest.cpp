// The step sequence and the analysis driven together on a simulated clock
// against the simulator's valve model, sampled as the line samples it: one
// exchange per line period, the position taken when the station begins to
// answer. Slow valves cost no wall time. Each step is checked against the
// model's own figures (closed forms where they exist, the exact model curve
// otherwise) within what the sampling allows, and no more (see Allowed): a
// share of the sample interval stated per row, and the bend of the exact
// curve between the points a figure is interpolated from. A figure that is
// not given or flagged must say so, and every row says how many figures it
// checks: a row that checks fewer fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SimulatedRun.h"
#include "StepAnalysis.h"
#include "StepSequence.h"
#include "ValveDynamics.h"

using steptest::AnalysisSettings;
using steptest::AnalyzeStep;
using steptest::Micros;
using steptest::SequenceConfig;
using steptest::StepFigures;
using steptest::StepSequence;

namespace {

using simrun::AllowedCrossing;
using simrun::AllowedDead;
using simrun::ModelCurve;

struct Line {
    const char* name;
    Micros periodUs;   // one exchange
    Micros timeoutUs;  // an answer that does not come costs this
};
const Line k19200{"19200", 14600, 100000};
const Line k2400{"2400", 117000, 400000};

struct Row {
    std::string name;
    sim::DynamicsSettings model;
    Line line;
    std::vector<int> steps;  // tenths
    double dropRate = 0;     // answers lost
    // Figures checked (dead time, T63, T86, and T98 on steps of 20 counts
    // or more) at least; -1: every one of every step.
    int checked = -1;
    // The share of a figure's sample interval it may be off by, besides the
    // curve's bend: a change of the reading lies somewhere between the two
    // samples around it (T63, T86, T98: placed halfway, half the interval);
    // the start of movement is traced back within the interval where the
    // reading first passed its threshold (the whole interval).
    double crossingShare = 0.5;
    double deadShare = 1.0;
};

ModelCurve Curve(const sim::DynamicsSettings& s, int from, int to, double spanS) {
    sim::ValveDynamics v(from, s);
    v.Command(from, 0);
    v.ExactAt(1);
    ModelCurve c;
    v.Command(to, 1);
    for (Micros t = 1; t <= static_cast<Micros>(spanS * 1e6); t += 100) c.x.push_back(v.ExactAt(t));
    return c;
}

struct Expected {
    double dead, t63, t86, t98, overshoot;
    ModelCurve curve;  // the exact response
};

Expected ModelFigures(const sim::DynamicsSettings& s, int from, int to) {
    const double tau = s.timeConstantUs / 1e6;
    const double td = s.deadTimeUs / 1000.0;
    const double span = td / 1000 + 12 * std::max(tau, 0.05) + std::abs(to - from) / 10.0 + 2;
    const ModelCurve c = Curve(s, from, to, span);
    const int sign = to > from ? 1 : -1;
    const double step = to - from;
    Expected e;
    e.dead = td;
    if (s.overshootPercent <= 0 && tau > 0 && s.ratePercentPerSecond <= 0) {
        // First order: Td + tau ln(1/(1 - f)).
        e.t63 = td + 1000 * tau * std::log(1 / 0.37);
        e.t86 = td + 1000 * tau * std::log(1 / 0.14);
        e.t98 = td + 1000 * tau * std::log(1 / 0.02);
    } else if (s.overshootPercent <= 0 && tau <= 0 && s.ratePercentPerSecond > 0) {
        // Pure rate: a straight line.
        const double perMs = s.ratePercentPerSecond * 10 / 1000;
        e.t63 = td + 0.63 * std::fabs(step) / perMs;
        e.t86 = td + 0.86 * std::fabs(step) / perMs;
        e.t98 = td + 0.98 * std::fabs(step) / perMs;
    } else {
        e.t63 = c.Time(from + 0.63 * step, sign);
        e.t86 = c.Time(from + 0.86 * step, sign);
        e.t98 = c.Time(from + 0.98 * step, sign);
    }
    e.overshoot = s.overshootPercent;
    e.curve = c;
    return e;
}

struct RunResult {
    std::vector<steptest::StepRecord> steps;
    std::vector<StepFigures> figures;
    // The model's exact response in each step, from its write: the valve
    // need not be quite at rest when a step begins (it settled to within a
    // count), which moves a figure off the closed form from rest by as much.
    std::vector<ModelCurve> curves;
    steptest::DeadBandResult deadBand;
    bool returned = false;
    double seconds = 0;
};

// The sequence against the model over a simulated line.
RunResult Drive(const Row& row, SequenceConfig c) {
    sim::ValveDynamics valve(500, row.model);
    StepSequence seq(c);
    unsigned seed = 2024;
    auto lost = [&] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) % 1000) < row.dropRate * 1000;
    };
    const Micros requestUs = row.line.periodUs * 3 / 10;  // the request's last byte
    const Micros answerUs = row.line.periodUs * 4 / 10;   // the station begins to answer
    Micros t = 0;
    const Micros limit = 3600LL * 1000000;
    std::vector<std::pair<Micros, sim::ValveDynamics>> written;  // the model as each write left it
    while (!seq.Done() && t < limit) {
        if (const auto sp = seq.WriteWanted(t)) {
            valve.Command(*sp, t + requestUs);
            written.emplace_back(t + requestUs, valve);
            seq.OnSetpointSent(*sp, t + requestUs);
            seq.OnSetpointConfirmed(*sp);
            t += row.line.periodUs;
            continue;
        }
        if (lost()) {
            t += requestUs + row.line.timeoutUs;
            continue;
        }
        seq.OnSample(t + answerUs, valve.ReportedAt(t + answerUs), false, false);
        t += row.line.periodUs;
    }
    RunResult r;
    r.seconds = t / 1e6;
    r.steps = seq.steps();
    r.deadBand = seq.deadBand();
    r.returned = seq.returnConfirmed();
    AnalysisSettings a;
    a.bandPct = c.bandPct;
    a.finalWindowUs = c.settleUs;
    for (const auto& s : r.steps) {
        r.figures.push_back(AnalyzeStep(seq.samples(), s.window, a));
        ModelCurve curve;
        for (auto& [at, model] : written) {
            if (at != s.window.t0) continue;
            for (Micros u = s.window.t0; u <= s.window.end + 1000000; u += 100) curve.x.push_back(model.ExactAt(u));
            break;
        }
        r.curves.push_back(curve);
    }
    return r;
}

sim::DynamicsSettings FirstOrder(double tauS, double tdS) {
    sim::DynamicsSettings s;
    s.ratePercentPerSecond = 0;
    s.timeConstantUs = static_cast<Micros>(tauS * 1e6);
    s.deadTimeUs = static_cast<Micros>(tdS * 1e6);
    return s;
}

std::vector<Row> Rows() {
    const std::vector<int> updown{5, -5, 10, -10, 50, -50, 100, -100};
    std::vector<Row> rows;
    for (double tau : {0.05, 0.5, 2.0, 5.0})
        for (double td : {0.0, 0.2, 1.0})
            for (const Line& line : {k19200, k2400}) {
                char name[64];
                std::snprintf(name, sizeof name, "1st tau %.2f s Td %.1f s @%s", tau, td, line.name);
                rows.push_back({name, FirstOrder(tau, td), line, updown});
            }
    for (double os : {5.0, 25.0}) {
        sim::DynamicsSettings s = FirstOrder(0.2, 0.1);
        s.overshootPercent = os;
        rows.push_back({"2nd " + std::to_string(static_cast<int>(os)) + " % overshoot tau 0.2 Td 0.1 @19200", s,
                        k19200, {50, -50, 100, -100}});
    }
    {
        sim::DynamicsSettings s = FirstOrder(0, 0.1);
        s.ratePercentPerSecond = 10;
        rows.push_back({"rate 10 %/s Td 0.1 @19200", s, k19200, {100, -100}});
    }
    for (double res : {0.1, 0.5}) {
        sim::DynamicsSettings s = FirstOrder(0.5, 0.2);
        s.resolutionPercent = res;
        char name[64];
        std::snprintf(name, sizeof name, "1st tau 0.5 Td 0.2 res %.1f %% @19200", res);
        rows.push_back({name, s, k19200, updown});
    }
    // One answer in ten lost (a timeout of 100 ms, seven sample periods):
    // a figure next to one is flagged; of the 28 the rest are checked.
    for (const auto& [tau, checked] : {std::pair<double, int>{0.05, 13}, std::pair<double, int>{0.5, 7}}) {
        Row r{"", FirstOrder(tau, 0.06), k19200, updown, 0.1, checked};
        r.name = "1st tau " + std::to_string(tau).substr(0, 4) + " Td 0.06 10 % dropped @19200";
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

TEST(StepModel, EveryFigureWithinToleranceOrSaysWhyNot) {
    std::printf("%-44s %6s | %7s %7s | %7s %7s | %7s %7s | %7s %7s | %5s %5s | err/allowed dead T63 T86 T98\n",
                "row", "step", "dead", "meas", "T63", "meas", "T86", "meas", "T98", "meas", "gain", "os");
    int measured = 0, unmeasured = 0;
    double worst = 0;  // the largest error, as a share of what was allowed
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        SequenceConfig c;
        c.startSetpoint = 500;
        c.steps = row.steps;
        const RunResult run = Drive(row, c);
        ASSERT_EQ(run.steps.size(), row.steps.size());
        EXPECT_TRUE(run.returned);
        const double periodMs = row.line.periodUs / 1000.0;
        const double count = std::max(1.0, row.model.resolutionPercent * 10);
        int checked = 0, expected = 0;
        for (std::size_t i = 0; i < run.steps.size(); ++i) {
            const auto& w = run.steps[i].window;
            const StepFigures& f = run.figures[i];
            const Expected e = ModelFigures(row.model, w.fromSetpoint, w.toSetpoint);
            const ModelCurve& curve = run.curves[i];
            ASSERT_GT(curve.x.size(), 2u);
            const double step = w.toSetpoint - w.fromSetpoint;
            const int sign = step > 0 ? 1 : -1;
            const bool t98 = std::fabs(step) >= 20 * count;
            expected += t98 ? 4 : 3;
            SCOPED_TRACE(testing::Message() << "step " << step / 10 << " %");
            // Without lost answers every step settles within the hold and
            // every figure is given.
            if (row.dropRate == 0) {
                EXPECT_TRUE(f.settled) << f.reason;
                EXPECT_TRUE(f.moved);
                EXPECT_FALSE(f.AnyFlagged());
            }
            if (!f.moved || !f.settled) {
                EXPECT_FALSE(f.reason.empty());
                ++unmeasured;
                continue;
            }
            auto check = [&](const steptest::Crossing& got, double want, double allowed, const char* what) {
                if (std::isnan(got.ms) || got.flagged) {
                    ++unmeasured;
                    return std::nan("");
                }
                ++measured;
                ++checked;
                EXPECT_FALSE(std::isnan(allowed)) << what;
                EXPECT_NEAR(got.ms, want, allowed) << what << " (allowed " << allowed << " ms)";
                const double share = std::fabs(got.ms - want) / allowed;
                worst = std::max(worst, share);
                return (got.ms - want) / allowed;
            };
            auto gap = [&](const steptest::Crossing& got) { return std::max(periodMs, got.gapMs); };
            auto crossing = [&](const steptest::Crossing& got, double want, double fraction) {
                return AllowedCrossing(curve, want, w.fromSetpoint + fraction * step, sign, count, gap(got),
                                       row.crossingShare);
            };
            const double eDead = check(f.dead, e.dead,
                                       AllowedDead(curve, e.dead, w.fromSetpoint, w.toSetpoint, count, gap(f.dead),
                                                   row.deadShare),
                                       "dead time");
            const double e63 = check(f.t63, e.t63, crossing(f.t63, e.t63, 0.63), "T63");
            const double e86 = check(f.t86, e.t86, crossing(f.t86, e.t86, 0.86), "T86");
            double e98 = NAN;
            if (t98) e98 = check(f.t98, e.t98, crossing(f.t98, e.t98, 0.98), "T98");
            // The final position is the mean of readings rounded to a count:
            // within half a count.
            EXPECT_NEAR(f.gain, 1.0, 0.5 * count / std::fabs(step) + 1e-9);
            // The peak is a reading, within half a count of the curve at a
            // sample, which lies within half an interval of the curve's peak
            // (the curve's drop there); taken against the final position as
            // measured, whose error (the gain's) counts 1 + overshoot times.
            double peak = -1e9, drop = 0;
            std::size_t at = 0;
            for (std::size_t k = 0; k < curve.x.size(); ++k)
                if (sign * (curve.x[k] - w.fromSetpoint) > peak) {
                    peak = sign * (curve.x[k] - w.fromSetpoint);
                    at = k;
                }
            const std::size_t halfGap = static_cast<std::size_t>(periodMs * 5);  // grid points (0.1 ms)
            for (std::size_t k = at > halfGap ? at - halfGap : 0; k < std::min(curve.x.size(), at + halfGap); ++k)
                drop = std::max(drop, peak - sign * (curve.x[k] - w.fromSetpoint));
            const double finalError = std::fabs(f.gain - 1.0) * std::fabs(step) * (1 + e.overshoot / 100);
            EXPECT_NEAR(f.overshootPct, e.overshoot,
                        100 * (0.5 * count + drop + finalError) / std::fabs(step) + 1e-9);
            std::printf("%-44s %+6.1f | %7.0f %7.0f | %7.0f %7.0f | %7.0f %7.0f | %7.0f %7.0f | %5.2f %5.1f | %+5.2f %+5.2f %+5.2f %+5.2f%s\n",
                        row.name.c_str(), step / 10, e.dead, f.dead.ms, e.t63, f.t63.ms, e.t86, f.t86.ms, e.t98,
                        f.t98.ms, f.gain, f.overshootPct, eDead, e63, e86, e98, f.AnyFlagged() ? "  flagged" : "");
        }
        // A flagged or missing figure is not a pass: the row says how many it checks.
        EXPECT_GE(checked, row.checked < 0 ? expected : row.checked) << "of " << expected << " figures";
        std::printf("%-44s checked %d of %d figures\n", row.name.c_str(), checked, expected);
    }
    std::printf("figures within what the sampling allows: %d (the largest error %.2f of it), not given or flagged: %d\n",
                measured, worst, unmeasured);
}

TEST(StepModel, DeadBandOfTheModelWithinOneIncrementAndStepsInsideItDoNotMove) {
    for (double band : {0.5, 1.0}) {
        for (const Line& line : {k19200, k2400}) {
            SCOPED_TRACE(testing::Message() << "dead band " << band << " % @" << line.name);
            sim::DynamicsSettings s = FirstOrder(0.2, 0.1);
            s.deadBandPercent = band;
            // Up 2 %, then back by 0.3 %: inside the band, the valve stays.
            const Row row{"", s, line, {20, -3}};
            SequenceConfig c;
            c.steps = row.steps;
            c.deadBandTest = true;
            const RunResult run = Drive(row, c);
            ASSERT_EQ(run.steps.size(), 2u);
            EXPECT_FALSE(run.steps[0].noMovement);
            EXPECT_TRUE(run.figures[0].moved);
            const StepFigures& still = run.figures[1];
            EXPECT_TRUE(run.steps[1].noMovement);
            EXPECT_FALSE(still.moved);
            EXPECT_EQ(still.reason, "no movement");
            EXPECT_EQ(still.gain, 0.0);
            EXPECT_FALSE(std::signbit(still.gain));
            EXPECT_TRUE(std::isnan(still.deadTimeMs));
            // A short wait, not the longest hold.
            EXPECT_LT(run.steps[1].window.end - run.steps[1].window.t0, c.maxHoldUs / 4);
            ASSERT_TRUE(run.deadBand.tested);
            ASSERT_TRUE(run.deadBand.found);
            EXPECT_NEAR(run.deadBand.deadBand, band * 10, 1.0);
            EXPECT_TRUE(run.returned);
        }
    }
}

TEST(StepModel, AValveSlowerThanTheHoldGivesNullsWithTheReason) {
    // tau 30 s against a 20 s hold: still moving when the hold ends.
    const Row row{"", FirstOrder(30, 0.2), k19200, {50}};
    SequenceConfig c;
    c.steps = row.steps;
    c.maxHoldUs = 20000000;
    const RunResult run = Drive(row, c);
    ASSERT_EQ(run.steps.size(), 1u);
    const StepFigures& f = run.figures[0];
    EXPECT_FALSE(f.settled);
    EXPECT_NE(f.reason.find("still moving at the end of the hold"), std::string::npos) << f.reason;
    EXPECT_NEAR(f.deadTimeMs, 200, 14.6 + 4 + 30000 * std::log(50 / 49.5));
    EXPECT_TRUE(std::isnan(f.t86Ms));
    EXPECT_TRUE(std::isnan(f.t98Ms));
    EXPECT_TRUE(std::isnan(f.gain));
    EXPECT_TRUE(std::isnan(f.overshootPct));
    EXPECT_TRUE(std::isnan(f.settlingMs));
    // T63 of a change not yet made is not given either.
    EXPECT_TRUE(std::isnan(f.t63Ms));
}

// A first-order valve has no overshoot. With a span error its final position
// lies between two counts, so the readings of the flat tail alternate and
// their mean is below the higher count: that count is the readings'
// quantisation, not a peak beyond the final position.
TEST(StepModel, AFirstOrderValveBetweenTwoCountsHasNoOvershoot) {
    for (const double gain : {1.0, 1.03, 0.97, 1.015}) {
        sim::DynamicsSettings s = FirstOrder(0.3, 0.0);
        s.gain = gain;
        const Row row{"", s, k19200, {20, -20, 50, -50, 13, -13}};
        SequenceConfig c;
        c.steps = row.steps;
        const RunResult run = Drive(row, c);
        ASSERT_EQ(run.figures.size(), row.steps.size());
        for (std::size_t i = 0; i < run.figures.size(); ++i) {
            SCOPED_TRACE("gain " + std::to_string(gain) + " step " + std::to_string(i + 1));
            ASSERT_TRUE(run.figures[i].measured);
            ASSERT_TRUE(run.figures[i].moved);
            EXPECT_EQ(run.figures[i].overshootPct, 0.0);
        }
    }
}

// The start of a fast step seen first in a reading that has moved already:
// the dead time is that reading's time, marked as no finer than the sample
// interval before it, within which the model's own dead time lies.
TEST(StepModel, ADeadTimeAtTheFirstMovedReadingIsMarkedAndBoundsTheModels) {
    // Dead times over one sample interval: the readings fall at every phase
    // of the valve's start.
    int marked = 0, unmarked = 0;
    for (int tdUs = 60000; tdUs < 60000 + 14600; tdUs += 200) {
        const double td = tdUs / 1e6;
        const Row row{"", FirstOrder(0.08, td), k19200, {200, -200, 500, -500}};
        SequenceConfig c;
        c.steps = row.steps;
        const RunResult run = Drive(row, c);
        ASSERT_EQ(run.figures.size(), row.steps.size());
        for (const StepFigures& f : run.figures) {
            SCOPED_TRACE("Td " + std::to_string(td));
            if (!f.dead.atSample) {
                ++unmarked;
                continue;
            }
            ++marked;
            EXPECT_GE(f.dead.ms, td * 1000);
            EXPECT_LE(f.dead.ms - f.dead.gapMs, td * 1000);
        }
    }
    EXPECT_GT(marked, 0);
    EXPECT_GT(unmarked, 0);
}
