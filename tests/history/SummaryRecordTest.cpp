// A run's record from the summary.json positioner-steptest writes: the
// start time to UTC with its offset, the figures by their keys with the
// missing ones empty, a run id made from the summary when it names none.
#include <gtest/gtest.h>

#include <string>

#include "SummaryRecord.h"

namespace history {
namespace {

// The offset counts minutes east of UTC, so UTC is the local time minus the offset. For 00:10 at
// +0530 that is 330 minutes back, to 18:40 of the day before, which here is also the year before.
// The two February rows differ only in the year: at -0200, 23:00 on the 28th becomes 01:00 on 1
// March in 2026, but on the 29th in the leap year 2028.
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
        // No row expects 99, so a parser that succeeds without setting the offset fails even in
        // the row whose offset is 0.
        int offset = 99;
        ASSERT_TRUE(ParseStartTime(c.text, &utc, &offset));
        EXPECT_EQ(utc, c.utc);
        EXPECT_EQ(offset, c.offset);
    }
    // A time without an offset cannot be placed in UTC, so it is refused, not taken as local or as
    // UTC. An offset of hours alone, +01, is refused as well.
    for (const char* bad : {"", "2026-12-15", "2026-12-15 18:30:00", "2026-13-15 18:30:00 +0100",
                            "2026-12-15 18:30:00 +01", "yesterday"}) {
        std::string utc;
        int offset = 0;
        EXPECT_FALSE(ParseStartTime(bad, &utc, &offset)) << bad;
    }
}

// A summary as positioner-steptest writes it today (cut to what is read).
const char* const kSummary = R"({
  "device": "/dev/ttyUSB0", "format": "19200 8N1", "address": 3, "outcome": "completed",
  "duration_s": 42.125, "started": "2026-12-15 18:30:00 +0100", "computer": "bench-2", "note": "after repacking",
  "steps": [
    {"index": 1, "from_pct": 40.0, "to_pct": 50.0, "step_pct": 10.0, "point_pct": 40.0, "settled": true, "moved": true,
     "travel_gain": 0.985, "dead_time_ms": 120.0, "t63_ms": 410.5, "t86_ms": 720.0, "t98_ms": 1180.0,
     "overshoot_pct": 1.2, "settling_ms": 1500.0, "reason": null, "flagged": ["t98"]},
    {"index": 2, "from_pct": 50.0, "to_pct": 40.0, "step_pct": -10.0, "point_pct": 40.0, "settled": false, "moved": true,
     "travel_gain": 0.97, "dead_time_ms": 130.0, "t63_ms": 400.0, "t86_ms": null, "t98_ms": null,
     "overshoot_pct": 0.0, "settling_ms": null, "reason": "did not settle within the hold", "flagged": []}
  ],
  "dead_band": {"found": true, "dead_band_pct": 0.6, "reversal_at_pct": 50.0},
  "limits": {"passed": false, "failures": ["t86_ms"]},
  "ramp": {"hysteresis_dead_band_pct": 1.1, "dead_band_pct": null, "linearity_pct": 0.75, "travel_gain": 0.99,
           "resolution_pct": 0.2, "not_measured": {"dead_band_pct": "no reversal"}}
})";

TEST(SummaryRecord, FiguresByTheirKeysMissingOnesEmpty) {
    RunRecord r;
    std::string error;
    // A heading line and two rows make a sample count of 2: the heading is not counted.
    const std::string csv = "time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n0.000,400,400,0,0\n12.5,500,401,0,0\n";
    ASSERT_TRUE(RecordFromSummary(kSummary, csv, &r, &error)) << error;
    EXPECT_EQ(r.startedUtc, "2026-12-15T17:30:00Z");
    EXPECT_EQ(r.utcOffsetMin, 60);
    EXPECT_EQ(r.device, "/dev/ttyUSB0");
    EXPECT_EQ(r.station, 3);
    EXPECT_EQ(r.lineFormat, "19200 8N1");
    EXPECT_EQ(r.computer, "bench-2");
    EXPECT_EQ(r.note, "after repacking");
    EXPECT_EQ(r.outcome, "completed");
    // Outcome and verdict are separate: this run completed, yet "passed" is false under its
    // limits.
    EXPECT_EQ(r.verdict, "failed");
    // The summary has no label, and a record without one is filed as routine.
    EXPECT_EQ(r.label, "routine");
    EXPECT_EQ(r.durationS, 42.125);
    EXPECT_EQ(r.sampleCount, 2);
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[0].sizePct, 10.0);
    EXPECT_EQ(r.steps[0].direction, "up");
    EXPECT_EQ(r.steps[0].t63Ms, 410.5);
    // The summary flags "t98", while the record holds the figure's full key, "t98_ms".
    EXPECT_EQ(r.steps[0].flagged, "t98_ms");
    // The sign of step_pct goes into the direction and the size keeps the magnitude, so -10.0
    // becomes "down" and 10.0.
    EXPECT_EQ(r.steps[1].direction, "down");
    EXPECT_EQ(r.steps[1].sizePct, 10.0);
    EXPECT_FALSE(r.steps[1].t86Ms);
    EXPECT_FALSE(r.steps[1].settlingMs);
    EXPECT_EQ(r.steps[1].reason, "did not settle within the hold");
    // The JSON has no "tested" key, so that flag has to be derived, whereas "found" has a key of
    // its own.
    EXPECT_TRUE(r.deadBand.tested && r.deadBand.found);
    EXPECT_EQ(r.deadBand.deadBandPct, 0.6);
    EXPECT_TRUE(r.ramp.present);
    EXPECT_EQ(r.ramp.hysteresisDeadBandPct, 1.1);
    // The ramp keeps its own dead band, null here, apart from the 0.6 of the dead-band search
    // above. The reason it is missing is flattened from the not_measured object into "key: reason"
    // text.
    EXPECT_FALSE(r.ramp.deadBandPct);
    EXPECT_EQ(r.ramp.notMeasured, "dead_band_pct: no reversal");
    EXPECT_EQ(r.summaryJson, kSummary);
    EXPECT_EQ(r.samplesCsv, csv);
}

TEST(SummaryRecord, RunIdFromTheSummaryStableAndDistinct) {
    RunRecord a, b, c;
    std::string error;
    ASSERT_TRUE(RecordFromSummary(kSummary, "", &a, &error));
    ASSERT_TRUE(RecordFromSummary(kSummary, "", &b, &error));
    std::string other = kSummary;
    // Only the case of five letters in the note changes. The length, start time and device stay
    // the same, so the id has to depend on the note's text too.
    other.replace(other.find("after repacking"), 5, "AFTER");
    ASSERT_TRUE(RecordFromSummary(other, "", &c, &error));
    // A UUID in text form has 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.runId.size(), 36u);
    EXPECT_EQ(a.runId, b.runId);
    EXPECT_NE(a.runId, c.runId);
    // A summary that names its run, valve and label keeps them.
    std::string named = kSummary;
    // Position 1 is just after the opening brace, and the inserted text ends in a comma, so the
    // result is still one JSON object.
    named.insert(1, R"("run_id": "6f1c1a7e-0000-4000-8000-000000000001", "tag": "FV-7", "label": "as_found", "operator": "Wang",
                        "started_utc": "2026-12-15T17:30:00Z", "schema_version": 2, "program_version": "2.1",)");
    ASSERT_TRUE(RecordFromSummary(named, "", &a, &error)) << error;
    EXPECT_EQ(a.runId, "6f1c1a7e-0000-4000-8000-000000000001");
    EXPECT_EQ(a.tag, "FV-7");
    // The underscore spelling in the summary is stored with a hyphen.
    EXPECT_EQ(a.label, "as-found");
    EXPECT_EQ(a.operatorName, "Wang");
    EXPECT_EQ(a.startedUtc, "2026-12-15T17:30:00Z");
    // started_utc ends in Z and tells nothing of the local offset. The 60 minutes can only come
    // from the +0100 in "started".
    EXPECT_EQ(a.utcOffsetMin, 60);
    EXPECT_EQ(a.summarySchema, 2);
    EXPECT_EQ(a.programVersion, "2.1");
}

// The inputs get further one by one: nothing, no JSON, JSON that is not an object, an object
// without the expected keys, and one with an outcome and steps but an unreadable start time.
TEST(SummaryRecord, OtherFilesAreRefusedWithAReason) {
    RunRecord r;
    for (const char* text : {"", "not json", "[1,2]", R"({"device": "x"})",
                             R"({"outcome": "completed", "steps": [], "started": "last tuesday"})"}) {
        // A fresh string each time, so that an earlier input's message cannot satisfy the check
        // below.
        std::string error;
        EXPECT_FALSE(RecordFromSummary(text, "", &r, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace history
