/*
 * Turns the figures of one ramp into JSON and into a text table. Both outputs read the same
 * RampFigures and share one rule: a value that was not measured shows no number, but null with its
 * reason in the JSON and n/a with its reason in the table. Put applies that rule and the rounding
 * for the JSON, RampValueText for the table.
 */
#include "RampReport.h"

#include <cmath>
#include <cstdio>

namespace steptest {

namespace {

// Rounds by scaling: 12.346 to 2 decimals is 1234.6, rounds to 1235 and is stored as 12.35. An
// unmeasured figure still gets its key, as null, so a reader can tell it from a figure that does
// not exist.
void Put(nlohmann::json& j, const char* key, const RampFigure& f, int decimals) {
    if (!f.Measured()) {
        j[key] = nullptr;
        j["not_measured"][key] = f.reason;
        return;
    }
    const double scale = std::pow(10.0, decimals);
    j[key] = std::round(f.value * scale) / scale;
}

}  // namespace

nlohmann::json RampJson(const RampFigures& f) {
    nlohmann::json j = nlohmann::json::object();
    j["lo_pct"] = f.loPct;
    j["hi_pct"] = f.hiPct;
    j["rate_pct_per_s"] = f.ratePctPerS;
    j["complete"] = f.complete;
    j["samples"] = f.samples;
    j["not_measured"] = nlohmann::json::object();
    Put(j, "hysteresis_dead_band_pct", f.hysteresisDeadBandPct, 2);
    Put(j, "hysteresis_at_pct", f.hysteresisAtPct, 1);
    Put(j, "dead_band_pct", f.deadBandPct, 2);
    nlohmann::json reversals = nlohmann::json::array();
    for (const RampReversal& r : f.reversals) {
        nlohmann::json one = {{"at_pct", r.setpoint / 10.0}, {"direction", r.direction > 0 ? "up" : "down"}};
        Put(one, "dead_band_pct", r.deadBandPct, 2);
        // The non-const operator[] adds a missing key as null, so the test itself creates the
        // entry when Put had no reason to store; the erase takes it out again.
        if (one["not_measured"].is_null()) one.erase("not_measured");
        reversals.push_back(one);
    }
    j["reversals"] = reversals;
    Put(j, "linearity_pct", f.linearityPct, 2);
    Put(j, "linearity_at_pct", f.linearityAtPct, 1);
    Put(j, "linearity_fit_pct", f.linearityFitPct, 2);
    Put(j, "linearity_fit_at_pct", f.linearityFitAtPct, 1);
    Put(j, "travel_gain", f.travelGain, 4);
    Put(j, "offset_pct", f.offsetPct, 2);
    Put(j, "resolution_pct", f.resolutionPct, 2);
    Put(j, "lag_pct", f.lagPct, 2);
    Put(j, "lag_at_pct", f.lagAtPct, 1);
    // The direction is given only beside a measured lag and is null together with it.
    if (f.lagPct.Measured()) j["lag_direction"] = f.lagDirection > 0 ? "up" : "down";
    else j["lag_direction"] = nullptr;
    Put(j, "lag_s", f.lagS, 2);
    return j;
}

std::string RampValueText(const RampFigure& f, int decimals, const char* unit) {
    if (!f.Measured()) return "n/a (" + f.reason + ")";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s%s", decimals, f.value, *unit ? " " : "", unit);
    return text;
}

std::string RampTable(const RampFigures& f) {
    char head[160];
    std::snprintf(head, sizeof head, "ramp %.1f -> %.1f -> %.1f %% at %.2f %%/s%s\n", f.loPct, f.hiPct, f.loPct,
                  f.ratePctPerS, f.complete ? "" : " (cut short)");
    std::string t = head;
    const auto line = [&t](const char* name, const std::string& value, const std::string& where = {}) {
        char text[256];
        std::snprintf(text, sizeof text, "  %-24s %s%s\n", name, value.c_str(), where.c_str());
        t += text;
    };
    // An unmeasured position gives an empty string, so the row ends after its value and does not
    // say n/a twice.
    const auto at = [](const RampFigure& where) {
        return where.Measured() ? " at " + RampValueText(where, 1, "%") : std::string();
    };
    line("hysteresis + dead band", RampValueText(f.hysteresisDeadBandPct, 2, "%"), at(f.hysteresisAtPct));
    // One row per reversal; the setpoint is in tenths, so 505 prints as 50.5.
    for (const RampReversal& r : f.reversals) {
        char name[48];
        std::snprintf(name, sizeof name, "dead band %s from %.1f", r.direction > 0 ? "up" : "down", r.setpoint / 10.0);
        line(name, RampValueText(r.deadBandPct, 2, "%"));
    }
    line("linearity", RampValueText(f.linearityPct, 2, "%"), at(f.linearityAtPct));
    line("linearity (best line)", RampValueText(f.linearityFitPct, 2, "%"), at(f.linearityFitAtPct));
    line("travel gain", RampValueText(f.travelGain, 3, ""));
    line("resolution", RampValueText(f.resolutionPct, 2, "%"));
    std::string lagWhere = at(f.lagAtPct);
    if (f.lagPct.Measured()) lagWhere += f.lagDirection > 0 ? " (rising)" : " (falling)";
    line("largest lag", RampValueText(f.lagPct, 2, "%"), lagWhere);
    return t;
}

}  // namespace steptest
