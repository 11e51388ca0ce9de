/*
 * Carries a test between the panel's form and the step test. TestArgs writes the form as
 * command-line options, and FormWords puts a refused option back under the label of its field.
 * PlannedRange walks a planned sequence and ramp without writing anything, and CheckTravel holds
 * the two extremes it finds against the travel limits. The form holds percents; the planned
 * setpoints are whole tenths of a percent.
 */
#include "TestSetup.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace diagnostics {

namespace {

std::string Number(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string Percent(int tenths) { return Number(tenths / 10.0, 1) + " %"; }

}  // namespace

std::vector<std::string> TestArgs(const TestForm& f, const Connection& c) {
    std::vector<std::string> a{"--device", c.device, "--baud", std::to_string(c.format.baud), "--parity",
                               c.format.parity == serial::Parity::Odd    ? "odd"
                               : c.format.parity == serial::Parity::Even ? "even"
                                                                         : "none",
                               "--stopbits", std::to_string(c.format.stopBits), "--address",
                               std::to_string(c.station)};
    // Only a named sequence goes through --sequence; custom steps and "none" are both values of
    // --steps.
    if (f.sequence == "custom") {
        a.insert(a.end(), {"--steps", f.customSteps});
    } else if (f.sequence == "none") {
        a.insert(a.end(), {"--steps", "none"});
    } else {
        a.insert(a.end(), {"--sequence", f.sequence});
    }
    // Operating points take the place of the start position, so --at and --start are not given
    // together.
    if (!f.points.empty()) a.insert(a.end(), {"--at", f.points});
    else a.insert(a.end(), {"--start", Number(f.startPct, 1)});
    a.insert(a.end(), {"--settle", std::to_string(f.settleMs), "--max-hold", std::to_string(f.maxHoldMs)});
    if (f.deadBand) a.insert(a.end(), {"--dead-band-test", "--dead-band-max", Number(f.deadBandMaxPct, 1)});
    // The form's defaults give "30.0,70.0,0.10"; the rate has two decimals because one such as
    // 0.05 would not survive one.
    if (f.ramp)
        a.insert(a.end(), {"--ramp", Number(f.rampLoPct, 1) + "," + Number(f.rampHiPct, 1) + "," +
                                         Number(f.rampRatePctPerS, 2)});
    if (!f.limitsFile.empty()) a.insert(a.end(), {"--limits", f.limitsFile});
    return a;
}

std::string FormWords(const std::string& e) {
    // The options the form fills, by the label of the field that fills them
    // (the longest names first: --dead-band-max before --dead-band-test).
    static const std::pair<const char*, const char*> kFields[] = {
        {"--dead-band-max", "Give up beyond"}, {"--dead-band-test", "Dead-band search"},
        {"--max-hold", "Longest hold"},        {"--sequence", "Sequence"},
        {"--settle", "Settle"},                {"--limits", "Limits file"},
        {"--steps", "Custom steps"},           {"--start", "Start at"},
        {"--ramp", "Signature ramp (lowest, highest, rate)"},
        {"--at", "Operating points"},
    };
    std::string text = e;
    const std::string prefix = "option ";
    if (text.compare(0, prefix.size(), prefix) == 0) text = text.substr(prefix.size());
    for (const auto& [option, label] : kFields) {
        const std::string name(option);
        // The name must end the text or be followed by a space, so an option that merely begins
        // like a listed one does not match.
        if (text.compare(0, name.size(), name) == 0 && (text.size() == name.size() || text[name.size()] == ' '))
            return label + std::string(":") + text.substr(name.size());
    }
    return e;
}

SetpointRange PlannedRange(const steptest::SequenceConfig& s, const std::optional<steptest::RampConfig>& ramp) {
    // Starts inverted (1000 and 0), so the first setpoint taken sets both ends. There is always
    // one, since the start position stands in for an empty list of points.
    SetpointRange r;
    const auto take = [&r](int v) {
        v = std::clamp(v, 0, 1000);
        r.lowest = std::min(r.lowest, v);
        r.highest = std::max(r.highest, v);
    };
    std::vector<int> points = s.points;
    if (points.empty()) points.push_back(s.startSetpoint);
    int target = std::clamp(points.front(), 0, 1000);
    for (int point : points) {
        target = std::clamp(point, 0, 1000);
        take(target);
        for (int d : s.steps) {
            // Clamped before the next step is added, so later steps count from the limit: from
            // 990, +20 gives 1000 and then -20 gives 980, not 990.
            target = std::clamp(target + d, 0, 1000);
            take(target);
        }
    }
    if (s.deadBandTest) {
        // Out past the search range on one side, back, then the search.
        const int approach = s.deadBandMax + 10;
        // With deadBandMax 20 the approach is 30: from 500 it goes up to 530, but from 980, which
        // is past 970, it goes down to 950.
        const int dir = target >= 1000 - approach ? -1 : 1;
        take(target + dir * approach);
    }
    if (ramp) {
        take(ramp->lo);
        take(ramp->hi);
    }
    return r;
}

std::string CheckTravel(const SetpointRange& range, int lowest, int highest) {
    if (range.lowest >= lowest && range.highest <= highest) return {};
    return "the test would write setpoints from " + Percent(range.lowest) + " to " + Percent(range.highest) +
           ", beyond the travel limits " + Percent(lowest) + " to " + Percent(highest);
}

}  // namespace diagnostics
