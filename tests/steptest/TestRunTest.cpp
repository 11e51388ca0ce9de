// The run against the simulator's station (its Modbus slave and valve model)
// on a simulated clock, driven as a window or the program drives it: a
// station that falls silent in the middle of a step, a stop request early
// in a step, and a driver that writes later than the run asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Compare.h"
#include "Limits.h"
#include "LimitsFile.h"
#include "PositionerModel.h"
#include "RtuSlave.h"
#include "RunSummary.h"
#include "SimulatedRun.h"
#include "SummaryJson.h"
#include "TestRun.h"

namespace {

using steptest::Micros;

constexpr Micros kDeadUs = 60000;
constexpr Micros kTauUs = 80000;
constexpr Micros kSilentUs = 3400000;  // longer than the lost-line limit (3 s)

// What the station answered: the request's last byte on the line, and
// whether it was a status read (else a setpoint write).
struct Answered {
    Micros at;
    bool status;
};

struct Station {
    // Whether the station answers a request whose last byte was on the line
    // at `at` (`status`: a status read); empty: every one.
    std::function<bool(const steptest::TestRun&, bool status, Micros at)> answers;
    // True once the driver is to ask the run to stop (Ctrl+C); empty: never.
    std::function<bool(const steptest::TestRun&, Micros now)> stop;
    Micros deadUs = kDeadUs;
    Micros lateWriteUs = 0;  // the driver writes this long after the run asked
    bool echo = false;       // a 2-wire adapter hands every request back
    int pieces = 1;          // an answer handed over in this many pieces ...
    Micros pieceGapUs = 0;   // ... this far apart (the last at the answer's end)
};

steptest::RunPlan Plan() {
    steptest::RunPlan p;
    p.device = "/dev/ttyS0";
    p.sequence.steps = {50, -50, 50, -50};
    p.sequence.settleUs = 850000;  // step 2 is written at 2.49 s
    return p;
}

// Drives the run until it ends; the station answers each request after its
// 3.5-character silence, paced at the line's speed.
std::vector<Answered> Drive(steptest::TestRun& run, const Station& s) {
    const serial::LineFormat line = run.plan().line;
    sim::SlaveConfig config;
    config.line = line;
    sim::DynamicsSettings dynamics;
    dynamics.ratePercentPerSecond = 0;
    dynamics.deadTimeUs = s.deadUs;
    dynamics.timeConstantUs = kTauUs;
    sim::RtuSlave slave(config, sim::PositionerModel(400, dynamics));
    std::vector<std::uint8_t> statusRequest;  // the first request is a status read
    std::vector<Answered> answered;
    bool stopped = false;
    struct Answer {
        std::vector<std::uint8_t> bytes;
        Micros at;
    };
    std::deque<Answer> answer;  // what the line hands over next, in order
    Micros t = 0;
    run.Begin(t);
    while (t < 120000000) {
        while (!answer.empty() && answer.front().at <= t) {
            run.OnBytes(answer.front().bytes.data(), answer.front().bytes.size(), answer.front().at);
            answer.pop_front();
        }
        if (!stopped && s.stop && s.stop(run, t)) {
            stopped = true;
            run.Stop(t, steptest::StopRequest::Interrupt);
        }
        const std::vector<std::uint8_t> out = run.Advance(t);
        if (!out.empty()) {
            const Micros lastByte = t + s.lateWriteUs + run.LineTimeUs(out.size());
            run.OnWritten(lastByte);
            if (statusRequest.empty()) statusRequest = out;
            const bool status = out == statusRequest;
            if (s.echo) answer.push_back({out, lastByte});
            slave.OnReceive(out.data(), out.size(), lastByte);
            const Micros closed = lastByte + line.FrameSilenceUs();
            const auto tx = slave.OnIdle(closed);
            if (tx && (!s.answers || s.answers(run, status, lastByte))) {
                const std::vector<std::uint8_t> bytes = tx->AllBytes();
                const Micros end = std::max(tx->notBefore, closed) + line.CharsUs(static_cast<int>(bytes.size()));
                slave.OnAnswerSent(end);
                const std::size_t n = static_cast<std::size_t>(std::max(1, s.pieces));
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t from = bytes.size() * k / n, to = bytes.size() * (k + 1) / n;
                    answer.push_back({std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(from),
                                                                bytes.begin() + static_cast<long>(to)),
                                      end - static_cast<Micros>(n - 1 - k) * s.pieceGapUs});
                }
                answered.push_back({lastByte, status});
            }
        }
        if (run.Finished(t)) break;
        Micros next = run.WakeAt(t);
        if (!answer.empty()) next = std::min(next, answer.front().at);
        t = std::max(next, t + 1);
    }
    run.End(t);
    return answered;
}

// Silent for kSilentUs from `delayUs` after the first setpoint write of
// step `index` (0-based); a delay of 0 leaves that write unanswered.
Station SilentFromStep(std::size_t index, Micros delayUs) {
    Station s;
    auto from = std::make_shared<std::optional<Micros>>();
    s.answers = [from, index, delayUs](const steptest::TestRun& run, bool status, Micros at) {
        if (!*from && !status && run.sequence().steps().size() == index + 1) *from = at + delayUs;
        return !*from || at < **from || at >= **from + kSilentUs;
    };
    return s;
}

// Silent for kSilentUs from a moment of the run's clock.
Station SilentFrom(Micros fromUs) {
    Station s;
    s.answers = [fromUs](const steptest::TestRun&, bool, Micros at) { return at < fromUs || at >= fromUs + kSilentUs; };
    return s;
}

// Answers the first setpoint write of step `index`, none of the status
// reads sent within `afterUs` of it, the first one after, then nothing for
// kSilentUs.
Station OneAnswerInStep(std::size_t index, Micros afterUs) {
    Station s;
    auto write = std::make_shared<std::optional<Micros>>();
    auto silentFrom = std::make_shared<std::optional<Micros>>();
    s.answers = [write, silentFrom, index, afterUs](const steptest::TestRun& run, bool status, Micros at) {
        if (*silentFrom) return at >= **silentFrom + kSilentUs;
        if (!*write && !status && run.sequence().steps().size() == index + 1) *write = at;
        if (!*write || !status) return true;
        if (at - **write < afterUs) return false;
        *silentFrom = at + 1;  // this one is answered, the rest are not
        return true;
    };
    return s;
}

// Asks the run to stop `afterUs` into step `index`'s hold.
Station StopInStep(std::size_t index, Micros afterUs, Micros deadUs) {
    Station s;
    s.deadUs = deadUs;
    s.stop = [index, afterUs](const steptest::TestRun& run, Micros now) {
        const auto& steps = run.sequence().steps();
        return steps.size() == index + 1 && run.sequence().phase() == steptest::Phase::Steps &&
               steps[index].window.t0 > 0 && now >= steps[index].window.t0 + afterUs;
    };
    return s;
}

struct StepCase {
    const char* name;
    Station station;
    // What the station did in step 2 (the row is what its name says): its
    // write confirmed, status answers in it (-1: any).
    bool confirmed;
    int reads;
    steptest::Outcome outcome;
    bool measured;       // step 2
    std::string reason;  // step 2's reason begins with this
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class SecondStep : public ::testing::TestWithParam<StepCase> {};

// Step 2 (-5 %) of +5, -5, +5, -5 meets a silent station or a stop. Not
// measured: its figures are null, it is not "no movement", its group has no
// measured step and a limit on it is not passed. Measured: it keeps the
// figures its readings show, with the reason that says how it ended.
TEST_P(SecondStep, IsMeasuredOnlyFromWhatItsReadingsShow) {
    const StepCase& c = GetParam();
    steptest::TestRun run(Plan());
    const std::vector<Answered> answered = Drive(run, c.station);
    EXPECT_EQ(run.outcome(), c.outcome);
    ASSERT_EQ(run.sequence().steps().size(), 2u);
    const steptest::StepRecord& step2 = run.sequence().steps()[1];
    std::size_t readsInStep = 0;
    bool writeConfirmed = false;
    for (const Answered& a : answered) {
        if (a.at == step2.window.t0 && !a.status) writeConfirmed = true;
        if (a.at > step2.window.t0 && a.status) ++readsInStep;
    }
    std::printf("%s: step 2 written at %.3f s (%s), %zu status answers in it, left at %.3f s\n", c.name,
                static_cast<double>(step2.window.t0) / 1e6, writeConfirmed ? "confirmed" : "not confirmed",
                readsInStep, static_cast<double>(step2.window.end) / 1e6);
    EXPECT_EQ(writeConfirmed, c.confirmed);
    if (c.reads >= 0) {
        EXPECT_EQ(readsInStep, static_cast<std::size_t>(c.reads));
    }

    const steptest::StepFigures first = run.Figures(0);
    EXPECT_TRUE(first.measured);
    EXPECT_TRUE(first.moved);
    if (c.station.deadUs == kDeadUs) {
        EXPECT_NEAR(first.deadTimeMs, kDeadUs / 1000.0, 20);
    }

    const steptest::StepFigures second = run.Figures(1);
    EXPECT_EQ(second.measured, c.measured);
    EXPECT_EQ(second.reason.rfind(c.reason, 0), 0u) << second.reason;
    EXPECT_EQ(second.reason.find("still moving"), std::string::npos) << second.reason;
    const std::string line = steptest::StepLine(1, 4, step2, second);
    EXPECT_EQ(line.find("no movement"), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;

    std::vector<steptest::Limit> limits;
    std::string why;
    ASSERT_TRUE(steptest::ParseLimits("* t86 5000\n", &limits, &why)) << why;
    const steptest::RunSummary r = steptest::SummariseRun(steptest::ResultOf(run, {}));
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[1].reason, second.reason);
    EXPECT_EQ(r.steps[1].measured, c.measured);
    EXPECT_FALSE(r.steps[1].noMovement);
    const nlohmann::json j = nlohmann::json::parse(steptest::SummaryJson(r));
    const nlohmann::json& s = j["steps"][1];
    EXPECT_EQ(s["reason"], second.reason) << s;
    EXPECT_FALSE(s["no_movement"].get<bool>());
    // A step cut short has no T86 either way: the limit on it is not passed.
    const std::vector<std::string> failures = steptest::CheckLimits(limits, r);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("step 2"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("not measured"), std::string::npos) << failures[0];
    if (!c.measured) {
        EXPECT_FALSE(second.moved);
        for (const double v : {second.deadTimeMs, second.t63Ms, second.t86Ms, second.t98Ms, second.changePct,
                               second.gain, second.overshootPct, second.settlingMs})
            EXPECT_TRUE(std::isnan(v)) << v;
        for (const char* key : {"dead_time_ms", "t63_ms", "t86_ms", "final_change_pct", "travel_gain"})
            EXPECT_TRUE(s[key].is_null()) << key << " " << s[key];
        for (const auto& g : j["groups"]) {
            if (g["direction"] == "down") {
                EXPECT_EQ(g["measured"], 0);
                EXPECT_TRUE(g["dead_time_ms"].is_null()) << g;
            }
        }
        // Set beside a whole run of the same valve, it brings no figure
        // and is worse in nothing.
        steptest::TestRun whole(Plan());
        Drive(whole, Station{});
        const steptest::Comparison cmp = steptest::Compare(steptest::SummariseRun(steptest::ResultOf(whole, {})), r, {});
        int rows = 0;
        for (const steptest::CompareRow& row : cmp.rows) {
            if (row.step != 1) continue;
            ++rows;
            EXPECT_TRUE(std::isnan(row.now)) << row.figure << " " << row.now;
            EXPECT_FALSE(row.worse) << row.figure;
        }
        EXPECT_GT(rows, 0);
    } else {
        // What the readings show: the valve moved, and when it began to.
        EXPECT_TRUE(second.moved);
        EXPECT_FALSE(std::isnan(second.deadTimeMs));
        EXPECT_FALSE(std::isnan(second.changePct));
        EXPECT_TRUE(s["dead_time_ms"].is_number()) << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondStep,
    ::testing::Values(
        // The station never confirms step 2's write and is silent 3.4 s.
        StepCase{"unconfirmed", SilentFromStep(1, 0), false, 0, steptest::Outcome::LineFailed, false,
                 "not measured: setpoint not confirmed, line silent from "},
        // The station confirms step 2's write (at 2.49 s), then is silent
        // 3.4 s from 2.5 s: no status answer in the step.
        StepCase{"unseen", SilentFrom(2500000), true, 0, steptest::Outcome::LineFailed, false,
                 "not measured: line silent from 2.5 s to 5.5 s"},
        // One status answer in the step, 100 ms after its write (the valve
        // moving), then silent: the step keeps what it showed.
        StepCase{"one_answer", OneAnswerInStep(1, 100000), true, 1, steptest::Outcome::LineFailed, true,
                 "the line was lost before it settled (line silent from "},
        // Answered 250 ms into the step, then silent.
        StepCase{"answered_then_silent", SilentFromStep(1, 250000), true, -1, steptest::Outcome::LineFailed, true,
                 "the line was lost before it settled (line silent from "},
        // Ctrl+C 84 ms into the hold of a valve with a 0.5 s dead time: the
        // wait that says "no movement" had not ended.
        StepCase{"interrupted_early", StopInStep(1, 84000, 500000), true, -1, steptest::Outcome::Interrupted, false,
                 "not measured: interrupted"},
        // Ctrl+C 84 ms into the hold of the 60 ms valve: it had begun to move.
        StepCase{"interrupted_moving", StopInStep(1, 84000, kDeadUs), true, -1, steptest::Outcome::Interrupted, true,
                 "interrupted before it settled"}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// The station falls silent in the second step after it confirmed the
// setpoint and answered: the step keeps what it saw.
TEST(TestRun, AStepTheStationAnsweredBeforeFallingSilentIsMeasured) {
    steptest::TestRun run(Plan());
    Drive(run, SilentFromStep(1, 250000));
    EXPECT_EQ(run.outcome(), steptest::Outcome::LineFailed);
    ASSERT_EQ(run.sequence().steps().size(), 2u);
    const steptest::StepFigures second = run.Figures(1);
    EXPECT_TRUE(second.measured);
    EXPECT_TRUE(second.moved);
    EXPECT_NEAR(second.deadTimeMs, kDeadUs / 1000.0, 20);
}

// A driver that writes later than it was asked, and says when the write
// left, measures the model's figures as a prompt one does.
TEST(TestRun, ADriverThatWritesLateShiftsNoFigure) {
    for (const Micros late : {Micros{0}, Micros{3000}, Micros{9000}}) {
        SCOPED_TRACE("late by " + std::to_string(late) + " us");
        steptest::RunPlan plan = Plan();
        plan.sequence.steps = {50, -50};
        steptest::TestRun run(plan);
        Station s;
        s.lateWriteUs = late;
        Drive(run, s);
        EXPECT_EQ(run.outcome(), steptest::Outcome::Completed);
        ASSERT_EQ(run.sequence().steps().size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const steptest::StepFigures f = run.Figures(i);
            // Within a sample period (an exchange, and the lateness) of the
            // model's: 60 ms dead time, T63 at dead time + tau.
            const double period = f.samplePeriodMs;
            EXPECT_NEAR(f.deadTimeMs, kDeadUs / 1000.0, period) << i;
            EXPECT_NEAR(f.t63Ms, (kDeadUs + kTauUs) / 1000.0, period) << i;
            EXPECT_NEAR(f.gain, 1.0, 0.02) << i;
        }
    }
}

// The run through the line against the model, driven as the program drives
// it: each step's times held to their closed forms (the station acts on a
// write once its frame has ended, 3.5 characters after its last byte: the
// dead time from the write is Td + that silence) within what the sampling
// allows (simrun::AllowedCrossing, AllowedDead), whether the adapter hands
// the requests back, answers come in pieces, or the driver writes late.
struct LineCase {
    const char* name;
    Station station;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ThroughTheLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ThroughTheLine, EveryTimeIsTheModelsWithinWhatTheSamplingAllows) {
    const LineCase& c = GetParam();
    steptest::RunPlan plan = Plan();
    plan.sequence.steps = {50, -50, 100, -100};
    steptest::TestRun run(plan);
    Drive(run, c.station);
    EXPECT_EQ(run.outcome(), steptest::Outcome::Completed);
    ASSERT_EQ(run.sequence().steps().size(), 4u);
    EXPECT_EQ(run.link().counters().echoes > 0, c.station.echo);
    const double silenceMs = plan.line.FrameSilenceUs() / 1000.0;
    const double deadMs = kDeadUs / 1000.0 + silenceMs, tauMs = kTauUs / 1000.0;
    int checked = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const steptest::StepRecord& r = run.sequence().steps()[i];
        const steptest::StepFigures f = run.Figures(i);
        SCOPED_TRACE(testing::Message() << "step " << i + 1);
        ASSERT_TRUE(f.measured && f.moved && f.settled) << f.reason;
        EXPECT_FALSE(f.AnyFlagged());
        const int from = r.window.fromSetpoint, to = r.window.toSetpoint, sign = to > from ? 1 : -1;
        // The model from rest (ten time constants of settling leave a
        // thousandth of a count), acting at the end of the write's frame.
        sim::DynamicsSettings d;
        d.ratePercentPerSecond = 0;
        d.deadTimeUs = kDeadUs;
        d.timeConstantUs = kTauUs;
        sim::ValveDynamics v(from, d);
        v.Command(from, 0);
        v.ExactAt(1);
        v.Command(to, plan.line.FrameSilenceUs());
        simrun::ModelCurve curve;
        for (Micros u = 0; u <= 2000000; u += 100) curve.x.push_back(v.ExactAt(u));
        const double gap = f.samplePeriodMs;
        const double dead = simrun::AllowedDead(curve, deadMs, from, to, 1, std::max(gap, f.dead.gapMs), 1.0);
        EXPECT_NEAR(f.deadTimeMs, deadMs, dead) << "dead time";
        const std::pair<double, const steptest::Crossing*> times[] = {{0.63, &f.t63}, {0.86, &f.t86}, {0.98, &f.t98}};
        for (const auto& [fraction, got] : times) {
            const double want = deadMs + tauMs * std::log(1 / (1 - fraction));
            const double allowed = simrun::AllowedCrossing(curve, want, from + fraction * (to - from), sign, 1,
                                                           std::max(gap, got->gapMs), 0.5);
            EXPECT_NEAR(got->ms, want, allowed) << "T" << fraction * 100 << " (allowed " << allowed << " ms)";
            ++checked;
        }
        ++checked;
        EXPECT_NEAR(f.gain, 1.0, 0.5 / std::fabs(to - from) + 1e-9);
    }
    EXPECT_EQ(checked, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThroughTheLine,
    ::testing::Values(LineCase{"plain", Station{}},
                      LineCase{"echo", [] {
                                   Station s;
                                   s.echo = true;
                                   return s;
                               }()},
                      // A USB adapter's latency: the answer in three pieces 1 ms apart.
                      LineCase{"chunked", [] {
                                   Station s;
                                   s.pieces = 3;
                                   s.pieceGapUs = 1000;
                                   return s;
                               }()},
                      LineCase{"late_driver", [] {
                                   Station s;
                                   s.lateWriteUs = 9000;
                                   return s;
                               }()}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
