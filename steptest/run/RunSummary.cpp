#include "RunSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace steptest {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

std::string DateTime(std::int64_t seconds, const char* between) {
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, &y, &m, &d);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u%s%02lld:%02lld:%02lld", static_cast<long long>(y), m, d, between,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Walks two summaries side by side and keeps the name of the first field
// that differs.
class Differ {
public:
    std::string first;
    template <typename T>
    void Field(const std::string& name, const T& a, const T& b) {
        if (first.empty() && !(a == b)) first = name;
    }
    void Field(const std::string& name, double a, double b) {
        if (first.empty() && !Same(a, b)) first = name;
    }
    void Time(const std::string& name, const StepTime& a, const StepTime& b) {
        Field(name + ".ms", a.ms, b.ms);
        Field(name + ".gap_ms", a.gapMs, b.gapMs);
        Field(name + ".flagged", a.flagged, b.flagged);
    }
    void Value(const std::string& name, const RampValue& a, const RampValue& b) {
        Field(name, a.value, b.value);
        Field(name + ".reason", a.reason, b.reason);
    }
    template <typename T, typename F>
    void List(const std::string& name, const std::vector<T>& a, const std::vector<T>& b, F each) {
        Field(name + ".size", a.size(), b.size());
        for (std::size_t i = 0; i < a.size() && i < b.size() && first.empty(); ++i)
            each(name + "[" + std::to_string(i) + "]", a[i], b[i]);
    }
    template <typename T, typename F>
    void Optional(const std::string& name, const std::optional<T>& a, const std::optional<T>& b, F each) {
        Field(name + " present", a.has_value(), b.has_value());
        if (a && b && first.empty()) each(name, *a, *b);
    }
};

void Step(Differ& d, const std::string& n, const SummaryStep& a, const SummaryStep& b) {
    d.Field(n + ".from_pct", a.fromPct, b.fromPct);
    d.Field(n + ".to_pct", a.toPct, b.toPct);
    d.Field(n + ".step_pct", a.stepPct, b.stepPct);
    d.Field(n + ".start_ms", a.startMs, b.startMs);
    d.Field(n + ".hold_ms", a.holdMs, b.holdMs);
    d.Field(n + ".settled", a.settled, b.settled);
    d.Field(n + ".moved", a.moved, b.moved);
    d.Field(n + ".initial_pct", a.initialPct, b.initialPct);
    d.Field(n + ".final_pct", a.finalPct, b.finalPct);
    d.Field(n + ".final_change_pct", a.changePct, b.changePct);
    d.Field(n + ".travel_gain", a.gain, b.gain);
    d.Time(n + ".dead_time", a.dead, b.dead);
    d.Time(n + ".t63", a.t63, b.t63);
    d.Time(n + ".t86", a.t86, b.t86);
    d.Time(n + ".t98", a.t98, b.t98);
    d.Field(n + ".overshoot_pct", a.overshootPct, b.overshootPct);
    d.Field(n + ".settling_ms", a.settlingMs, b.settlingMs);
    d.Field(n + ".samples", a.samples, b.samples);
    d.Field(n + ".max_sample_gap_ms", a.maxSampleGapMs, b.maxSampleGapMs);
    d.Field(n + ".point_pct", a.pointPct, b.pointPct);
    d.Field(n + ".no_movement", a.noMovement, b.noMovement);
    d.Field(n + ".reason", a.reason, b.reason);
    d.Field(n + ".end_rate_pct_per_s", a.endRatePctPerS, b.endRatePctPerS);
    d.Field(n + ".count_pct", a.countPct, b.countPct);
    d.Field(n + ".sample_period_ms", a.samplePeriodMs, b.samplePeriodMs);
    d.Field(n + ".measured", a.measured, b.measured);
}

void Ramp(Differ& d, const std::string& n, const SummaryRamp& a, const SummaryRamp& b) {
    d.Field(n + ".lo_pct", a.loPct, b.loPct);
    d.Field(n + ".hi_pct", a.hiPct, b.hiPct);
    d.Field(n + ".rate_pct_per_s", a.ratePctPerS, b.ratePctPerS);
    d.Field(n + ".complete", a.complete, b.complete);
    d.Field(n + ".samples", a.samples, b.samples);
    d.Value(n + ".hysteresis_dead_band_pct", a.hysteresisDeadBandPct, b.hysteresisDeadBandPct);
    d.Value(n + ".hysteresis_at_pct", a.hysteresisAtPct, b.hysteresisAtPct);
    d.Value(n + ".dead_band_pct", a.deadBandPct, b.deadBandPct);
    d.List(n + ".reversals", a.reversals, b.reversals,
           [&d](const std::string& m, const SummaryReversal& x, const SummaryReversal& y) {
               d.Field(m + ".at_pct", x.atPct, y.atPct);
               d.Field(m + ".direction", x.direction, y.direction);
               d.Value(m + ".dead_band_pct", x.deadBandPct, y.deadBandPct);
           });
    d.Value(n + ".linearity_pct", a.linearityPct, b.linearityPct);
    d.Value(n + ".linearity_at_pct", a.linearityAtPct, b.linearityAtPct);
    d.Value(n + ".linearity_fit_pct", a.linearityFitPct, b.linearityFitPct);
    d.Value(n + ".linearity_fit_at_pct", a.linearityFitAtPct, b.linearityFitAtPct);
    d.Value(n + ".travel_gain", a.travelGain, b.travelGain);
    d.Value(n + ".offset_pct", a.offsetPct, b.offsetPct);
    d.Value(n + ".resolution_pct", a.resolutionPct, b.resolutionPct);
    d.Value(n + ".lag_pct", a.lagPct, b.lagPct);
    d.Value(n + ".lag_at_pct", a.lagAtPct, b.lagAtPct);
    d.Field(n + ".lag_direction", a.lagDirection, b.lagDirection);
    d.Value(n + ".lag_s", a.lagS, b.lagS);
}

StepTime TimeOf(const Crossing& c) {
    StepTime t;
    if (std::isnan(c.ms)) return t;
    t.ms = RoundTo(c.ms, Decimals::kMs);
    t.gapMs = RoundTo(c.gapMs, Decimals::kMs);
    t.flagged = c.flagged;
    return t;
}

RampValue ValueOf(const RampFigure& f, int decimals) {
    RampValue v;
    if (f.Measured()) v.value = RoundTo(f.value, decimals);
    else v.reason = f.reason;
    return v;
}

double Pct(int tenths) { return tenths < 0 ? kNotMeasured : RoundTo(tenths / 10.0, Decimals::kPct); }

}  // namespace

const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::Completed: return "completed";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::LineFailed: return "line_failed";
    case Outcome::InProgress: return "in_progress";
    }
    return "?";
}

const char* LabelName(RunLabel l) {
    switch (l) {
    case RunLabel::None: return "";
    case RunLabel::AsFound: return "as_found";
    case RunLabel::AsLeft: return "as_left";
    case RunLabel::Routine: return "routine";
    }
    return "";
}

std::string LocalText(const StartTime& t) {
    if (!t.known) return {};
    const int off = std::abs(t.offsetMinutes);
    char zone[16];
    std::snprintf(zone, sizeof zone, " %c%02d%02d", t.offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return DateTime(t.utcSeconds + static_cast<std::int64_t>(t.offsetMinutes) * 60, " ") + zone;
}

std::string UtcText(const StartTime& t) { return t.known ? DateTime(t.utcSeconds, "T") + "Z" : std::string(); }

bool ParseLocalText(const std::string& text, StartTime* t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, zh = 0, zm = 0, used = 0;
    char sign = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%2d%2d%n", &y, &mo, &d, &h, &mi, &s, &sign, &zh, &zm,
                    &used) != 9 ||
        static_cast<std::size_t>(used) != text.size() || text.size() != 25 || (sign != '+' && sign != '-') ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || zh > 23 || zm > 59)
        return false;
    const int offset = (sign == '-' ? -1 : 1) * (zh * 60 + zm);
    const std::int64_t local = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                               h * 3600 + mi * 60 + s;
    t->known = true;
    t->offsetMinutes = offset;
    t->utcSeconds = local - static_cast<std::int64_t>(offset) * 60;
    return true;
}

double RoundTo(double v, int decimals) {
    if (!std::isfinite(v)) return kNotMeasured;
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(v * scale) / scale;
    return rounded == 0.0 ? 0.0 : rounded;  // no "-0.0"
}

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

std::string FirstDifference(const RunSummary& a, const RunSummary& b) {
    Differ d;
    d.Field("schema_version", a.schema, b.schema);
    d.Field("program_version", a.programVersion, b.programVersion);
    d.Field("run_id", a.runId, b.runId);
    d.Field("started.known", a.started.known, b.started.known);
    d.Field("started.utc", a.started.utcSeconds, b.started.utcSeconds);
    d.Field("started.offset", a.started.offsetMinutes, b.started.offsetMinutes);
    d.Field("computer", a.computer, b.computer);
    d.Field("tag", a.tag, b.tag);
    d.Field("label", a.label, b.label);
    d.Field("operator", a.operatorName, b.operatorName);
    d.Field("note", a.note, b.note);
    d.Field("device", a.device, b.device);
    d.Field("format", a.format, b.format);
    d.Field("address", a.address, b.address);
    d.Field("outcome", a.outcome, b.outcome);
    d.Field("failure", a.failure, b.failure);
    d.Field("duration_s", a.durationS, b.durationS);
    d.Field("original_position_pct", a.originalPositionPct, b.originalPositionPct);
    d.Field("returned", a.returned, b.returned);
    d.Field("return_wanted", a.returnWanted, b.returnWanted);
    d.Field("last_position_pct", a.lastPositionPct, b.lastPositionPct);
    d.List("steps", a.steps, b.steps,
           [&d](const std::string& n, const SummaryStep& x, const SummaryStep& y) { Step(d, n, x, y); });
    d.List("groups", a.groups, b.groups, [&d](const std::string& n, const SummaryGroup& x, const SummaryGroup& y) {
        d.Field(n + ".point_pct", x.pointPct, y.pointPct);
        d.Field(n + ".direction", x.direction, y.direction);
        d.Field(n + ".steps", x.steps, y.steps);
        d.Field(n + ".measured", x.measured, y.measured);
        d.Field(n + ".dead_time_ms", x.deadTimeMs, y.deadTimeMs);
        d.Field(n + ".t86_ms", x.t86Ms, y.t86Ms);
        d.Field(n + ".travel_gain", x.gain, y.gain);
    });
    d.List("asymmetry", a.asymmetry, b.asymmetry,
           [&d](const std::string& n, const SummaryAsymmetry& x, const SummaryAsymmetry& y) {
               d.Field(n + ".point_pct", x.pointPct, y.pointPct);
               d.Field(n + ".dead_time_up_minus_down_ms", x.deadUpMinusDownMs, y.deadUpMinusDownMs);
               d.Field(n + ".t86_up_minus_down_ms", x.t86UpMinusDownMs, y.t86UpMinusDownMs);
           });
    d.Optional("dead_band", a.deadBand, b.deadBand,
               [&d](const std::string& n, const SummaryDeadBand& x, const SummaryDeadBand& y) {
                   d.Field(n + ".found", x.found, y.found);
                   d.Field(n + ".dead_band_pct", x.deadBandPct, y.deadBandPct);
                   d.Field(n + ".reversal_at_pct", x.reversalAtPct, y.reversalAtPct);
               });
    d.Field("alarms.signal_loss_samples", a.signalLossSamples, b.signalLossSamples);
    d.Field("alarms.pressure_low_samples", a.pressureLowSamples, b.pressureLowSamples);
    const SummaryLine &l = a.line, &m = b.line;
    d.Field("line.samples", l.samples, m.samples);
    d.Field("line.samples_per_s", l.samplesPerS, m.samplesPerS);
    d.Field("line.sample_interval_p50_ms", l.sampleIntervalP50Ms, m.sampleIntervalP50Ms);
    d.Field("line.line_limit_per_s", l.lineLimitPerS, m.lineLimitPerS);
    d.Field("line.ratio_to_limit", l.ratioToLimit, m.ratioToLimit);
    d.Field("line.pseudo_terminal", l.pseudoTerminal, m.pseudoTerminal);
    d.Field("line.requests", l.requests, m.requests);
    d.Field("line.status_requests", l.statusRequests, m.statusRequests);
    d.Field("line.setpoint_requests", l.setpointRequests, m.setpointRequests);
    d.Field("line.answers", l.answers, m.answers);
    d.Field("line.exceptions", l.exceptions, m.exceptions);
    d.Field("line.timeouts", l.timeouts, m.timeouts);
    d.Field("line.crc_failures", l.crcFailures, m.crcFailures);
    d.Field("line.foreign_frames", l.foreignFrames, m.foreignFrames);
    d.Field("line.late_frames", l.lateFrames, m.lateFrames);
    d.Field("line.turnaround_p50_ms", l.turnaroundP50Ms, m.turnaroundP50Ms);
    d.Field("line.turnaround_p99_ms", l.turnaroundP99Ms, m.turnaroundP99Ms);
    d.Field("adapter.echoes", a.adapter.echoes, b.adapter.echoes);
    d.Field("adapter.garbage_bytes", a.adapter.garbageBytes, b.adapter.garbageBytes);
    d.Field("adapter.usb", a.adapter.usb, b.adapter.usb);
    d.Field("adapter.latency_timer_ms", a.adapter.latencyTimerMs, b.adapter.latencyTimerMs);
    d.Optional("limits", a.limits, b.limits, [&d](const std::string& n, const LimitResult& x, const LimitResult& y) {
        d.Field(n + ".failures", x.failures, y.failures);
    });
    d.Optional("ramp", a.ramp, b.ramp,
               [&d](const std::string& n, const SummaryRamp& x, const SummaryRamp& y) { Ramp(d, n, x, y); });
    d.Optional("comparison", a.comparison, b.comparison,
               [&d](const std::string& n, const Comparison& x, const Comparison& y) {
                   d.Field(n + ".against", x.against, y.against);
                   d.Field(n + ".against_started", x.againstStarted, y.againstStarted);
                   d.List(n + ".rows", x.rows, y.rows,
                          [&d](const std::string& r, const CompareRow& p, const CompareRow& q) { d.Field(r, p, q); });
                   d.Field(n, x, y);  // the tolerance and the count
               });
    return d.first;
}

bool operator==(const RunSummary& a, const RunSummary& b) { return FirstDifference(a, b).empty(); }

void SummariseSteps(RunSummary& s, const std::vector<StepRecord>& steps, std::vector<StepFigures> figures,
                    const std::vector<std::string>& notMeasured) {
    s.steps.clear();
    const std::size_t n = std::min(steps.size(), figures.size());
    figures.resize(n);
    std::vector<int> points;
    std::vector<StepWindow> windows;
    for (std::size_t i = 0; i < n; ++i) {
        const StepRecord& r = steps[i];
        StepFigures& f = figures[i];
        const StepWindow& w = r.window;
        // What the step's record lets stand (a step cut short before its
        // readings showed the valve move is not measured).
        const StepFigures judged = JudgeStep(r, f);
        const std::string why = i < notMeasured.size() && !notMeasured[i].empty() ? notMeasured[i]
                                : judged.measured                                 ? std::string()
                                                                                  : judged.reason;
        const bool measured = why.empty();
        if (measured) f = judged;  // a step cut short says how it ended
        if (!measured) {
            // Nothing the samples say about this step can stand: no figure
            // of it goes anywhere.
            StepFigures none;
            none.stepPct = f.stepPct;
            none.initialPct = f.initialPct;
            none.finalPct = none.changePct = none.gain = none.endRatePctPerS = kNotMeasured;
            none.deadTimeMs = none.t63Ms = none.t86Ms = none.t98Ms = none.overshootPct = none.settlingMs = kNotMeasured;
            none.dead.ms = none.t63.ms = none.t86.ms = none.t98.ms = kNotMeasured;
            none.moved = false;
            none.settled = false;
            none.countPct = f.countPct;
            none.samples = f.samples;
            none.samplePeriodMs = f.samplePeriodMs;
            none.maxSampleGapMs = f.maxSampleGapMs;
            none.reason = why;
            f = none;
        }
        SummaryStep x;
        x.fromPct = RoundTo(w.fromSetpoint / 10.0, Decimals::kPct);
        x.toPct = RoundTo(w.toSetpoint / 10.0, Decimals::kPct);
        x.stepPct = RoundTo(f.stepPct, Decimals::kPct);
        x.startMs = RoundTo(static_cast<double>(w.t0) / 1000.0, Decimals::kStartMs);
        x.holdMs = RoundTo(static_cast<double>(w.end - w.t0) / 1000.0, Decimals::kMs);
        x.settled = r.settled;
        x.moved = f.moved;
        x.initialPct = RoundTo(f.initialPct, Decimals::kLevelPct);
        x.finalPct = RoundTo(f.finalPct, Decimals::kLevelPct);
        x.changePct = RoundTo(f.changePct, Decimals::kLevelPct);
        x.gain = RoundTo(f.gain, Decimals::kGain);
        x.dead = TimeOf(f.dead);
        x.t63 = TimeOf(f.t63);
        x.t86 = TimeOf(f.t86);
        x.t98 = TimeOf(f.t98);
        x.overshootPct = RoundTo(f.overshootPct, Decimals::kOvershootPct);
        x.settlingMs = RoundTo(f.settlingMs, Decimals::kMs);
        x.samples = f.samples;
        x.maxSampleGapMs = RoundTo(f.maxSampleGapMs, Decimals::kMs);
        x.pointPct = RoundTo(r.point / 10.0, Decimals::kPct);
        x.noMovement = measured && (r.noMovement || !f.moved);
        x.reason = f.reason;
        x.endRatePctPerS = RoundTo(f.endRatePctPerS, Decimals::kRatePctPerS);
        x.countPct = RoundTo(f.countPct, Decimals::kPct);
        x.samplePeriodMs = RoundTo(f.samplePeriodMs, Decimals::kFineMs);
        x.measured = measured;
        s.steps.push_back(x);
        points.push_back(r.point);
        windows.push_back(w);
    }
    // By operating point and direction, from the unrounded figures.
    const std::vector<StepGroup> groups = GroupSteps(points, windows, figures);
    s.groups.clear();
    for (const StepGroup& g : groups)
        s.groups.push_back({RoundTo(g.point / 10.0, Decimals::kPct), g.direction > 0 ? 1 : -1, g.steps, g.measured,
                            RoundTo(g.deadTimeMs, Decimals::kMs), RoundTo(g.t86Ms, Decimals::kMs),
                            RoundTo(g.gain, Decimals::kGain)});
    s.asymmetry.clear();
    for (const PointAsymmetry& a : Asymmetry(groups))
        s.asymmetry.push_back({RoundTo(a.point / 10.0, Decimals::kPct), RoundTo(a.deadUpMinusDownMs, Decimals::kMs),
                               RoundTo(a.t86UpMinusDownMs, Decimals::kMs)});
}

SummaryRamp SummariseRamp(const RampFigures& f) {
    SummaryRamp r;
    r.loPct = f.loPct;
    r.hiPct = f.hiPct;
    r.ratePctPerS = f.ratePctPerS;
    r.complete = f.complete;
    r.samples = f.samples;
    r.hysteresisDeadBandPct = ValueOf(f.hysteresisDeadBandPct, Decimals::kRampPct);
    r.hysteresisAtPct = ValueOf(f.hysteresisAtPct, Decimals::kRampAtPct);
    r.deadBandPct = ValueOf(f.deadBandPct, Decimals::kRampPct);
    for (const RampReversal& v : f.reversals)
        r.reversals.push_back(
            {v.setpoint / 10.0, v.direction > 0 ? 1 : -1, ValueOf(v.deadBandPct, Decimals::kRampPct)});
    r.linearityPct = ValueOf(f.linearityPct, Decimals::kRampPct);
    r.linearityAtPct = ValueOf(f.linearityAtPct, Decimals::kRampAtPct);
    r.linearityFitPct = ValueOf(f.linearityFitPct, Decimals::kRampPct);
    r.linearityFitAtPct = ValueOf(f.linearityFitAtPct, Decimals::kRampAtPct);
    r.travelGain = ValueOf(f.travelGain, Decimals::kRampGain);
    r.offsetPct = ValueOf(f.offsetPct, Decimals::kRampPct);
    r.resolutionPct = ValueOf(f.resolutionPct, Decimals::kRampPct);
    r.lagPct = ValueOf(f.lagPct, Decimals::kRampPct);
    r.lagAtPct = ValueOf(f.lagAtPct, Decimals::kRampAtPct);
    r.lagDirection = f.lagPct.Measured() ? (f.lagDirection > 0 ? 1 : -1) : 0;
    r.lagS = ValueOf(f.lagS, Decimals::kRampLagS);
    return r;
}

RunSummary SummariseRun(const RunResult& r) {
    RunSummary s;
    s.device = r.device;
    s.format = r.format;
    s.address = r.address;
    s.outcome = r.outcome;
    s.failure = r.failure;
    s.durationS = RoundTo(static_cast<double>(r.durationUs) / 1e6, Decimals::kDurationS);
    s.originalPositionPct = Pct(r.originalPosition);
    s.returned = r.returned;
    s.returnWanted = r.returnWanted;
    s.lastPositionPct = Pct(r.lastPosition);
    SummariseSteps(s, r.steps, r.figures, r.notMeasured);
    if (r.deadBand.tested)
        s.deadBand = SummaryDeadBand{r.deadBand.found, RoundTo(r.deadBand.deadBand / 10.0, Decimals::kPct),
                                     RoundTo(r.deadBand.reversalSetpoint / 10.0, Decimals::kPct)};
    for (const Sample& x : r.samples) {
        s.signalLossSamples += x.signalLoss ? 1 : 0;
        s.pressureLowSamples += x.pressureLow ? 1 : 0;
    }

    SummaryLine& l = s.line;
    l.samples = r.samples.size();
    double perSecond = 0;
    if (r.samples.size() >= 2) {
        const double span = static_cast<double>(r.samples.back().t - r.samples.front().t) / 1e6;
        if (span > 0) perSecond = static_cast<double>(r.samples.size() - 1) / span;
        std::vector<Micros> intervals;
        for (std::size_t i = 1; i < r.samples.size(); ++i)
            if (r.samples[i].t > r.samples[i - 1].t) intervals.push_back(r.samples[i].t - r.samples[i - 1].t);
        const double p50 = PercentileMs(intervals, 50);
        l.sampleIntervalP50Ms = p50 < 0 ? kNotMeasured : RoundTo(p50, Decimals::kFineMs);
    }
    const double limit = LineLimitPerSecond(r.charUs, r.silenceUs);
    l.samplesPerS = RoundTo(perSecond, Decimals::kPerS);
    l.lineLimitPerS = RoundTo(limit, Decimals::kPerS);
    l.ratioToLimit = limit > 0 ? RoundTo(perSecond / limit, Decimals::kRatio) : kNotMeasured;
    l.pseudoTerminal = r.pseudoTerminal;
    const LinkCounters& c = r.counters;
    l.requests = c.requests;
    l.statusRequests = c.statusRequests;
    l.setpointRequests = c.setpointRequests;
    l.answers = c.answers;
    l.exceptions = c.exceptions;
    l.timeouts = c.timeouts;
    l.crcFailures = c.crcFailures;
    l.foreignFrames = c.foreignFrames;
    l.lateFrames = c.lateFrames;
    const double p50 = PercentileMs(r.turnarounds, 50), p99 = PercentileMs(r.turnarounds, 99);
    l.turnaroundP50Ms = p50 < 0 ? kNotMeasured : RoundTo(p50, Decimals::kFineMs);
    l.turnaroundP99Ms = p99 < 0 ? kNotMeasured : RoundTo(p99, Decimals::kFineMs);
    s.adapter = {c.echoes, c.garbageBytes, r.adapter.usb, r.adapter.latencyTimerMs};
    if (r.ramp) s.ramp = SummariseRamp(*r.ramp);
    return s;
}

}  // namespace steptest
