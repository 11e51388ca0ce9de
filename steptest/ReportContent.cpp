/*
 * Builds the content of a report from a run's summary JSON, and adds the samples, the ramp and an
 * optional comparison with an earlier run. BuildReport calls one builder per table, collects facts
 * and line statistics, and ends with a verdict. Fields are looked up through Get, so a missing key
 * shows as n/a and does not throw. Each table keeps rows and marked at equal length, one mark per
 * row, so a row added without its mark would shift the marks after it.
 */
#include "ReportContent.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "SummaryJson.h"

namespace steptest {

namespace {

// Lives as long as the program, so Get can return a reference to it.
const nlohmann::json kNull;

const nlohmann::json& Get(const nlohmann::json& j, const char* key) {
    // Anything that is not an object, null included, reads as having no keys, so calls can be
    // chained on a missing section. The reference returned otherwise points into j, which must
    // outlive it.
    if (!j.is_object()) return kNull;
    const auto it = j.find(key);
    return it == j.end() ? kNull : *it;
}

// A number as the summary writes it; "n/a" for null.
std::string Text(const nlohmann::json& v) {
    if (v.is_null()) return "n/a";
    // dump would put quotes around a string, so strings are taken out by value first.
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::string Text(const nlohmann::json& j, const char* key) { return Text(Get(j, key)); }

std::string Fixed(double v, int decimals) {
    if (std::isnan(v)) return "n/a";
    char s[32];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

// Decimals by unit, the same in every column of a figure: times to 0.1 ms,
// gains to 0.001, percentages to 0.01.
int Decimals(const std::string& unit) { return unit == "ms" ? 1 : unit.empty() ? 3 : 2; }
int Decimals(const CompareRow& r) { return Decimals(r.unit); }

// A figure of the summary with its unit's decimals; "n/a" for null.
std::string Figure(const nlohmann::json& v, const std::string& unit) {
    // Null and text go to Text, so only true numbers are given fixed decimals.
    return v.is_number() ? Fixed(v.get<double>(), Decimals(unit)) : Text(v);
}

std::string ChangeText(const CompareRow& r) {
    if (std::isnan(r.change)) return "n/a";
    // A change of 3.4 ms for the worse gives +3.4 *; a negative one brings its own minus sign.
    return (r.change >= 0 ? "+" : "") + Fixed(r.change, Decimals(r)) + (r.worse ? " *" : "");
}

// Three lists run in parallel: these keys, the units below and the table's columns after the
// first. Entry k fills column k + 1, so a figure added to one must be added to all at the same
// place. The keys are also matched against the figure names of the comparison.
const char* const kStepKeys[] = {"final_change_pct", "travel_gain", "dead_time_ms", "t63_ms", "t86_ms",
                                 "t98_ms", "overshoot_pct", "settling_ms"};
const char* const kStepUnits[] = {"%", "", "ms", "ms", "ms", "ms", "%", "ms"};

// The steps, and with a comparison two more rows each: the earlier value
// and the change (a change for the worse marked *, its row in bold).
ReportTable StepTable(const nlohmann::json& summary, const Comparison* cmp) {
    ReportTable t;
    t.title = "Step response";
    t.columns = {"Step (%)", "Change %", "Gain", "Dead ms", "T63 ms", "T86 ms", "T98 ms", "Overshoot %", "Settling ms"};
    const nlohmann::json& steps = Get(summary, "steps");
    // Leaves a table with headings but no rows, which BuildReport then drops.
    if (!steps.is_array()) return t;
    int index = 0;
    for (const auto& s : steps) {
        std::string name = Text(s, "from_pct") + " -> " + Text(s, "to_pct");
        // Only an explicit false adds the remark; a summary without the key says nothing about
        // settling.
        if (Get(s, "settled").is_boolean() && !Get(s, "settled").get<bool>()) name += " (not settled)";
        std::vector<std::string> row{name};
        for (std::size_t k = 0; k < std::size(kStepKeys); ++k) row.push_back(Figure(Get(s, kStepKeys[k]), kStepUnits[k]));
        t.rows.push_back(row);
        t.marked.push_back(false);
        if (cmp) {
            // Sized like the row above, so a figure without a match in the comparison leaves an
            // empty cell and the columns stay in line.
            std::vector<std::string> before(row.size()), change(row.size());
            before[0] = "   before";
            change[0] = "   change";
            bool worse = false;
            for (const CompareRow& r : cmp->rows) {
                // r.step is matched with a count from 0, while the index field that SummaryJson
                // writes starts at 1.
                if (r.step != index) continue;
                for (std::size_t k = 0; k < std::size(kStepKeys); ++k) {
                    if (r.figure != kStepKeys[k]) continue;
                    before[k + 1] = Fixed(r.before, Decimals(r));
                    change[k + 1] = ChangeText(r);
                    // One worse figure is enough to mark the whole change row.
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

ReportTable RampTableFor(const std::optional<RampFigures>& ramp, const nlohmann::json& summary, const Comparison* cmp) {
    ReportTable t;
    t.half = true;
    t.columns = {"Figure", "Value", "Where"};
    // With a comparison: the earlier value and the change of each figure.
    std::vector<std::string> keys;  // per row, the figure compared ("" none)
    if (ramp) {
        // The figures pass through text and back, so they are the numbers the written JSON would
        // hold; dump writes a number that is not finite as null, which then shows as n/a.
        const nlohmann::json j = nlohmann::json::parse(RampJson(SummariseRamp(*ramp)).dump());
        t.title = "Ramp " + Text(j, "lo_pct") + " -> " + Text(j, "hi_pct") + " % at " + Text(j, "rate_pct_per_s") +
                  " %/s" + (ramp->complete ? "" : " (cut short)");
        const auto where = [&j](const char* key, const std::string& extra = {}) {
            const nlohmann::json& v = Get(j, key);
            return v.is_null() ? std::string() : "at " + Text(v) + " %" + extra;
        };
        // An empty unit stands for the gain here. A missing value gives n/a without the unit after
        // it.
        const auto value = [&j](const char* key, const char* unit) {
            const nlohmann::json& v = Get(j, key);
            // The ramp's gain to 0.0001, as its summary keeps it.
            if (!*unit && v.is_number()) return Fixed(v.get<double>(), 4);
            return v.is_null() ? "n/a" : Figure(v, "%") + unit;
        };
        // Adds the row and its comparison key together; the loop at the end relies on keys[i]
        // belonging to rows[i].
        const auto add = [&t, &keys](std::vector<std::string> row, const char* key) {
            t.rows.push_back(std::move(row));
            keys.push_back(key);
        };
        add({"Hysteresis + dead band", value("hysteresis_dead_band_pct", " %"), where("hysteresis_at_pct")},
            "hysteresis_dead_band_pct");
        const nlohmann::json& reversals = Get(j, "reversals");
        for (std::size_t i = 0; i < reversals.size(); ++i) {
            const nlohmann::json& r = reversals[i];
            const nlohmann::json& v = Get(r, "dead_band_pct");
            // Only the last reversal carries the key, so the comparison's ramp dead band lands on
            // a single row. With two reversals, the first keeps empty Before and Change cells.
            add({"Dead band " + Text(r, "direction") + " from " + Text(r, "at_pct") + " %",
                 v.is_null() ? "n/a" : Figure(v, "%") + " %", ""},
                i + 1 == reversals.size() ? "dead_band_pct" : "");
        }
        add({"Linearity", value("linearity_pct", " %"), where("linearity_at_pct")}, "linearity_pct");
        add({"Linearity (best line)", value("linearity_fit_pct", " %"), where("linearity_fit_at_pct")},
            "linearity_fit_pct");
        add({"Travel gain", value("travel_gain", ""), ""}, "travel_gain");
        add({"Resolution", value("resolution_pct", " %"), ""}, "resolution_pct");
        const nlohmann::json& dir = Get(j, "lag_direction");
        add({"Largest lag", value("lag_pct", " %"), where("lag_at_pct", dir.is_string() ? " " + dir.get<std::string>() : "")},
            "lag_pct");
        // Why a figure is missing, once each.
        for (const auto& [key, why] : Get(j, "not_measured").items())
            if (key == "hysteresis_dead_band_pct" || key == "linearity_pct" || key == "resolution_pct")
                add({"n/a: " + Text(why), "", ""}, "");
    } else {
        t.title = "Ramp";
        t.rows.push_back({"no ramp in this run", "", ""});
        keys.push_back("");
    }
    // The search comes from the summary and not from the ramp, so its row can appear also when the
    // run had no ramp.
    const nlohmann::json& db = Get(summary, "dead_band");
    if (db.is_object()) {
        t.rows.push_back({"Dead-band search", Text(db, "dead_band_pct") + " %", "at " + Text(db, "reversal_at_pct") + " %"});
        keys.push_back("search");
    }
    // Set once all rows exist, since their number depends on the reversals, the reasons and the
    // search.
    t.marked.assign(t.rows.size(), false);
    if (!cmp) return t;
    t.columns = {"Figure", "Value", "Where", "Before", "Change"};
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        t.rows[i].resize(5);
        for (const CompareRow& r : cmp->rows) {
            const bool search = keys[i] == "search" && r.group == "dead-band search";
            // The search row matches by group alone. Any other row needs the group ramp and an
            // equal, non-empty key, so rows that hold a reason or a remark take no value.
            if (!search && (r.group != "ramp" || keys[i].empty() || r.figure != keys[i])) continue;
            t.rows[i][3] = Fixed(r.before, Decimals(r));
            t.rows[i][4] = ChangeText(r);
            t.marked[i] = r.worse;
        }
    }
    return t;
}

ReportTable LimitTable(const nlohmann::json& summary) {
    ReportTable t;
    t.title = "Limits";
    t.half = true;
    t.columns = {"Limit", "Result"};
    const nlohmann::json& limits = Get(summary, "limits");
    if (!limits.is_object()) {
        t.rows.push_back({"no limits given", "-"});
        t.marked.push_back(false);
        return t;
    }
    const nlohmann::json& failures = Get(limits, "failures");
    if (failures.is_array())
        for (const auto& f : failures) {
            t.rows.push_back({Text(f), "FAIL"});
            t.marked.push_back(true);
        }
    // No rows at this point means limits were given and no failure was listed.
    if (t.rows.empty()) {
        t.rows.push_back({"every limit met", "pass"});
        t.marked.push_back(false);
    }
    return t;
}

std::vector<std::string> LineStats(const nlohmann::json& summary) {
    // A summary without a line or alarms section still gives all three lines, filled with n/a.
    const nlohmann::json& l = Get(summary, "line");
    const nlohmann::json& a = Get(summary, "alarms");
    std::vector<std::string> out;
    out.push_back("samples " + Text(l, "samples") + " at " + Text(l, "samples_per_s") + "/s, " + Text(l, "ratio_to_limit") +
                  " of the line's " + Text(l, "line_limit_per_s") + "/s; interval p50 " +
                  Text(l, "sample_interval_p50_ms") + " ms; turnaround p50 " + Text(l, "turnaround_p50_ms") +
                  " ms, p99 " + Text(l, "turnaround_p99_ms") + " ms");
    out.push_back("requests " + Text(l, "requests") + " (status " + Text(l, "status_requests") + ", setpoint " +
                  Text(l, "setpoint_requests") + "), answers " + Text(l, "answers") + ", timeouts " +
                  Text(l, "timeouts") + ", exceptions " + Text(l, "exceptions") + ", CRC failures " +
                  Text(l, "crc_failures") + ", foreign " + Text(l, "foreign_frames") + ", late " +
                  Text(l, "late_frames"));
    out.push_back("alarms: signal loss in " + Text(a, "signal_loss_samples") + " samples, supply pressure low in " +
                  Text(a, "pressure_low_samples") + " samples");
    return out;
}

}  // namespace

ReportContent BuildReport(const nlohmann::json& summary, const ReportInfo& info, const std::vector<Sample>& samples,
                          const std::vector<StepWindow>& steps, const std::optional<RampFigures>& ramp,
                          const std::optional<Comparison>& comparison) {
    ReportContent c;
    const std::string outcome = Text(summary, "outcome");
    c.facts = {{"Device", Text(summary, "device") + ", station " + Text(summary, "address")},
               {"Line", Text(summary, "format")},
               {"Date", info.when},
               {"Computer", info.computer},
               {"Outcome", outcome + ", " + Text(summary, "duration_s") + " s"},
               {"Returned to", Text(summary, "original_position_pct") + " %" +
                                   (Get(summary, "returned").is_boolean() && Get(summary, "returned").get<bool>()
                                        ? ""
                                        : " (not returned)")}};
    if (!info.note.empty()) c.facts.push_back({"Note", info.note});

    const Comparison* cmp = comparison ? &*comparison : nullptr;
    const ReportTable stepTable = StepTable(summary, cmp);
    // An empty step table is left out; the ramp and limit tables are added in any case, as each
    // holds at least one row.
    if (!stepTable.rows.empty()) c.tables.push_back(stepTable);
    c.tables.push_back(RampTableFor(ramp, summary, cmp));
    ReportTable limitTable = LimitTable(summary);
    c.tables.push_back(limitTable);
    if (cmp)
        c.facts.push_back({"Compared", "with " + cmp->against +
                                           (cmp->againstStarted.empty() ? "" : " of " + cmp->againstStarted) + ": " +
                                           std::to_string(cmp->worse) + " worse than the tolerance, marked *"});
    c.samples = samples;
    c.steps = steps;
    c.ramp = ramp;
    c.lineStats = LineStats(summary);

    // The verdict: the limits decide; a run that did not finish is not judged.
    const nlohmann::json& limits = Get(summary, "limits");
    // The type is tested before get<bool>, which throws on a value of another type.
    const bool passed = limits.is_object() && Get(limits, "passed").is_boolean() && Get(limits, "passed").get<bool>();
    int failures = 0;
    if (limits.is_object() && Get(limits, "failures").is_array()) failures = static_cast<int>(Get(limits, "failures").size());
    // The order of the cases decides: a run that was interrupted is INCOMPLETE even when its
    // limits passed, and a missing outcome reads as n/a and is treated the same way.
    if (outcome != "completed") {
        c.verdict = "INCOMPLETE";
        c.verdictNote = "the run " + (outcome == "n/a" ? std::string("did not finish") : outcome);
    } else if (!limits.is_object()) {
        c.verdict = "NO LIMITS";
        c.verdictNote = "figures recorded, no limits given";
    } else if (passed) {
        c.verdict = "PASS";
        c.verdictNote = "every limit met";
    } else {
        c.verdict = "FAIL";
        c.verdictNote = std::to_string(failures) + (failures == 1 ? " limit" : " limits") + " not met";
    }
    // Adds to the note only, so a PASS stays a PASS: it then reads every limit met; 2 worse than
    // before.
    if (comparison && comparison->worse > 0)
        c.verdictNote += "; " + std::to_string(comparison->worse) + " worse than before";
    return c;
}

}  // namespace steptest
