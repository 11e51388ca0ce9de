// The table of a run's fields: the names the files and the history use
// stay as they are (a rename anywhere is caught against the literal lists
// below), each figure is rounded once and shows the same text on every
// surface, the run label keeps each surface's spelling, and the small
// rules kept in one place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "LimitsFile.h"
#include "RenderFiles.h"
#include "ReportContent.h"
#include "RunFields.h"
#include "RunSummary.h"
#include "SummaryJson.h"
#include "SummaryText.h"
#include "TestRun.h"

using namespace steptest;

namespace {

// Works for the table of any record type and keeps the order of the table, so a moved entry fails
// the comparison just as a renamed one does.
template <typename R>
std::vector<std::string> KeysOf(const std::vector<RunField<R>>& fields) {
    std::vector<std::string> keys;
    for (const RunField<R>& f : fields) keys.push_back(f.key);
    return keys;
}

// Appends to both lists, so the order of the calls sets the order of the names the test compares.
template <typename R>
void AddColumns(const std::vector<RunField<R>>& fields, std::vector<std::string>* columns,
                std::vector<std::string>* exports) {
    for (const RunField<R>& f : fields) {
        // A null column means the history does not store the field, a null exportName that it is
        // not exported. The test for null is needed, since building a std::string from a null
        // pointer is undefined.
        if (f.column) columns->push_back(f.column);
        if (f.exportName) exports->push_back(f.exportName);
    }
}

// The keys of an object in the file, in its order.
std::vector<std::string> Keys(const nlohmann::ordered_json& o) {
    // This sits in the unnamed namespace, so it does not clash with the function of the same name
    // in ReportTest.cpp when both are linked into one program.
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

using Keys_ = std::vector<std::string>;

// summary.json's keys, object by object, as the tables declare them.
TEST(RunFields, SummaryKeysAreTodays) {
    EXPECT_EQ(KeysOf(RunFigureFields()),
              (Keys_{"duration_s", "original_position_pct", "returned", "return_wanted", "last_position_pct"}));
    // index and flagged are not entries of this table although each step in the file has them; the
    // writer adds them itself.
    EXPECT_EQ(KeysOf(StepFields()),
              (Keys_{"from_pct",      "to_pct",        "step_pct",       "start_ms",          "hold_ms",
                     "settled",       "moved",         "initial_pct",    "final_pct",         "final_change_pct",
                     "travel_gain",   "dead_time_ms",  "t63_ms",         "t86_ms",            "t98_ms",
                     "overshoot_pct", "settling_ms",   "samples",        "max_sample_gap_ms", "point_pct",
                     "no_movement",   "reason",        "end_rate_pct_per_s", "count_pct",     "sample_period_ms",
                     "gap_ms",        "measured",      "clipped",        "requested_step_pct"}));
    EXPECT_EQ(KeysOf(GroupFields()),
              (Keys_{"point_pct", "direction", "steps", "measured", "dead_time_ms", "t86_ms", "travel_gain"}));
    EXPECT_EQ(KeysOf(AsymmetryFields()), (Keys_{"point_pct", "dead_time_up_minus_down_ms", "t86_up_minus_down_ms"}));
    EXPECT_EQ(KeysOf(DeadBandFields()), (Keys_{"found", "dead_band_pct", "reversal_at_pct"}));
    EXPECT_EQ(KeysOf(AlarmFields()), (Keys_{"signal_loss_samples", "pressure_low_samples"}));
    EXPECT_EQ(KeysOf(LineFields()),
              (Keys_{"samples", "samples_per_s", "sample_interval_p50_ms", "line_limit_per_s", "ratio_to_limit",
                     "pseudo_terminal", "requests", "status_requests", "setpoint_requests", "answers", "exceptions",
                     "timeouts", "crc_failures", "foreign_frames", "late_frames", "turnaround_p50_ms",
                     "turnaround_p99_ms"}));
    EXPECT_EQ(KeysOf(AdapterFields()), (Keys_{"echoes", "garbage_bytes", "usb", "latency_timer_ms"}));
    EXPECT_EQ(KeysOf(RampFields()),
              (Keys_{"lo_pct", "hi_pct", "rate_pct_per_s", "complete", "samples", "not_measured",
                     "hysteresis_dead_band_pct", "hysteresis_at_pct", "dead_band_pct", "reversals", "linearity_pct",
                     "linearity_at_pct", "linearity_fit_pct", "linearity_fit_at_pct", "travel_gain", "offset_pct",
                     "resolution_pct", "lag_pct", "lag_at_pct", "lag_direction", "lag_s", "valve_lag_s",
                     "valve_lag_from", "lag_each_way_pct", "too_fast", "follow_rate_pct_per_s", "rate_auto"}));
    EXPECT_EQ(KeysOf(ReversalFields()), (Keys_{"at_pct", "direction", "dead_band_pct"}));
}

// The file a summary with every part is written as: exactly those keys.
TEST(RunFields, TheFileHasTheTablesKeys) {
    // One element in each list and a value in each optional part, so that every nested object is
    // written and its keys can be read. The values hardly matter here.
    RunSummary s;
    s.steps.resize(1);
    s.steps[0].t63 = {100.0, 61.2, true};
    s.groups.resize(1);
    s.asymmetry.resize(1);
    s.deadBand = SummaryDeadBand{};
    s.ramp = SummaryRamp{};
    for (const RunField<SummaryRamp>& f : RampFields())
        if (f.kind == FieldKind::RampFigure) f.Ref(*s.ramp).ramp->value = 1.0;
    // This has to follow the loop, which gives each ramp figure the value 1.0 so that it counts as
    // measured. Done before it, the loop would write 1.0 over kNotMeasured and not_measured would
    // have no linearity_pct to show.
    s.ramp->linearityPct = {kNotMeasured, "too few points"};
    s.ramp->reversals.push_back({40.0, 1, {0.5, ""}});
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(SummaryJson(s));
    // No failure was set, so that key is absent here. The limits are not set either, but their key
    // remains, and the ramp comes last.
    EXPECT_EQ(Keys(j), (Keys_{"schema_version", "program", "program_version", "run_id", "started", "started_utc",
                              "computer", "tag", "label", "operator", "device", "format", "address", "outcome",
                              "duration_s", "original_position_pct", "returned", "return_wanted",
                              "last_position_pct", "steps", "groups", "asymmetry", "dead_band", "alarms", "line",
                              "adapter", "limits", "ramp"}));
    Keys_ step = KeysOf(StepFields());
    step.insert(step.begin(), "index");
    // The three entries after this place are measured, clipped and requested_step_pct, so flagged
    // lands right behind gap_ms. Adding a field at the end of the step table moves this position
    // and the 3 has to follow.
    step.insert(step.end() - 3, "flagged");
    EXPECT_EQ(Keys(j["steps"][0]), step);
    EXPECT_EQ(Keys(j["steps"][0]["gap_ms"]), (Keys_{"dead_time", "t63", "t86", "t98"}));
    EXPECT_EQ(j["steps"][0]["flagged"].dump(), "[\"t63\"]");
    EXPECT_EQ(Keys(j["groups"][0]), KeysOf(GroupFields()));
    EXPECT_EQ(Keys(j["asymmetry"][0]), KeysOf(AsymmetryFields()));
    EXPECT_EQ(Keys(j["dead_band"]), KeysOf(DeadBandFields()));
    EXPECT_EQ(Keys(j["line"]), KeysOf(LineFields()));
    EXPECT_EQ(Keys(j["adapter"]), KeysOf(AdapterFields()));
    EXPECT_EQ(Keys(j["ramp"]), KeysOf(RampFields()));
    // Only figures without a value are listed here, under their own keys; the others were given
    // 1.0 above.
    EXPECT_EQ(Keys(j["ramp"]["not_measured"]), (Keys_{"linearity_pct"}));
    EXPECT_EQ(Keys(j["ramp"]["reversals"][0]), KeysOf(ReversalFields()));
}

// The history's names: the store's columns, the CSV's headers and the
// bundle's keys of what the table maps, as the store and exports have them.
TEST(RunFields, HistoryNamesAreTodays) {
    // Columns are collected table by table and the identity columns come last, so the literal list
    // below follows this order of calls and not the order in which the store lays out its columns.
    Keys_ columns, exports;
    AddColumns(RunFigureFields(), &columns, &exports);
    AddColumns(StepFields(), &columns, &exports);
    AddColumns(DeadBandFields(), &columns, &exports);
    AddColumns(LineFields(), &columns, &exports);
    AddColumns(RampFields(), &columns, &exports);
    for (const IdentityColumn& c : IdentityColumns()) columns.push_back(c.column);
    EXPECT_EQ(columns,
              (Keys_{"duration_s", "from_pct", "to_pct", "step_pct", "settled", "moved", "travel_gain",
                     "dead_time_ms", "t63_ms", "t86_ms", "t98_ms", "overshoot_pct", "settling_ms", "point_pct",
                     "reason", "flagged", "db_found", "db_dead_band_pct", "db_reversal_at_pct", "sample_count",
                     "ramp_not_measured", "ramp_hysteresis_dead_band_pct", "ramp_dead_band_pct",
                     "ramp_linearity_pct", "ramp_travel_gain", "ramp_resolution_pct", "tag", "run_id", "started_utc",
                     "utc_offset_min", "label", "outcome", "verdict", "operator", "note", "device", "station",
                     "line_format", "computer", "program_version", "summary_schema"}));
    // A ramp and a dead-band search both have a dead_band_pct, and a step and a ramp both have a
    // travel_gain. In one flat header the names would collide, so the ramp's carry the prefix
    // "ramp.".
    EXPECT_EQ(exports, (Keys_{"step_pct", "travel_gain", "dead_time_ms", "t63_ms", "t86_ms", "t98_ms",
                              "overshoot_pct", "settling_ms", "point_pct", "dead_band_pct",
                              "hysteresis_dead_band_pct", "ramp.dead_band_pct", "linearity_pct", "ramp.travel_gain",
                              "resolution_pct"}));
    // The spreadsheet export's header: every exported name is in it.
    const std::string csv =
        "tag,run_id,started_utc,utc_offset_min,label,outcome,verdict,invalid,operator,note,step,step_pct,direction,"
        "point_pct,dead_time_ms,t63_ms,t86_ms,t98_ms,overshoot_pct,travel_gain,settling_ms,flagged,reason,"
        "dead_band_pct,hysteresis_dead_band_pct,ramp.dead_band_pct,linearity_pct,ramp.travel_gain,resolution_pct";
    // Checked in one direction: each exported name must be in the header, while the header may
    // hold more, such as invalid or direction, which do not come from the exports.
    std::set<std::string> headers;
    for (std::size_t at = 0; at <= csv.size();) {
        // find gives npos after the last comma, and min turns that into the length, so the last
        // name is cut out as well. The first pass finds the comma at 3, takes "tag" and goes on at
        // 4; after the last name, at is one past the length and the loop ends.
        const std::size_t comma = std::min(csv.find(',', at), csv.size());
        headers.insert(csv.substr(at, comma - at));
        at = comma + 1;
    }
    for (const std::string& e : exports) EXPECT_EQ(headers.count(e), 1u) << e;
    Keys_ identity, bundle;
    for (const IdentityColumn& c : IdentityColumns()) {
        // An identity column without a CSV header is stored and bundled but left out of the
        // spreadsheet, as device and station are. The bundle key is there for each of them and may
        // differ from the column: line_format is bundled as format.
        if (c.csvHeader) identity.push_back(c.csvHeader);
        bundle.push_back(c.bundleKey);
    }
    EXPECT_EQ(identity, (Keys_{"tag", "run_id", "started_utc", "utc_offset_min", "label", "outcome", "verdict",
                               "operator", "note"}));
    EXPECT_EQ(bundle, (Keys_{"tag", "run_id", "started_utc", "utc_offset_min", "label", "outcome", "verdict",
                             "operator", "note", "device", "station", "format", "computer", "program_version",
                             "summary_schema_version"}));
    // The bundle's step keys are the summary's.
    const Keys_ bundleStep = {"index",  "step_pct",     "direction", "point_pct",     "from_pct",    "to_pct",
                              "dead_time_ms", "t63_ms", "t86_ms",    "t98_ms",        "overshoot_pct", "travel_gain",
                              "settling_ms",  "moved",  "settled",   "flagged",       "reason"};
    // The time gaps are left out because their names differ on purpose: the key in the file is
    // gap_ms, but the column it fills in the history is flagged.
    for (const RunField<SummaryStep>& f : StepFields())
        if (f.column && f.kind != FieldKind::TimeGaps) {
            EXPECT_NE(std::find(bundleStep.begin(), bundleStep.end(), f.key), bundleStep.end()) << f.key;
        }
}

// Every figure of a table has a unit and decimals; every column title is
// given; times and percentages say so in their unit.
TEST(RunFields, EveryFigureHasItsUnitAndDecimals) {
    for (const RunField<SummaryStep>& f : StepFields()) {
        // Texts, flags and the like have no unit or decimals to check. A field that is a figure
        // must have all three, or it could not be shown with a title, a number and a unit.
        if (!f.IsFigure()) continue;
        SCOPED_TRACE(f.key);
        EXPECT_NE(f.title, nullptr);
        EXPECT_GE(f.decimals, 0);
        const std::string key = f.key, unit = f.unit;
        // The length is tested first because size() - 3 is unsigned and would wrap on a shorter
        // key, making substr throw. For "dead_time_ms" the last three characters are "_ms", so the
        // unit has to be ms.
        if (key.size() > 3 && key.substr(key.size() - 3) == "_ms") {
            EXPECT_EQ(unit, "ms");
        }
        if (key.size() > 4 && key.substr(key.size() - 4) == "_pct") {
            EXPECT_EQ(unit, "%");
        }
    }
    // The second argument says whether the figure is a ramp's. The key alone does not settle the
    // format, since travel_gain and dead_band_pct occur in both places with their own decimals.
    EXPECT_EQ(FormatOfFigure("t86_ms", false).decimals, Decimals::kMs);
    EXPECT_STREQ(FormatOfFigure("t86_ms", false).unit, "ms");
    EXPECT_EQ(FormatOfFigure("travel_gain", true).decimals, Decimals::kRampGain);
    EXPECT_EQ(FormatOfFigure("travel_gain", false).decimals, Decimals::kGain);
    EXPECT_EQ(FormatOfFigure("dead_band_pct", false).decimals, Decimals::kPct);  // the search's
    EXPECT_EQ(FormatOfFigure("dead_band_pct", true).decimals, Decimals::kRampPct);
}

// One figure, one rounding: the step line, the record, the terminal table,
// summary.json and the report say the same number, whichever way the
// measured value falls.
TEST(RunFields, AFigureReadsTheSameEverywhere) {
    struct Case {
        double deadMs;      // as measured
        const char* text;   // everywhere
        double recorded;
    };
    // 196.449 shows why one rounding matters: through 196.45 it could end as 196.5, rounded once
    // it is 196.4. 9.96 gains a digit in front and must keep its trailing zero, as 10.0, in the
    // text of every surface.
    const Case cases[] = {
        {196.52, "196.5", 196.5},  // was "dead 197" in the step line, 196 in the table
        {196.55, "196.6", 196.6},
        {196.449, "196.4", 196.4},
        {9.96, "10.0", 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StepRecord step;
        step.window = {0, 2000000, 500, 550};
        step.point = 500;
        step.settled = true;
        StepFigures f;
        f.moved = true;
        f.stepPct = 5;
        f.initialPct = 50;
        f.finalPct = 55;
        f.changePct = 5;
        f.gain = 1.0;
        f.overshootPct = 0;
        f.settlingMs = 800;
        f.dead = {c.deadMs, 10.0, false};
        // The raw value is put in both places that hold the dead time, so the surfaces cannot
        // differ merely because they read different fields.
        f.deadTimeMs = c.deadMs;
        f.t63 = {400, 10, false};
        f.t86 = {600, 10, false};
        f.t98 = {780, 10, false};
        // The step line is made from the unrounded figures, not from the record, so it has to
        // arrive at the same digits by itself.
        const std::string line = StepLine(0, 1, step, f);
        EXPECT_NE(line.find(std::string("dead ") + c.text + " ms"), std::string::npos) << line;

        RunSummary s;
        SummariseSteps(s, {step}, {f});
        ASSERT_EQ(s.steps.size(), 1u);
        // RoundRecord was not called: SummariseSteps has already rounded the value it stores. What
        // follows reads this record, so the table, the file and the report start from the same
        // number.
        EXPECT_DOUBLE_EQ(s.steps[0].dead.ms, c.recorded);
        const std::string table = SummaryTable(s);
        // The spaces on both sides make this match a whole cell and not the tail or the beginning
        // of a longer number.
        EXPECT_NE(table.find(std::string(" ") + c.text + " "), std::string::npos) << table;
        const std::string json = SummaryJson(s);
        EXPECT_NE(json.find(std::string("\"dead_time_ms\": ") + c.text), std::string::npos) << json;
        const ReportContent report = BuildReport(s, {}, {});
        ASSERT_FALSE(report.tables.empty());
        ASSERT_FALSE(report.tables[0].rows.empty());
        const std::vector<std::string>& row = report.tables[0].rows[0];
        // In the report the cell must equal the text exactly, without a unit or a mark attached.
        EXPECT_NE(std::find(row.begin(), row.end(), std::string(c.text)), row.end()) << ::testing::PrintToString(row);
    }
}

// summary.json holds what the record holds: the writer rounds nothing
// again (a record made by hand keeps its digits until RoundRecord).
TEST(RunFields, TheFileWritesWhatTheRecordHolds) {
    RunSummary s;
    s.durationS = 12.3456;
    s.line.samplesPerS = 60.126;
    // Four decimals come through unchanged, which shows that the writer does no rounding; the same
    // field reads 12.346 once RoundRecord has run.
    EXPECT_NE(SummaryJson(s).find("\"duration_s\": 12.3456"), std::string::npos);
    RoundRecord(s);
    EXPECT_DOUBLE_EQ(s.durationS, 12.346);
    EXPECT_DOUBLE_EQ(s.line.samplesPerS, 60.13);
    const std::string text = SummaryJson(s);
    // The comma is part of the search so that 12.346 is known to end there, with no further digits
    // behind it.
    EXPECT_NE(text.find("\"duration_s\": 12.346,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"samples_per_s\": 60.13,"), std::string::npos) << text;
    // A setting is kept as it was given.
    SummaryRamp ramp;
    // 0.125 would lose a digit if it were cut to two decimals. The rate is something the user
    // asked for, not a measurement, so it has to come through RoundRecord as it is.
    ramp.ratePctPerS = 0.125;
    s.ramp = ramp;
    RoundRecord(s);
    EXPECT_DOUBLE_EQ(s.ramp->ratePctPerS, 0.125);
}

// Each surface its own spelling of the label, read back by one parser that
// takes only that surface's.
TEST(RunFields, TheLabelIsSpeltPerSurface) {
    struct Case {
        RunLabel label;
        const char* summary;
        const char* word;
        const char* text;
    };
    const Case cases[] = {
        {RunLabel::AsFound, "as_found", "as-found", "as found"},
        {RunLabel::AsLeft, "as_left", "as-left", "as left"},
        {RunLabel::Routine, "routine", "routine", "routine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::pair<LabelSpelling, const char*> spellings[] = {
            {LabelSpelling::Summary, c.summary}, {LabelSpelling::Word, c.word}, {LabelSpelling::Text, c.text}};
        for (const auto& [spelling, name] : spellings) {
            EXPECT_STREQ(LabelName(c.label, spelling), name);
            // Starts as None, so the comparison below passes only if the parser really wrote the
            // label it found.
            RunLabel back = RunLabel::None;
            EXPECT_TRUE(ParseLabel(name, spelling, &back));
            EXPECT_EQ(back, c.label);
        }
        // Routine is spelt the same on all three surfaces, so the parser of one would rightly
        // accept the word of another and the refusals below would not hold.
        if (c.label == RunLabel::Routine) continue;
        RunLabel unchanged = RunLabel::None;
        EXPECT_FALSE(ParseLabel(c.summary, LabelSpelling::Word, &unchanged));
        EXPECT_FALSE(ParseLabel(c.word, LabelSpelling::Text, &unchanged));
        EXPECT_FALSE(ParseLabel(c.text, LabelSpelling::Summary, &unchanged));
        // A refused word leaves the caller's value alone, so a default set beforehand survives a
        // failed parse.
        EXPECT_EQ(unchanged, RunLabel::None);
    }
    RunLabel none = RunLabel::Routine;
    // None is written as an empty text but does not read back from one: the parser accepts just
    // the three real labels, and a caller has to handle no label itself.
    EXPECT_FALSE(ParseLabel("", LabelSpelling::Word, &none));
    EXPECT_EQ(LabelChoices(LabelSpelling::Word), "as-found, as-left or routine");
    EXPECT_EQ(LabelChoices(LabelSpelling::Summary), "as_found, as_left or routine");
    EXPECT_STREQ(LabelName(RunLabel::None, LabelSpelling::Text), "");

    RunSummary s;
    s.label = RunLabel::AsFound;
    bool said = false;
    // The report is for people to read, so its fact carries the spelling with a space, not the one
    // of the file or the command word.
    for (const auto& [label, text] : BuildReport(s, {}, {}).facts) said = said || (label == "Label" && text == "as found");
    EXPECT_TRUE(said);
}

// The two texts differ by the dead_band line alone, so that line is what makes the search
// necessary; a limit on T86 by itself does not ask for it. Each parse is asserted, with its
// reason, because the answer means nothing for limits that were not read.
TEST(RunFields, ADeadBandLimitNeedsTheSearch) {
    std::vector<Limit> limits;
    std::string why;
    ASSERT_TRUE(ParseLimits("* t86 500\n", &limits, &why)) << why;
    EXPECT_FALSE(NeedsDeadBandSearch(limits));
    ASSERT_TRUE(ParseLimits("* t86 500\ndead_band 0.5\n", &limits, &why)) << why;
    EXPECT_TRUE(NeedsDeadBandSearch(limits));
}

// Program, device, line format and station, with two spaces between the parts. The single spaces
// inside "19200 8E1" and "station 26" then still read as belonging together.
TEST(RunFields, ThePlotTitleIsOneShape) {
    EXPECT_EQ(PlotTitle("positioner-steptest", "/dev/ttyUSB0", "19200 8E1", 26),
              "positioner-steptest  /dev/ttyUSB0  19200 8E1  station 26");
}
