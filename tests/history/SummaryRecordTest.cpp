// A run's record from the summary.json positioner-steptest writes: the
// start time to UTC with its offset, the figures by their keys with the
// missing ones empty, the identity of the typed summary kept, a run id made
// from the summary when it names none.
#include <gtest/gtest.h>

#include <string>

#include "RunSummary.h"
#include "SummaryJson.h"
#include "SummaryRecord.h"
#include "TempFiles.h"

namespace history {
namespace {

TEST(StartTime, LocalTimesWithTheirOffsetBecomeUtc) {
    struct Case {
        const char* text;
        const char* utc;
        int offset;
    } cases[] = {
        {"2026-12-15 18:30:00 +0100", "2026-12-15T17:30:00Z", 60},
        {"2026-01-01 00:10:00 +0530", "2025-12-31T18:40:00Z", 330},
        {"2026-02-28 23:00:00 -0200", "2026-03-01T01:00:00Z", -120},
        {"2028-02-28 23:00:00 -0200", "2028-02-29T01:00:00Z", -120},
        {"2026-06-01T08:00:00Z", "2026-06-01T08:00:00Z", 0},
        {"2026-06-01T08:00:00+08:00", "2026-06-01T00:00:00Z", 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string utc;
        int offset = 99;
        ASSERT_TRUE(ParseStartTime(c.text, &utc, &offset));
        EXPECT_EQ(utc, c.utc);
        EXPECT_EQ(offset, c.offset);
    }
    for (const char* bad : {"", "2026-12-15", "2026-12-15 18:30:00", "2026-13-15 18:30:00 +0100",
                            "2026-12-15 18:30:00 +01", "yesterday"}) {
        std::string utc;
        int offset = 0;
        EXPECT_FALSE(ParseStartTime(bad, &utc, &offset)) << bad;
    }
}

// Summaries positioner-steptest wrote (the replay fixtures of its tests).
std::string Fixture(const std::string& run, const char* file) {
    return ReadWholeFile(std::string(REPLAY_DIR) + "/" + run + "/" + file);
}

TEST(SummaryRecord, FiguresOfARealRunByTheirKeys) {
    RunRecord r;
    std::string error;
    const std::string summary = Fixture("deadband", "summary.json"), csv = Fixture("deadband", "samples.csv");
    ASSERT_FALSE(summary.empty());
    ASSERT_TRUE(RecordFromSummary(summary, csv, &r, &error)) << error;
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

    ASSERT_TRUE(RecordFromSummary(Fixture("ramp", "summary.json"), "", &r, &error)) << error;
    EXPECT_TRUE(r.ramp.present);
    EXPECT_EQ(r.ramp.hysteresisDeadBandPct, 0.5);
    EXPECT_EQ(r.ramp.deadBandPct, 0.5);
    EXPECT_EQ(r.ramp.linearityPct, 0.05);
    EXPECT_EQ(r.ramp.travelGain, 0.5);
    EXPECT_EQ(r.ramp.resolutionPct, 0.1);
    EXPECT_FALSE(r.deadBand.tested);
}

TEST(SummaryRecord, IdentityOfTheTypedSummaryKept) {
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
    ASSERT_TRUE(RecordFromSummary(text, "", &r, &error)) << error;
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
    const RunRecord direct = RecordFromRunSummary(s, text, "");
    EXPECT_EQ(direct.runId, r.runId);
    EXPECT_EQ(direct.steps[0].t86Ms, r.steps[0].t86Ms);
    EXPECT_EQ(direct.startedUtc, r.startedUtc);
}

TEST(SummaryRecord, RunIdMadeFromAnOldSummaryStableAndDistinct) {
    RunRecord a, b, c;
    std::string error;
    const std::string one = Fixture("deadband", "summary.json"), other = Fixture("plain", "summary.json");
    ASSERT_TRUE(RecordFromSummary(one, "", &a, &error)) << error;
    ASSERT_TRUE(RecordFromSummary(one, "", &b, &error)) << error;
    ASSERT_TRUE(RecordFromSummary(other, "", &c, &error)) << error;
    EXPECT_EQ(a.runId.size(), 36u);
    EXPECT_EQ(a.runId, b.runId);
    EXPECT_NE(a.runId, c.runId);
}

TEST(SummaryRecord, OtherFilesAreRefusedWithAReason) {
    RunRecord r;
    std::string newer = Fixture("deadband", "summary.json");
    newer.insert(1, "\"schema_version\": 99,");
    for (const std::string& text : {std::string(), std::string("not json"), std::string("[1,2]"),
                                    std::string(R"({"device": "x"})"), newer}) {
        std::string error;
        EXPECT_FALSE(RecordFromSummary(text, "", &r, &error)) << text.substr(0, 40);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace history
