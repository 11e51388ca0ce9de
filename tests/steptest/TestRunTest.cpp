// The run against the simulator's station (its Modbus slave and valve model)
// on a simulated clock, driven as a window or the program drives it: a
// station that falls silent in the middle of a step, and a driver that
// writes later than the run asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Limits.h"
#include "LimitsFile.h"
#include "PositionerModel.h"
#include "RtuSlave.h"
#include "RunSummary.h"
#include "SummaryJson.h"
#include "TestRun.h"

namespace {

using steptest::Micros;

constexpr Micros kDeadUs = 60000;
constexpr Micros kTauUs = 80000;

struct Station {
    // When the station stops answering, and for how long; `from` is told the
    // run and the time of each request it receives.
    std::function<std::optional<Micros>(const steptest::TestRun&, const std::vector<std::uint8_t>&, Micros)> silentFrom;
    Micros silentForUs = 0;
    Micros lateWriteUs = 0;  // the driver writes this long after the run asked
};

steptest::RunPlan Plan() {
    steptest::RunPlan p;
    p.device = "/dev/ttyS0";
    p.sequence.steps = {50, -50};
    p.sequence.settleUs = 300000;
    return p;
}

// Drives the run until it ends; the station answers each request after its
// 3.5-character silence, paced at the line's speed.
void Drive(steptest::TestRun& run, const Station& s) {
    const serial::LineFormat line = run.plan().line;
    sim::SlaveConfig config;
    config.line = line;
    sim::DynamicsSettings dynamics;
    dynamics.ratePercentPerSecond = 0;
    dynamics.deadTimeUs = kDeadUs;
    dynamics.timeConstantUs = kTauUs;
    sim::RtuSlave slave(config, sim::PositionerModel(400, dynamics));
    std::optional<Micros> silentFrom;
    struct Answer {
        std::vector<std::uint8_t> bytes;
        Micros at;
    };
    std::optional<Answer> answer;
    Micros t = 0;
    run.Begin(t);
    while (t < 120000000) {
        if (answer && answer->at <= t) {
            run.OnBytes(answer->bytes.data(), answer->bytes.size(), answer->at);
            answer.reset();
        }
        const std::vector<std::uint8_t> out = run.Advance(t);
        if (!out.empty()) {
            const Micros lastByte = t + s.lateWriteUs + run.LineTimeUs(out.size());
            run.OnWritten(lastByte);
            if (!silentFrom && s.silentFrom) silentFrom = s.silentFrom(run, out, lastByte);
            slave.OnReceive(out.data(), out.size(), lastByte);
            const Micros closed = lastByte + line.FrameSilenceUs();
            const auto tx = slave.OnIdle(closed);
            const bool silent = silentFrom && lastByte >= *silentFrom && lastByte < *silentFrom + s.silentForUs;
            if (tx && !silent) {
                const std::vector<std::uint8_t> bytes = tx->AllBytes();
                const Micros end = std::max(tx->notBefore, closed) + line.CharsUs(static_cast<int>(bytes.size()));
                slave.OnAnswerSent(end);
                answer = Answer{bytes, end};
            }
        }
        if (run.Finished(t)) break;
        Micros next = run.WakeAt(t);
        if (answer) next = std::min(next, answer->at);
        t = std::max(next, t + 1);
    }
    run.End(t);
}

// Silent from the first setpoint write of step `index` (0-based) on.
Station SilentFromStep(std::size_t index, Micros delayUs) {
    Station s;
    auto status = std::make_shared<std::vector<std::uint8_t>>();
    s.silentFrom = [status, index, delayUs](const steptest::TestRun& run, const std::vector<std::uint8_t>& request,
                                            Micros at) -> std::optional<Micros> {
        if (status->empty()) *status = request;  // the first request is a status read
        if (request == *status || run.sequence().steps().size() != index + 1) return std::nullopt;
        return at + delayUs;
    };
    s.silentForUs = 3400000;
    return s;
}

TEST(TestRun, AStepWhoseSetpointTheSilentStationNeverConfirmedIsNotMeasured) {
    steptest::TestRun run(Plan());
    Drive(run, SilentFromStep(1, 0));
    EXPECT_EQ(run.outcome(), steptest::Outcome::LineFailed);
    ASSERT_EQ(run.sequence().steps().size(), 2u);

    const steptest::StepFigures first = run.Figures(0);
    EXPECT_TRUE(first.measured);
    EXPECT_TRUE(first.moved);
    EXPECT_NEAR(first.deadTimeMs, kDeadUs / 1000.0, 20);

    const steptest::StepFigures second = run.Figures(1);
    EXPECT_FALSE(second.measured);
    EXPECT_FALSE(second.moved);
    for (const double v : {second.deadTimeMs, second.t63Ms, second.t86Ms, second.t98Ms, second.changePct, second.gain,
                           second.overshootPct, second.settlingMs})
        EXPECT_TRUE(std::isnan(v)) << v;
    EXPECT_NE(second.reason.find("not measured: setpoint not confirmed, line silent from "), std::string::npos)
        << second.reason;
    const std::string line = steptest::StepLine(1, 2, run.sequence().steps()[1], second);
    EXPECT_EQ(line.find("no movement"), std::string::npos) << line;
    EXPECT_NE(line.find("not measured"), std::string::npos) << line;

    // The summary: null figures, not "no movement"; the group of its
    // direction has no measured step; a limit on it is not passed.
    std::vector<steptest::Limit> limits;
    std::string why;
    ASSERT_TRUE(steptest::ParseLimits("* t86 5000\n", &limits, &why)) << why;
    const steptest::RunSummary r = steptest::SummariseRun(steptest::ResultOf(run, {}));
    const std::vector<std::string> failures = steptest::CheckLimits(limits, r);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("step 2"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("not measured"), std::string::npos) << failures[0];
    const nlohmann::json j = nlohmann::json::parse(steptest::SummaryJson(r));
    const nlohmann::json& s = j["steps"][1];
    EXPECT_NE(s["reason"].get<std::string>().find("not measured: setpoint not confirmed"), std::string::npos) << s;
    EXPECT_FALSE(s["no_movement"].get<bool>());
    for (const char* key : {"dead_time_ms", "t63_ms", "t86_ms", "final_change_pct", "travel_gain"})
        EXPECT_TRUE(s[key].is_null()) << key << " " << s[key];
    for (const auto& g : j["groups"]) {
        if (g["direction"] == "down") {
            EXPECT_EQ(g["measured"], 0);
        }
    }
}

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
        steptest::TestRun run(Plan());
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

}  // namespace
