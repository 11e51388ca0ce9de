#include "ReportContent.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "Limits.h"

namespace steptest {

namespace {

std::string Fixed(double v, int decimals) {
    if (std::isnan(v)) return "n/a";
    char s[32];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

std::string Count(std::uint64_t v) { return std::to_string(static_cast<unsigned long long>(v)); }

// Decimals by unit, the same in every column of a figure: times to 0.1 ms,
// gains to 0.001, percentages to 0.01.
int Decimals(const std::string& unit) { return unit == "ms" ? 1 : unit.empty() ? 3 : 2; }
int Decimals(const CompareRow& r) { return Decimals(r.unit); }

std::string ChangeText(const CompareRow& r) {
    if (std::isnan(r.change)) return "n/a";
    return (r.change >= 0 ? "+" : "") + Fixed(r.change, Decimals(r)) + (r.worse ? " *" : "");
}

struct StepColumn {
    const char* key;  // the summary's key, as the comparison names it
    const char* unit;
    double (*get)(const SummaryStep&);
};

const StepColumn kStepColumns[] = {
    {"final_change_pct", "%", [](const SummaryStep& s) { return s.changePct; }},
    {"travel_gain", "", [](const SummaryStep& s) { return s.gain; }},
    {"dead_time_ms", "ms", [](const SummaryStep& s) { return s.dead.ms; }},
    {"t63_ms", "ms", [](const SummaryStep& s) { return s.t63.ms; }},
    {"t86_ms", "ms", [](const SummaryStep& s) { return s.t86.ms; }},
    {"t98_ms", "ms", [](const SummaryStep& s) { return s.t98.ms; }},
    {"overshoot_pct", "%", [](const SummaryStep& s) { return s.overshootPct; }},
    {"settling_ms", "ms", [](const SummaryStep& s) { return s.settlingMs; }},
};

// The steps, and with a comparison two more rows each: the earlier value
// and the change (a change for the worse marked *, its row in bold).
ReportTable StepTable(const RunSummary& summary, const Comparison* cmp) {
    ReportTable t;
    t.title = "Step response";
    t.columns = {"Step (%)", "Change %", "Gain", "Dead ms", "T63 ms", "T86 ms", "T98 ms", "Overshoot %", "Settling ms"};
    int index = 0;
    for (const SummaryStep& s : summary.steps) {
        std::string name = PlainNumber(s.fromPct) + " -> " + PlainNumber(s.toPct);
        if (s.clipped) name += " (clipped: " + std::string(s.requestedPct > 0 ? "+" : "") + PlainNumber(s.requestedPct) + " asked)";
        if (!s.measured) name += " (not measured)";
        else if (!s.settled) name += " (not settled)";
        std::vector<std::string> row{name};
        for (const StepColumn& c : kStepColumns) row.push_back(Fixed(c.get(s), Decimals(c.unit)));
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
                    if (r.figure != kStepColumns[k].key) continue;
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
        const auto value = [](const RampValue& v, const char* unit) {
            if (!v.Measured()) return std::string("n/a");
            // The ramp's gain to 0.0001, as its summary keeps it.
            if (!*unit) return Fixed(v.value, 4);
            return Fixed(v.value, Decimals("%")) + unit;
        };
        const auto add = [&t, &keys](std::vector<std::string> row, const char* key) {
            t.rows.push_back(std::move(row));
            keys.push_back(key);
        };
        add({"Hysteresis + dead band", value(ramp->hysteresisDeadBandPct, " %"), where(ramp->hysteresisAtPct)},
            "hysteresis_dead_band_pct");
        for (std::size_t i = 0; i < ramp->reversals.size(); ++i) {
            const SummaryReversal& r = ramp->reversals[i];
            add({std::string("Dead band ") + (r.direction > 0 ? "up" : "down") + " from " + PlainNumber(r.atPct) + " %",
                 value(r.deadBandPct, " %"), ""},
                i + 1 == ramp->reversals.size() ? "dead_band_pct" : "");
        }
        add({"Linearity", value(ramp->linearityPct, " %"), where(ramp->linearityAtPct)}, "linearity_pct");
        add({"Linearity (best line)", value(ramp->linearityFitPct, " %"), where(ramp->linearityFitAtPct)},
            "linearity_fit_pct");
        add({"Travel gain", value(ramp->travelGain, ""), ""}, "travel_gain");
        add({"Resolution", value(ramp->resolutionPct, " %"), ""}, "resolution_pct");
        add({"Largest lag", value(ramp->lagPct, " %"),
             where(ramp->lagAtPct, ramp->lagDirection == 0 ? "" : ramp->lagDirection > 0 ? " up" : " down")},
            "lag_pct");
        // Whether the valve followed the ramp (nothing in a summary from before).
        if (ramp->valveLagS.Measured()) {
            add({"Valve lag", Fixed(ramp->valveLagS.value, 2) + " s",
                 ramp->valveLagFrom == "steps" ? "the steps' T63" : "the ramp's own"},
                "");
            add({"Behind the ramp", value(ramp->lagEachWayPct, " %"), "each way"}, "");
            if (ramp->tooFast) {
                tooFast = t.rows.size();
                add({"TOO FAST for the valve", "lag up to " + Fixed(2 * ramp->lagEachWayPct.value, 2) + " %",
                     "in hysteresis, dead band"},
                    "");
                if (ramp->followRatePctPerS.Measured())
                    add({"The valve follows at", Fixed(ramp->followRatePctPerS.value, 3) + " %/s", "or slower"}, "");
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

std::string PlainNumber(double v) {
    if (!std::isfinite(v)) return "n/a";
    char s[48];
    for (int decimals = 0; decimals <= 17; ++decimals) {
        std::snprintf(s, sizeof s, "%.*f", decimals, v);
        if (std::strtod(s, nullptr) == v) break;
    }
    std::string t = s;
    if (t.find('.') == std::string::npos) t += ".0";
    if (t == "-0.0") t = "0.0";
    return t;
}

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
    if (summary.label != RunLabel::None) c.facts.push_back({"Label", LabelName(summary.label)});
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
