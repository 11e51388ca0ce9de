// What a run writes: CSV rows, the JSON summary, the line's limit, the
// table for the terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RunFields.h"
#include "RunSummary.h"
#include "SamplesCsv.h"
#include "SummaryJson.h"
#include "SummaryText.h"

using namespace steptest;

// Both figures fit a cycle of 21 characters, request and answer together, plus two silences. At
// 19200 that is 21 * 521 + 2 * 1823 = 14587 us, or 68.55 cycles a second; at 2400 it is 21 * 4167
// + 2 * 14584 = 116675 us, or 8.57. The arguments are in microseconds, the result is per second.
TEST(Report, LineLimitIsRequestAnswerAndTwoGaps) {
    // 19200 8N1: 521 us a character, 1823 us of silence.
    EXPECT_NEAR(LineLimitPerSecond(521, 1823), 68.5, 0.1);
    // 2400 8N1: 4167 us, 14584 us.
    EXPECT_NEAR(LineLimitPerSecond(4167, 14584), 8.57, 0.01);
}

// Times go in as microseconds, in any order, and come out as milliseconds. The rank is the
// percentage of the count rounded up, so the result is one of the measured values and not an
// interpolation between two of them.
TEST(Report, PercentilesByNearestRank) {
    // With nothing to rank the answer is -1, which a real duration cannot be, so a caller has to
    // test for it before showing the figure.
    EXPECT_EQ(PercentileMs({}, 50), -1);
    // Rank 50 % of 4 is 2, and the second smallest value is 2000 us, hence 2.0 ms; an
    // interpolating median would give 2.5.
    EXPECT_DOUBLE_EQ(PercentileMs({4000, 1000, 3000, 2000}, 50), 2.0);
    // 99 % of 4 is 3.96, rounded up to rank 4, the largest value.
    EXPECT_DOUBLE_EQ(PercentileMs({4000, 1000, 3000, 2000}, 99), 4.0);
    // 1 % of 1 is 0.01, which still rounds up to rank 1, so a single sample answers for any low
    // percentage.
    EXPECT_DOUBLE_EQ(PercentileMs({7000}, 1), 7.0);
}

TEST(Report, CsvRowsInTenthsWithAnEmptySetpointBeforeTheFirstWrite) {
    EXPECT_EQ(SamplesCsvHeader(), "time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n");
    Sample s;
    // Sample times are in microseconds and the column is in milliseconds with three decimals, so
    // 1234567 becomes 1234.567 and no digit is lost. Setpoint and position stay whole tenths of a
    // percent, as the header says.
    s.t = 1234567;
    s.setpoint = 510;
    s.position = 498;
    s.signalLoss = true;
    EXPECT_EQ(SamplesCsvLine(s), "1234.567,510,498,1,0\n");
    // -1 stands for no setpoint written yet. It must come out as an empty field, with its comma
    // kept, so the later columns stay under their headers and no reader takes -1 for a real
    // setpoint.
    s.setpoint = -1;
    s.pressureLow = true;
    EXPECT_EQ(SamplesCsvLine(s), "1234.567,,498,1,1\n");
}

// The keys of an object, in order.
std::vector<std::string> Keys(const nlohmann::ordered_json& o) {
    // ordered_json iterates in insertion order, where plain json would sort the keys. Comparing
    // this vector with a literal list therefore checks the order of the keys in the text as well
    // as their presence.
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
}

TEST(Report, SummaryJsonReadsBackWithEveryFieldAndType) {
    RunSummary r;
    // A quote, a backslash, a newline and a control character: JSON allows none of them bare
    // inside a string, so the writer has to escape each one for the parse further down to give the
    // same bytes back.
    r.device = "/dev/odd\"name\\\n\x01";
    r.format = "19200 8N1";
    r.address = 26;
    r.outcome = Outcome::LineFailed;
    r.failure = "no answer";
    r.durationS = 12.3456;
    r.originalPositionPct = 50.5;
    r.returned = true;
    StepRecord measured;
    // Start and end in microseconds, then the setpoint before and after in tenths of a percent.
    // This gives start_ms 1.0, hold_ms (501000 - 1000) / 1000 = 500.0, from_pct 50.0 and to_pct
    // 51.0.
    measured.window = {1000, 501000, 500, 510};
    measured.settled = true;
    StepFigures m;
    m.moved = true;
    m.stepPct = 1.0;
    // The odd digits here are meant to be rounded away: 50.004 to 50.0, 0.996 to 1.0, the gain
    // 0.9961 to 0.996, 12.34 to 12.3 and 100.06 to 100.1. Percentages and times keep one decimal,
    // the gain three.
    m.initialPct = 50.004;
    m.finalPct = 51.0;
    m.changePct = 0.996;
    m.gain = 0.9961;
    m.deadTimeMs = 12.34;
    m.t63Ms = 100.06;
    m.t86Ms = 200;
    m.t98Ms = 390;
    m.overshootPct = 0;
    m.settlingMs = 410;
    m.samples = 250;
    m.maxSampleGapMs = 2.5;
    // Each of these holds the time, the widest sample interval it was found from, and the flag.
    // The times repeat the plain fields above, so the two must be kept equal when a number is
    // changed.
    m.dead = {12.34, 2.5, false};
    m.t63 = {100.06, 60.0, true};  // next to a gap
    m.t86 = {200, 2.5, false};
    m.t98 = {390, 2.5, false};
    // Three periods of 2.0 ms make 6 ms. The 60.0 ms interval of T63 is beyond that and the 2.5 ms
    // of the others is not, which agrees with the flags set by hand above.
    m.samplePeriodMs = 2.0;
    StepRecord lost;
    lost.window = {501000, 601000, 510, 500};
    StepFigures f;
    f.stepPct = -1.0;
    // NAN marks a figure that was not measured. JSON has no such number, so these are the values
    // that must reach the file as null.
    f.deadTimeMs = f.t63Ms = f.t86Ms = f.t98Ms = f.overshootPct = f.settlingMs = f.gain = NAN;
    f.dead.ms = f.t63.ms = f.t86.ms = f.t98.ms = NAN;
    f.settled = false;
    f.reason = "still moving at the end of the hold: 0.30 %/s";
    // The two lists run in parallel: the figures at an index belong to the step at the same index.
    // The call fills the steps of the summary and also its groups and asymmetry. Neither step sets
    // a point, so both carry the same one, and the step up and the step down can be paired.
    SummariseSteps(r, {measured, lost}, {m, f});
    r.deadBand = SummaryDeadBand{true, 0.3, 50.0};
    r.signalLossSamples = 4;
    r.line.samples = 300;
    r.line.requests = 320;
    r.line.answers = 310;
    r.adapter.echoes = 320;
    r.adapter.garbageBytes = 17;
    r.adapter.usb = true;
    r.adapter.latencyTimerMs = 16;
    // Written with two decimals, 60.13. The ratio is 60.126 / 68.5 = 0.8777, kept with three as
    // 0.878.
    r.line.samplesPerS = 60.126;
    r.line.lineLimitPerS = 68.5;
    r.line.ratioToLimit = 60.126 / 68.5;
    // Just the text of the failure is given; the file must still say passed: false beside it.
    r.limits = LimitResult{{"step 2 (-1.0 %): t86 not measured (limit 400 ms)"}};
    // Made by hand: rounded as a record is where it is made (the file holds
    // what the record holds).
    RoundRecord(r);

    const std::string text = SummaryJson(r);
    // parse throws on malformed text, so this line already fails the test if an escape or a comma
    // is wrong, before any field is looked at.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);

    EXPECT_EQ(Keys(j), (std::vector<std::string>{"schema_version", "program", "program_version", "run_id", "started",
                                                  "started_utc", "computer", "tag", "label", "operator", "device",
                                                  "format", "address", "outcome", "failure", "duration_s",
                                                  "original_position_pct", "returned", "return_wanted",
                                                  "last_position_pct", "steps", "groups", "asymmetry", "dead_band",
                                                  "alarms", "line", "adapter", "limits"}));
    EXPECT_EQ(j["device"], r.device);  // any bytes survive the escaping
    EXPECT_EQ(j["format"], "19200 8N1");
    // The library compares numbers by value across types, so 26.0 would equal 26. The type needs
    // its own check wherever a reader depends on getting a whole number.
    EXPECT_TRUE(j["address"].is_number_integer());
    EXPECT_EQ(j["address"], 26);
    EXPECT_EQ(j["outcome"], "line_failed");
    EXPECT_EQ(j["failure"], "no answer");
    EXPECT_TRUE(j["duration_s"].is_number_float());
    EXPECT_DOUBLE_EQ(j["duration_s"].get<double>(), 12.346);
    EXPECT_DOUBLE_EQ(j["original_position_pct"].get<double>(), 50.5);
    EXPECT_EQ(j["returned"], true);

    // An ASSERT, since the lines below index into the array, and indexing a const array past its
    // end is undefined.
    ASSERT_EQ(j["steps"].size(), 2u);
    const nlohmann::ordered_json& s0 = j["steps"][0];
    EXPECT_EQ(Keys(s0), (std::vector<std::string>{"index", "from_pct", "to_pct", "step_pct", "start_ms", "hold_ms",
                                                  "settled", "moved", "initial_pct", "final_pct", "final_change_pct",
                                                  "travel_gain", "dead_time_ms", "t63_ms", "t86_ms", "t98_ms",
                                                  "overshoot_pct", "settling_ms", "samples", "max_sample_gap_ms",
                                                  "point_pct", "no_movement", "reason", "end_rate_pct_per_s",
                                                  "count_pct", "sample_period_ms", "gap_ms", "flagged",
                                                  "measured", "clipped", "requested_step_pct"}));
    // Each time with the widest sample interval it was found from; flagged
    // when that is more than three sample periods.
    EXPECT_EQ(s0["flagged"], (nlohmann::ordered_json{"t63"}));
    // Inside gap_ms the times go by their short names, without the _ms ending that they have as
    // keys of the step.
    EXPECT_DOUBLE_EQ(s0["gap_ms"]["t63"].get<double>(), 60.0);
    EXPECT_DOUBLE_EQ(s0["gap_ms"]["dead_time"].get<double>(), 2.5);
    EXPECT_TRUE(s0["reason"].is_null());
    EXPECT_EQ(s0["no_movement"], false);
    // The index in the file counts from 1, while the array position counts from 0.
    EXPECT_EQ(s0["index"], 1);
    EXPECT_TRUE(s0["index"].is_number_integer());
    EXPECT_TRUE(s0["samples"].is_number_integer());
    EXPECT_TRUE(s0["from_pct"].is_number_float());  // 50.0, a float even when whole
    EXPECT_EQ(s0["settled"], true);
    const std::pair<const char*, double> figures[] = {
        {"from_pct", 50.0},        {"to_pct", 51.0},      {"step_pct", 1.0},        {"start_ms", 1.0},
        {"hold_ms", 500.0},        {"initial_pct", 50.0}, {"final_pct", 51.0},      {"final_change_pct", 1.0},
        {"travel_gain", 0.996},    {"dead_time_ms", 12.3}, {"t63_ms", 100.1},       {"t86_ms", 200.0},
        {"t98_ms", 390.0},         {"overshoot_pct", 0.0}, {"settling_ms", 410.0},  {"max_sample_gap_ms", 2.5}};
    // The type is asserted before the value is read: get<double> would turn a whole number into a
    // double without complaint, and it throws on null.
    for (const auto& [key, value] : figures) {
        ASSERT_TRUE(s0[key].is_number_float()) << key << ": " << s0[key];
        EXPECT_DOUBLE_EQ(s0[key].get<double>(), value) << key;
    }
    // What was not measured is null, never a number.
    const nlohmann::ordered_json& s1 = j["steps"][1];
    // A step without figures has the same keys in the same order as a measured one. Its missing
    // values are null rather than left out, so a reader can rely on the key being there.
    EXPECT_EQ(Keys(s1), Keys(s0));
    for (const char* key : {"dead_time_ms", "t63_ms", "t86_ms", "t98_ms", "overshoot_pct", "settling_ms", "travel_gain"})
        EXPECT_TRUE(s1[key].is_null()) << key;
    EXPECT_EQ(s1["settled"], false);
    EXPECT_EQ(s1["reason"], "still moving at the end of the hold: 0.30 %/s");
    // With nothing flagged the list is empty, not null, so it can be walked without a test. The
    // gap of a time that was not measured is null like the time itself.
    EXPECT_EQ(s1["flagged"], nlohmann::ordered_json::array());
    EXPECT_TRUE(s1["gap_ms"]["t86"].is_null());
    // Grouped by point and direction; the flagged T63 is not in the means,
    // the step without figures adds none.
    ASSERT_EQ(j["groups"].size(), 2u);
    EXPECT_EQ(j["groups"][0]["direction"], "up");
    EXPECT_DOUBLE_EQ(j["groups"][0]["t86_ms"].get<double>(), 200.0);
    EXPECT_TRUE(j["groups"][1]["t86_ms"].is_null());
    ASSERT_EQ(j["asymmetry"].size(), 1u);
    // The difference needs a mean on both sides. Up has 200 ms and down has none, so the result is
    // null and not 200.
    EXPECT_TRUE(j["asymmetry"][0]["t86_up_minus_down_ms"].is_null());

    EXPECT_EQ(j["dead_band"], (nlohmann::ordered_json{{"found", true}, {"dead_band_pct", 0.3}, {"reversal_at_pct", 50.0}}));
    // A count that stayed at zero is written as 0; null is kept for what was not measured.
    EXPECT_EQ(j["alarms"], (nlohmann::ordered_json{{"signal_loss_samples", 4}, {"pressure_low_samples", 0}}));
    const nlohmann::ordered_json& line = j["line"];
    EXPECT_EQ(Keys(line), (std::vector<std::string>{"samples", "samples_per_s", "sample_interval_p50_ms",
                                                    "line_limit_per_s", "ratio_to_limit", "pseudo_terminal", "requests",
                                                    "status_requests", "setpoint_requests", "answers", "exceptions",
                                                    "timeouts", "crc_failures", "foreign_frames", "late_frames",
                                                    "turnaround_p50_ms", "turnaround_p99_ms"}));
    EXPECT_EQ(line["samples"], 300);
    EXPECT_EQ(line["requests"], 320);
    EXPECT_TRUE(line["requests"].is_number_integer());
    EXPECT_DOUBLE_EQ(line["samples_per_s"].get<double>(), 60.13);
    EXPECT_DOUBLE_EQ(line["ratio_to_limit"].get<double>(), 0.878);
    // These percentiles were not set in the record, so they have to show as null and not as some
    // number a reader could mistake for a measurement.
    EXPECT_TRUE(line["sample_interval_p50_ms"].is_null());
    EXPECT_TRUE(line["turnaround_p99_ms"].is_null());
    EXPECT_EQ(j["adapter"], (nlohmann::ordered_json{
                                {"echoes", 320}, {"garbage_bytes", 17}, {"usb", true}, {"latency_timer_ms", 16}}));
    EXPECT_EQ(j["limits"], (nlohmann::ordered_json{{"passed", false}, {"failures", r.limits->failures}}));

    // Without a failure, dead-band test or limits: no failure key, nulls.
    RunSummary plain;
    const nlohmann::ordered_json p = nlohmann::ordered_json::parse(SummaryJson(plain));
    // The failure key is left out altogether, while the dead band and the limits stay as keys
    // holding null. A reader has to test for presence in the one case and for null in the other.
    EXPECT_FALSE(p.contains("failure"));
    EXPECT_TRUE(p["dead_band"].is_null());
    EXPECT_TRUE(p["limits"].is_null());
    EXPECT_TRUE(p["adapter"]["latency_timer_ms"].is_null());
    EXPECT_EQ(p["adapter"]["usb"], false);
    EXPECT_TRUE(p["original_position_pct"].is_null());
    EXPECT_TRUE(p["steps"].is_array());
    EXPECT_TRUE(p["steps"].empty());

    // The same record as terminal text. The echo count of 320 turns into a line saying that the
    // echo was removed, and the first words of the failed limit follow the FAIL.
    const std::string t = SummaryTable(r);
    EXPECT_NE(t.find("line_failed"), std::string::npos);
    EXPECT_NE(t.find("limits: FAIL step 2"), std::string::npos) << t;
    EXPECT_NE(t.find("adapter echoes requests: echo removed (320 echoes)"), std::string::npos) << t;
    EXPECT_NE(t.find("latency timer 16 ms"), std::string::npos) << t;
}

TEST(Report, TableShowsMissingAndFlaggedFiguresAndTheReturn) {
    RunSummary r;
    r.device = "/dev/pts/3";
    r.format = "19200 8N1";
    r.originalPositionPct = 40.0;
    r.returnWanted = true;
    // With a return wanted and returned left unset, this last known position is what the table has
    // to warn about.
    r.lastPositionPct = 55.3;
    r.line.pseudoTerminal = true;
    // 92 samples a second against a limit of 68.55 is 134 %, more than a real line could carry.
    // While pseudoTerminal is set the percentage must stay out of the table; it appears once the
    // flag is cleared below.
    r.line.samplesPerS = 92;
    r.line.lineLimitPerS = 68.55;
    StepRecord up, down, still;
    up.window = {0, 1000000, 500, 550};
    down.window = {1000000, 2000000, 550, 500};
    still.window = {2000000, 3000000, 500, 502};
    // The point is in tenths of a percent, so 500 is 50.0 %. Sharing it puts the steps into one
    // pair of groups: up and still both rise and count as two steps up, down stands alone in the
    // other.
    up.point = down.point = still.point = 500;
    StepFigures a;
    a.moved = true;
    a.gain = 1.0;
    a.dead = {60, 14.6, false};
    a.t63 = {140, 120, true};
    a.t86 = {220, 14.6, false};
    a.t98 = {380, 14.6, false};
    // The step down keeps the 60 ms dead time, so up minus down is +0.0 ms. Its T86 is removed, so
    // that difference can show only a dash.
    StepFigures b = a;
    // Both steps have a T63 of 140.0. With the flag cleared here, a starred 140.0 in the table can
    // come only from the first step.
    b.t63.flagged = false;
    b.t86.ms = b.t98.ms = b.gain = b.overshootPct = b.settlingMs = NAN;
    b.settled = false;
    b.reason = "still moving at the end of the hold: 0.30 %/s";
    StepFigures c;
    c.dead.ms = c.t63.ms = c.t86.ms = c.t98.ms = c.overshootPct = c.settlingMs = NAN;
    c.reason = "no movement";
    SummariseSteps(r, {up, down, still}, {a, b, c});

    const std::string t = SummaryTable(r);
    EXPECT_NE(t.find(" 140.0*"), std::string::npos) << t;
    EXPECT_NE(t.find("* found next to a gap"), std::string::npos) << t;
    EXPECT_NE(t.find("still moving at the end of the hold: 0.30 %/s"), std::string::npos) << t;
    EXPECT_NE(t.find("no movement"), std::string::npos) << t;
    // A missing figure must show as a dash; a NAN that slipped through to the formatter would
    // print as nan.
    EXPECT_EQ(t.find("nan"), std::string::npos) << t;
    // Two steps are counted, yet the means are those of the first alone: the step that did not
    // move adds nothing to the dead time, the T86 or the gain.
    EXPECT_NE(t.find("at  50.0 % up   2 steps: dead 60.0 ms, T86 220.0 ms, gain 1.000"), std::string::npos) << t;
    EXPECT_NE(t.find("at  50.0 % up - down: dead +0.0 ms, T86 - ms"), std::string::npos) << t;
    EXPECT_NE(t.find("returned: not confirmed: the valve may still be at 55.3 %"), std::string::npos) << t;
    EXPECT_NE(t.find("a pseudo-terminal has no line time"), std::string::npos) << t;
    EXPECT_EQ(t.find("% of the line's"), std::string::npos) << t;

    // Only the record changes between the calls; the table is built afresh from it each time. Now
    // the return is confirmed, and the limit applies again as for a real line.
    r.returned = true;
    r.line.pseudoTerminal = false;
    const std::string ok = SummaryTable(r);
    EXPECT_NE(ok.find("returned: to 40.0 %, confirmed by the station"), std::string::npos) << ok;
    EXPECT_NE(ok.find("(134 % of the line's 68.55/s)"), std::string::npos) << ok;

    // A run still going shows its steps so far and no return yet.
    r.outcome = Outcome::InProgress;
    const std::string going = SummaryTable(r);
    EXPECT_NE(going.find("station 1: in_progress (the steps finished so far)\n"), std::string::npos) << going;
    EXPECT_NE(going.find("returned: not yet, the run is still going"), std::string::npos) << going;
    EXPECT_EQ(going.find("confirmed by the station"), std::string::npos) << going;
    EXPECT_NE(going.find(" 140.0*"), std::string::npos) << going;
}
