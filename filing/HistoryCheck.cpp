/*
 * Holds each stored run against the summary text kept beside it, and adds what differs to the
 * faults the store finds in itself. CheckHistory runs the store's own check first and then walks
 * the run ids, handing each record it can read to RowDiffers. That function builds a second record
 * from the stored summary and samples and compares the two field by field, so a figure changed on
 * one side only shows up as a line of text. Nothing here writes to the history or stops at the
 * first difference.
 */
#include "HistoryCheck.h"

#include <cmath>
#include <cstdio>

#include "HistoryStore.h"
#include "RunCheck.h"
#include "RunRows.h"

namespace filing {

namespace {

// An absent figure prints as "empty", so it can't be taken for a zero in a report. Ten significant
// digits always fit the 40-character buffer, exponent and sign included.
std::string Text(const std::optional<double>& v) {
    if (!v) return "empty";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", *v);
    return text;
}

// Equal as stored: both empty, or the same number (a summary's figure is
// written with fewer decimals than a double holds; the row keeps the
// value read from it, so they are the same double).
bool Same(const std::optional<double>& a, const std::optional<double>& b) {
    // One empty and one present figure differ, even when the present one is 0.
    if (!a || !b) return !a && !b;
    // The tolerance is relative: for 635 it is about 6.4e-7, so 635 and 635.0000001 agree while
    // 635 and 635.1 don't. Beside a zero it shrinks with the other figure, so 0 agrees only with
    // 0. The plain == comes first because two equal infinities would give NaN in the subtraction.
    return *a == *b || std::fabs(*a - *b) <= 1e-9 * std::max(std::fabs(*a), std::fabs(*b));
}

}  // namespace

std::vector<std::string> RowDiffers(const history::RunRecord& r) {
    std::vector<std::string> out;
    const std::string run = "run " + history::Printable(r.runId) + ": ";
    history::RunRecord s;
    std::string why;
    // Without a readable summary s holds nothing worth comparing, so this one line is the whole
    // answer; going on would report fields as different merely because s was not filled.
    if (!RowsOfSummary(r.summaryJson, r.samplesCsv, &s, &why)) {
        out.push_back(run + "its stored summary cannot be read (" + history::Printable(why) + ")");
        return out;
    }
    // Both values go through Printable, since a damaged row may hold bytes that would spoil the
    // line they are shown in.
    const auto differ = [&](const std::string& field, const std::string& row, const std::string& summary) {
        out.push_back(run + field + " is " + history::Printable(row) + " in its row, " + history::Printable(summary) +
                      " in its summary");
    };
    if (s.runId != r.runId) differ("run_id", r.runId, s.runId);
    // Each column carries a pointer to its member, so a text column added to the table is compared
    // here without further code.
    for (const RunTextColumn& c : RunTextColumns()) {
        const std::string column = c.column;
        // The skip goes by the column's name: renaming either one in the table would bring it back
        // into the comparison.
        if (column == "operator" || column == "label") continue;
        if (r.*c.row != s.*c.row) differ(column, r.*c.row, s.*c.row);
    }
    // The optionals are compared whole, so an empty offset and an offset of 0 count as different;
    // they are dereferenced only for the text, after the test for empty.
    if (r.utcOffsetMin != s.utcOffsetMin)
        differ("utc_offset_min", r.utcOffsetMin ? std::to_string(*r.utcOffsetMin) : "empty",
               s.utcOffsetMin ? std::to_string(*s.utcOffsetMin) : "empty");
    if (r.station != s.station)
        differ("station", r.station ? std::to_string(*r.station) : "empty", s.station ? std::to_string(*s.station) : "empty");
    if (r.summarySchema != s.summarySchema)
        differ("summary_schema", std::to_string(r.summarySchema), std::to_string(s.summarySchema));
    if (!Same(r.durationS, s.durationS)) differ("duration_s", Text(r.durationS), Text(s.durationS));
    if (r.sampleCount != s.sampleCount)
        differ("sample_count", std::to_string(r.sampleCount), std::to_string(s.sampleCount) + " (its samples)");
    // Steps are paired by position, so with unequal counts only the count is reported: one missing
    // step would shift the pairs after it, and the loop could read past the shorter list.
    if (r.steps.size() != s.steps.size()) {
        differ("step_count", std::to_string(r.steps.size()), std::to_string(s.steps.size()));
    } else {
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            const history::StepRow &a = r.steps[i], &b = s.steps[i];
            const std::string step = "step " + std::to_string(i + 1) + " ";
            for (const auto& [field, x, y] :
                 {std::tuple<const char*, double, double>{"step_pct", a.sizePct, b.sizePct},
                  {"point_pct", a.pointPct, b.pointPct},
                  {"from_pct", a.fromPct, b.fromPct},
                  {"to_pct", a.toPct, b.toPct}})
                if (!Same(x, y)) differ(step + field, Text(x), Text(y));
            for (const StepFigureColumn& c : StepFigureColumns())
                if (!Same(a.*c.row, b.*c.row)) differ(step + c.column, Text(a.*c.row), Text(b.*c.row));
            // Direction, flags and reasons must match exactly; the tolerance is for measured
            // figures only.
            if (a.direction != b.direction) differ(step + "direction", a.direction, b.direction);
            if (a.moved != b.moved) differ(step + "moved", a.moved ? "1" : "0", b.moved ? "1" : "0");
            if (a.settled != b.settled) differ(step + "settled", a.settled ? "1" : "0", b.settled ? "1" : "0");
            if (a.flagged != b.flagged) differ(step + "flagged", a.flagged, b.flagged);
            if (a.reason != b.reason) differ(step + "reason", a.reason, b.reason);
        }
    }
    // One word stands for two flags, and found outranks tested: tested without found reads "not
    // found", and neither reads "not made".
    if (r.deadBand.tested != s.deadBand.tested || r.deadBand.found != s.deadBand.found)
        differ("the dead-band search", r.deadBand.found ? "found" : r.deadBand.tested ? "not found" : "not made",
               s.deadBand.found ? "found" : s.deadBand.tested ? "not found" : "not made");
    for (const DeadBandColumn& c : DeadBandColumns())
        if (!Same(r.deadBand.*c.row, s.deadBand.*c.row)) differ(c.column, Text(r.deadBand.*c.row), Text(s.deadBand.*c.row));
    if (r.ramp.present != s.ramp.present) differ("the ramp", r.ramp.present ? "made" : "not made", s.ramp.present ? "made" : "not made");
    for (const RampColumn& c : RampColumns())
        if (!Same(r.ramp.*c.row, s.ramp.*c.row)) differ(c.column, Text(r.ramp.*c.row), Text(s.ramp.*c.row));
    if (r.ramp.notMeasured != s.ramp.notMeasured) differ("ramp_not_measured", r.ramp.notMeasured, s.ramp.notMeasured);
    return out;
}

std::vector<std::string> CheckHistory(history::HistoryStore& store, std::string* error) {
    std::vector<std::string> faults = store.Check(error);
    // The error string is read here, so it must not be null. Once the store reports one, the runs
    // are not walked and the faults gathered so far are returned.
    if (!error->empty()) return faults;
    for (const std::string& id : store.AllRunIds(error)) {
        std::string why;
        const auto r = store.ReadRun(id, true, &why);
        // A single unreadable run is a fault of that run and not an error of the whole check, so
        // the remaining runs are still looked at.
        if (!r) {
            faults.push_back("run " + history::Printable(id) + " cannot be read: " + why);
            continue;
        }
        if (std::string bad = history::RunProblem(*r); !bad.empty()) faults.push_back(bad);
        for (std::string& d : RowDiffers(*r)) faults.push_back(std::move(d));
    }
    return faults;
}

}  // namespace filing
