// The whole run's course on the valve model: steps, then the ramp, then the
// valve back where it was found; Ctrl+C in either part still returns it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SimulatedRun.h"
#include "TestCourse.h"

namespace {

using steptest::Micros;
using steptest::TestCourse;

// What one drive left behind, for the tests to check: the setpoints in the order written, and the
// course's own state when the loop ended.
struct Course {
    std::vector<int> writes;
    bool done = false;
    bool confirmed = false;
    bool rampComplete = false;
    std::size_t steps = 0;
};

// Drives the course; abortAt > 0: Ctrl+C at that time.
Course Drive(bool ramp, bool stay, Micros abortAt) {
    steptest::SequenceConfig sc;
    sc.steps = {20, -20};
    sc.stay = stay;
    steptest::RampConfig rc;
    rc.lo = 400;
    rc.hi = 450;
    rc.ratePctPerS = 1.0;
    TestCourse course(sc, ramp ? std::optional<steptest::RampConfig>(rc) : std::nullopt);
    // The valve starts at 333, below the ramp's 400 to 450 and the steps' 500 to 520, so a 333
    // among the writes can only be the return.
    sim::ValveDynamics valve(333, sim::DynamicsSettings{});
    Course out;
    Micros t = 0;
    bool aborted = false;
    // The bound is 600 simulated seconds: a course that never ends leaves the loop with done false
    // and fails its test instead of hanging it.
    while (!course.Done() && t < 600000000) {
        if (abortAt > 0 && !aborted && t >= abortAt) {
            course.Abort();
            aborted = true;
        }
        // A wanted write goes before the next sample. Each one is confirmed at once, so this loop
        // never exercises a lost answer.
        if (auto sp = course.WriteWanted(t)) {
            valve.Command(*sp, t);
            t += simrun::kWriteUs;
            course.OnSetpointSent(*sp, t);
            course.OnSetpointConfirmed(*sp);
            // A setpoint repeated straight after itself is recorded once, so the tests can index
            // the changes whatever the number of rewrites.
            if (out.writes.empty() || out.writes.back() != *sp) out.writes.push_back(*sp);
            continue;
        }
        t += simrun::kExchangeUs;
        course.OnSample(t, valve.ReportedAt(t), false, false);
    }
    out.done = course.Done();
    out.confirmed = course.returnConfirmed();
    // Without a ramp, ramp() tests false and the figure stays false.
    out.rampComplete = course.ramp() && course.ramp()->window().complete;
    out.steps = course.sequence().steps().size();
    return out;
}

TEST(TestCourse, StepsThenTheRampThenBackWhereItWas) {
    const Course c = Drive(true, false, 0);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.steps, 2u);
    EXPECT_TRUE(c.rampComplete);
    // Guards the fixed indexes below: three writes for the steps, two for the ramp's ends and one
    // for the return make six.
    ASSERT_GE(c.writes.size(), 6u);
    EXPECT_EQ(c.writes[0], 500);  // the start
    // Steps are added in the setpoint's own unit: 500 + 20 = 520, then 520 - 20 = 500.
    EXPECT_EQ(c.writes[1], 520);
    EXPECT_EQ(c.writes[2], 500);
    EXPECT_EQ(c.writes[3], 450);  // the ramp: HI, then LO, then up ...
    EXPECT_EQ(c.writes[4], 400);
    EXPECT_EQ(c.writes.back(), 333);  // ... and the valve back
    EXPECT_TRUE(c.confirmed);
}

TEST(TestCourse, TheReturnEndsOnlyWhenTheStationAnswersIt) {
    steptest::SequenceConfig sc;
    sc.steps = {};
    steptest::RampConfig rc;
    rc.lo = 400;
    rc.hi = 410;
    rc.ratePctPerS = 5.0;
    TestCourse course(sc, rc);
    // The first sample gives the position to go back to, so it has to come before the abort.
    course.OnSample(0, 333, false, false);
    course.Abort();
    ASSERT_TRUE(course.Returning());
    ASSERT_EQ(course.WriteWanted(1000), std::optional<int>(333));
    course.OnSetpointSent(333, 2000);
    // While the sent setpoint awaits its answer, no second write is asked for.
    EXPECT_FALSE(course.WriteWanted(3000).has_value());
    course.OnSetpointUnconfirmed(333);  // no answer: written again
    EXPECT_EQ(course.WriteWanted(4000), std::optional<int>(333));
    course.OnSetpointSent(333, 5000);
    // Sending alone does not end the course; only the confirmation below does.
    EXPECT_FALSE(course.Done());
    course.OnSetpointConfirmed(333);
    EXPECT_TRUE(course.Done());
    EXPECT_TRUE(course.returnConfirmed());
}

TEST(TestCourse, WithoutARampItIsTheSequenceAlone) {
    const Course c = Drive(false, false, 0);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.writes, (std::vector<int>{500, 520, 500, 333}));
}

TEST(TestCourse, StayLeavesTheValveAtTheEndOfTheRamp) {
    const Course c = Drive(true, true, 0);
    ASSERT_TRUE(c.done);
    // With stay set, the last write is the ramp's low end, not 333.
    EXPECT_EQ(c.writes.back(), 400);
}

TEST(TestCourse, AnAbortInEitherPartReturnsTheValve) {
    for (const Micros at : {Micros{1500000}, Micros{12000000}}) {  // during the steps, during the ramp
        const Course c = Drive(true, false, at);
        ASSERT_TRUE(c.done) << at;
        EXPECT_FALSE(c.rampComplete) << at;
        EXPECT_EQ(c.writes.back(), 333) << at;
    }
}

}  // namespace

namespace {

sim::DynamicsSettings Lagging() {
    sim::DynamicsSettings d;
    d.deadTimeUs = 150000;
    d.timeConstantUs = 400000;
    return d;
}

// --ramp LO,HI,auto: the rate is chosen as the ramp begins, from the T63 of
// the steps before it: one 0.1 % increment behind at most.
TEST(TestCourse, AnAutoRampTakesItsRateFromTheStepsLag) {
    steptest::SequenceConfig sc;
    sc.startSetpoint = 400;
    sc.steps = {10, -10};
    steptest::RampConfig rc;
    rc.lo = 400;
    rc.hi = 410;
    rc.autoRate = true;
    TestCourse course(sc, rc);
    sim::ValveDynamics valve(400, Lagging());
    simrun::Drive(course, valve, 1000000, 1000000 + 600000000);
    ASSERT_TRUE(course.Done());
    const steptest::RampWindow& w = course.ramp()->window();
    EXPECT_TRUE(w.autoRate);
    // T63 = Td + tau from the setpoint's arrival, half a write before the end
    // of the write it is measured from; within a sample period.
    EXPECT_NEAR(w.autoLagS, 0.55 - simrun::kWriteUs / 2e6, simrun::kExchangeUs / 1e6);
    EXPECT_DOUBLE_EQ(w.ratePctPerS, steptest::FollowingRate(w.autoLagS));
    EXPECT_LE(w.ratePctPerS * w.autoLagS, 0.1);
    EXPECT_TRUE(w.complete);
}

// Without steps that show a lag the ramp keeps the default rate, and says so.
TEST(TestCourse, AnAutoRampWithoutALagKeepsTheDefault) {
    steptest::RampCourse ramp([] {
        steptest::RampConfig rc;
        rc.autoRate = true;
        return rc;
    }());
    ramp.ChooseRate(NAN);
    EXPECT_DOUBLE_EQ(ramp.window().ratePctPerS, steptest::kDefaultRampRatePctPerS);
    EXPECT_TRUE(ramp.window().autoRate);
    EXPECT_TRUE(std::isnan(ramp.window().autoLagS));
}

// --clip-at-travel-end: a step that would pass 100 % is made to 100 %,
// analysed as the step made and marked clipped; the next one from there.
TEST(TestCourse, AClippedStepIsMadeToTheEndAndMarked) {
    steptest::SequenceConfig sc;
    sc.startSetpoint = 950;
    sc.steps = {100, -100};
    const simrun::StepRun run = simrun::Steps(sim::DynamicsSettings{}, sc);
    ASSERT_EQ(run.steps.size(), 2u);
    EXPECT_EQ(run.steps[0].window.fromSetpoint, 950);
    EXPECT_EQ(run.steps[0].window.toSetpoint, 1000);
    EXPECT_TRUE(run.steps[0].clipped);
    EXPECT_EQ(run.steps[0].requested, 100);
    EXPECT_NEAR(run.figures[0].stepPct, 5.0, 1e-9);
    EXPECT_NEAR(run.figures[0].changePct, 5.0, 0.1);
    EXPECT_EQ(run.steps[1].window.fromSetpoint, 1000);
    EXPECT_EQ(run.steps[1].window.toSetpoint, 900);
    EXPECT_FALSE(run.steps[1].clipped);
    EXPECT_EQ(run.steps[1].requested, -100);
}

}  // namespace
