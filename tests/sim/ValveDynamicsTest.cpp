// The valve's response model against its closed forms: dead time, first-order
// lag, second-order overshoot, rate limit, dead band, resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ValveDynamics.h"

namespace {

using sim::DynamicsSettings;
using sim::Micros;
using sim::ValveDynamics;

constexpr Micros kT0 = 5000000;  // an arbitrary moment the setpoint is accepted
constexpr double kPi = 3.14159265358979323846;

DynamicsSettings Settings(double rate, Micros deadUs, Micros tauUs, double overshoot = 0.0) {
    DynamicsSettings d;
    d.ratePercentPerSecond = rate;
    d.deadTimeUs = deadUs;
    d.timeConstantUs = tauUs;
    d.overshootPercent = overshoot;
    return d;
}

Micros Us(double seconds) { return static_cast<Micros>(std::llround(seconds * 1e6)); }

// --- first-order lag -----------------------------------------------------

struct LagCase {
    Micros deadUs;
    Micros tauUs;
};

void PrintTo(const LagCase& c, std::ostream* os) { *os << "Td " << c.deadUs << " us, tau " << c.tauUs << " us"; }

class Lag : public ::testing::TestWithParam<LagCase> {};

TEST_P(Lag, ReachesT63T86T98AtTheKnownTimes) {
    const LagCase c = GetParam();
    ValveDynamics v(0, Settings(0, c.deadUs, c.tauUs));
    v.Command(1000, kT0);
    // Nothing moves during the dead time.
    EXPECT_EQ(v.ExactAt(kT0 + c.deadUs - 1), 0.0);
    const double tau = static_cast<double>(c.tauUs);
    struct Mark {
        double taus;
        double fraction;
    };
    for (const Mark m : {Mark{1.0, 0.632}, Mark{2.0, 0.865}, Mark{3.9, 0.980}}) {
        const Micros at = kT0 + c.deadUs + static_cast<Micros>(std::llround(m.taus * tau));
        const double x = v.ExactAt(at);
        EXPECT_NEAR(x, 1000.0 * (1.0 - std::exp(-m.taus)), 1e-6) << m.taus << " tau";
        EXPECT_NEAR(x / 1000.0, m.fraction, 0.0005) << m.taus << " tau";
    }
    EXPECT_FALSE(v.Settled());
    EXPECT_NEAR(v.ExactAt(kT0 + c.deadUs + c.tauUs * 30), 1000.0, 1e-6);
    EXPECT_EQ(v.ReportedAt(kT0 + c.deadUs + c.tauUs * 30), 1000);
    EXPECT_TRUE(v.Settled());  // comes to rest: the stats file stops being rewritten
}

INSTANTIATE_TEST_SUITE_P(Table, Lag,
                         ::testing::Values(LagCase{0, 100000}, LagCase{250000, 500000}, LagCase{40000, 2000000},
                                           LagCase{1000000, 1000}));

// --- second order --------------------------------------------------------

struct OvershootCase {
    double percent;
    Micros tauUs;  // 0: the default
    Micros deadUs;
};

void PrintTo(const OvershootCase& c, std::ostream* os) {
    *os << c.percent << " %, tau " << c.tauUs << " us, Td " << c.deadUs << " us";
}

class Overshoot : public ::testing::TestWithParam<OvershootCase> {};

TEST_P(Overshoot, PeaksByThePercentageAtTheKnownTime) {
    const OvershootCase c = GetParam();
    const DynamicsSettings d = Settings(0, c.deadUs, c.tauUs, c.percent);
    const double tau = static_cast<double>(c.tauUs ? c.tauUs : DynamicsSettings::kDefaultSecondOrderTauUs) / 1e6;
    const double l = std::log(c.percent / 100.0);
    const double zeta = -l / std::sqrt(kPi * kPi + l * l);
    EXPECT_NEAR(d.Damping(), zeta, 1e-12);
    const double tp = kPi / ((1.0 / tau) * std::sqrt(1.0 - zeta * zeta));
    const Micros peakAt = kT0 + c.deadUs + Us(tp);

    ValveDynamics v(200, d);
    v.Command(600, kT0);  // a step of 400 tenths
    EXPECT_EQ(v.ExactAt(kT0 + c.deadUs), 200.0);
    const double before = v.ExactAt(peakAt - 2000);
    const double peak = v.ExactAt(peakAt);
    EXPECT_NEAR(peak, 600.0 + 400.0 * c.percent / 100.0, 1e-3);
    EXPECT_NEAR(v.Velocity(), 0.0, 1e-2);  // tenths per second, at the top
    const double after = v.ExactAt(peakAt + 2000);
    EXPECT_LT(before, peak);
    EXPECT_LT(after, peak);
    EXPECT_NEAR(v.ExactAt(kT0 + c.deadUs + Us(tau * 400)), 600.0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Table, Overshoot,
                         ::testing::Values(OvershootCase{5, 0, 0}, OvershootCase{10, 100000, 0},
                                           OvershootCase{25, 0, 300000}, OvershootCase{50, 1000000, 20000}));

TEST(Overshoot, StaysWithinTheTravel) {
    ValveDynamics v(0, Settings(0, 0, 100000, 60));
    v.Command(1000, kT0);
    for (Micros t = kT0; t < kT0 + 3000000; t += 1000) {
        EXPECT_LE(v.ExactAt(t), 1000.0);
        EXPECT_LE(v.ReportedAt(t), 1000);
    }
    EXPECT_NEAR(v.ExactAt(kT0 + 20000000), 1000.0, 1e-3);
}

// --- rate limit ------------------------------------------------------------

TEST(RateLimit, LagRunsAtTheRateUntilTheGapIsRateTimesTau) {
    // 20 %/s = 200 tenths/s, tau 1 s: the lag would start at 100 %/s, so the
    // valve travels linearly until 200 tenths are left (after 4 s), then
    // follows the exponential.
    ValveDynamics v(0, Settings(20, 0, 1000000));
    v.Command(1000, kT0);
    EXPECT_NEAR(v.ExactAt(kT0 + 1000000), 200.0, 1e-9);
    EXPECT_NEAR(v.Velocity(), 200.0, 1e-9);
    EXPECT_NEAR(v.ExactAt(kT0 + 4000000), 800.0, 1e-9);
    EXPECT_NEAR(v.ExactAt(kT0 + 5000000), 1000.0 - 200.0 * std::exp(-1.0), 1e-9);
}

TEST(RateLimit, HoldsForTheSecondOrder) {
    ValveDynamics v(0, Settings(50, 0, 200000, 20));  // 500 tenths/s at most
    v.Command(900, kT0);
    double last = v.ExactAt(kT0);
    double fastest = 0;
    for (Micros t = kT0 + 10000; t < kT0 + 6000000; t += 10000) {
        const double x = v.ExactAt(t);
        fastest = std::max(fastest, std::fabs(x - last) / 0.01);
        last = x;
    }
    EXPECT_LE(fastest, 500.0 + 1e-6);
    EXPECT_GT(fastest, 450.0);  // it did travel at the limit
    EXPECT_NEAR(last, 900.0, 1.0);
}

TEST(RateLimit, WithoutResponseOptionsRateZeroMovesAtOnce) {
    ValveDynamics v(100, Settings(0, 0, 0));
    v.Command(900, kT0);
    EXPECT_EQ(v.ReportedAt(kT0), 900);
    ValveDynamics late(100, Settings(0, 300000, 0));
    late.Command(900, kT0);
    EXPECT_EQ(late.ReportedAt(kT0 + 299999), 100);
    EXPECT_EQ(late.ReportedAt(kT0 + 300000), 900);
}

// --- a new setpoint mid-move ---------------------------------------------------

TEST(MidMove, LagContinuesFromWhereTheValveIs) {
    const Micros tau = 500000;
    ValveDynamics v(0, Settings(0, 0, tau));
    v.Command(1000, kT0);
    const Micros t1 = kT0 + 300000;
    const double x1 = v.ExactAt(t1);
    v.Command(200, t1);
    EXPECT_EQ(v.ExactAt(t1), x1);
    for (Micros dt : {Micros{1}, Micros{100000}, Micros{700000}})
        EXPECT_NEAR(v.ExactAt(t1 + dt), 200.0 + (x1 - 200.0) * std::exp(-static_cast<double>(dt) / tau), 1e-9);
}

TEST(MidMove, SecondOrderKeepsPositionAndVelocity) {
    // A new setpoint during the rise: position and velocity carry on, so the
    // path equals the closed form started from that state.
    const DynamicsSettings d = Settings(0, 0, 200000, 20);
    ValveDynamics v(0, d);
    v.Command(800, kT0);
    const Micros t1 = kT0 + 150000;
    const double x1 = v.ExactAt(t1);
    const double v1 = v.Velocity();
    ASSERT_GT(v1, 100.0);
    v.Command(300, t1);
    EXPECT_EQ(v.ExactAt(t1), x1);
    EXPECT_EQ(v.Velocity(), v1);

    const double wn = 5.0, zeta = d.Damping();
    const double sigma = zeta * wn, wd = wn * std::sqrt(1 - zeta * zeta);
    const double a = x1 - 300.0, b = (v1 + sigma * a) / wd;
    for (double s : {0.001, 0.05, 0.3, 1.0}) {
        const double expected = 300.0 + std::exp(-sigma * s) * (a * std::cos(wd * s) + b * std::sin(wd * s));
        EXPECT_NEAR(v.ExactAt(t1 + Us(s)), expected, 1e-6) << s << " s after the change";
    }
}

TEST(DeadTime, SetpointsActInTurnAfterTheirOwnDelay) {
    ValveDynamics v(0, Settings(0, 300000, 0));
    v.Command(500, kT0);
    v.Command(200, kT0 + 100000);
    EXPECT_EQ(v.ReportedAt(kT0 + 299999), 0);
    EXPECT_FALSE(v.Settled());  // still waiting out the dead time
    EXPECT_EQ(v.ReportedAt(kT0 + 300000), 500);
    EXPECT_EQ(v.ReportedAt(kT0 + 399999), 500);
    EXPECT_EQ(v.ReportedAt(kT0 + 400000), 200);
}

// --- dead band ---------------------------------------------------------------

struct BandStep {
    double setpoint;
    double target;  // where the valve heads afterwards
};

TEST(DeadBand, AReversalWaitsUntilTheSetpointLeavesTheBand) {
    DynamicsSettings d = Settings(0, 0, 0);
    d.deadBandPercent = 1.0;  // 10 tenths
    ValveDynamics v(0, d);
    const std::vector<BandStep> steps{
        {500, 500},  // opening: acts
        {600, 600},  // same direction: acts
        {595, 600},  // reversal within the band: stays
        {591, 600},
        {590, 600},  // exactly the band: not more than it
        {589, 589},  // more than the band from 600: the setpoint again, no offset
        {580, 580},  // closing on: acts
        {585, 580},  // reversal
        {570, 570},  // back past the turning point: the old direction acts
        {575, 570},  // reversal again
        {700, 700},  // far through the band
    };
    Micros t = kT0;
    for (const BandStep& s : steps) {
        v.Command(s.setpoint, t);
        EXPECT_EQ(v.Target(), s.target) << "after setpoint " << s.setpoint;
        EXPECT_EQ(v.ReportedAt(t), s.target) << "after setpoint " << s.setpoint;
        t += 1000;
    }
}

// --- resolution --------------------------------------------------------------

TEST(Resolution, ThePositionMovesInSteps) {
    DynamicsSettings d = Settings(20, 0, 0);
    d.resolutionPercent = 0.5;  // 5 tenths
    ValveDynamics v(0, d);
    v.Command(503, kT0);
    std::uint16_t last = 0;
    int changes = 0;
    for (Micros t = kT0; t <= kT0 + 3000000; t += 1000) {
        const std::uint16_t p = v.ReportedAt(t);
        EXPECT_EQ(p % 5, 0) << p;
        EXPECT_LE(p - last, 5);
        changes += p != last;
        last = p;
    }
    EXPECT_EQ(last, 505);  // 503 is nearest to 505
    EXPECT_EQ(changes, 101);
    // 200 tenths/s: 2.5 tenths (0.0125 s) in, the position first shows 5.
    ValveDynamics w(0, d);
    w.Command(1000, kT0);
    EXPECT_EQ(w.ReportedAt(kT0 + 12499), 0);
    EXPECT_EQ(w.ReportedAt(kT0 + 12501), 5);
}

// --- gain error ----------------------------------------------------------------

struct GainCase {
    double gain;
    double setpoint;  // tenths
    double settles;   // min(1000, gain x setpoint)
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << "gain " << c.gain << ", setpoint " << c.setpoint; }

class Gain : public ::testing::TestWithParam<GainCase> {};

TEST_P(Gain, SettlesAtGainTimesSetpointWithinTheStops) {
    const GainCase c = GetParam();
    DynamicsSettings d = Settings(20, 0, Us(0.05));
    d.gain = c.gain;
    ValveDynamics v(0, d);
    v.Command(c.setpoint, kT0);
    EXPECT_DOUBLE_EQ(v.Target(), c.settles);
    EXPECT_NEAR(v.ExactAt(kT0 + Us(60)), c.settles, 1e-6);
    EXPECT_EQ(v.ReportedAt(kT0 + Us(60)), static_cast<std::uint16_t>(std::lround(c.settles)));
}

INSTANTIATE_TEST_SUITE_P(Table, Gain,
                         ::testing::Values(GainCase{1.0, 500, 500}, GainCase{1.02, 500, 510},
                                           GainCase{0.95, 800, 760}, GainCase{0.9, 333, 299.7},
                                           GainCase{1.2, 900, 1000}, GainCase{1.5, 0, 0}));

TEST(Gain, TheDeadBandActsOnTheSetpointBeforeTheGain) {
    DynamicsSettings d = Settings(0, 0, 0);
    d.deadBandPercent = 1.0;
    d.gain = 2.0;
    ValveDynamics v(0, d);
    v.Command(400, kT0);
    EXPECT_EQ(v.Target(), 800);
    v.Command(390, kT0 + 1000);  // 1 % back: within the band on the setpoint
    EXPECT_EQ(v.Target(), 800);
    v.Command(389, kT0 + 2000);
    EXPECT_EQ(v.Target(), 778);
}

}  // namespace
