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

const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::Completed: return "completed";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::LineFailed: return "line_failed";
    }
    return "?";
}

}  // namespace

double LineLimitPerSecond(Micros charUs, Micros silenceUs) {
    const double exchangeUs = static_cast<double>(charUs) * (rtu::kRequestLength + rtu::status::kLength) +
                              2.0 * static_cast<double>(silenceUs);
    return exchangeUs > 0 ? 1e6 / exchangeUs : 0;
}

double PercentileMs(std::vector<Micros> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const std::size_t i = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return static_cast<double>(values[i]) / 1000.0;
}

std::string SamplesCsvHeader() { return "time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n"; }

std::string SamplesCsvLine(const Sample& s) {
    char text[96];
    if (s.setpoint >= 0)
        std::snprintf(text, sizeof text, "%.3f,%d,%d,%d,%d\n", static_cast<double>(s.t) / 1000.0, s.setpoint,
                      s.position, s.signalLoss ? 1 : 0, s.pressureLow ? 1 : 0);
    else
        std::snprintf(text, sizeof text, "%.3f,,%d,%d,%d\n", static_cast<double>(s.t) / 1000.0, s.position,
                      s.signalLoss ? 1 : 0, s.pressureLow ? 1 : 0);
    return text;
}

std::string SummaryJson(const RunSummary& r) {
    Json j;
    j["device"] = r.device;
    j["format"] = r.format;
    j["address"] = r.address;
    j["outcome"] = OutcomeName(r.outcome);
    if (!r.failure.empty()) j["failure"] = r.failure;
    j["duration_s"] = Num(r.durationS, 3);
    j["original_position_pct"] = r.originalPosition < 0 ? Json(nullptr) : Num(r.originalPosition / 10.0, 1);
    j["returned"] = r.returned;
    Json steps = Json::array();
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
    }
    j["steps"] = std::move(steps);
    if (!r.deadBand.tested)
        j["dead_band"] = nullptr;
    else
        j["dead_band"] = {{"found", r.deadBand.found},
                          {"dead_band_pct", Num(r.deadBand.deadBand / 10.0, 1)},
                          {"reversal_at_pct", Num(r.deadBand.reversalSetpoint / 10.0, 1)}};
    j["alarms"] = {{"signal_loss_samples", r.signalLossSamples}, {"pressure_low_samples", r.pressureLowSamples}};
    const LinkCounters& c = r.counters;
    j["line"] = {
        {"samples", r.samples},
        {"samples_per_s", Num(r.samplesPerSecond, 2)},
        {"sample_interval_p50_ms", Num(r.sampleIntervalP50Ms < 0 ? NAN : r.sampleIntervalP50Ms, 2)},
        {"line_limit_per_s", Num(r.lineLimitPerSecond, 2)},
        {"ratio_to_limit", Num(r.lineLimitPerSecond > 0 ? r.samplesPerSecond / r.lineLimitPerSecond : NAN, 3)},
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
    t += " step   from -> to (%)   dead   T63    T86    T98   overshoot  change  gain  settling\n";
    t += "                          (ms)   (ms)   (ms)   (ms)     (%)      (%)            (ms)\n";
    for (std::size_t i = 0; i < r.steps.size() && i < r.figures.size(); ++i) {
        const StepWindow& w = r.steps[i].window;
        const StepFigures& f = r.figures[i];
        std::snprintf(line, sizeof line, " %2zu  %5.1f -> %5.1f %s %s %s %s %s  %s %s %s%s\n", i + 1,
                      w.fromSetpoint / 10.0, w.toSetpoint / 10.0, Cell(f.deadTimeMs, 0, 6).c_str(),
                      Cell(f.t63Ms, 0, 6).c_str(), Cell(f.t86Ms, 0, 6).c_str(), Cell(f.t98Ms, 0, 6).c_str(),
                      Cell(f.overshootPct, 1, 7).c_str(), Cell(f.changePct, 2, 6).c_str(),
                      Cell(f.gain, 2, 5).c_str(), Cell(f.settlingMs, 0, 8).c_str(),
                      r.steps[i].settled ? "" : "  (not settled)");
        t += line;
    }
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
    const LinkCounters& c = r.counters;
    std::snprintf(line, sizeof line,
                  "line: %zu samples, %.1f/s (%.0f %% of the line's %.1f/s); %llu requests, %llu answers, "
                  "%llu timeouts, %llu CRC failures, %llu foreign, %llu late\n",
                  r.samples, r.samplesPerSecond,
                  r.lineLimitPerSecond > 0 ? 100.0 * r.samplesPerSecond / r.lineLimitPerSecond : 0.0,
                  r.lineLimitPerSecond, static_cast<unsigned long long>(c.requests),
                  static_cast<unsigned long long>(c.answers), static_cast<unsigned long long>(c.timeouts),
                  static_cast<unsigned long long>(c.crcFailures), static_cast<unsigned long long>(c.foreignFrames),
                  static_cast<unsigned long long>(c.lateFrames));
    t += line;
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
    if (r.limitsChecked) {
        if (r.limitFailures.empty()) t += "limits: PASS\n";
        for (const std::string& f : r.limitFailures) t += "limits: FAIL " + f + "\n";
    }
    return t;
}

}  // namespace steptest
