/*
 * Writes what a run recorded as CSV lines, as a JSON document and as a table for the terminal, and
 * holds two calculations: the line's top exchange rate and a percentile. SummaryJson and
 * SummaryTable read the same RunSummary and change nothing in it; its steps and figures are
 * parallel lists, matched by index. Unknown values come in as NaN or as -1, and go out as null in
 * the JSON and as a dash, a word or a missing line in the table. Positions and setpoints are in
 * tenths of a percent, sample times in microseconds.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace steptest {

namespace {

using Json = nlohmann::ordered_json;

// A figure to the given decimals; null when it could not be measured.
Json Num(double v, int decimals) {
    if (std::isnan(v) || std::isinf(v)) return nullptr;
    // Scales, rounds and scales back: 12.346 to 2 decimals gives 12.35. A value such as -0.04 to 1
    // decimal rounds to negative zero, which the last line turns into plain 0.0.
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(v * scale) / scale;
    return rounded == 0.0 ? 0.0 : rounded;  // no "-0.0"
}

// Fixed width for the table: "-" when not measured.
std::string Cell(double v, int decimals, int width) {
    char text[48];
    if (std::isnan(v)) std::snprintf(text, sizeof text, "%*s", width, "-");
    else std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
    return text;
}

// A time for the table: "-" when not given, "*" after one found next to a
// gap in the samples.
std::string TimeCell(const Crossing& c, int width) {
    char text[48];
    // Each form ends in one extra character, a star or a blank, so the columns after it stay in
    // line whether or not the time is flagged.
    if (std::isnan(c.ms)) std::snprintf(text, sizeof text, "%*s ", width, "-");
    else std::snprintf(text, sizeof text, "%*.0f%s", width, c.ms, c.flagged ? "*" : " ");
    return text;
}

// "+12", "-3", "-" when not known.
std::string Signed(double v) {
    if (std::isnan(v)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%+.0f", v);
    return text;
}

// BuildReport looks for the word completed in the summary it is given, so a changed word here
// changes the verdict there. The switch has no default, so a compiler can warn when a new outcome
// has no name.
const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::Completed: return "completed";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::LineFailed: return "line_failed";
    }
    return "?";
}

// The run's steps by operating point and direction.
std::vector<StepGroup> Groups(const RunSummary& r) {
    // Entry i of points and windows belongs to step i, the same order in which SummaryJson pairs
    // r.steps with r.figures.
    std::vector<int> points;
    std::vector<StepWindow> windows;
    for (const StepRecord& s : r.steps) {
        points.push_back(s.point);
        windows.push_back(s.window);
    }
    return GroupSteps(points, windows, r.figures);
}

}  // namespace

double LineLimitPerSecond(Micros charUs, Micros silenceUs) {
    // One exchange is the characters of both frames plus a silence after each. Were the frames 20
    // characters together, with 500 us a character and 1750 us of silence, it would take 10000 +
    // 3500 = 13500 us, or about 74 exchanges a second.
    const double exchangeUs = static_cast<double>(charUs) * (rtu::kRequestLength + rtu::status::kLength) +
                              2.0 * static_cast<double>(silenceUs);
    return exchangeUs > 0 ? 1e6 / exchangeUs : 0;
}

double PercentileMs(std::vector<Micros> values, double p) {
    // The summaries treat a negative interval or turnaround as not known.
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    // With 4 values and p 50 the rank is ceil(2.0) = 2, so the second smallest; with p 99 it is
    // ceil(3.96) = 4, the largest. p 0 gives rank 0, which the clamp lifts to 1 so that the index
    // cannot fall below 0.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const std::size_t i = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return static_cast<double>(values[i]) / 1000.0;
}

std::string SamplesCsvHeader() { return "time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n"; }

std::string SamplesCsvLine(const Sample& s) {
    char text[96];
    // A negative setpoint means there is none to show: its field stays empty between two commas,
    // so the row still has five columns. Three decimals of a millisecond keep each microsecond: t
    // 1234567 is written as 1234.567.
    if (s.setpoint >= 0)
        std::snprintf(text, sizeof text, "%.3f,%d,%d,%d,%d\n", static_cast<double>(s.t) / 1000.0, s.setpoint,
                      s.position, s.signalLoss ? 1 : 0, s.pressureLow ? 1 : 0);
    else
        std::snprintf(text, sizeof text, "%.3f,,%d,%d,%d\n", static_cast<double>(s.t) / 1000.0, s.position,
                      s.signalLoss ? 1 : 0, s.pressureLow ? 1 : 0);
    return text;
}

std::string SummaryJson(const RunSummary& r) {
    // Json is the ordered kind, so keys are written in the order they are set here.
    Json j;
    j["device"] = r.device;
    j["format"] = r.format;
    j["address"] = r.address;
    j["outcome"] = OutcomeName(r.outcome);
    if (!r.failure.empty()) j["failure"] = r.failure;
    j["duration_s"] = Num(r.durationS, 3);
    j["original_position_pct"] = r.originalPosition < 0 ? Json(nullptr) : Num(r.originalPosition / 10.0, 1);
    j["returned"] = r.returned;
    j["last_position_pct"] = r.lastPosition < 0 ? Json(nullptr) : Num(r.lastPosition / 10.0, 1);
    Json steps = Json::array();
    // Stops at the shorter of the two lists, so a step without figures is left out and no index
    // runs past an end.
    for (std::size_t i = 0; i < r.steps.size() && i < r.figures.size(); ++i) {
        const StepWindow& w = r.steps[i].window;
        const StepFigures& f = r.figures[i];
        steps.push_back({
            {"index", i + 1},
            {"from_pct", Num(w.fromSetpoint / 10.0, 1)},
            {"to_pct", Num(w.toSetpoint / 10.0, 1)},
            {"step_pct", Num(f.stepPct, 1)},
            {"start_ms", Num(static_cast<double>(w.t0) / 1000.0, 3)},
            {"hold_ms", Num(static_cast<double>(w.end - w.t0) / 1000.0, 1)},
            {"settled", r.steps[i].settled},
            {"moved", f.moved},
            {"initial_pct", Num(f.initialPct, 2)},
            {"final_pct", Num(f.finalPct, 2)},
            {"final_change_pct", Num(f.changePct, 2)},
            {"travel_gain", Num(f.gain, 3)},
            {"dead_time_ms", Num(f.deadTimeMs, 1)},
            {"t63_ms", Num(f.t63Ms, 1)},
            {"t86_ms", Num(f.t86Ms, 1)},
            {"t98_ms", Num(f.t98Ms, 1)},
            {"overshoot_pct", Num(f.overshootPct, 1)},
            {"settling_ms", Num(f.settlingMs, 1)},
            {"samples", f.samples},
            {"max_sample_gap_ms", Num(f.maxSampleGapMs, 1)},
        });
        // Refers to the object just added, so the fields below extend it in place. The reference
        // holds only until steps grows again in the next round.
        Json& s = steps.back();
        s["point_pct"] = Num(r.steps[i].point / 10.0, 1);
        // A step not measured at all (the line lost) did not show "no movement".
        s["no_movement"] = f.measured && (r.steps[i].noMovement || !f.moved);
        s["reason"] = f.reason.empty() ? Json(nullptr) : Json(f.reason);
        s["end_rate_pct_per_s"] = Num(f.endRatePctPerS, 3);
        s["count_pct"] = Num(f.countPct, 1);
        s["sample_period_ms"] = Num(f.samplePeriodMs, 2);
        // The widest sample interval each time was found from or next to;
        // flagged: more than three sample periods.
        Json gaps = Json::object(), flagged = Json::array();
        const std::pair<const char*, const Crossing*> times[] = {
            {"dead_time", &f.dead}, {"t63", &f.t63}, {"t86", &f.t86}, {"t98", &f.t98}};
        // A time that was not found gets a null gap and is not listed as flagged, whatever its
        // Crossing says, so flagged names only times that have a value.
        for (const auto& [name, c] : times) {
            gaps[name] = std::isnan(c->ms) ? Json(nullptr) : Num(c->gapMs, 1);
            if (!std::isnan(c->ms) && c->flagged) flagged.push_back(name);
        }
        s["gap_ms"] = std::move(gaps);
        s["flagged"] = std::move(flagged);
    }
    j["steps"] = std::move(steps);
    // By operating point and direction, from the given and unflagged figures.
    const std::vector<StepGroup> groups = Groups(r);
    Json jg = Json::array();
    for (const StepGroup& g : groups)
        jg.push_back({{"point_pct", Num(g.point / 10.0, 1)},
                      {"direction", g.direction > 0 ? "up" : "down"},
                      {"steps", g.steps},
                      {"measured", g.measured},
                      {"dead_time_ms", Num(g.deadTimeMs, 1)},
                      {"t86_ms", Num(g.t86Ms, 1)},
                      {"travel_gain", Num(g.gain, 3)}});
    j["groups"] = std::move(jg);
    Json ja = Json::array();
    for (const PointAsymmetry& a : Asymmetry(groups))
        ja.push_back({{"point_pct", Num(a.point / 10.0, 1)},
                      {"dead_time_up_minus_down_ms", Num(a.deadUpMinusDownMs, 1)},
                      {"t86_up_minus_down_ms", Num(a.t86UpMinusDownMs, 1)}});
    j["asymmetry"] = std::move(ja);
    // Null says that no search was made; an object with found false says that one was made without
    // success. A reader needs the two kept apart.
    if (!r.deadBand.tested)
        j["dead_band"] = nullptr;
    else
        j["dead_band"] = {{"found", r.deadBand.found},
                          {"dead_band_pct", Num(r.deadBand.deadBand / 10.0, 1)},
                          {"reversal_at_pct", Num(r.deadBand.reversalSetpoint / 10.0, 1)}};
    j["alarms"] = {{"signal_loss_samples", r.signalLossSamples}, {"pressure_low_samples", r.pressureLowSamples}};
    const LinkCounters& c = r.counters;
    // Intervals and turnarounds below 0 stand for not measured; passing NAN makes Num write null
    // and not -1.0. The ratio does the same when there is no limit, which avoids a division by
    // zero.
    j["line"] = {
        {"samples", r.samples},
        {"samples_per_s", Num(r.samplesPerSecond, 2)},
        {"sample_interval_p50_ms", Num(r.sampleIntervalP50Ms < 0 ? NAN : r.sampleIntervalP50Ms, 2)},
        {"line_limit_per_s", Num(r.lineLimitPerSecond, 2)},
        {"ratio_to_limit", Num(r.lineLimitPerSecond > 0 ? r.samplesPerSecond / r.lineLimitPerSecond : NAN, 3)},
        {"pseudo_terminal", r.pseudoTerminal},  // no line time of its own: the limit holds on a real line
        {"requests", c.requests},
        {"status_requests", c.statusRequests},
        {"setpoint_requests", c.setpointRequests},
        {"answers", c.answers},
        {"exceptions", c.exceptions},
        {"timeouts", c.timeouts},
        {"crc_failures", c.crcFailures},
        {"foreign_frames", c.foreignFrames},
        {"late_frames", c.lateFrames},
        {"turnaround_p50_ms", Num(r.turnaroundP50Ms < 0 ? NAN : r.turnaroundP50Ms, 2)},
        {"turnaround_p99_ms", Num(r.turnaroundP99Ms < 0 ? NAN : r.turnaroundP99Ms, 2)},
    };
    j["adapter"] = {
        {"echoes", c.echoes},
        {"garbage_bytes", c.garbageBytes},
        {"usb", r.adapter.usb},
        {"latency_timer_ms", r.adapter.latencyTimerMs < 0 ? Json(nullptr) : Json(r.adapter.latencyTimerMs)},
    };
    // Null means no limits were checked, which BuildReport shows as NO LIMITS; passed is derived
    // from the failure list, so the two cannot disagree.
    if (!r.limitsChecked)
        j["limits"] = nullptr;
    else
        j["limits"] = {{"passed", r.limitFailures.empty()}, {"failures", r.limitFailures}};
    return j.dump(2) + "\n";
}

std::string SummaryTable(const RunSummary& r) {
    std::string t;
    char line[256];
    std::snprintf(line, sizeof line, "%s, %s, station %d: %s\n", r.device.c_str(), r.format.c_str(), r.address,
                  OutcomeName(r.outcome));
    t += line;
    // The headings are spaced by hand for the widths passed to TimeCell and Cell below; changing a
    // width means moving both heading lines too.
    t += " step   from -> to (%)    dead    T63     T86     T98   overshoot  change  gain  settling\n";
    t += "                           (ms)    (ms)    (ms)    (ms)     (%)      (%)            (ms)\n";
    bool flagged = false;
    for (std::size_t i = 0; i < r.steps.size() && i < r.figures.size(); ++i) {
        const StepWindow& w = r.steps[i].window;
        const StepFigures& f = r.figures[i];
        // Collected over all rows, so the note on the star comes once under the table, however
        // many rows ask for it.
        flagged = flagged || f.AnyFlagged();
        std::snprintf(line, sizeof line, " %2zu  %5.1f -> %5.1f %s %s %s %s %s  %s %s %s%s%s\n", i + 1,
                      w.fromSetpoint / 10.0, w.toSetpoint / 10.0, TimeCell(f.dead, 6).c_str(),
                      TimeCell(f.t63, 6).c_str(), TimeCell(f.t86, 6).c_str(), TimeCell(f.t98, 6).c_str(),
                      Cell(f.overshootPct, 1, 7).c_str(), Cell(f.changePct, 2, 6).c_str(),
                      Cell(f.gain, 2, 5).c_str(), Cell(f.settlingMs, 0, 8).c_str(), f.reason.empty() ? "" : "  ",
                      f.reason.c_str());
        t += line;
    }
    if (flagged) t += "* found next to a gap of more than three sample periods (answers lost): not as sure\n";
    // By operating point and direction; up against down where both are there.
    const std::vector<StepGroup> groups = Groups(r);
    for (const StepGroup& g : groups) {
        std::snprintf(line, sizeof line, "at %5.1f %% %-4s %d step%s: dead %s ms, T86 %s ms, gain %s\n", g.point / 10.0,
                      g.direction > 0 ? "up" : "down", g.steps, g.steps == 1 ? "" : "s", Cell(g.deadTimeMs, 0, 1).c_str(),
                      Cell(g.t86Ms, 0, 1).c_str(), Cell(g.gain, 2, 1).c_str());
        t += line;
    }
    for (const PointAsymmetry& a : Asymmetry(groups)) {
        // With both differences missing the line would hold only dashes; with one known it is
        // still printed, the other as a dash.
        if (std::isnan(a.deadUpMinusDownMs) && std::isnan(a.t86UpMinusDownMs)) continue;
        std::snprintf(line, sizeof line, "at %5.1f %% up - down: dead %s ms, T86 %s ms\n", a.point / 10.0,
                      Signed(a.deadUpMinusDownMs).c_str(), Signed(a.t86UpMinusDownMs).c_str());
        t += line;
    }
    // Without movement the value is a lower bound: 25 tenths is printed as more than 2.5 %, with
    // no reversal point.
    if (r.deadBand.tested) {
        if (r.deadBand.found)
            std::snprintf(line, sizeof line, "dead band: %.1f %% (reversal at %.1f %%)\n", r.deadBand.deadBand / 10.0,
                          r.deadBand.reversalSetpoint / 10.0);
        else
            std::snprintf(line, sizeof line, "dead band: more than %.1f %% (no movement)\n", r.deadBand.deadBand / 10.0);
        t += line;
    }
    std::snprintf(line, sizeof line, "alarms: 4-20 mA signal loss in %zu samples, supply pressure low in %zu\n",
                  r.signalLossSamples, r.pressureLowSamples);
    t += line;
    // Without a known starting position there is nothing to hold a return against, so no line is
    // printed. The order of the tests matters: a confirmed return comes first, then one that was
    // due but not confirmed, and last the case where none was due.
    if (r.originalPosition >= 0) {
        char at[32] = "unknown";
        if (r.lastPosition >= 0) std::snprintf(at, sizeof at, "%.1f %%", r.lastPosition / 10.0);
        if (r.returned)
            std::snprintf(line, sizeof line, "returned: to %.1f %%, confirmed by the station\n", r.originalPosition / 10.0);
        else if (r.returnWanted)
            std::snprintf(line, sizeof line, "returned: not confirmed: the valve may still be at %s\n", at);
        else
            std::snprintf(line, sizeof line, "returned: no, left at %s\n", at);
        t += line;
    }
    const LinkCounters& c = r.counters;
    // A pseudo-terminal carries bytes without line time: the line's limit
    // holds on a real line only.
    char rate[96];
    if (r.pseudoTerminal)
        std::snprintf(rate, sizeof rate, "a pseudo-terminal has no line time; a real line allows %.1f/s",
                      r.lineLimitPerSecond);
    else
        std::snprintf(rate, sizeof rate, "%.0f %% of the line's %.1f/s",
                      r.lineLimitPerSecond > 0 ? 100.0 * r.samplesPerSecond / r.lineLimitPerSecond : 0.0,
                      r.lineLimitPerSecond);
    std::snprintf(line, sizeof line,
                  "line: %zu samples, %.1f/s (%s); %llu requests, %llu answers, "
                  "%llu timeouts, %llu CRC failures, %llu foreign, %llu late\n",
                  r.samples, r.samplesPerSecond, rate, static_cast<unsigned long long>(c.requests),
                  static_cast<unsigned long long>(c.answers), static_cast<unsigned long long>(c.timeouts),
                  static_cast<unsigned long long>(c.crcFailures), static_cast<unsigned long long>(c.foreignFrames),
                  static_cast<unsigned long long>(c.lateFrames));
    t += line;
    // The test for above 0 covers the unknown -1 and also a division by zero: 20 ms gives 1000 /
    // 20 = 50.0 samples a second.
    if (r.sampleIntervalP50Ms > 0) {
        std::snprintf(line, sizeof line, "sample interval p50 %.2f ms (%.1f/s)\n", r.sampleIntervalP50Ms,
                      1000.0 / r.sampleIntervalP50Ms);
        t += line;
    }
    if (r.turnaroundP50Ms >= 0) {
        std::snprintf(line, sizeof line, "turnaround (end of request to end of answer): p50 %.2f ms, p99 %.2f ms\n",
                      r.turnaroundP50Ms, r.turnaroundP99Ms);
        t += line;
    }
    t += AdapterSummaryLines(r.adapter, r.counters);
    if (r.limitsChecked) {
        if (r.limitFailures.empty()) t += "limits: PASS\n";
        for (const std::string& f : r.limitFailures) t += "limits: FAIL " + f + "\n";
    }
    return t;
}

}  // namespace steptest
