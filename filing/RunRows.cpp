/*
 * Maps a run's typed summary, its summary text and its samples text to the history store's rows,
 * and gets the typed summary back from a stored row. Each table entry pairs a column name with a
 * pointer to the row's member and the means of getting its value; RowsOfRun loops over the tables
 * and fills the remaining fields by hand. RowsOfSummary parses the text and then goes through
 * RowsOfRun, so a run filed from memory and one read from its files are mapped alike. SummaryOfRun
 * parses the kept text again and rebuilds nothing from the columns, so a figure left empty in a
 * row is no loss to it.
 */
#include "RunRows.h"

#include <QByteArray>
#include <QUuid>
#include <cmath>
#include <utility>

#include "SamplesCsv.h"
#include "SummaryJson.h"

namespace filing {

namespace {

using steptest::RampValue;
using steptest::RunSummary;
using steptest::SummaryDeadBand;
using steptest::SummaryRamp;
using steptest::SummaryStep;

// Runs whose summary names no run id: ids made from the summary's bytes
// under this namespace (a UUID of version 5).
const QUuid kRunNamespace("{5b0c8a52-6f5e-4d7c-9a37-1c2e4f7a9b10}");

// NaN and infinity become an empty value, so a figure that could not be computed is stored as
// absent and not as a number.
std::optional<double> Given(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Both tests apply: a figure marked as measured whose value is not finite still comes out empty.
std::optional<double> Given(const RampValue& v) { return v.Measured() ? Given(v.value) : std::nullopt; }

// A step's overshoot, gain and settling time exist only for a step the run
// could judge.
std::optional<double> Judged(const SummaryStep& s, double v) { return s.measured ? Given(v) : std::nullopt; }

// A flag on a time that was not given is ignored, so the row's flagged list does not name a time
// for that reason alone.
bool Flagged(const steptest::StepTime& t) { return t.Given() && t.flagged; }

// The label as the history spells it ("as-found"); a run without a label
// is routine.
std::string LabelOf(const RunSummary& s) {
    const std::string label = steptest::LabelName(s.label, steptest::LabelSpelling::Word);
    return label.empty() ? "routine" : label;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order here is also the order of the names in a step's flagged text. The last three
// figures have nullptr instead of a flag test, which RowsOfRun checks before calling it.
const std::vector<StepFigureColumn>& StepFigureColumns() {
    static const std::vector<StepFigureColumn> columns = {
        {"dead_time_ms", &history::StepRow::deadTimeMs, [](const SummaryStep& s) { return Given(s.dead.ms); },
         [](const SummaryStep& s) { return Flagged(s.dead); }},
        {"t63_ms", &history::StepRow::t63Ms, [](const SummaryStep& s) { return Given(s.t63.ms); },
         [](const SummaryStep& s) { return Flagged(s.t63); }},
        {"t86_ms", &history::StepRow::t86Ms, [](const SummaryStep& s) { return Given(s.t86.ms); },
         [](const SummaryStep& s) { return Flagged(s.t86); }},
        {"t98_ms", &history::StepRow::t98Ms, [](const SummaryStep& s) { return Given(s.t98.ms); },
         [](const SummaryStep& s) { return Flagged(s.t98); }},
        {"overshoot_pct", &history::StepRow::overshootPct,
         [](const SummaryStep& s) { return Judged(s, s.overshootPct); }, nullptr},
        {"travel_gain", &history::StepRow::travelGain, [](const SummaryStep& s) { return Judged(s, s.gain); }, nullptr},
        {"settling_ms", &history::StepRow::settlingMs, [](const SummaryStep& s) { return Judged(s, s.settlingMs); },
         nullptr},
    };
    return columns;
}

// The two figures are independent: a search that found no band leaves the band empty but still
// keeps the reversal point when it is finite.
const std::vector<DeadBandColumn>& DeadBandColumns() {
    static const std::vector<DeadBandColumn> columns = {
        // A search that did not find the band holds its range, not a band.
        {"db_dead_band_pct", &history::DeadBandRow::deadBandPct,
         [](const SummaryDeadBand& d) { return d.found ? Given(d.deadBandPct) : std::nullopt; }},
        {"db_reversal_at_pct", &history::DeadBandRow::reversalAtPct,
         [](const SummaryDeadBand& d) { return Given(d.reversalAtPct); }},
    };
    return columns;
}

// The two names of an entry serve different places: the first is the column in the store, the
// second the key RowsOfRun writes before the reason when the figure was not measured.
const std::vector<RampColumn>& RampColumns() {
    static const std::vector<RampColumn> columns = {
        {"ramp_hysteresis_dead_band_pct", "hysteresis_dead_band_pct", &history::RampRow::hysteresisDeadBandPct,
         &SummaryRamp::hysteresisDeadBandPct},
        {"ramp_dead_band_pct", "dead_band_pct", &history::RampRow::deadBandPct, &SummaryRamp::deadBandPct},
        {"ramp_linearity_pct", "linearity_pct", &history::RampRow::linearityPct, &SummaryRamp::linearityPct},
        {"ramp_travel_gain", "travel_gain", &history::RampRow::travelGain, &SummaryRamp::travelGain},
        {"ramp_resolution_pct", "resolution_pct", &history::RampRow::resolutionPct, &SummaryRamp::resolutionPct},
    };
    return columns;
}

// These columns hold plain text, so a missing value is an empty string: an unknown start gives no
// started_utc, and a run without limits gives no verdict, which is distinct from "failed".
const std::vector<RunTextColumn>& RunTextColumns() {
    static const std::vector<RunTextColumn> columns = {
        {"started_utc", &history::RunRecord::startedUtc,
         [](const RunSummary& s) { return s.started.known ? steptest::UtcText(s.started) : std::string(); }},
        {"device", &history::RunRecord::device, [](const RunSummary& s) { return s.device; }},
        {"line_format", &history::RunRecord::lineFormat, [](const RunSummary& s) { return s.format; }},
        {"computer", &history::RunRecord::computer, [](const RunSummary& s) { return s.computer; }},
        {"operator", &history::RunRecord::operatorName, [](const RunSummary& s) { return s.operatorName; }},
        {"note", &history::RunRecord::note, [](const RunSummary& s) { return s.note; }},
        {"label", &history::RunRecord::label, LabelOf},
        {"outcome", &history::RunRecord::outcome,
         [](const RunSummary& s) { return std::string(steptest::OutcomeName(s.outcome)); }},
        {"verdict", &history::RunRecord::verdict,
         [](const RunSummary& s) { return s.limits ? std::string(s.limits->Passed() ? "passed" : "failed") : ""; }},
        {"program_version", &history::RunRecord::programVersion, [](const RunSummary& s) { return s.programVersion; }},
    };
    return columns;
}

// Names only, with no link to a member: RowsOfRun sets such fields by hand, and source is set by
// SaveToHistory. A column added to the store's runs belongs here when no table covers it.
const std::vector<std::string>& OtherRunColumns() {
    static const std::vector<std::string> columns = {
        "id",             "run_id",        "valve_id",     "utc_offset_min", "station",
        "summary_schema", "duration_s",    "step_count",   "sample_count",   "db_tested",
        "db_found",       "ramp_present",  "ramp_not_measured", "source",    "stored_utc"};
    return columns;
}

// Names only, as for the runs; flagged is here because it is gathered from several figures and has
// no table entry of its own.
const std::vector<std::string>& OtherStepColumns() {
    static const std::vector<std::string> columns = {"run",     "idx",   "step_pct", "direction", "point_pct", "from_pct",
                                                     "to_pct",  "moved", "settled",  "flagged",   "reason"};
    return columns;
}

// With no samples the result is the header alone, which CountSamples takes as 0.
std::string SamplesText(const std::vector<steptest::Sample>& samples) {
    std::string text = steptest::SamplesCsvHeader();
    for (const steptest::Sample& s : samples) text += steptest::SamplesCsvLine(s);
    return text;
}

// Counts line ends, adds one for a last line without its newline, and takes off the header.
// "h\na\nb" has 2 line ends, so 3 lines and 2 samples; "h\n" gives 0, and so does an empty text.
// The first line is taken for a header without being looked at.
long long CountSamples(const std::string& csv) {
    long long lines = 0;
    for (char c : csv) lines += c == '\n';
    if (!csv.empty() && csv.back() != '\n') ++lines;
    return lines > 0 ? lines - 1 : 0;
}

// Leaves the source empty for the caller to set. The start time is not checked here; RowsOfSummary
// does that for runs read from text.
history::RunRecord RowsOfRun(const RunSummary& s, const std::string& summaryJson, const std::string& samplesCsv) {
    history::RunRecord out;
    out.runId = s.runId;
    // A version 5 UUID depends only on the namespace and the bytes, so the same text gives the
    // same id each time. Changing the namespace, or reformatting the text before this call, would
    // give the run another id and let it be stored twice.
    if (out.runId.empty())
        out.runId = QUuid::createUuidV5(kRunNamespace, QByteArray::fromStdString(summaryJson))
                        .toString(QUuid::WithoutBraces)
                        .toStdString();
    out.tag = s.tag;
    for (const RunTextColumn& c : RunTextColumns()) out.*c.row = c.value(s);
    if (s.started.known) out.utcOffsetMin = s.started.offsetMinutes;
    out.station = s.address;
    out.summarySchema = s.schema;
    out.durationS = Given(s.durationS);

    int index = 0;
    for (const SummaryStep& st : s.steps) {
        history::StepRow r;
        // Steps are numbered from 1 in the order of the summary.
        r.index = ++index;
        r.fromPct = st.fromPct;
        r.toPct = st.toPct;
        // Size and direction are kept apart: a stepPct of -2.5 is stored as 2.5, with the sign
        // left to the direction.
        r.sizePct = std::fabs(st.stepPct);
        r.direction = st.Direction() > 0 ? "up" : "down";
        r.pointPct = st.pointPct;
        for (const StepFigureColumn& c : StepFigureColumns()) {
            r.*c.row = c.value(st);
            // Joins column names with commas and no spaces: flagged t63 and t86 times give
            // "t63_ms,t86_ms". The values themselves are stored all the same.
            if (c.flagged && c.flagged(st)) r.flagged += (r.flagged.empty() ? "" : ",") + std::string(c.column);
        }
        r.moved = st.moved;
        r.settled = st.settled;
        r.reason = st.reason;
        out.steps.push_back(std::move(r));
    }
    // Without a dead-band search the row keeps its defaults; tested with found false means a
    // search that ran and found no band.
    if (s.deadBand) {
        out.deadBand.tested = true;
        out.deadBand.found = s.deadBand->found;
        for (const DeadBandColumn& c : DeadBandColumns()) out.deadBand.*c.row = c.value(*s.deadBand);
    }
    if (s.ramp) {
        out.ramp.present = true;
        for (const RampColumn& c : RampColumns()) {
            const RampValue& v = (*s.ramp).*c.value;
            out.ramp.*c.row = Given(v);
            // Gathers "key: reason" pairs parted by "; ". A figure with no reason is left out of
            // the text, so an empty text does not prove that the figures were all measured.
            if (!v.Measured() && !v.reason.empty())
                out.ramp.notMeasured += (out.ramp.notMeasured.empty() ? "" : "; ") + std::string(c.key) + ": " + v.reason;
        }
    }
    out.summaryJson = summaryJson;
    out.samplesCsv = samplesCsv;
    // An empty samplesCsv means no samples text was handed over, so the count comes from the
    // summary; otherwise the text that is stored decides, and the count agrees with it.
    out.sampleCount = samplesCsv.empty() ? static_cast<long long>(s.line.samples) : CountSamples(samplesCsv);
    return out;
}

// *r is assigned only after both checks pass, so on failure the caller's record is as it was.
bool RowsOfSummary(const std::string& summaryJson, const std::string& samplesCsv, history::RunRecord* r,
                   std::string* error) {
    RunSummary s;
    if (!steptest::ReadSummaryJson(summaryJson, &s, error)) return false;
    if (!s.started.known) {
        *error = "the summary has no start time";
        return false;
    }
    *r = RowsOfRun(s, summaryJson, samplesCsv);
    return true;
}

// Needs a record read together with its summary text; one without it is refused here before any
// parsing.
bool SummaryOfRun(const history::RunRecord& r, RunSummary* s, std::string* error) {
    if (r.summaryJson.empty()) {
        *error = "the run " + r.runId + " has no summary";
        return false;
    }
    // The reader's words go into a string of their own so that the run id can be put before them
    // in *error.
    std::string why;
    if (!steptest::ReadSummaryJson(r.summaryJson, s, &why)) {
        *error = "the run " + r.runId + ": " + why;
        return false;
    }
    return true;
}

}  // namespace filing
