/*
 * Sets the figures of two run summaries side by side and marks those that got worse by more than a
 * tolerance. LoadSummary makes sure a folder holds a usable summary; Compare then walks the steps,
 * the dead-band search and the ramp, handing each figure to AddRow, which reads both values,
 * judges them and keeps the count. A missing value travels as NaN from Number to the output, where
 * it turns into null in the JSON and a dash in the table. Compare leaves `against` empty, so its
 * caller has to fill it in before printing.
 */
#include "Compare.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

namespace steptest {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Short times jitter by more than a small percentage of themselves, so a lengthening up to this
// much is never marked.
constexpr double kTimeFloorMs = 20.0;

enum class Kind { Time, Position, Overshoot, Gain };

struct FigureDef {
    const char* key;
    const char* unit;
    Kind kind;
};

// The keys are looked up as they stand in a step's JSON and must match it exactly; their order is
// the order of the rows in both outputs.
const FigureDef kStepFigures[] = {
    {"dead_time_ms", "ms", Kind::Time}, {"t63_ms", "ms", Kind::Time},
    {"t86_ms", "ms", Kind::Time},       {"t98_ms", "ms", Kind::Time},
    {"settling_ms", "ms", Kind::Time},  {"overshoot_pct", "%", Kind::Overshoot},
    {"travel_gain", "", Kind::Gain},
};

const FigureDef kRampFigures[] = {
    {"hysteresis_dead_band_pct", "%", Kind::Position}, {"dead_band_pct", "%", Kind::Position},
    {"linearity_pct", "%", Kind::Position},            {"linearity_fit_pct", "%", Kind::Position},
    {"travel_gain", "", Kind::Gain},                   {"resolution_pct", "%", Kind::Position},
    {"lag_pct", "%", Kind::Position},
};

// Folds a missing key, a null, a non-number and a non-object into NaN, so that callers have one
// case to handle and nothing throws.
double Number(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return kNaN;
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return kNaN;
    return it->get<double>();
}

// Only a change in the bad direction counts, and a NaN on either side is never worse: a figure
// that could not be measured this time shows up by its note, not in the count.
bool Worse(Kind kind, double before, double now, const CompareTolerance& t) {
    if (std::isnan(before) || std::isnan(now)) return false;
    switch (kind) {
    case Kind::Time: {
        // The larger of the two limits holds. At 20 %, 400 ms before allows 80 ms more, so 480
        // passes and 481 is marked; 50 ms before would allow only 10, which the floor lifts to 20.
        const double allowed = std::max(kTimeFloorMs, std::fabs(before) * t.timePct / 100.0);
        return now - before > allowed;
    }
    // The small margin keeps a change equal to the tolerance from being marked through binary
    // rounding: 0.9 - 0.7 comes out slightly above 0.2.
    case Kind::Position: return now - before > t.positionPct + 1e-9;
    case Kind::Overshoot: return now - before > t.overshootPct + 1e-9;
    // Compares distances from 1, not the gains themselves: 0.95 before and 1.05 now is no change,
    // while 0.99 before and 1.04 now is 0.03 further off and exceeds a tolerance of 0.02.
    case Kind::Gain: return std::fabs(now - 1.0) - std::fabs(before - 1.0) > t.gain + 1e-9;
    }
    return false;
}

// A null `before` or `now` means that the whole step or section is absent from that run. The row
// is added all the same, so both outputs show what could not be compared.
void AddRow(Comparison& c, const std::string& group, const FigureDef& d, const nlohmann::json* before,
            const nlohmann::json* now, const char* missingNote, int step = -1) {
    CompareRow r;
    r.step = step;
    r.group = group;
    r.figure = d.key;
    r.unit = d.unit;
    r.before = before ? Number(*before, d.key) : kNaN;
    r.now = now ? Number(*now, d.key) : kNaN;
    r.change = r.now - r.before;
    // The order matters: an absent section is named before a single unmeasured figure, as both
    // leave NaN behind.
    if (!before) r.note = "not in the earlier run";
    else if (!now) r.note = missingNote;
    else if (std::isnan(r.before) && std::isnan(r.now)) r.note = "not measured in either run";
    else if (std::isnan(r.before)) r.note = "not measured before";
    else if (std::isnan(r.now)) r.note = "not measured now";
    r.worse = Worse(d.kind, r.before, r.now, c.tolerance);
    if (r.worse) ++c.worse;
    c.rows.push_back(r);
}

std::string Pct(double tenthsOrPct) {
    char t[32];
    std::snprintf(t, sizeof t, "%.1f", tenthsOrPct);
    return t;
}

// Steps by (from, to), each a queue in run order.
using StepKey = std::pair<long, long>;
// Whole tenths of a percent make the ends exact map keys: a step from 50.0 to 51.0 becomes (500,
// 510), and tiny differences in the stored decimals do not split a pair.
StepKey KeyOf(const nlohmann::json& step) {
    return {std::lround(Number(step, "from_pct") * 10.0), std::lround(Number(step, "to_pct") * 10.0)};
}

}  // namespace

bool ParseCompareTolerance(const std::string& text, CompareTolerance* out, std::string* error) {
    CompareTolerance t;
    // The order of the pointers is the order of the numbers in the option. Numbers left off at the
    // end keep their defaults: "30,0.5" changes only the time and position tolerances.
    double* fields[] = {&t.timePct, &t.positionPct, &t.gain, &t.overshootPct};
    std::size_t start = 0, n = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Tested before the part is parsed, so a fifth number is refused before it could be
        // written past the end of `fields`.
        if (n == 4) {
            *error = "--compare-tolerance takes at most four numbers";
            return false;
        }
        char* end = nullptr;
        // strtod reports a value out of range only through errno and never clears it, so an old
        // error would otherwise reject a good number.
        errno = 0;
        const double v = std::strtod(part.c_str(), &end);
        // An empty part, as in "20,,1" or after a trailing comma, is an error and not a default.
        // strtod also takes "inf" and "nan", which the finite test turns away.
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

bool LoadSummary(const std::string& dir, nlohmann::json* summary, std::string* error) {
    struct stat st {};
    // Looking at the folder first lets the message tell a wrong path from a folder without a
    // summary.
    if (::stat(dir.c_str(), &st) != 0) {
        *error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = dir + " is not a folder (give the --out folder of the earlier run)";
        return false;
    }
    const std::string path = dir + "/summary.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno) + " (not an output folder of positioner-steptest)";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a syntax error comes back as a discarded value, which is tested
    // next.
    nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded()) {
        *error = path + " is not JSON (not a summary of positioner-steptest)";
        return false;
    }
    const auto isArray = [&j](const char* key) { return j.contains(key) && j[key].is_array(); };
    // The object test has to come first, as the lookups by key after it need an object. `*summary`
    // is written only once all tests have passed.
    if (!j.is_object() || !isArray("steps") || !j.contains("line") || !j["line"].is_object()) {
        *error = path + " is not a summary of positioner-steptest";
        return false;
    }
    *summary = std::move(j);
    return true;
}

Comparison Compare(const nlohmann::json& before, const nlohmann::json& now, const CompareTolerance& tolerance) {
    Comparison c;
    c.tolerance = tolerance;
    if (before.is_object()) {
        if (before.contains("started") && before["started"].is_string()) c.againstStarted = before["started"];
        if (before.contains("device") && before["device"].is_string()) c.againstDevice = before["device"];
    }

    // Steps: each of this run against the earlier one with the same ends.
    std::map<StepKey, std::vector<const nlohmann::json*>> earlier;
    const auto steps = [](const nlohmann::json& j) -> const nlohmann::json* {
        if (!j.is_object()) return nullptr;
        const auto it = j.find("steps");
        return it != j.end() && it->is_array() ? &*it : nullptr;
    };
    if (const nlohmann::json* b = steps(before))
        for (const auto& s : *b) earlier[KeyOf(s)].push_back(&s);
    std::map<StepKey, std::size_t> used;
    if (const nlohmann::json* n = steps(now)) {
        int index = 0;
        for (const auto& s : *n) {
            const StepKey k = KeyOf(s);
            const auto& list = earlier[k];
            // Counts how often these ends have come up in this run, so the second 50 -> 51 step
            // meets the second earlier one. With two earlier and three now, the third finds no
            // partner and gets a null.
            const std::size_t i = used[k]++;
            const nlohmann::json* b = i < list.size() ? list[i] : nullptr;
            const std::string group = "step " + Pct(k.first / 10.0) + " -> " + Pct(k.second / 10.0) + " %";
            for (const FigureDef& d : kStepFigures) AddRow(c, group, d, b, &s, "", index);
            ++index;
        }
    }
    for (const auto& [k, list] : earlier) {
        // Starts behind the earlier steps already paired: with three earlier and two now, only the
        // third is listed. These rows come in order of their ends, not in run order, and keep step
        // -1.
        for (std::size_t i = used[k]; i < list.size(); ++i) {
            const std::string group = "step " + Pct(k.first / 10.0) + " -> " + Pct(k.second / 10.0) + " %";
            for (const FigureDef& d : kStepFigures) AddRow(c, group, d, list[i], nullptr, "not in this run");
        }
    }

    // The dead-band search and the ramp, when either run has them.
    const auto object = [](const nlohmann::json& j, const char* key) -> const nlohmann::json* {
        if (!j.is_object()) return nullptr;
        const auto it = j.find(key);
        return it != j.end() && it->is_object() ? &*it : nullptr;
    };
    const nlohmann::json* dbBefore = object(before, "dead_band");
    const nlohmann::json* dbNow = object(now, "dead_band");
    // One side is enough, so a section that only one run has still gets its rows, with a note.
    if (dbBefore || dbNow)
        AddRow(c, "dead-band search", {"dead_band_pct", "%", Kind::Position}, dbBefore, dbNow, "not in this run");
    const nlohmann::json* rampBefore = object(before, "ramp");
    const nlohmann::json* rampNow = object(now, "ramp");
    if (rampBefore || rampNow)
        for (const FigureDef& d : kRampFigures) AddRow(c, "ramp", d, rampBefore, rampNow, "not in this run");
    return c;
}

nlohmann::json ComparisonJson(const Comparison& c) {
    const auto num = [](double v) -> nlohmann::json {
        // JSON has no NaN, so an absent value is written as null.
        if (std::isnan(v)) return nullptr;
        // Four decimals for the file only. `change` is rounded on its own and may differ in the
        // last digit from the difference of the two rounded values; `worse` was decided before any
        // rounding.
        return std::round(v * 10000.0) / 10000.0;
    };
    nlohmann::json rows = nlohmann::json::array();
    for (const CompareRow& r : c.rows) {
        nlohmann::json j = {{"group", r.group}, {"figure", r.figure},  {"before", num(r.before)},
                            {"now", num(r.now)}, {"change", num(r.change)}, {"worse", r.worse}};
        if (!r.note.empty()) j["note"] = r.note;
        rows.push_back(j);
    }
    return {{"against", c.against},
            {"against_started", c.againstStarted.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.againstStarted)},
            {"tolerance",
             {{"time_pct", c.tolerance.timePct},
              {"time_floor_ms", kTimeFloorMs},
              {"position_pct", c.tolerance.positionPct},
              {"gain", c.tolerance.gain},
              {"overshoot_pct", c.tolerance.overshootPct}}},
            {"worse", c.worse},
            {"rows", rows}};
}

std::string ComparisonTable(const Comparison& c) {
    std::string t = "compared with " + c.against;
    if (!c.againstStarted.empty()) t += " (" + c.againstStarted + ")";
    t += ": " + std::to_string(c.worse) + (c.worse == 1 ? " figure" : " figures") + " worse than the tolerance\n";
    std::string group;
    for (const CompareRow& r : c.rows) {
        // The heading is written only when the group changes, so repeated steps with the same ends
        // that follow each other share one heading.
        if (r.group != group) {
            group = r.group;
            t += "  " + group + "\n";
        }
        // Times get one decimal, percentages two, and the gain, which has no unit, three, as its
        // changes are small next to 1.
        const int decimals = r.unit == "ms" ? 1 : r.unit.empty() ? 3 : 2;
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
