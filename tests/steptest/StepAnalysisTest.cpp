// Step figures from synthetic responses with known answers. Where a curve
// has a closed form each time is held to it within what the sampling allows
// (simrun::AllowedCrossing, AllowedDead: half a sample interval for a
// crossing, the whole interval for the start of movement, and the curve's
// bend between the points the figure is read from).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "SimulatedRun.h"
#include "StepAnalysis.h"

using steptest::AnalysisSettings;
using steptest::AnalyzeStep;
using steptest::Micros;
using steptest::Sample;
using steptest::StepFigures;
using steptest::StepWindow;

namespace {

constexpr double kPeriodMs = 14.6;  // a status exchange at 19200 baud

// Samples every period from -200 ms to holdMs of y(t ms) (in tenths),
// rounded to whole tenths as the positioner reports them. The step is at 0.
std::vector<Sample> Sampled(const std::function<double(double)>& y, double holdMs, double offsetMs = 3.1) {
    std::vector<Sample> s;
    for (double t = -200 + offsetMs; t <= holdMs; t += kPeriodMs) {
        Sample x;
        x.t = static_cast<Micros>(std::llround(t * 1000));
        x.position = static_cast<int>(std::lround(y(t)));
        s.push_back(x);
    }
    return s;
}

std::function<double(double)> FirstOrder(double y0, double change, double deadMs, double tauMs) {
    return [=](double t) { return t < deadMs ? y0 : y0 + change * (1 - std::exp(-(t - deadMs) / tauMs)); };
}

// Underdamped second order with the given overshoot (%), natural period 1/tau.
std::function<double(double)> SecondOrder(double y0, double change, double deadMs, double tauMs, double overshootPct) {
    const double l = std::log(overshootPct / 100.0);
    const double zeta = -l / std::sqrt(M_PI * M_PI + l * l);
    const double wn = 1.0 / tauMs;
    const double wd = wn * std::sqrt(1 - zeta * zeta);
    const double phi = std::acos(zeta);
    return [=](double t) {
        if (t < deadMs) return y0;
        const double u = t - deadMs;
        return y0 + change * (1 - std::exp(-zeta * wn * u) / std::sqrt(1 - zeta * zeta) * std::sin(wd * u + phi));
    };
}

// First time the exact curve reaches fraction f of its change.
double ExactCrossing(const std::function<double(double)>& y, double y0, double change, double f) {
    for (double t = 0; t < 100000; t += 0.01)
        if ((y(t) - y0) * (change > 0 ? 1 : -1) >= f * std::fabs(change)) return t;
    return NAN;
}

StepWindow Window(double holdMs, int from, int to) {
    StepWindow w;
    w.t0 = 0;
    w.end = static_cast<Micros>(holdMs * 1000);
    w.fromSetpoint = from;
    w.toSetpoint = to;
    return w;
}

}  // namespace

// Td + tau ln(1/(1 - f)): the first-order curve's time to fraction f.
double FirstOrderTime(double deadMs, double tauMs, double f) { return deadMs + tauMs * std::log(1 / (1 - f)); }

TEST(StepAnalysis, FirstOrderCurveGivesDeadTimeAndTimeConstants) {
    struct Case {
        int from, to;
        double deadMs, tauMs;
    };
    const std::vector<Case> cases = {
        {500, 550, 50, 100},
        {550, 500, 50, 100},
        {200, 700, 120, 300},
        {800, 300, 0, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        const double hold = c.deadMs + 12 * c.tauMs;
        AnalysisSettings a;
        a.finalWindowUs = static_cast<Micros>(3000 * c.tauMs);
        const auto y = FirstOrder(c.from, c.to - c.from, c.deadMs, c.tauMs);
        const StepFigures f = AnalyzeStep(Sampled(y, hold), Window(hold, c.from, c.to), a);
        ASSERT_TRUE(f.moved);
        const int sign = c.to > c.from ? 1 : -1;
        const simrun::ModelCurve curve = simrun::CurveOf(y, hold);
        auto near = [&](double got, double fraction, const char* what) {
            const double want = FirstOrderTime(c.deadMs, c.tauMs, fraction);
            const double allowed = simrun::AllowedCrossing(curve, want, c.from + fraction * (c.to - c.from), sign, 1,
                                                           kPeriodMs, 0.5);
            EXPECT_NEAR(got, want, allowed) << what << " (allowed " << allowed << " ms)";
        };
        EXPECT_NEAR(f.deadTimeMs, c.deadMs, simrun::AllowedDead(curve, c.deadMs, c.from, c.to, 1, kPeriodMs, 1.0));
        near(f.t63Ms, 0.63, "T63");
        near(f.t86Ms, 0.86, "T86");
        near(f.t98Ms, 0.98, "T98");
        EXPECT_NEAR(f.overshootPct, 0.0, 1.0);
        EXPECT_NEAR(f.gain, 1.0, 0.01);
        EXPECT_NEAR(f.changePct, (c.to - c.from) / 10.0, 0.05);
        EXPECT_NEAR(f.initialPct, c.from / 10.0, 1e-9);
        EXPECT_LT(f.t63Ms, f.t86Ms);
        EXPECT_LT(f.t86Ms, f.t98Ms);
        EXPECT_GT(f.settlingMs, f.t86Ms);
        EXPECT_NEAR(f.maxSampleGapMs, kPeriodMs, 0.01);
    }
}

TEST(StepAnalysis, SecondOrderCurveGivesItsOvershoot) {
    for (double os : {5.0, 10.0, 25.0}) {
        SCOPED_TRACE(os);
        const auto y = SecondOrder(300, 400, 40, 150, os);
        const double hold = 3000;
        const StepFigures f = AnalyzeStep(Sampled(y, hold), Window(hold, 300, 700), AnalysisSettings{});
        EXPECT_NEAR(f.overshootPct, os, 0.6);
        EXPECT_NEAR(f.t63Ms, ExactCrossing(y, 300, 400, 0.63), 3);
        EXPECT_NEAR(f.t86Ms, ExactCrossing(y, 300, 400, 0.86), 3);
        // A second order starts with zero slope: its first visible movement
        // (2 % of the change) comes about 0.2 tau after the dead time.
        EXPECT_GE(f.deadTimeMs, 40 - kPeriodMs);
        EXPECT_LE(f.deadTimeMs, 40 + 0.2 * 150 + kPeriodMs);
        // Settles after the first peak.
        EXPECT_GT(f.settlingMs, ExactCrossing(y, 300, 400, 1.0));
    }
}

TEST(StepAnalysis, NoiseAndMissingSamplesMoveTheFiguresByLittle) {
    const auto clean = FirstOrder(400, 100, 60, 120);
    const double hold = 1500;
    const StepFigures ref = AnalyzeStep(Sampled(clean, hold), Window(hold, 400, 500), AnalysisSettings{});

    // One tenth of noise on every sample.
    unsigned seed = 12345;
    auto noisy = [&](double t) {
        seed = seed * 1103515245u + 12345u;
        return clean(t) + (static_cast<int>((seed >> 16) % 3) - 1);
    };
    const StepFigures n = AnalyzeStep(Sampled(noisy, hold), Window(hold, 400, 500), AnalysisSettings{});
    EXPECT_NEAR(n.deadTimeMs, ref.deadTimeMs, kPeriodMs);
    EXPECT_NEAR(n.t63Ms, ref.t63Ms, kPeriodMs);
    EXPECT_NEAR(n.t86Ms, ref.t86Ms, kPeriodMs);
    EXPECT_LT(n.overshootPct, 3.0);

    // Every fifth sample lost, and a run of six around T63.
    std::vector<Sample> gappy;
    const auto all = Sampled(clean, hold);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double t = all[i].t / 1000.0;
        if (i % 5 == 4 || (t > 150 && t < 150 + 6 * kPeriodMs)) continue;
        gappy.push_back(all[i]);
    }
    const StepFigures g = AnalyzeStep(gappy, Window(hold, 400, 500), AnalysisSettings{});
    EXPECT_NEAR(g.deadTimeMs, ref.deadTimeMs, 2 * kPeriodMs);
    EXPECT_NEAR(g.t63Ms, ref.t63Ms, 7 * kPeriodMs * 0.2);
    EXPECT_NEAR(g.t86Ms, ref.t86Ms, kPeriodMs);
    EXPECT_GT(g.maxSampleGapMs, 6 * kPeriodMs);
    EXPECT_LT(g.samples, ref.samples);
}

TEST(StepAnalysis, GainBelowOneAndAValveThatDoesNotMove) {
    const double hold = 2000;
    const auto partial = FirstOrder(500, 90, 30, 100);  // 10 % short of a 10 % step
    const StepFigures f = AnalyzeStep(Sampled(partial, hold), Window(hold, 500, 600), AnalysisSettings{});
    EXPECT_NEAR(f.gain, 0.9, 0.01);
    EXPECT_NEAR(f.t63Ms, 130, 4);  // relative to its own final change

    const StepFigures still = AnalyzeStep(Sampled([](double) { return 500.0; }, hold), Window(hold, 500, 510),
                                          AnalysisSettings{});
    EXPECT_FALSE(still.moved);
    EXPECT_NEAR(still.gain, 0.0, 1e-9);
    EXPECT_FALSE(std::signbit(still.gain));
    EXPECT_EQ(still.reason, "no movement");
    EXPECT_TRUE(std::isnan(still.deadTimeMs));
    EXPECT_TRUE(std::isnan(still.t63Ms));
    EXPECT_TRUE(std::isnan(still.overshootPct));

    const StepFigures none = AnalyzeStep({}, Window(hold, 500, 510), AnalysisSettings{});
    EXPECT_FALSE(none.moved);
    EXPECT_EQ(none.samples, 0u);
}

TEST(StepAnalysis, OnlySamplesOfTheStepWindowCount) {
    // The next step starts at 1000 ms and moves the other way: it must not
    // show as overshoot or change of this one.
    const auto y = [](double t) { return t < 1000 ? FirstOrder(500, 50, 20, 50)(t) : 550.0 - 200.0; };
    const StepFigures f = AnalyzeStep(Sampled(y, 1600), Window(1000, 500, 550), AnalysisSettings{});
    EXPECT_NEAR(f.changePct, 5.0, 0.05);
    EXPECT_NEAR(f.overshootPct, 0.0, 1.0);
}

TEST(StepAnalysis, AStepEndedWhileMovingGivesNullsWithTheReason) {
    // tau 5 s cut off after 3 s: dead time and T63 are not known either way
    // unless the pace says so; T86/T98/overshoot/gain/settling are not given.
    const auto y = FirstOrder(500, 100, 200, 5000);
    StepWindow w = Window(3000, 500, 600);
    w.settled = false;
    const StepFigures f = AnalyzeStep(Sampled(y, 3000), w, AnalysisSettings{});
    EXPECT_FALSE(f.settled);
    EXPECT_NE(f.reason.find("still moving at the end of the hold"), std::string::npos) << f.reason;
    EXPECT_NEAR(f.endRatePctPerS, 1.2, 0.15);  // 10 % / 5 s x e^(-2.8/5) at the end
    EXPECT_NEAR(f.deadTimeMs, 200, kPeriodMs);
    EXPECT_TRUE(std::isnan(f.t63Ms));  // 63 % of a change not yet made
    EXPECT_TRUE(std::isnan(f.t86Ms));
    EXPECT_TRUE(std::isnan(f.t98Ms));
    EXPECT_TRUE(std::isnan(f.gain));
    EXPECT_TRUE(std::isnan(f.overshootPct));
    EXPECT_TRUE(std::isnan(f.settlingMs));

    // Nearly there: the rest cannot move T63, which stays.
    const auto fast = FirstOrder(500, 100, 50, 300);
    StepWindow late = Window(1600, 500, 600);
    late.settled = false;
    const StepFigures g = AnalyzeStep(Sampled(fast, 1600), late, AnalysisSettings{});
    EXPECT_NEAR(g.t63Ms, 50 + 0.994 * 300, 6);
    EXPECT_TRUE(std::isnan(g.t86Ms));
}

TEST(StepAnalysis, AFigureNextToAGapIsFlaggedOthersAreNot) {
    const auto clean = FirstOrder(400, 100, 60, 50);
    std::vector<Sample> s;
    // A timeout (100 ms without an answer) just as the valve starts to move.
    for (const Sample& x : Sampled(clean, 1500))
        if (x.t < 40000 || x.t > 140000) s.push_back(x);
    const StepFigures f = AnalyzeStep(s, Window(1500, 400, 500), AnalysisSettings{});
    EXPECT_NEAR(f.samplePeriodMs, kPeriodMs, 0.01);
    EXPECT_TRUE(f.dead.flagged);
    EXPECT_GT(f.dead.gapMs, 100);
    EXPECT_TRUE(f.t63.flagged);  // 110 ms: inside the gap
    EXPECT_FALSE(f.t98.flagged); // 256 ms: well past it
    EXPECT_NEAR(f.t98.gapMs, kPeriodMs, 0.01);
    EXPECT_TRUE(f.AnyFlagged());
}

TEST(StepAnalysis, SlowValveOnCoarseCountsKeepsItsTimes) {
    // tau 5 s, dead time 1 s, a 1 % step in 0.1 % counts: the reading is a
    // staircase of ten stairs; crossings come from the middles of its steps,
    // each within half a sample interval of where the valve passed the
    // middle between two counts, and off the curve between them by its bend.
    const auto y = FirstOrder(500, 10, 1000, 5000);
    const StepFigures f = AnalyzeStep(Sampled(y, 40000), Window(40000, 500, 510), AnalysisSettings{});
    ASSERT_TRUE(f.moved);
    EXPECT_NEAR(f.gain, 1.0, 1e-9);
    EXPECT_NEAR(f.overshootPct, 0.0, 1e-9);
    const simrun::ModelCurve curve = simrun::CurveOf(y, 40000);
    const double dead = simrun::AllowedDead(curve, 1000, 500, 510, 1, kPeriodMs, 1.0);
    EXPECT_NEAR(f.deadTimeMs, 1000, dead);
    for (const double fraction : {0.63, 0.86}) {
        const double want = FirstOrderTime(1000, 5000, fraction);
        const double allowed = simrun::AllowedCrossing(curve, want, 500 + 10 * fraction, 1, 1, kPeriodMs, 0.5);
        EXPECT_NEAR(fraction == 0.63 ? f.t63Ms : f.t86Ms, want, allowed) << fraction << " (allowed " << allowed << ")";
        std::printf("slow valve: T%.0f %.1f ms against %.1f ms, allowed %.1f ms\n", fraction * 100,
                    fraction == 0.63 ? f.t63Ms : f.t86Ms, want, allowed);
    }
    std::printf("slow valve: dead time %.1f ms against 1000 ms, allowed %.1f ms\n", f.deadTimeMs, dead);
}

TEST(StepAnalysis, StepsGroupByPointAndDirection) {
    std::vector<StepWindow> w(4);
    std::vector<StepFigures> f(4);
    const int from[] = {250, 260, 750, 760}, to[] = {260, 250, 760, 750};
    const double dead[] = {100, 150, 120, 180}, t86[] = {400, 500, 420, NAN};
    for (int i = 0; i < 4; ++i) {
        w[i].fromSetpoint = from[i];
        w[i].toSetpoint = to[i];
        f[i].moved = true;
        f[i].gain = 1.0;
        f[i].dead.ms = dead[i];
        f[i].t86.ms = t86[i];
    }
    f[2].dead.flagged = true;  // not counted
    const auto groups = steptest::GroupSteps({250, 250, 750, 750}, w, f);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].point, 250);
    EXPECT_EQ(groups[0].direction, 1);
    EXPECT_EQ(groups[1].direction, -1);
    EXPECT_TRUE(std::isnan(groups[2].deadTimeMs));
    EXPECT_EQ(groups[3].measured, 0);
    const auto a = steptest::Asymmetry(groups);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_DOUBLE_EQ(a[0].deadUpMinusDownMs, -50);
    EXPECT_DOUBLE_EQ(a[0].t86UpMinusDownMs, -100);
    EXPECT_TRUE(std::isnan(a[1].deadUpMinusDownMs));
    EXPECT_TRUE(std::isnan(a[1].t86UpMinusDownMs));
}
