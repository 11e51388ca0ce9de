/*
 * Compares two run summaries figure by figure and marks the figures that got worse by more than a
 * tolerance. Compare pairs the steps by their end positions, then takes the dead-band search and
 * the ramp; AddRow turns each pair of values into a row with its change, its note and the verdict
 * from Worse. An absent value and a NaN mean different things: no such step, search or ramp in
 * that run, against a figure that was not measured. ComparisonTable prints the rows in the order
 * they were added. Compare leaves the name in against to its caller.
 */
#include "Compare.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "RunFields.h"
#include "RunSummary.h"

namespace steptest {

namespace {

constexpr double kNaN = kNotMeasured;

// How a change of a figure is judged (see Compare.h).
enum class Kind { Time, Position, Overshoot, Gain };

struct Compared {
    const char* key;  // of the figure in its table (RunFields)
    Kind kind;
};

// The figures compared, in the comparison's order.
const Compared kStepFigures[] = {
    {"dead_time_ms", Kind::Time}, {"t63_ms", Kind::Time},           {"t86_ms", Kind::Time},
    {"t98_ms", Kind::Time},       {"settling_ms", Kind::Time},      {"overshoot_pct", Kind::Overshoot},
    {"travel_gain", Kind::Gain},
};
// dead_band_pct and travel_gain occur in other groups too, so a key names a figure only together
// with its group.
const Compared kRampFigures[] = {
    {"hysteresis_dead_band_pct", Kind::Position}, {"dead_band_pct", Kind::Position},
    {"linearity_pct", Kind::Position},            {"linearity_fit_pct", Kind::Position},
    {"travel_gain", Kind::Gain},                  {"resolution_pct", Kind::Position},
    {"lag_pct", Kind::Position},
};
const Compared kSearchFigure = {"dead_band_pct", Kind::Position};

struct FigureDef {
    const char* key;
    const char* unit;
    Kind kind;
};

// True when the figure moved the wrong way by more than its tolerance; an improvement of a time,
// position or overshoot gives a negative difference and does not count.
bool Worse(Kind kind, double before, double now, const CompareTolerance& t) {
    // A figure missing on either side cannot be judged, so it is not counted as worse.
    if (std::isnan(before) || std::isnan(now)) return false;
    switch (kind) {
    case Kind::Time: {
        // The tolerance is relative, with a floor so that short times are not judged on tiny
        // changes: with timePct at 10, an earlier 200 ms allows 20 ms, or the floor if that is
        // larger.
        const double allowed = std::max(kCompareTimeFloorMs, std::fabs(before) * t.timePct / 100.0);
        return now - before > allowed;
    }
    // The small margin keeps binary rounding from tipping a change that equals the tolerance: 0.8
    // - 0.6 comes out slightly above 0.2.
    case Kind::Position: return now - before > t.positionPct + 1e-9;
    case Kind::Overshoot: return now - before > t.overshootPct + 1e-9;
    // Judged by the distance from the ideal gain of 1, on either side: 0.95 before and 1.08 now is
    // 0.08 - 0.05 = 0.03 worse, while 0.95 to 1.05 is no change.
    case Kind::Gain: return std::fabs(now - 1.0) - std::fabs(before - 1.0) > t.gain + 1e-9;
    }
    return false;
}

// One figure of both runs; `before`/`now` absent when that run has no such
// step, ramp or search.
void AddRow(Comparison& c, const std::string& group, const FigureDef& d, const std::optional<double>& before,
            const std::optional<double>& now, const char* missingNote, int step = -1) {
    CompareRow r;
    r.step = step;
    r.group = group;
    r.figure = d.key;
    r.unit = d.unit;
    r.before = before ? *before : kNaN;
    r.now = now ? *now : kNaN;
    // Rounded for the row only; Worse below works from the unrounded values.
    r.change = RoundTo(r.now - r.before, Decimals::kCompared);
    // Absence is tested before NaN, since by now an absent value has become NaN as well and would
    // read as "not measured".
    if (!before) r.note = "not in the earlier run";
    else if (!now) r.note = missingNote;
    else if (std::isnan(r.before) && std::isnan(r.now)) r.note = "not measured in either run";
    else if (std::isnan(r.before)) r.note = "not measured before";
    else if (std::isnan(r.now)) r.note = "not measured now";
    r.worse = Worse(d.kind, r.before, r.now, c.tolerance);
    if (r.worse) ++c.worse;
    c.rows.push_back(r);
}

// A step's figure; NaN for a step that could not be measured.
double StepValue(const Compared& f, const SummaryStep& s) { return s.measured ? StepField(f.key).Value(s) : kNaN; }

FigureDef StepDef(const Compared& f) { return {f.key, StepField(f.key).unit, f.kind}; }

std::string Pct(double pct) {
    char t[32];
    std::snprintf(t, sizeof t, "%.1f", pct);
    return t;
}

// Steps by (from, to), each a queue in run order.
using StepKey = std::pair<long, long>;
// Whole tenths of a percent make the ends compare exactly: 49.96 and 50.04 both become 500 and so
// match.
StepKey KeyOf(const SummaryStep& step) { return {std::lround(step.fromPct * 10.0), std::lround(step.toPct * 10.0)}; }

std::string GroupName(const StepKey& k) { return "step " + Pct(k.first / 10.0) + " -> " + Pct(k.second / 10.0) + " %"; }

// NaN is unequal to itself, so without the second test a row with an unmeasured figure would
// differ from its own copy.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// Reads up to four comma-separated numbers in the order time, position, gain, overshoot. Those
// left out at the end keep their defaults: "15,0.5" sets time and position only. *out is written
// only when the whole text is good.
bool ParseCompareTolerance(const std::string& text, CompareTolerance* out, std::string* error) {
    CompareTolerance t;
    double* fields[] = {&t.timePct, &t.positionPct, &t.gain, &t.overshootPct};
    std::size_t start = 0, n = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Checked before the part is parsed, so a fifth number is refused before it could be
        // stored past the end of fields.
        if (n == 4) {
            *error = "--compare-tolerance takes at most four numbers";
            return false;
        }
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it, so an old value would be taken
        // for a failure.
        errno = 0;
        const double v = std::strtod(part.c_str(), &end);
        // The empty part is refused explicitly, because strtod would stop at its terminator and
        // look successful; this also rejects "5," and "5,,2". isfinite rejects "inf" and "nan",
        // which strtod accepts.
        if (part.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0) {
            *error = "--compare-tolerance: '" + part + "' is not a number of 0 or more";
            return false;
        }
        *fields[n++] = v;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *out = t;
    return true;
}

bool operator==(const CompareRow& a, const CompareRow& b) {
    return a.group == b.group && a.figure == b.figure && a.unit == b.unit && Same(a.before, b.before) &&
           Same(a.now, b.now) && Same(a.change, b.change) && a.worse == b.worse && a.note == b.note && a.step == b.step;
}

bool operator==(const Comparison& a, const Comparison& b) {
    const CompareTolerance &x = a.tolerance, &y = b.tolerance;
    return a.against == b.against && a.againstStarted == b.againstStarted && x.timePct == y.timePct &&
           x.positionPct == y.positionPct && x.gain == y.gain && x.overshootPct == y.overshootPct && a.rows == b.rows &&
           a.worse == b.worse;
}

Comparison Compare(const RunSummary& before, const RunSummary& now, const CompareTolerance& tolerance) {
    Comparison c;
    c.tolerance = tolerance;
    c.againstStarted = LocalText(before.started);

    // Steps: each of this run against the earlier one with the same ends.
    std::map<StepKey, std::vector<const SummaryStep*>> earlier;
    // Holds pointers into before.steps, which stays unchanged for the whole call.
    for (const SummaryStep& s : before.steps) earlier[KeyOf(s)].push_back(&s);
    std::map<StepKey, std::size_t> used;
    int index = 0;
    for (const SummaryStep& s : now.steps) {
        const StepKey k = KeyOf(s);
        // A pair of ends new to this run gets an empty list here, which adds no rows in the
        // leftover loop below.
        const auto& list = earlier[k];
        // The nth step with these ends is paired with the nth earlier one. If the earlier run had
        // 40 -> 50 twice and this run has it three times, the third finds no partner and its rows
        // say so.
        const std::size_t i = used[k]++;
        const SummaryStep* b = i < list.size() ? list[i] : nullptr;
        for (const Compared& f : kStepFigures)
            AddRow(c, GroupName(k), StepDef(f), b ? std::optional<double>(StepValue(f, *b)) : std::nullopt,
                   StepValue(f, s), "", index);
        // Counts this run's steps, paired or not; rows for steps found only in the earlier run
        // keep the default of -1.
        ++index;
    }
    for (const auto& [k, list] : earlier)
        for (std::size_t i = used[k]; i < list.size(); ++i)
            for (const Compared& f : kStepFigures)
                AddRow(c, GroupName(k), StepDef(f), StepValue(f, *list[i]), std::nullopt, "not in this run");

    // The dead-band search and the ramp, when either run has them.
    const auto search = [](const RunSummary& s) {
        return s.deadBand ? std::optional<double>(s.deadBand->deadBandPct) : std::nullopt;
    };
    // One run having a search is enough for a row; the other side is then absent and gets its
    // note.
    if (before.deadBand || now.deadBand)
        AddRow(c, "dead-band search", {kSearchFigure.key, DeadBandField(kSearchFigure.key).unit, kSearchFigure.kind},
               search(before), search(now), "not in this run");
    if (before.ramp || now.ramp)
        for (const Compared& f : kRampFigures) {
            const RunField<SummaryRamp>& field = RampField(f.key);
            const auto value = [&field](const RunSummary& s) {
                return s.ramp ? std::optional<double>(field.Value(*s.ramp)) : std::nullopt;
            };
            // ComparisonTable compares the group with this exact text to choose the decimals, so
            // the two must change together.
            AddRow(c, "ramp", {f.key, field.unit, f.kind}, value(before), value(now), "not in this run");
        }
    return c;
}

std::string ComparisonTable(const Comparison& c) {
    std::string t = "compared with " + c.against;
    if (!c.againstStarted.empty()) t += " (" + c.againstStarted + ")";
    t += ": " + std::to_string(c.worse) + (c.worse == 1 ? " figure" : " figures") + " worse than the tolerance\n";
    std::string group;
    for (const CompareRow& r : c.rows) {
        // A heading is printed only when the group changes, so consecutive steps with the same
        // ends share one.
        if (r.group != group) {
            group = r.group;
            t += "  " + group + "\n";
        }
        // Each figure to its own decimals; the change to the same.
        const int decimals = FormatOfFigure(r.figure, r.group == "ramp").decimals;
        // The sign is asked for only in the change column, where a rise of 12.5 reads "+12.5"; NaN
        // prints as "-" in any column.
        const auto v = [decimals](double x, bool sign) {
            if (std::isnan(x)) return std::string("-");
            char s[32];
            std::snprintf(s, sizeof s, sign ? "%+.*f" : "%.*f", decimals, x);
            return std::string(s);
        };
        const std::string note = r.note.empty() ? std::string() : "  (" + r.note + ")";
        char line[320];
        std::snprintf(line, sizeof line, "    %-26s %10s %10s %10s %-3s%s%s\n", r.figure.c_str(),
                      v(r.before, false).c_str(), v(r.now, false).c_str(), v(r.change, true).c_str(), r.unit.c_str(),
                      r.worse ? "  WORSE" : "", note.c_str());
        t += line;
    }
    return t;
}

}  // namespace steptest
