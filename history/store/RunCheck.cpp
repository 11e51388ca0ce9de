#include "RunCheck.h"

#include <cmath>
#include <cstdio>

#include "HistoryTime.h"

namespace history {

namespace {

// The next UTF-8 character at `at`: its code point, or -1 for a byte that
// does not begin one (an overlong form, a surrogate, a cut sequence).
long NextChar(const std::string& s, std::size_t* at) {
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(*at);
    int more = 0;
    long cp = 0, least = 0;
    if (c < 0x80) {
        ++*at;
        return c;
    }
    if ((c & 0xE0) == 0xC0) more = 1, cp = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0) more = 2, cp = c & 0x0F, least = 0x800;
    else if ((c & 0xF8) == 0xF0) more = 3, cp = c & 0x07, least = 0x10000;
    else {
        ++*at;
        return -1;
    }
    if (*at + more >= s.size()) {
        ++*at;
        return -1;
    }
    for (int i = 1; i <= more; ++i) {
        if ((byte(*at + i) & 0xC0) != 0x80) {
            ++*at;
            return -1;
        }
        cp = (cp << 6) | (byte(*at + i) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++*at;
        return -1;
    }
    *at += more + 1;
    return cp;
}

bool Control(long cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string Num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// A figure within [low, high] when measured; empty or why not.
std::string Range(const std::optional<double>& v, const std::string& field, double low, double high,
                  const char* what) {
    if (!v) return {};
    if (!std::isfinite(*v) || *v < low || *v > high)
        return field + ": " + Num(*v) + " is not " + what + " (" + Num(low) + " to " + Num(high) + ")";
    return {};
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t from = at;
        const long cp = NextChar(text, &at);
        if (cp < 0 || Control(cp)) out += '?';
        else out.append(text, from, at - from);
    }
    return out;
}

std::string TagProblem(const std::string& tag) {
    const std::string shown = "'" + Printable(tag.size() > 60 ? tag.substr(0, 60) + "..." : tag) + "'";
    if (tag.empty()) return "an empty tag is not a tag";
    std::size_t chars = 0;
    for (std::size_t at = 0; at < tag.size(); ++chars) {
        const long cp = NextChar(tag, &at);
        if (cp < 0) return shown + " is not a tag: not UTF-8 text";
        if (Control(cp)) return shown + " is not a tag: it holds a control character";
    }
    if (chars > kMaxTagChars)
        return shown + " is not a tag: " + std::to_string(chars) + " characters, at most " +
               std::to_string(kMaxTagChars);
    return {};
}

std::string RunIdProblem(const std::string& runId) {
    const auto good = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    };
    bool ok = !runId.empty() && runId.size() <= 64;
    for (char c : runId) ok = ok && good(c);
    if (ok) return {};
    return "'" + Printable(runId.size() > 70 ? runId.substr(0, 70) + "..." : runId) +
           "' is not a run id (1 to 64 letters, digits, '-', '_' or '.')";
}

std::string DayProblem(const std::string& day) {
    if (IsDay(day) || IsUtcTime(day)) return {};
    return "'" + Printable(day) + "' is not a day that exists (2026-03-14, or a UTC time 2026-03-14T09:00:00Z)";
}

std::string RunProblem(const RunRecord& r) {
    if (std::string why = RunIdProblem(r.runId); !why.empty()) return "run_id: " + why;
    const std::string run = "run " + r.runId + ": ";
    if (std::string why = TagProblem(r.tag); !why.empty()) return run + "tag: " + why;
    if (!IsUtcTime(r.startedUtc))
        return run + "started_utc: '" + Printable(r.startedUtc) + "' is not a UTC time (2026-12-15T17:30:00Z)";
    if (r.utcOffsetMin && std::abs(*r.utcOffsetMin) > 14 * 60)
        return run + "utc_offset_min: " + std::to_string(*r.utcOffsetMin) + " is not a local offset (-840 to 840)";
    if (r.station && (*r.station < 0 || *r.station > 255))
        return run + "station: " + std::to_string(*r.station) + " is not a station (0 to 255)";
    if (r.label != "as-found" && r.label != "as-left" && r.label != "routine")
        return run + "label: '" + Printable(r.label) + "' is not as-found, as-left or routine";
    if (r.outcome != "completed" && r.outcome != "interrupted" && r.outcome != "line_failed")
        return run + "outcome: '" + Printable(r.outcome) + "' is not completed, interrupted or line_failed";
    if (!r.verdict.empty() && r.verdict != "passed" && r.verdict != "failed")
        return run + "verdict: '" + Printable(r.verdict) + "' is not passed, failed or empty";
    if (r.summarySchema < 0) return run + "summary_schema: " + std::to_string(r.summarySchema) + " is negative";
    // A year of running is more than any run can have taken.
    constexpr double kLongest = 366.0 * 86400.0;
    if (std::string why = Range(r.durationS, "duration_s", 0, kLongest, "a duration in s"); !why.empty())
        return run + why;
    if (r.sampleCount < 0) return run + "sample_count: " + std::to_string(r.sampleCount) + " is negative";
    if (r.summaryJson.empty()) return run + "files: the summary is missing";
    // A step's times count from the step's start: none outlasts the run.
    const double longestMs = (r.durationS ? *r.durationS + 1.0 : kLongest) * 1000.0;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const StepRow& s = r.steps[i];
        const std::string step = run + "step " + std::to_string(i + 1) + " ";
        if (s.index != static_cast<int>(i) + 1)
            return step + "idx: " + std::to_string(s.index) + " where " + std::to_string(i + 1) + " belongs";
        for (const auto& [v, name] : {std::pair<double, const char*>{s.pointPct, "point_pct"},
                                      {s.fromPct, "from_pct"},
                                      {s.toPct, "to_pct"}})
            if (std::string why = Range(v, name, 0, 100, "a position in %"); !why.empty()) return step + why;
        if (s.direction != "up" && s.direction != "down")
            return step + "direction: '" + Printable(s.direction) + "' is not up or down";
        if (!std::isfinite(s.sizePct) || s.sizePct <= 0 || std::fabs(std::fabs(s.toPct - s.fromPct) - s.sizePct) > 0.05)
            return step + "step_pct: " + Num(s.sizePct) + " is not the size of a step from " + Num(s.fromPct) +
                   " to " + Num(s.toPct) + " %";
        if ((s.direction == "up") != (s.toPct > s.fromPct))
            return step + "direction: " + s.direction + " on a step from " + Num(s.fromPct) + " to " + Num(s.toPct) +
                   " %";
        for (const auto& [v, name] : {std::pair<const std::optional<double>*, const char*>{&s.deadTimeMs, "dead_time_ms"},
                                      {&s.t63Ms, "t63_ms"},
                                      {&s.t86Ms, "t86_ms"},
                                      {&s.t98Ms, "t98_ms"},
                                      {&s.settlingMs, "settling_ms"}})
            if (std::string why = Range(*v, name, 0, longestMs, "a time in ms within the run"); !why.empty())
                return step + why;
        if (std::string why = Range(s.overshootPct, "overshoot_pct", 0, 1e4, "an overshoot in %"); !why.empty())
            return step + why;
        if (std::string why = Range(s.travelGain, "travel_gain", -1e3, 1e3, "a travel gain"); !why.empty())
            return step + why;
        for (std::size_t at = 0; at < s.flagged.size();) {
            const std::size_t comma = s.flagged.find(',', at);
            const std::string name = s.flagged.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (name != "dead_time_ms" && name != "t63_ms" && name != "t86_ms" && name != "t98_ms" &&
                name != "settling_ms")
                return step + "flagged: '" + Printable(name) + "' is not a time's name";
            at = comma == std::string::npos ? s.flagged.size() : comma + 1;
        }
    }
    const std::string db = run + "dead band ";
    if (!r.deadBand.tested && (r.deadBand.found || r.deadBand.deadBandPct || r.deadBand.reversalAtPct))
        return db + "db_tested: a result of a search that was not made";
    if (std::string why = Range(r.deadBand.deadBandPct, "dead_band_pct", 0, 100, "a dead band in %"); !why.empty())
        return db + why;
    if (std::string why = Range(r.deadBand.reversalAtPct, "reversal_at_pct", 0, 100, "a position in %"); !why.empty())
        return db + why;
    const std::string ramp = run + "ramp ";
    for (const auto& [v, name] :
         {std::pair<const std::optional<double>*, const char*>{&r.ramp.hysteresisDeadBandPct, "hysteresis_dead_band_pct"},
          {&r.ramp.deadBandPct, "dead_band_pct"},
          {&r.ramp.linearityPct, "linearity_pct"},
          {&r.ramp.resolutionPct, "resolution_pct"}})
        if (std::string why = Range(*v, name, 0, 100, "a share of the travel in %"); !why.empty()) return ramp + why;
    if (std::string why = Range(r.ramp.travelGain, "travel_gain", -1e3, 1e3, "a travel gain"); !why.empty())
        return ramp + why;
    return {};
}

}  // namespace history
