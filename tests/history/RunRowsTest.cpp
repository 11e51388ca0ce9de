// A run's rows from the summary.json positioner-steptest writes: the
// start time to UTC with its offset, the figures by their keys with the
// missing ones empty, the identity of the typed summary kept, a run id made
// from the summary when it names none.
#include <gtest/gtest.h>

#include <string>

#include "RunSummary.h"
#include "SummaryJson.h"
#include "RunRows.h"
#include "TempFiles.h"

namespace filing {
namespace {

using history::RunRecord;

// Summaries positioner-steptest wrote (the replay fixtures of its tests).
std::string Fixture(const std::string& run, const char* file) {
    return ReadWholeFile(std::string(REPLAY_DIR) + "/" + run + "/" + file);
}

TEST(RunRows, FiguresOfARealRunByTheirKeys) {
    RunRecord r;
    std::string error;
    const std::string summary = Fixture("deadband", "summary.json"), csv = Fixture("deadband", "samples.csv");
    ASSERT_FALSE(summary.empty());
    ASSERT_TRUE(RowsOfSummary(summary, csv, &r, &error)) << error;
    EXPECT_EQ(r.startedUtc, "2026-12-15T23:24:06Z");
    EXPECT_EQ(r.utcOffsetMin, 0);
    EXPECT_EQ(r.outcome, "completed");
    EXPECT_EQ(r.label, "routine");
    EXPECT_EQ(r.summarySchema, 1);
    EXPECT_EQ(r.lineFormat, "9600 8N1");
    EXPECT_EQ(r.sampleCount, CountSamples(csv));
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].sizePct, 2.0);
    EXPECT_EQ(r.steps[0].direction, "up");
    EXPECT_EQ(r.steps[0].pointPct, 50.0);
    EXPECT_EQ(r.steps[0].t86Ms, 242.8);
    EXPECT_EQ(r.steps[0].deadTimeMs, 40.7);
    EXPECT_EQ(r.steps[0].travelGain, 1.0);
    EXPECT_EQ(r.steps[0].flagged, "");
    EXPECT_TRUE(r.deadBand.tested && r.deadBand.found);
    EXPECT_EQ(r.deadBand.deadBandPct, 0.3);
    EXPECT_EQ(r.deadBand.reversalAtPct, 52.0);
    EXPECT_FALSE(r.ramp.present);
    EXPECT_EQ(r.summaryJson, summary);
    EXPECT_EQ(r.samplesCsv, csv);

    ASSERT_TRUE(RowsOfSummary(Fixture("ramp", "summary.json"), "", &r, &error)) << error;
    EXPECT_TRUE(r.ramp.present);
    EXPECT_EQ(r.ramp.hysteresisDeadBandPct, 0.5);
    EXPECT_EQ(r.ramp.deadBandPct, 0.5);
    EXPECT_EQ(r.ramp.linearityPct, 0.05);
    EXPECT_EQ(r.ramp.travelGain, 0.5);
    EXPECT_EQ(r.ramp.resolutionPct, 0.1);
    EXPECT_FALSE(r.deadBand.tested);
}

TEST(RunRows, IdentityOfTheTypedSummaryKept) {
    steptest::RunSummary s;
    std::string error;
    ASSERT_TRUE(steptest::ReadSummaryJson(Fixture("deadband", "summary.json"), &s, &error)) << error;
    s.runId = "6f1c1a7e-0000-4000-8000-000000000001";
    s.tag = "FV-7";
    s.label = steptest::RunLabel::AsFound;
    s.operatorName = "王工";
    s.programVersion = "2.1";
    s.started = {true, 1781544600, 480};  // 2026-06-15T17:30:00Z, +08:00
    s.steps[0].t63.flagged = true;
    s.limits = steptest::LimitResult{{"t86_ms 242.8 > 200"}};
    const std::string text = steptest::SummaryJson(s);
    RunRecord r;
    ASSERT_TRUE(RowsOfSummary(text, "", &r, &error)) << error;
    EXPECT_EQ(r.runId, s.runId);
    EXPECT_EQ(r.tag, "FV-7");
    EXPECT_EQ(r.label, "as-found");
    EXPECT_EQ(r.operatorName, "王工");
    EXPECT_EQ(r.programVersion, "2.1");
    EXPECT_EQ(r.summarySchema, steptest::kSummarySchema);
    EXPECT_EQ(r.startedUtc, "2026-06-15T17:30:00Z");
    EXPECT_EQ(r.utcOffsetMin, 480);
    EXPECT_EQ(r.verdict, "failed");
    EXPECT_EQ(r.steps[0].flagged, "t63_ms");
    // The same record from the summary in memory (as the program saves it).
    const RunRecord direct = RowsOfRun(s, text, "");
    EXPECT_EQ(direct.runId, r.runId);
    EXPECT_EQ(direct.steps[0].t86Ms, r.steps[0].t86Ms);
    EXPECT_EQ(direct.startedUtc, r.startedUtc);
}

TEST(RunRows, RunIdMadeFromAnOldSummaryStableAndDistinct) {
    RunRecord a, b, c;
    std::string error;
    const std::string one = Fixture("deadband", "summary.json"), other = Fixture("plain", "summary.json");
    ASSERT_TRUE(RowsOfSummary(one, "", &a, &error)) << error;
    ASSERT_TRUE(RowsOfSummary(one, "", &b, &error)) << error;
    ASSERT_TRUE(RowsOfSummary(other, "", &c, &error)) << error;
    EXPECT_EQ(a.runId.size(), 36u);
    EXPECT_EQ(a.runId, b.runId);
    EXPECT_NE(a.runId, c.runId);
}

TEST(RunRows, OtherFilesAreRefusedWithAReason) {
    RunRecord r;
    std::string newer = Fixture("deadband", "summary.json");
    newer.insert(1, "\"schema_version\": 99,");
    for (const std::string& text : {std::string(), std::string("not json"), std::string("[1,2]"),
                                    std::string(R"({"device": "x"})"), newer}) {
        std::string error;
        EXPECT_FALSE(RowsOfSummary(text, "", &r, &error)) << text.substr(0, 40);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace filing
