// summary.json written from the typed summary and read back into it: a
// summary of a simulated run with every kind of figure (measured, flagged
// next to a gap, not given, a step that could not be measured, a ramp
// figure with its reason, the limits, a comparison, the run's identity)
// reads back equal field for field; a file of the program as it was before
// the schema was numbered (schema 1) reads, and every value of it is kept
// under the same key when it is written again.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Compare.h"
#include "Limits.h"
#include "LimitsFile.h"
#include "RunStamp.h"
#include "RunSummary.h"
#include "SimulatedRun.h"
#include "SummaryJson.h"

using namespace steptest;

namespace {

// A run against the valve model: four steps, the second found across a gap
// of lost answers, the third made while the line was silent; the dead-band
// search; a ramp.
RunResult Simulated(double deadBand, double tauS) {
    sim::DynamicsSettings d;
    d.ratePercentPerSecond = 20;
    d.deadBandPercent = deadBand;
    d.timeConstantUs = static_cast<Micros>(tauS * 1e6);
    SequenceConfig c;
    c.steps = {20, -20, 50, -50};
    const simrun::StepRun steps = simrun::Steps(d, c);
    RampConfig rc;
    rc.lo = 400;
    rc.hi = 600;
    const simrun::RampRun ramp = simrun::Ramp(d, rc);

    RunResult r;
    r.device = "/dev/odd\"name\\\n\x01";  // any bytes survive the escaping
    r.format = "19200 8E1";
    r.address = 26;
    r.outcome = Outcome::Completed;
    r.durationUs = 98765432;
    r.steps = steps.steps;
    r.figures = steps.figures;
    r.figures[1].t63.flagged = true;
    r.figures[1].t63.gapMs = 61.25;
    r.notMeasured = {"", "", "setpoint not confirmed; the line silent from 12.3 s to 15.7 s", ""};
    r.deadBand.tested = true;
    r.deadBand.found = true;
    r.deadBand.deadBand = 4;
    r.deadBand.reversalSetpoint = 500;
    r.ramp = ramp.figures;
    r.ramp->linearityFitPct = {NAN, "too few points where both curves follow the ramp"};
    r.originalPosition = 423;
    r.returned = false;
    r.returnWanted = true;
    r.lastPosition = 551;
    r.samples = steps.samples;
    r.samples.insert(r.samples.end(), ramp.samples.begin(), ramp.samples.end());
    r.samples[3].signalLoss = true;
    r.counters.requests = 4321;
    r.counters.answers = 4300;
    r.counters.timeouts = 21;
    r.counters.echoes = 17;
    r.turnarounds = {4100, 4600, 5200, 9100};
    r.charUs = 573;
    r.silenceUs = 2005;
    r.adapter.usb = true;
    r.adapter.latencyTimerMs = 16;
    return r;
}

RunSummary Rich() {
    RunSummary s = SummariseRun(Simulated(0.5, 0.2));
    s.programVersion = "2.1";
    s.runId = NewRunId();
    s.started = {true, 1797355800, -210};
    s.computer = "bench-pc";
    s.tag = "FV-101";
    s.label = RunLabel::AsLeft;
    s.operatorName = "J. Doe";
    s.note = "as left: \"packing\" renewed\n";
    std::vector<Limit> limits;
    std::string why;
    EXPECT_TRUE(ParseLimits("* t86 1\n2 overshoot 50\ndead_band 2\n", &limits, &why)) << why;
    ApplyLimits(limits, s);
    RunSummary earlier = SummariseRun(Simulated(1.0, 0.4));
    earlier.started = {true, 1797300000, 60};
    s.comparison = Compare(earlier, s, CompareTolerance{});
    s.comparison->against = "runs/as-found";
    return s;
}

TEST(SummaryFile, ReadsBackFieldForFieldWhatWasWritten) {
    const RunSummary s = Rich();
    // What the record holds, so that the test covers each kind.
    ASSERT_EQ(s.steps.size(), 4u);
    ASSERT_TRUE(s.steps[1].t63.flagged);
    ASSERT_FALSE(s.steps[2].measured);
    ASSERT_TRUE(s.limits && !s.limits->Passed());
    ASSERT_TRUE(s.ramp && !s.ramp->linearityFitPct.Measured());
    ASSERT_TRUE(s.comparison && !s.comparison->rows.empty());

    const std::string text = SummaryJson(s);
    RunSummary back;
    std::string error;
    ASSERT_TRUE(ReadSummaryJson(text, &back, &error)) << error;
    EXPECT_EQ(FirstDifference(s, back), "");
    EXPECT_TRUE(s == back);
    EXPECT_EQ(SummaryJson(back), text);

    // The step that could not be measured: null figures, the reason, and it
    // is in no group's means.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    const auto& lost = j["steps"][2];
    EXPECT_EQ(lost["measured"], false);
    EXPECT_EQ(lost["reason"], "setpoint not confirmed; the line silent from 12.3 s to 15.7 s");
    for (const char* key : {"dead_time_ms", "t63_ms", "t86_ms", "t98_ms", "travel_gain", "final_change_pct",
                            "overshoot_pct", "settling_ms"})
        EXPECT_TRUE(lost[key].is_null()) << key;
    EXPECT_EQ(lost["no_movement"], false);  // not known either way
    for (const SummaryGroup& g : s.groups)
        if (g.direction > 0 && g.steps == 2) {
            EXPECT_EQ(g.measured, 1);  // +2 % measured, +5 % not
        }
    bool named = false;
    for (const std::string& f : s.limits->failures)
        named = named || f.find("step 3 (+5.0 %): t86 not measured: setpoint not confirmed") != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(s.limits->failures);
    // The identity.
    EXPECT_EQ(j["schema_version"], 2);
    EXPECT_EQ(j["started"], "2026-12-15 14:00:00 -0330");
    EXPECT_EQ(j["started_utc"], "2026-12-15T17:30:00Z");
    EXPECT_EQ(j["label"], "as_left");
    EXPECT_EQ(j["run_id"], s.runId);

    // The comparison equals field for field, but a change anywhere is seen.
    RunSummary changed = back;
    changed.steps[1].t63.flagged = false;
    EXPECT_EQ(FirstDifference(s, changed), "steps[1].t63.flagged");
    changed = back;
    changed.ramp->linearityFitPct.reason += ".";
    EXPECT_EQ(FirstDifference(s, changed), "ramp.linearity_fit_pct.reason");
    changed = back;
    changed.comparison->rows[3].step = 7;
    EXPECT_EQ(FirstDifference(s, changed), "comparison.rows[3]");
    changed = back;
    changed.started.offsetMinutes = 0;
    EXPECT_FALSE(changed == s);
}

// The whole file of a summary with every kind of figure, byte for byte:
// keys, their order and every figure's decimals stay as they were.
TEST(SummaryFile, IsWrittenByteForByte) {
    RunSummary s = Rich();
    s.runId = "0b6e6f3c-2d6e-4c59-9a1c-5d0f4b8e7a21";
    const std::string path = std::string(STEPTEST_TEST_DIR) + "/data/summary-schema2.json";
    const std::string written = SummaryJson(s);
    std::ifstream in(path, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(written, expected.str());
}

// The value at every path of a JSON document ("steps[1].gap_ms.t63").
void Flatten(const nlohmann::json& j, const std::string& path,
             std::vector<std::pair<std::string, nlohmann::json>>* out) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            Flatten(*it, path.empty() ? it.key() : path + "." + it.key(), out);
    } else if (j.is_array() && !j.empty() && (j[0].is_object() || j[0].is_array())) {
        for (std::size_t i = 0; i < j.size(); ++i) Flatten(j[i], path + "[" + std::to_string(i) + "]", out);
    } else {
        out->emplace_back(path, j);
    }
}

const nlohmann::json* At(const nlohmann::json& j, const std::string& path) {
    const nlohmann::json* at = &j;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '.') ++i;
        if (path[i] == '[') {
            const std::size_t end = path.find(']', i);
            const std::size_t n = std::stoul(path.substr(i + 1, end - i - 1));
            if (!at->is_array() || n >= at->size()) return nullptr;
            at = &(*at)[n];
            i = end + 1;
            continue;
        }
        const std::size_t end = path.find_first_of(".[", i);
        const std::string key = path.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (!at->is_object() || !at->contains(key)) return nullptr;
        at = &(*at)[key];
        i = end == std::string::npos ? path.size() : end;
    }
    return at;
}

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(STEPTEST_TEST_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written again, a summary read from `old` keeps every value of it under
// the same key, starts with its schema and reads back equal.
void ExpectEveryValueKept(const std::string& old, const RunSummary& s, std::size_t atLeast) {
    const std::string again = SummaryJson(s);
    const nlohmann::json before = nlohmann::json::parse(old), after = nlohmann::json::parse(again);
    std::vector<std::pair<std::string, nlohmann::json>> values;
    Flatten(before, "", &values);
    ASSERT_GT(values.size(), atLeast);
    for (const auto& [path, value] : values) {
        const nlohmann::json* now = At(after, path);
        ASSERT_NE(now, nullptr) << path;
        EXPECT_EQ(*now, value) << path;
    }
    EXPECT_EQ(after["schema_version"], 2);
    EXPECT_EQ(again.find("\"schema_version\""), again.find('"'));
    EXPECT_LT(again.find("\"device\""), again.find("\"adapter\""));
    RunSummary back;
    std::string error;
    ASSERT_TRUE(ReadSummaryJson(again, &back, &error)) << error;
    back.schema = s.schema;
    EXPECT_EQ(FirstDifference(s, back), "");
}

// Each outcome is written under its name and read back; a run still going
// (its identity and the steps finished so far) as well.
TEST(SummaryFile, EveryOutcomeReadsBackUnderItsName) {
    const std::pair<Outcome, const char*> outcomes[] = {{Outcome::Completed, "completed"},
                                                        {Outcome::Interrupted, "interrupted"},
                                                        {Outcome::LineFailed, "line_failed"},
                                                        {Outcome::InProgress, "in_progress"}};
    for (const auto& [outcome, name] : outcomes) {
        RunSummary s = Rich();
        s.outcome = outcome;
        s.steps.resize(2);
        s.limits.reset();
        EXPECT_STREQ(OutcomeName(outcome), name);
        const std::string text = SummaryJson(s);
        EXPECT_EQ(nlohmann::json::parse(text)["outcome"], name);
        RunSummary back;
        std::string error;
        ASSERT_TRUE(ReadSummaryJson(text, &back, &error)) << name << ": " << error;
        EXPECT_EQ(FirstDifference(s, back), "") << name;
        EXPECT_EQ(back.outcome == Outcome::Completed ? Verdict::NoLimits : Verdict::Incomplete, VerdictOf(back));
    }
}

// A summary.json as the program wrote it before the schema had a number
// (steps, a dead-band search, a ramp, limits, a comparison, a note).
TEST(SummaryFile, TodaysFilesReadAsSchemaOneAndKeepEveryValue) {
    const std::string old = ReadFixture("data/summary-schema1.json");
    ASSERT_FALSE(old.empty());
    RunSummary s;
    std::string error;
    ASSERT_TRUE(ReadSummaryJson(old, &s, &error)) << error;
    EXPECT_EQ(s.schema, 1);
    EXPECT_EQ(s.runId, "");
    EXPECT_EQ(s.programVersion, "");
    EXPECT_TRUE(s.started.known);
    EXPECT_EQ(s.started.utcSeconds, 1797377403);  // 2026-12-15 23:30:03 +0000
    EXPECT_EQ(s.note, "as left");
    EXPECT_EQ(s.outcome, Outcome::Completed);
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_DOUBLE_EQ(s.steps[0].t86.ms, 184.2);
    EXPECT_DOUBLE_EQ(s.steps[1].dead.ms, 5.8);
    EXPECT_DOUBLE_EQ(s.steps[0].gain, 0.994);
    EXPECT_TRUE(s.steps[0].measured);
    ASSERT_TRUE(s.deadBand);
    EXPECT_DOUBLE_EQ(s.deadBand->deadBandPct, 0.5);
    ASSERT_TRUE(s.ramp);
    EXPECT_DOUBLE_EQ(s.ramp->travelGain.value, 1.0676);
    EXPECT_EQ(s.ramp->reversals.size(), 2u);
    ASSERT_TRUE(s.limits);
    EXPECT_TRUE(s.limits->Passed());
    ASSERT_TRUE(s.comparison);
    EXPECT_EQ(s.comparison->rows.size(), 22u);
    EXPECT_EQ(s.comparison->worse, 3);
    EXPECT_EQ(s.comparison->rows[0].unit, "ms");
    EXPECT_EQ(s.line.samples, 1566u);
    EXPECT_EQ(VerdictOf(s), Verdict::Pass);

    // Written again (as schema 2): every value under the same key, keys in
    // the declared order, not the alphabet's.
    ExpectEveryValueKept(old, s, 200);
}

// The replay fixtures' summaries, recorded from the program before the
// schema had a number: plain, echo, chunked answers, drops, a lost line,
// Ctrl+C, the dead-band search, the ramp.
TEST(SummaryFile, TheReplayFixturesReadAsSchemaOne) {
    for (const char* run : {"plain", "echo", "chunked", "drops", "lost", "interrupted", "deadband", "ramp"}) {
        SCOPED_TRACE(run);
        const std::string old = ReadFixture(std::string("replay/") + run + "/summary.json");
        ASSERT_FALSE(old.empty());
        RunSummary s;
        std::string error;
        ASSERT_TRUE(ReadSummaryJson(old, &s, &error)) << error;
        EXPECT_EQ(s.schema, 1);
        EXPECT_TRUE(s.started.known);
        EXPECT_FALSE(s.computer.empty());
        ExpectEveryValueKept(old, s, 60);
    }
}

TEST(SummaryFile, WhatCannotBeReadIsNamed) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"[]", "not a summary"},
        {"{\"steps\": [], \"line\": {}, \"schema_version\": 9}", "newer positioner-steptest (summary schema 9"},
        {"{\"steps\": [], \"line\": {}, \"schema_version\": \"2\"}", "\"schema_version\" is not a whole number"},
        {"{\"steps\": [], \"line\": {}, \"outcome\": \"done\"}", "\"outcome\" is not completed, interrupted, line_failed or in_progress"},
        {"{\"steps\": [], \"line\": {}, \"label\": \"as new\"}", "\"label\" is not as_found"},
        {"{\"steps\": [], \"line\": {}, \"started\": \"yesterday\"}", "\"started\" is not a time"},
        {"{\"steps\": [], \"line\": {\"timeouts\": -1}}", "\"line.timeouts\" is not a count"},
        {"{\"steps\": [], \"line\": {}, \"limits\": {\"passed\": true, \"failures\": [\"x\"]}}", "\"limits.passed\""},
        {"{\"steps\": [], \"line\": {}, \"ramp\": {\"reversals\": [{\"direction\": \"left\"}]}}",
         "\"ramp.reversals[0].direction\" is not \"up\" or \"down\""},
        {"{\"steps\": [3], \"line\": {}}", "\"steps[0]\" is not an object"},
    };
    for (const Case& c : cases) {
        RunSummary s;
        std::string error;
        EXPECT_FALSE(ReadSummaryJson(c.text, &s, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

TEST(StartTime, LocalTimeWithItsOffsetAndBack) {
    struct Case {
        std::int64_t utc;
        int offset;
        const char* local;
        const char* utcText;
    };
    const Case cases[] = {
        {1797355800, 60, "2026-12-15 18:30:00 +0100", "2026-12-15T17:30:00Z"},
        {1797355800, -210, "2026-12-15 14:00:00 -0330", "2026-12-15T17:30:00Z"},
        {1797355800, 345, "2026-12-15 23:15:00 +0545", "2026-12-15T17:30:00Z"},
        {1798768800, -300, "2026-12-31 21:00:00 -0500", "2027-01-01T02:00:00Z"},
        {946671300, 0, "1999-12-31 20:15:00 +0000", "1999-12-31T20:15:00Z"},
    };
    for (const Case& c : cases) {
        const StartTime t{true, c.utc, c.offset};
        EXPECT_EQ(LocalText(t), c.local);
        EXPECT_EQ(UtcText(t), c.utcText);
        StartTime back;
        ASSERT_TRUE(ParseLocalText(c.local, &back)) << c.local;
        EXPECT_EQ(back.utcSeconds, c.utc) << c.local;
        EXPECT_EQ(back.offsetMinutes, c.offset) << c.local;
    }
    StartTime t;
    for (const char* bad : {"", "2026-12-15 18:30:00", "2026-13-01 00:00:00 +0000", "2026-12-15 18:30:00 +0100x",
                            "2026-12-15T18:30:00Z", "2026-12-15 18:30:00 0100"})
        EXPECT_FALSE(ParseLocalText(bad, &t)) << bad;
    EXPECT_EQ(LocalText(StartTime{}), "");
}

TEST(RunStamp, ARandomVersionFourUuidEachRun) {
    const std::string a = NewRunId(), b = NewRunId();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-') << a;
    EXPECT_EQ(a[14], '4') << a;
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << a;
    const RunStamp s = StampRun();
    EXPECT_TRUE(s.started.known);
    EXPECT_EQ(s.runId.size(), 36u);
}

}  // namespace
