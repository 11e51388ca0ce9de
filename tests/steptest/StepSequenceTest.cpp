// The course of a run against a small valve model, without a line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "StepSequence.h"

using steptest::Micros;
using steptest::Phase;
using steptest::SequenceConfig;
using steptest::StepSequence;

namespace {

// A valve that follows its setpoint at a travel rate (tenths per second),
// optionally with a dead band after reversals and a sticking range.
struct Valve {
    double position = 0;
    double ratePerS = 200;  // 20 %/s
    int deadBand = 0;       // tenths
    bool stuck = false;
    int target = 0;
    int lastSetpoint = -1;
    int dir = 0;
    bool reversed = false;
    int anchor = 0;  // the last setpoint before the reversal

    // After a reversal the target stays until the setpoint has moved more
    // than the dead band from the last setpoint before the reversal.
    void Write(int sp) {
        if (lastSetpoint < 0) {
            target = lastSetpoint = sp;
            return;
        }
        if (sp == lastSetpoint) return;
        const int d = sp > lastSetpoint ? 1 : -1;
        if (dir != 0 && d != dir) {
            reversed = true;
            anchor = lastSetpoint;
        }
        dir = d;
        lastSetpoint = sp;
        if (!reversed || std::abs(sp - anchor) > deadBand) {
            reversed = false;
            target = sp;
        }
    }
    void Advance(double dtS) {
        if (stuck) return;
        const double step = ratePerS * dtS;
        if (std::fabs(target - position) <= step) position = target;
        else position += target > position ? step : -step;
    }
};

struct RunResult {
    std::vector<int> writes;
    std::vector<Micros> writeTimes;
    Micros end = 0;
};

// Drives the sequence with one exchange every 15 ms for at most limitS; no
// status answer comes while `unread` says so (the writes are answered).
RunResult Drive(StepSequence& seq, Valve& v, double limitS, Micros abortAt = -1,
                const std::function<bool(const StepSequence&, Micros)>& unread = {}) {
    RunResult r;
    const Micros dt = 15000;
    for (Micros t = 0; t < static_cast<Micros>(limitS * 1e6) && !seq.Done(); t += dt) {
        if (abortAt >= 0 && t >= abortAt) {
            seq.Abort();
            abortAt = -1;
        }
        if (const auto sp = seq.WriteWanted(t)) {
            v.Write(*sp);
            seq.OnSetpointSent(*sp, t);
            seq.OnSetpointConfirmed(*sp);
            r.writes.push_back(*sp);
            r.writeTimes.push_back(t);
        } else if (!unread || !unread(seq, t)) {
            seq.OnSample(t, static_cast<int>(std::lround(v.position)), false, false);
        }
        v.Advance(dt / 1e6);
        r.end = t;
    }
    return r;
}

SequenceConfig Quick() {
    SequenceConfig c;
    c.steps = {10, -10, 50, -50};
    c.settleUs = 300000;
    c.maxHoldUs = 3000000;
    c.resendUs = 500000;
    return c;
}

}  // namespace

TEST(StepSequence, MovesToStartStepsAndReturnsToWhereTheValveWas) {
    Valve v;
    v.position = 312;
    v.Write(312);
    StepSequence seq(Quick());
    EXPECT_FALSE(seq.WriteWanted(0).has_value());  // nothing before the first reading
    const RunResult r = Drive(seq, v, 60);
    ASSERT_TRUE(seq.Done());
    EXPECT_EQ(seq.originalPosition(), 312);
    ASSERT_EQ(seq.steps().size(), 4u);
    const int expected[][2] = {{500, 510}, {510, 500}, {500, 550}, {550, 500}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seq.steps()[i].window.fromSetpoint, expected[i][0]);
        EXPECT_EQ(seq.steps()[i].window.toSetpoint, expected[i][1]);
        EXPECT_TRUE(seq.steps()[i].settled);
        EXPECT_LT(seq.steps()[i].window.t0, seq.steps()[i].window.end);
        if (i > 0) {
            EXPECT_GE(seq.steps()[i].window.t0, seq.steps()[i - 1].window.end);
        }
    }
    // Each step is held until settled: at least the settle time after the
    // valve got there, well short of the longest hold.
    const auto& big = seq.steps()[2].window;
    EXPECT_GE(big.end - big.t0, 500000);  // 250 ms of travel, 300 ms settled (within the band)
    EXPECT_LT(big.end - big.t0, 3000000);
    ASSERT_FALSE(r.writes.empty());
    EXPECT_EQ(r.writes.back(), 312);
    EXPECT_EQ(r.writes.front(), 500);
}

TEST(StepSequence, SetpointIsWrittenAgainWhileHolding) {
    Valve v;
    v.stuck = true;  // never moves: the step runs to the longest hold
    v.position = 500;
    SequenceConfig c = Quick();
    c.steps = {10};
    c.settleUs = c.maxHoldUs;  // the wait for a first movement is longer than the hold
    StepSequence seq(c);
    const RunResult r = Drive(seq, v, 30);
    ASSERT_TRUE(seq.Done());
    ASSERT_EQ(seq.steps().size(), 1u);
    EXPECT_FALSE(seq.steps()[0].settled);
    const auto& w = seq.steps()[0].window;
    EXPECT_GE(w.end - w.t0, c.maxHoldUs);
    // Re-sent every 500 ms of the 3 s hold, and no more often.
    int during = 0;
    for (std::size_t i = 0; i < r.writes.size(); ++i)
        if (r.writeTimes[i] > w.t0 && r.writeTimes[i] <= w.end) {
            ++during;
            EXPECT_EQ(r.writes[i], 510);
        }
    EXPECT_GE(during, 5);
    EXPECT_LE(during, 6);
    for (std::size_t i = 1; i < r.writeTimes.size(); ++i)
        if (r.writes[i] == r.writes[i - 1]) {
            EXPECT_GE(r.writeTimes[i] - r.writeTimes[i - 1], c.resendUs);
        }
}

TEST(StepSequence, AValveThatDoesNotMoveEndsTheStepEarly) {
    Valve v;
    v.position = 500;
    v.Write(500);
    v.deadBand = 5;  // the reversal by 0.3 % stays inside it
    SequenceConfig c = Quick();
    c.steps = {10, -3};
    c.maxHoldUs = 60000000;
    StepSequence seq(c);
    Drive(seq, v, 300);
    ASSERT_TRUE(seq.Done());
    ASSERT_EQ(seq.steps().size(), 2u);
    EXPECT_FALSE(seq.steps()[0].noMovement);
    const auto& still = seq.steps()[1];
    EXPECT_TRUE(still.noMovement);
    EXPECT_TRUE(still.window.settled);
    // max(3 x settle, 10 x the dead time seen): well short of the hold.
    EXPECT_GE(still.window.end - still.window.t0, 3 * c.settleUs);
    EXPECT_LT(still.window.end - still.window.t0, 3 * c.settleUs + 10 * 15000 + 100000);
}

// "No movement" is said only when readings after the step's write cover the
// whole wait for it with no gap longer than the lost-line limit: a gap of
// 1.5 s (limit 1 s) early in the wait leaves the step to the longest hold,
// not measured; a gap of 0.9 s does not.
TEST(StepSequence, NoMovementOnlyWhenReadingsCoverTheWholeWait) {
    struct Case {
        Micros gapUs;
        bool noMovement;
    };
    for (const Case& k : {Case{1500000, false}, Case{900000, true}}) {
        SCOPED_TRACE(testing::Message() << "no reading for " << k.gapUs / 1000 << " ms");
        Valve v;
        v.position = 500;
        v.Write(500);
        v.deadBand = 5;  // the reversal by 0.3 % stays inside it
        SequenceConfig c = Quick();
        c.steps = {10, -3};
        c.maxHoldUs = 6000000;
        c.lostAfterUs = 1000000;
        StepSequence seq(c);
        const auto unread = [&k](const StepSequence& s, Micros t) {
            if (s.phase() != Phase::Steps || s.stepIndex() != 1) return false;
            const Micros t0 = s.steps().back().window.t0;
            return t > t0 + 100000 && t < t0 + 100000 + k.gapUs;
        };
        Drive(seq, v, 300, -1, unread);
        ASSERT_TRUE(seq.Done());
        ASSERT_EQ(seq.steps().size(), 2u);
        EXPECT_TRUE(seq.steps()[0].notMeasured.empty());
        const auto& still = seq.steps()[1];
        const Micros hold = still.window.end - still.window.t0;
        EXPECT_EQ(still.noMovement, k.noMovement);
        EXPECT_EQ(still.window.settled, k.noMovement);
        if (k.noMovement) {
            EXPECT_TRUE(still.notMeasured.empty()) << still.notMeasured;
            EXPECT_LT(hold, c.maxHoldUs);
        } else {
            EXPECT_EQ(still.notMeasured.rfind("no reading from ", 0), 0u) << still.notMeasured;
            EXPECT_GE(hold, c.maxHoldUs);
        }
    }
}

// A step left early by a stop or the lost line: not measured while its
// readings had not shown the valve move (whether it would have cannot be
// known), else it keeps its figures and says how it ended; a step held to
// its end keeps AnalyzeStep's word.
TEST(StepSequence, AStepCutShortIsJudgedByWhatItsReadingsShowed) {
    struct Case {
        steptest::StepCut cut;
        std::string silent;
        bool moved;
        bool measured;
        std::string reason;
    };
    const Case cases[] = {
        {steptest::StepCut::None, "", false, true, "no movement"},
        {steptest::StepCut::None, "", true, true, "still moving at the end of the hold: 0.30 %/s"},
        {steptest::StepCut::Stopped, "", false, false, "not measured: interrupted"},
        {steptest::StepCut::Stopped, "", true, true, "interrupted before it settled"},
        {steptest::StepCut::LineLost, "line silent from 2.5 s to 5.5 s", false, false,
         "not measured: line silent from 2.5 s to 5.5 s"},
        {steptest::StepCut::LineLost, "setpoint not confirmed, line silent from 2.5 s to 5.5 s", false, false,
         "not measured: setpoint not confirmed, line silent from 2.5 s to 5.5 s"},
        {steptest::StepCut::LineLost, "line silent from 2.5 s to 5.5 s", true, true,
         "the line was lost before it settled (line silent from 2.5 s to 5.5 s)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        steptest::StepRecord r;
        r.cut = k.cut;
        r.silent = k.silent;
        steptest::StepFigures f;
        f.moved = k.moved;
        f.settled = false;
        f.reason = k.moved ? "still moving at the end of the hold: 0.30 %/s" : "no movement";
        f.samples = 7;
        f.initialPct = 50;
        f.deadTimeMs = f.dead.ms = 40;
        f.changePct = k.moved ? 1.2 : 0;
        const steptest::StepFigures j = steptest::JudgeStep(r, f);
        EXPECT_EQ(j.measured, k.measured);
        EXPECT_EQ(j.reason, k.reason);
        EXPECT_EQ(j.samples, 7u);  // what the samples are stays
        EXPECT_EQ(j.initialPct, 50);
        EXPECT_EQ(std::isnan(j.deadTimeMs), !k.measured);
        EXPECT_EQ(std::isnan(j.dead.ms), !k.measured);
        EXPECT_EQ(std::isnan(j.changePct), !k.measured);
        if (!k.measured) {
            EXPECT_FALSE(j.moved);
        }
    }
    // The step's own verdict stands whatever the figures say.
    steptest::StepRecord r;
    r.notMeasured = "no reading from 3.0 s to 4.6 s";
    steptest::StepFigures f;
    f.moved = true;
    const steptest::StepFigures j = steptest::JudgeStep(r, f);
    EXPECT_FALSE(j.measured);
    EXPECT_EQ(j.reason, "not measured: no reading from 3.0 s to 4.6 s");
}

// Stopped before the wait that says "no movement" had ended: the step is
// cut, never "no movement".
TEST(StepSequence, AStopBeforeTheWaitEndsCutsTheStep) {
    Valve v;
    v.position = 500;
    v.Write(500);
    v.deadBand = 5;
    SequenceConfig c = Quick();
    c.steps = {10, -3};
    Micros t0 = 0;  // step 2's write, from a run left alone
    {
        Valve w = v;
        StepSequence whole(c);
        Drive(whole, w, 300);
        ASSERT_EQ(whole.steps().size(), 2u);
        ASSERT_TRUE(whole.steps()[1].noMovement);
        t0 = whole.steps()[1].window.t0;
    }
    StepSequence seq(c);
    Drive(seq, v, 300, t0 + 84000);
    ASSERT_EQ(seq.steps().size(), 2u);
    EXPECT_EQ(seq.steps()[0].cut, steptest::StepCut::None);
    const auto& cut = seq.steps()[1];
    EXPECT_EQ(cut.cut, steptest::StepCut::Stopped);
    EXPECT_FALSE(cut.noMovement);
    EXPECT_FALSE(cut.settled);
    EXPECT_GE(cut.window.end - cut.window.t0, 84000 - 15000);
    EXPECT_LT(cut.window.end - cut.window.t0, 3 * c.settleUs);
}

TEST(StepSequence, TheReturnEndsOnlyWhenTheStationConfirmsIt) {
    SequenceConfig c = Quick();
    c.steps = {10};
    StepSequence seq(c);
    seq.OnSample(0, 300, false, false);
    seq.OnSetpointSent(500, 1000);
    seq.Abort();
    ASSERT_EQ(seq.phase(), Phase::Return);
    ASSERT_EQ(seq.WriteWanted(2000).value_or(-1), 300);
    seq.OnSetpointSent(300, 3000);
    EXPECT_FALSE(seq.Done());
    seq.OnSetpointUnconfirmed(300);  // no answer: again
    EXPECT_EQ(seq.WriteWanted(200000).value_or(-1), 300);
    seq.OnSetpointSent(300, 201000);
    EXPECT_FALSE(seq.returnConfirmed());
    seq.OnSetpointConfirmed(300);
    EXPECT_TRUE(seq.Done());
    EXPECT_TRUE(seq.returnConfirmed());
}

TEST(StepSequence, NamedSequencesAndOperatingPoints) {
    EXPECT_EQ(steptest::NamedSteps("standard"), (std::vector<int>{10, -10, 20, -20, 50, -50, 100, -100}));
    EXPECT_EQ(steptest::NamedSteps("large"), (std::vector<int>{50, -50, 100, -100, 200, -200}));
    EXPECT_EQ(steptest::NamedSteps("small").size(), 8u);
    EXPECT_TRUE(steptest::NamedSteps("huge").empty());

    Valve v;
    v.position = 400;
    v.Write(400);
    SequenceConfig c = Quick();
    c.steps = {10, -10};
    c.points = {250, 750};
    StepSequence seq(c);
    const RunResult r = Drive(seq, v, 120);
    ASSERT_TRUE(seq.Done());
    EXPECT_EQ(seq.stepCount(), 4);
    ASSERT_EQ(seq.steps().size(), 4u);
    const int expected[][3] = {{250, 250, 260}, {250, 260, 250}, {750, 750, 760}, {750, 760, 750}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seq.steps()[i].point, expected[i][0]);
        EXPECT_EQ(seq.steps()[i].window.fromSetpoint, expected[i][1]);
        EXPECT_EQ(seq.steps()[i].window.toSetpoint, expected[i][2]);
    }
    EXPECT_EQ(r.writes.back(), 400);
    EXPECT_TRUE(seq.returnConfirmed());
}

TEST(StepSequence, UnconfirmedWriteIsSentAgainAtOnce) {
    SequenceConfig c = Quick();
    StepSequence seq(c);
    seq.OnSample(0, 500, false, false);
    ASSERT_EQ(seq.WriteWanted(1000).value_or(-1), 500);
    seq.OnSetpointSent(500, 1000);
    EXPECT_FALSE(seq.WriteWanted(2000).has_value());
    seq.OnSetpointUnconfirmed(500);
    EXPECT_EQ(seq.WriteWanted(2000).value_or(-1), 500);
}

TEST(StepSequence, AbortReturnsTheValveUnlessItShouldStay) {
    for (bool stay : {false, true}) {
        SCOPED_TRACE(stay);
        Valve v;
        v.position = 250;
        v.Write(250);
        SequenceConfig c = Quick();
        c.stay = stay;
        StepSequence seq(c);
        const RunResult r = Drive(seq, v, 60, 2500000);
        ASSERT_TRUE(seq.Done());
        EXPECT_LT(seq.steps().size(), 4u);
        EXPECT_EQ(r.writes.back() == 250, !stay);
        if (!seq.steps().empty()) {
            EXPECT_GE(seq.steps().back().window.end, seq.steps().back().window.t0);
        }
    }
}

TEST(StepSequence, StepsStopAtTheEndsOfTheRange) {
    Valve v;
    v.position = 995;
    SequenceConfig c = Quick();
    c.startSetpoint = 995;
    c.steps = {10, 10, -20};
    StepSequence seq(c);
    Drive(seq, v, 60);
    ASSERT_EQ(seq.steps().size(), 2u);  // the second +1 % has nowhere to go
    EXPECT_EQ(seq.steps()[0].window.toSetpoint, 1000);
    EXPECT_EQ(seq.steps()[1].window.toSetpoint, 980);
}

TEST(StepSequence, DeadBandSearchFindsTheModelsDeadBandWithinItsRange) {
    struct Case {
        int band;      // the valve's, tenths
        int searchMax; // tenths
        bool found;
    };
    const std::vector<Case> cases = {{0, 20, true}, {3, 20, true}, {5, 20, true}, {12, 20, true}, {40, 10, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.band);
        Valve v;
        v.position = 500;
        v.deadBand = k.band;
        SequenceConfig c = Quick();
        c.steps = {10, -10};
        c.deadBandTest = true;
        c.deadBandMax = k.searchMax;
        c.deadBandDwellUs = 300000;
        StepSequence seq(c);
        Drive(seq, v, 120);
        ASSERT_TRUE(seq.Done());
        ASSERT_TRUE(seq.deadBand().tested);
        ASSERT_EQ(seq.deadBand().found, k.found);
        EXPECT_EQ(seq.deadBand().deadBand, k.found ? k.band : k.searchMax);
    }
}

// With several operating points the dead band is searched once, after the
// last point's steps, at that point (as --help, the man page and the README
// say).
TEST(StepSequence, DeadBandSearchRunsOnceAtTheLastOperatingPoint) {
    Valve v;
    v.position = 500;
    v.deadBand = 3;
    SequenceConfig c = Quick();
    c.steps = {10, -10};
    c.points = {250, 750};
    c.deadBandTest = true;
    c.deadBandMax = 10;
    c.deadBandDwellUs = 300000;
    StepSequence seq(c);
    Drive(seq, v, 120);
    ASSERT_TRUE(seq.Done());
    ASSERT_TRUE(seq.deadBand().tested);
    EXPECT_TRUE(seq.deadBand().found);
    EXPECT_EQ(seq.deadBand().deadBand, 3);
    EXPECT_EQ(seq.deadBand().reversalSetpoint, 750);
}
