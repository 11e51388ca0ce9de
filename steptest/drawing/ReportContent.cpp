#include "ReportContent.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "Limits.h"

namespace steptest {

namespace {

std::string Fixed(double v, int decimals) { return FixedText(v, decimals, "n/a"); }

std::string Count(std::uint64_t v) { return std::to_string(static_cast<unsigned long long>(v)); }

// A compared figure's decimals: its field's, the same in every column.
int Decimals(const CompareRow& r) { return FormatOfFigure(r.figure, r.group == "ramp").decimals; }

std::string ChangeText(const CompareRow& r) {
    if (std::isnan(r.change)) return "n/a";
    return (r.change >= 0 ? "+" : "") + Fixed(r.change, Decimals(r)) + (r.worse ? " *" : "");
}

// The step table's figure columns, in order.
const char* const kStepColumns[] = {"final_change_pct", "travel_gain", "dead_time_ms", "t63_ms",
                                    "t86_ms",           "t98_ms",      "overshoot_pct", "settling_ms"};

// "Ramp", "Dead band": a row name starting in capitals.
std::string Capital(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The steps, and with a comparison two more rows each: the earlier value
// and the change (a change for the worse marked *, its row in bold).
ReportTable StepTable(const RunSummary& summary, const Comparison* cmp) {
    ReportTable t;
    t.title = "Step response";
    t.columns = {TitleWithUnit(StepField("step_pct").title, "%")};
    for (const char* key : kStepColumns) t.columns.push_back(TitleWithUnit(StepField(key).title, StepField(key).unit));
    int index = 0;
    for (const SummaryStep& s : summary.steps) {
        std::string name = PlainNumber(s.fromPct) + " -> " + PlainNumber(s.toPct);
        if (s.clipped) name += " (clipped: " + std::string(s.requestedPct > 0 ? "+" : "") + PlainNumber(s.requestedPct) + " asked)";
        if (!s.measured) name += " (not measured)";
        else if (!s.settled) name += " (not settled)";
        std::vector<std::string> row{name};
        for (const char* key : kStepColumns) {
            const RunField<SummaryStep>& c = StepField(key);
            row.push_back(Fixed(c.Value(s), c.decimals));
        }
        t.rows.push_back(row);
        t.marked.push_back(false);
        if (cmp) {
            std::vector<std::string> before(row.size()), change(row.size());
            before[0] = "   before";
            change[0] = "   change";
            bool worse = false;
            for (const CompareRow& r : cmp->rows) {
                if (r.step != index) continue;
                for (std::size_t k = 0; k < std::size(kStepColumns); ++k) {
                    if (r.figure != kStepColumns[k]) continue;
                    before[k + 1] = Fixed(r.before, Decimals(r));
                    change[k + 1] = ChangeText(r);
                    worse = worse || r.worse;
                }
            }
            t.rows.push_back(before);
            t.marked.push_back(false);
            t.rows.push_back(change);
            t.marked.push_back(worse);
        }
        ++index;
    }
    return t;
}

ReportTable RampTableFor(const RunSummary& summary, const Comparison* cmp) {
    ReportTable t;
    t.half = true;
    t.columns = {"Figure", "Value", "Where"};
    // With a comparison: the earlier value and the change of each figure.
    std::vector<std::string> keys;  // per row, the figure compared ("" none)
    std::size_t tooFast = SIZE_MAX;  // the row that says the ramp was too fast, in bold
    if (const std::optional<SummaryRamp>& ramp = summary.ramp) {
        t.title = "Ramp " + PlainNumber(ramp->loPct) + " -> " + PlainNumber(ramp->hiPct) + " % at " +
                  PlainNumber(ramp->ratePctPerS) + " %/s" + (ramp->autoRate ? " (auto)" : "") +
                  (ramp->complete ? "" : " (cut short)");
        const auto where = [](const RampValue& v, const std::string& extra = {}) {
            return v.Measured() ? "at " + PlainNumber(v.value) + " %" + extra : std::string();
        };
        // Each figure to its field's decimals, named by its title.
        const auto value = [&ramp](const char* key) {
            const RunField<SummaryRamp>& f = RampField(key);
            const RampValue& v = *f.Ref(*ramp).ramp;
            if (!v.Measured()) return std::string("n/a");
            return Fixed(v.value, f.decimals) + (*f.unit ? std::string(" ") + f.unit : std::string());
        };
        const auto name = [](const char* key) { return Capital(RampField(key).title); };
        const auto add = [&t, &keys](std::vector<std::string> row, const char* key) {
            t.rows.push_back(std::move(row));
            keys.push_back(key);
        };
        add({name("hysteresis_dead_band_pct"), value("hysteresis_dead_band_pct"), where(ramp->hysteresisAtPct)},
            "hysteresis_dead_band_pct");
        const RunField<SummaryReversal>& reversal = ReversalFields()[2];
        for (std::size_t i = 0; i < ramp->reversals.size(); ++i) {
            const SummaryReversal& r = ramp->reversals[i];
            add({Capital(reversal.title) + (r.direction > 0 ? " up" : " down") + " from " + PlainNumber(r.atPct) +
                     " %",
                 r.deadBandPct.Measured() ? Fixed(r.deadBandPct.value, reversal.decimals) + " %" : "n/a", ""},
                i + 1 == ramp->reversals.size() ? "dead_band_pct" : "");
        }
        add({name("linearity_pct"), value("linearity_pct"), where(ramp->linearityAtPct)}, "linearity_pct");
        add({name("linearity_fit_pct"), value("linearity_fit_pct"), where(ramp->linearityFitAtPct)},
            "linearity_fit_pct");
        add({name("travel_gain"), value("travel_gain"), ""}, "travel_gain");
        add({name("resolution_pct"), value("resolution_pct"), ""}, "resolution_pct");
        add({name("lag_pct"), value("lag_pct"),
             where(ramp->lagAtPct, ramp->lagDirection == 0 ? "" : ramp->lagDirection > 0 ? " up" : " down")},
            "lag_pct");
        // Whether the valve followed the ramp (nothing in a summary from before).
        if (ramp->valveLagS.Measured()) {
            add({name("valve_lag_s"), value("valve_lag_s"),
                 ramp->valveLagFrom == "steps" ? "the steps' T63" : "the ramp's own"},
                "");
            add({name("lag_each_way_pct"), value("lag_each_way_pct"), "each way"}, "");
            if (ramp->tooFast) {
                tooFast = t.rows.size();
                add({"TOO FAST for the valve",
                     "lag up to " + Fixed(2 * ramp->lagEachWayPct.value, RampField("lag_each_way_pct").decimals) + " %",
                     "in hysteresis, dead band"},
                    "");
                if (ramp->followRatePctPerS.Measured())
                    add({"The valve follows at", value("follow_rate_pct_per_s"), "or slower"}, "");
            }
        } else if (!ramp->valveLagS.reason.empty()) {
            add({"Valve lag: " + ramp->valveLagS.reason, "", ""}, "");
        }
        // Why a figure is missing, once each.
        for (const RampValue* v : {&ramp->hysteresisDeadBandPct, &ramp->linearityPct, &ramp->resolutionPct})
            if (!v->Measured()) add({"n/a: " + v->reason, "", ""}, "");
    } else {
        t.title = "Ramp";
        t.rows.push_back({"no ramp in this run", "", ""});
        keys.push_back("");
    }
    if (summary.deadBand) {
        t.rows.push_back({"Dead-band search", PlainNumber(summary.deadBand->deadBandPct) + " %",
                          "at " + PlainNumber(summary.deadBand->reversalAtPct) + " %"});
        keys.push_back("search");
    }
    t.marked.assign(t.rows.size(), false);
    if (tooFast < t.marked.size()) t.marked[tooFast] = true;
    if (!cmp) return t;
    t.columns = {"Figure", "Value", "Where", "Before", "Change"};
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        t.rows[i].resize(5);
        for (const CompareRow& r : cmp->rows) {
            const bool search = keys[i] == "search" && r.group == "dead-band search";
            if (!search && (r.group != "ramp" || keys[i].empty() || r.figure != keys[i])) continue;
            t.rows[i][3] = Fixed(r.before, Decimals(r));
            t.rows[i][4] = ChangeText(r);
            t.marked[i] = r.worse;
        }
    }
    return t;
}

ReportTable LimitTable(const RunSummary& summary) {
    ReportTable t;
    t.title = "Limits";
    t.half = true;
    t.columns = {"Limit", "Result"};
    if (!summary.limits) {
        t.rows.push_back({"no limits given", "-"});
        t.marked.push_back(false);
        return t;
    }
    for (const std::string& f : summary.limits->failures) {
        t.rows.push_back({f, "FAIL"});
        t.marked.push_back(true);
    }
    if (t.rows.empty()) {
        t.rows.push_back({"every limit met", "pass"});
        t.marked.push_back(false);
    }
    return t;
}

std::vector<std::string> LineStats(const RunSummary& s) {
    const SummaryLine& l = s.line;
    std::vector<std::string> out;
    out.push_back("samples " + Count(l.samples) + " at " + PlainNumber(l.samplesPerS) + "/s, " +
                  PlainNumber(l.ratioToLimit) + " of the line's " + PlainNumber(l.lineLimitPerS) +
                  "/s; interval p50 " + PlainNumber(l.sampleIntervalP50Ms) + " ms; turnaround p50 " +
                  PlainNumber(l.turnaroundP50Ms) + " ms, p99 " + PlainNumber(l.turnaroundP99Ms) + " ms");
    out.push_back("requests " + Count(l.requests) + " (status " + Count(l.statusRequests) + ", setpoint " +
                  Count(l.setpointRequests) + "), answers " + Count(l.answers) + ", timeouts " + Count(l.timeouts) +
                  ", exceptions " + Count(l.exceptions) + ", CRC failures " + Count(l.crcFailures) + ", foreign " +
                  Count(l.foreignFrames) + ", late " + Count(l.lateFrames));
    out.push_back("alarms: signal loss in " + Count(s.signalLossSamples) + " samples, supply pressure low in " +
                  Count(s.pressureLowSamples) + " samples");
    return out;
}

}  // namespace

ReportContent BuildReport(const RunSummary& summary, const std::vector<Sample>& samples,
                          const std::vector<RampPoint>& rampCurve) {
    ReportContent c;
    const std::string outcome = OutcomeName(summary.outcome);
    c.facts = {{"Device", summary.device + ", station " + std::to_string(summary.address)},
               {"Line", summary.format},
               {"Date", LocalText(summary.started)},
               {"Computer", summary.computer},
               {"Outcome", outcome + ", " + PlainNumber(summary.durationS) + " s"},
               {"Returned to", PlainNumber(summary.originalPositionPct) + " %" +
                                   (summary.returned ? "" : " (not returned)")}};
    // What the history files the run under, when it has.
    if (!summary.tag.empty()) c.facts.push_back({"Valve", summary.tag});
    if (summary.label != RunLabel::None) c.facts.push_back({"Label", LabelName(summary.label, LabelSpelling::Text)});
    if (!summary.operatorName.empty()) c.facts.push_back({"Operator", summary.operatorName});
    if (!summary.note.empty()) c.facts.push_back({"Note", summary.note});

    const Comparison* cmp = summary.comparison ? &*summary.comparison : nullptr;
    const ReportTable stepTable = StepTable(summary, cmp);
    if (!stepTable.rows.empty()) c.tables.push_back(stepTable);
    c.tables.push_back(RampTableFor(summary, cmp));
    c.tables.push_back(LimitTable(summary));
    if (cmp)
        c.facts.push_back({"Compared", "with " + cmp->against +
                                           (cmp->againstStarted.empty() ? "" : " of " + cmp->againstStarted) + ": " +
                                           std::to_string(cmp->worse) + " worse than the tolerance, marked *"});
    c.samples = samples;
    for (const SummaryStep& s : summary.steps) c.stepStarts.push_back(std::llround(s.startMs * 1000.0));
    c.ramp = summary.ramp;
    c.rampCurve = rampCurve;
    c.lineStats = LineStats(summary);

    // The verdict is the limits': a run that did not finish is not judged.
    const Verdict v = VerdictOf(summary);
    c.verdict = VerdictName(v);
    switch (v) {
    case Verdict::Incomplete:
        c.verdictNote = summary.outcome == Outcome::InProgress ? "the run is still in progress" : "the run " + outcome;
        break;
    case Verdict::NoLimits: c.verdictNote = "figures recorded, no limits given"; break;
    case Verdict::Pass: c.verdictNote = "every limit met"; break;
    case Verdict::Fail: {
        const std::size_t n = summary.limits->failures.size();
        c.verdictNote = std::to_string(n) + (n == 1 ? " limit" : " limits") + " not met";
        break;
    }
    }
    if (cmp && cmp->worse > 0) c.verdictNote += "; " + std::to_string(cmp->worse) + " worse than before";
    return c;
}

}  // namespace steptest
