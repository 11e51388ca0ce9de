#include "SummaryJson.h"

#include <cmath>
#include <utility>

namespace steptest {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProgramName = "positioner-steptest";

// A figure to the given decimals; null when it could not be measured.
Json Num(double v, int decimals) {
    const double r = RoundTo(v, decimals);
    return std::isnan(r) ? Json(nullptr) : Json(r);
}

Json Text(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

const char* Direction(int d) { return d > 0 ? "up" : "down"; }

Json StepJson(const SummaryStep& f, std::size_t index) {
    Json s;
    s["index"] = index;
    s["from_pct"] = Num(f.fromPct, Decimals::kPct);
    s["to_pct"] = Num(f.toPct, Decimals::kPct);
    s["step_pct"] = Num(f.stepPct, Decimals::kPct);
    s["start_ms"] = Num(f.startMs, Decimals::kStartMs);
    s["hold_ms"] = Num(f.holdMs, Decimals::kMs);
    s["settled"] = f.settled;
    s["moved"] = f.moved;
    s["initial_pct"] = Num(f.initialPct, Decimals::kLevelPct);
    s["final_pct"] = Num(f.finalPct, Decimals::kLevelPct);
    s["final_change_pct"] = Num(f.changePct, Decimals::kLevelPct);
    s["travel_gain"] = Num(f.gain, Decimals::kGain);
    s["dead_time_ms"] = Num(f.dead.ms, Decimals::kMs);
    s["t63_ms"] = Num(f.t63.ms, Decimals::kMs);
    s["t86_ms"] = Num(f.t86.ms, Decimals::kMs);
    s["t98_ms"] = Num(f.t98.ms, Decimals::kMs);
    s["overshoot_pct"] = Num(f.overshootPct, Decimals::kOvershootPct);
    s["settling_ms"] = Num(f.settlingMs, Decimals::kMs);
    s["samples"] = f.samples;
    s["max_sample_gap_ms"] = Num(f.maxSampleGapMs, Decimals::kMs);
    s["point_pct"] = Num(f.pointPct, Decimals::kPct);
    s["no_movement"] = f.noMovement;
    s["reason"] = Text(f.reason);
    s["end_rate_pct_per_s"] = Num(f.endRatePctPerS, Decimals::kRatePctPerS);
    s["count_pct"] = Num(f.countPct, Decimals::kPct);
    s["sample_period_ms"] = Num(f.samplePeriodMs, Decimals::kFineMs);
    // The widest sample interval each time was found from or next to;
    // flagged: more than three sample periods.
    Json gaps = Json::object(), flagged = Json::array();
    const std::pair<const char*, const StepTime*> times[] = {
        {"dead_time", &f.dead}, {"t63", &f.t63}, {"t86", &f.t86}, {"t98", &f.t98}};
    for (const auto& [name, c] : times) {
        gaps[name] = c->Given() ? Num(c->gapMs, Decimals::kMs) : Json(nullptr);
        if (c->Given() && c->flagged) flagged.push_back(name);
    }
    s["gap_ms"] = std::move(gaps);
    s["flagged"] = std::move(flagged);
    s["measured"] = f.measured;
    s["clipped"] = f.clipped;
    s["requested_step_pct"] = Num(f.requestedPct, Decimals::kPct);
    return s;
}

// A ramp figure: its value, or null and the reason under "not_measured".
void Put(Json& j, const char* key, const RampValue& f, int decimals) {
    if (!f.Measured()) {
        j[key] = nullptr;
        j["not_measured"][key] = f.reason;
        return;
    }
    j[key] = Num(f.value, decimals);
}

Json ComparisonJson(const Comparison& c) {
    Json rows = Json::array();
    for (const CompareRow& r : c.rows) {
        Json j;
        j["group"] = r.group;
        j["figure"] = r.figure;
        j["before"] = Num(r.before, Decimals::kCompared);
        j["now"] = Num(r.now, Decimals::kCompared);
        j["change"] = Num(r.change, Decimals::kCompared);
        j["worse"] = r.worse;
        if (!r.note.empty()) j["note"] = r.note;
        j["step"] = r.step < 0 ? Json(nullptr) : Json(r.step + 1);
        rows.push_back(std::move(j));
    }
    Json j;
    j["against"] = c.against;
    j["against_started"] = Text(c.againstStarted);
    j["tolerance"] = {{"time_pct", c.tolerance.timePct},
                      {"time_floor_ms", kCompareTimeFloorMs},
                      {"position_pct", c.tolerance.positionPct},
                      {"gain", c.tolerance.gain},
                      {"overshoot_pct", c.tolerance.overshootPct}};
    j["worse"] = c.worse;
    j["rows"] = std::move(rows);
    return j;
}

// --- reading ------------------------------------------------------------------------

// Reads values out of the parsed file; the first value of the wrong type
// is the error, named by its key. A key that is missing (an older file) or
// null reads as not measured / empty.
class Reader {
public:
    std::string error;

    const nlohmann::json* At(const nlohmann::json& o, const char* key) {
        if (!o.is_object()) return nullptr;
        const auto it = o.find(key);
        return it == o.end() || it->is_null() ? nullptr : &*it;
    }
    void Fail(const std::string& path, const char* want) {
        if (error.empty()) error = "\"" + path + "\" is not " + want;
    }
    double Number(const nlohmann::json& o, const char* key, const std::string& path, double missing = kNotMeasured) {
        const nlohmann::json* v = At(o, key);
        if (!v) return missing;
        if (!v->is_number()) {
            Fail(path + key, "a number");
            return missing;
        }
        return v->get<double>();
    }
    template <typename T>
    T Count(const nlohmann::json& o, const char* key, const std::string& path) {
        const nlohmann::json* v = At(o, key);
        if (!v) return 0;
        if (v->is_number_unsigned()) return v->get<T>();
        if (v->is_number_float() && v->get<double>() >= 0 && std::floor(v->get<double>()) == v->get<double>())
            return static_cast<T>(v->get<double>());
        Fail(path + key, "a count");
        return 0;
    }
    int Integer(const nlohmann::json& o, const char* key, const std::string& path, int missing) {
        const nlohmann::json* v = At(o, key);
        if (!v) return missing;
        if (!v->is_number_integer()) {
            Fail(path + key, "a whole number");
            return missing;
        }
        return v->get<int>();
    }
    bool Bool(const nlohmann::json& o, const char* key, const std::string& path, bool missing = false) {
        const nlohmann::json* v = At(o, key);
        if (!v) return missing;
        if (!v->is_boolean()) {
            Fail(path + key, "true or false");
            return missing;
        }
        return v->get<bool>();
    }
    std::string String(const nlohmann::json& o, const char* key, const std::string& path) {
        const nlohmann::json* v = At(o, key);
        if (!v) return {};
        if (!v->is_string()) {
            Fail(path + key, "a text");
            return {};
        }
        return v->get<std::string>();
    }
    // An object or array: null when missing; the wrong kind fails.
    const nlohmann::json* Object(const nlohmann::json& o, const char* key, const std::string& path) {
        const nlohmann::json* v = At(o, key);
        if (v && !v->is_object()) {
            Fail(path + key, "an object");
            return nullptr;
        }
        return v;
    }
    const nlohmann::json* Array(const nlohmann::json& o, const char* key, const std::string& path) {
        const nlohmann::json* v = At(o, key);
        if (v && !v->is_array()) {
            Fail(path + key, "a list");
            return nullptr;
        }
        return v;
    }
    int Direction(const nlohmann::json& o, const char* key, const std::string& path) {
        const std::string d = String(o, key, path);
        if (d == "up") return 1;
        if (d == "down") return -1;
        if (!d.empty()) Fail(path + key, "\"up\" or \"down\"");
        return 0;
    }
};

StepTime ReadTime(Reader& in, const nlohmann::json& s, const char* key, const char* name, const std::string& path) {
    StepTime t;
    t.ms = in.Number(s, key, path);
    if (!t.Given()) return t;
    const nlohmann::json* gaps = in.Object(s, "gap_ms", path);
    if (gaps) t.gapMs = in.Number(*gaps, name, path + "gap_ms.");
    if (const nlohmann::json* flagged = in.Array(s, "flagged", path))
        for (const auto& f : *flagged)
            if (f.is_string() && f.get<std::string>() == name) t.flagged = true;
    return t;
}

SummaryStep ReadStep(Reader& in, const nlohmann::json& s, const std::string& path) {
    SummaryStep f;
    if (!s.is_object()) {
        in.Fail(path.substr(0, path.size() - 1), "an object");
        return f;
    }
    f.fromPct = in.Number(s, "from_pct", path);
    f.toPct = in.Number(s, "to_pct", path);
    f.stepPct = in.Number(s, "step_pct", path);
    f.startMs = in.Number(s, "start_ms", path);
    f.holdMs = in.Number(s, "hold_ms", path);
    f.settled = in.Bool(s, "settled", path, true);
    f.moved = in.Bool(s, "moved", path);
    f.initialPct = in.Number(s, "initial_pct", path);
    f.finalPct = in.Number(s, "final_pct", path);
    f.changePct = in.Number(s, "final_change_pct", path);
    f.gain = in.Number(s, "travel_gain", path);
    f.dead = ReadTime(in, s, "dead_time_ms", "dead_time", path);
    f.t63 = ReadTime(in, s, "t63_ms", "t63", path);
    f.t86 = ReadTime(in, s, "t86_ms", "t86", path);
    f.t98 = ReadTime(in, s, "t98_ms", "t98", path);
    f.overshootPct = in.Number(s, "overshoot_pct", path);
    f.settlingMs = in.Number(s, "settling_ms", path);
    f.samples = in.Count<std::size_t>(s, "samples", path);
    f.maxSampleGapMs = in.Number(s, "max_sample_gap_ms", path);
    f.pointPct = in.Number(s, "point_pct", path);
    f.noMovement = in.Bool(s, "no_movement", path);
    f.reason = in.String(s, "reason", path);
    f.endRatePctPerS = in.Number(s, "end_rate_pct_per_s", path);
    f.countPct = in.Number(s, "count_pct", path);
    f.samplePeriodMs = in.Number(s, "sample_period_ms", path);
    f.measured = in.Bool(s, "measured", path, true);
    f.clipped = in.Bool(s, "clipped", path);
    f.requestedPct = in.Number(s, "requested_step_pct", path, f.stepPct);
    return f;
}

RampValue ReadValue(Reader& in, const nlohmann::json& r, const char* key, const std::string& path) {
    RampValue v;
    v.value = in.Number(r, key, path);
    if (!v.Measured())
        if (const nlohmann::json* why = in.Object(r, "not_measured", path))
            v.reason = in.String(*why, key, path + "not_measured.");
    return v;
}

SummaryRamp ReadRamp(Reader& in, const nlohmann::json& r) {
    const std::string p = "ramp.";
    SummaryRamp f;
    f.loPct = in.Number(r, "lo_pct", p);
    f.hiPct = in.Number(r, "hi_pct", p);
    f.ratePctPerS = in.Number(r, "rate_pct_per_s", p);
    f.complete = in.Bool(r, "complete", p);
    f.samples = in.Count<std::size_t>(r, "samples", p);
    f.hysteresisDeadBandPct = ReadValue(in, r, "hysteresis_dead_band_pct", p);
    f.hysteresisAtPct = ReadValue(in, r, "hysteresis_at_pct", p);
    f.deadBandPct = ReadValue(in, r, "dead_band_pct", p);
    if (const nlohmann::json* list = in.Array(r, "reversals", p)) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            const nlohmann::json& v = (*list)[i];
            const std::string q = p + "reversals[" + std::to_string(i) + "].";
            f.reversals.push_back({in.Number(v, "at_pct", q), in.Direction(v, "direction", q),
                                   ReadValue(in, v, "dead_band_pct", q)});
        }
    }
    f.linearityPct = ReadValue(in, r, "linearity_pct", p);
    f.linearityAtPct = ReadValue(in, r, "linearity_at_pct", p);
    f.linearityFitPct = ReadValue(in, r, "linearity_fit_pct", p);
    f.linearityFitAtPct = ReadValue(in, r, "linearity_fit_at_pct", p);
    f.travelGain = ReadValue(in, r, "travel_gain", p);
    f.offsetPct = ReadValue(in, r, "offset_pct", p);
    f.resolutionPct = ReadValue(in, r, "resolution_pct", p);
    f.lagPct = ReadValue(in, r, "lag_pct", p);
    f.lagAtPct = ReadValue(in, r, "lag_at_pct", p);
    f.lagDirection = in.Direction(r, "lag_direction", p);
    f.lagS = ReadValue(in, r, "lag_s", p);
    f.valveLagS = ReadValue(in, r, "valve_lag_s", p);
    f.valveLagFrom = in.String(r, "valve_lag_from", p);
    f.lagEachWayPct = ReadValue(in, r, "lag_each_way_pct", p);
    f.tooFast = in.Bool(r, "too_fast", p);
    f.followRatePctPerS = ReadValue(in, r, "follow_rate_pct_per_s", p);
    f.autoRate = in.Bool(r, "rate_auto", p);
    return f;
}

// The unit of a compared figure, from its key.
std::string UnitOf(const std::string& figure) {
    const auto ends = [&figure](const char* tail) {
        const std::string t = tail;
        return figure.size() >= t.size() && figure.compare(figure.size() - t.size(), t.size(), t) == 0;
    };
    if (ends("_ms")) return "ms";
    if (ends("_pct")) return "%";
    return "";
}

Comparison ReadComparison(Reader& in, const nlohmann::json& c) {
    const std::string p = "comparison.";
    Comparison x;
    x.against = in.String(c, "against", p);
    x.againstStarted = in.String(c, "against_started", p);
    if (const nlohmann::json* t = in.Object(c, "tolerance", p)) {
        const std::string q = p + "tolerance.";
        x.tolerance.timePct = in.Number(*t, "time_pct", q, x.tolerance.timePct);
        x.tolerance.positionPct = in.Number(*t, "position_pct", q, x.tolerance.positionPct);
        x.tolerance.gain = in.Number(*t, "gain", q, x.tolerance.gain);
        x.tolerance.overshootPct = in.Number(*t, "overshoot_pct", q, x.tolerance.overshootPct);
    }
    x.worse = in.Integer(c, "worse", p, 0);
    if (const nlohmann::json* rows = in.Array(c, "rows", p)) {
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const nlohmann::json& r = (*rows)[i];
            const std::string q = p + "rows[" + std::to_string(i) + "].";
            CompareRow row;
            row.group = in.String(r, "group", q);
            row.figure = in.String(r, "figure", q);
            row.unit = UnitOf(row.figure);
            row.before = in.Number(r, "before", q);
            row.now = in.Number(r, "now", q);
            row.change = in.Number(r, "change", q);
            row.worse = in.Bool(r, "worse", q);
            row.note = in.String(r, "note", q);
            row.step = in.Integer(r, "step", q, 0) - 1;
            x.rows.push_back(std::move(row));
        }
    }
    return x;
}

}  // namespace

nlohmann::ordered_json RampJson(const SummaryRamp& f) {
    Json j = Json::object();
    j["lo_pct"] = f.loPct;
    j["hi_pct"] = f.hiPct;
    j["rate_pct_per_s"] = f.ratePctPerS;
    j["complete"] = f.complete;
    j["samples"] = f.samples;
    j["not_measured"] = Json::object();
    Put(j, "hysteresis_dead_band_pct", f.hysteresisDeadBandPct, Decimals::kRampPct);
    Put(j, "hysteresis_at_pct", f.hysteresisAtPct, Decimals::kRampAtPct);
    Put(j, "dead_band_pct", f.deadBandPct, Decimals::kRampPct);
    Json reversals = Json::array();
    for (const SummaryReversal& r : f.reversals) {
        Json one;
        one["at_pct"] = r.atPct;
        one["direction"] = Direction(r.direction);
        Put(one, "dead_band_pct", r.deadBandPct, Decimals::kRampPct);
        reversals.push_back(std::move(one));
    }
    j["reversals"] = std::move(reversals);
    Put(j, "linearity_pct", f.linearityPct, Decimals::kRampPct);
    Put(j, "linearity_at_pct", f.linearityAtPct, Decimals::kRampAtPct);
    Put(j, "linearity_fit_pct", f.linearityFitPct, Decimals::kRampPct);
    Put(j, "linearity_fit_at_pct", f.linearityFitAtPct, Decimals::kRampAtPct);
    Put(j, "travel_gain", f.travelGain, Decimals::kRampGain);
    Put(j, "offset_pct", f.offsetPct, Decimals::kRampPct);
    Put(j, "resolution_pct", f.resolutionPct, Decimals::kRampPct);
    Put(j, "lag_pct", f.lagPct, Decimals::kRampPct);
    Put(j, "lag_at_pct", f.lagAtPct, Decimals::kRampAtPct);
    j["lag_direction"] = f.lagDirection == 0 ? Json(nullptr) : Json(Direction(f.lagDirection));
    Put(j, "lag_s", f.lagS, Decimals::kRampLagS);
    Put(j, "valve_lag_s", f.valveLagS, Decimals::kRampLagS);
    j["valve_lag_from"] = Text(f.valveLagFrom);
    Put(j, "lag_each_way_pct", f.lagEachWayPct, Decimals::kRampPct);
    j["too_fast"] = f.tooFast;
    Put(j, "follow_rate_pct_per_s", f.followRatePctPerS, Decimals::kRatePctPerS);
    j["rate_auto"] = f.autoRate;
    return j;
}

std::string SummaryJson(const RunSummary& r) {
    Json j;
    // What the run is.
    j["schema_version"] = kSummarySchema;
    j["program"] = kProgramName;
    j["program_version"] = Text(r.programVersion);
    j["run_id"] = Text(r.runId);
    j["started"] = Text(LocalText(r.started));
    j["started_utc"] = Text(UtcText(r.started));
    j["computer"] = r.computer;
    j["tag"] = Text(r.tag);
    j["label"] = Text(LabelName(r.label));
    j["operator"] = Text(r.operatorName);
    if (!r.note.empty()) j["note"] = r.note;
    // The run.
    j["device"] = r.device;
    j["format"] = r.format;
    j["address"] = r.address;
    j["outcome"] = OutcomeName(r.outcome);
    if (!r.failure.empty()) j["failure"] = r.failure;
    j["duration_s"] = Num(r.durationS, Decimals::kDurationS);
    j["original_position_pct"] = Num(r.originalPositionPct, Decimals::kPct);
    j["returned"] = r.returned;
    j["return_wanted"] = r.returnWanted;
    j["last_position_pct"] = Num(r.lastPositionPct, Decimals::kPct);
    Json steps = Json::array();
    for (std::size_t i = 0; i < r.steps.size(); ++i) steps.push_back(StepJson(r.steps[i], i + 1));
    j["steps"] = std::move(steps);
    // By operating point and direction, from the given and unflagged figures.
    Json groups = Json::array();
    for (const SummaryGroup& g : r.groups)
        groups.push_back({{"point_pct", Num(g.pointPct, Decimals::kPct)},
                          {"direction", Direction(g.direction)},
                          {"steps", g.steps},
                          {"measured", g.measured},
                          {"dead_time_ms", Num(g.deadTimeMs, Decimals::kMs)},
                          {"t86_ms", Num(g.t86Ms, Decimals::kMs)},
                          {"travel_gain", Num(g.gain, Decimals::kGain)}});
    j["groups"] = std::move(groups);
    Json asymmetry = Json::array();
    for (const SummaryAsymmetry& a : r.asymmetry)
        asymmetry.push_back({{"point_pct", Num(a.pointPct, Decimals::kPct)},
                             {"dead_time_up_minus_down_ms", Num(a.deadUpMinusDownMs, Decimals::kMs)},
                             {"t86_up_minus_down_ms", Num(a.t86UpMinusDownMs, Decimals::kMs)}});
    j["asymmetry"] = std::move(asymmetry);
    if (!r.deadBand)
        j["dead_band"] = nullptr;
    else
        j["dead_band"] = {{"found", r.deadBand->found},
                          {"dead_band_pct", Num(r.deadBand->deadBandPct, Decimals::kPct)},
                          {"reversal_at_pct", Num(r.deadBand->reversalAtPct, Decimals::kPct)}};
    j["alarms"] = {{"signal_loss_samples", r.signalLossSamples}, {"pressure_low_samples", r.pressureLowSamples}};
    const SummaryLine& l = r.line;
    j["line"] = {
        {"samples", l.samples},
        {"samples_per_s", Num(l.samplesPerS, Decimals::kPerS)},
        {"sample_interval_p50_ms", Num(l.sampleIntervalP50Ms, Decimals::kFineMs)},
        {"line_limit_per_s", Num(l.lineLimitPerS, Decimals::kPerS)},
        {"ratio_to_limit", Num(l.ratioToLimit, Decimals::kRatio)},
        {"pseudo_terminal", l.pseudoTerminal},  // no line time of its own: the limit holds on a real line
        {"requests", l.requests},
        {"status_requests", l.statusRequests},
        {"setpoint_requests", l.setpointRequests},
        {"answers", l.answers},
        {"exceptions", l.exceptions},
        {"timeouts", l.timeouts},
        {"crc_failures", l.crcFailures},
        {"foreign_frames", l.foreignFrames},
        {"late_frames", l.lateFrames},
        {"turnaround_p50_ms", Num(l.turnaroundP50Ms, Decimals::kFineMs)},
        {"turnaround_p99_ms", Num(l.turnaroundP99Ms, Decimals::kFineMs)},
    };
    j["adapter"] = {
        {"echoes", r.adapter.echoes},
        {"garbage_bytes", r.adapter.garbageBytes},
        {"usb", r.adapter.usb},
        {"latency_timer_ms", r.adapter.latencyTimerMs < 0 ? Json(nullptr) : Json(r.adapter.latencyTimerMs)},
    };
    if (!r.limits)
        j["limits"] = nullptr;
    else
        j["limits"] = {{"passed", r.limits->Passed()}, {"failures", r.limits->failures}};
    if (r.ramp) j["ramp"] = RampJson(*r.ramp);
    if (r.comparison) j["comparison"] = ComparisonJson(*r.comparison);
    return j.dump(2) + "\n";
}

bool ReadSummaryJson(const std::string& text, RunSummary* out, std::string* error) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        *error = "not JSON (not a summary of positioner-steptest)";
        return false;
    }
    const auto is = [&j](const char* key, bool (nlohmann::json::*kind)() const noexcept) {
        return j.contains(key) && (j[key].*kind)();
    };
    if (!j.is_object() || !is("steps", &nlohmann::json::is_array) || !is("line", &nlohmann::json::is_object) ||
        (j.contains("program") && j["program"] != kProgramName)) {
        *error = "not a summary of positioner-steptest";
        return false;
    }
    Reader in;
    RunSummary s;
    s.schema = in.Integer(j, "schema_version", "", 1);
    if (in.error.empty() && s.schema > kSummarySchema) {
        *error = "written by a newer positioner-steptest (summary schema " + std::to_string(s.schema) +
                 "; this one reads up to " + std::to_string(kSummarySchema) + ")";
        return false;
    }
    if (in.error.empty() && s.schema < 1) in.Fail("schema_version", "1 or more");
    s.programVersion = in.String(j, "program_version", "");
    s.runId = in.String(j, "run_id", "");
    const std::string started = in.String(j, "started", "");
    if (!started.empty() && !ParseLocalText(started, &s.started))
        in.Fail("started", "a time (YYYY-MM-DD HH:MM:SS +hhmm)");
    s.computer = in.String(j, "computer", "");
    s.tag = in.String(j, "tag", "");
    const std::string label = in.String(j, "label", "");
    if (label == "as_found") s.label = RunLabel::AsFound;
    else if (label == "as_left") s.label = RunLabel::AsLeft;
    else if (label == "routine") s.label = RunLabel::Routine;
    else if (!label.empty()) in.Fail("label", "as_found, as_left or routine");
    s.operatorName = in.String(j, "operator", "");
    s.note = in.String(j, "note", "");

    s.device = in.String(j, "device", "");
    s.format = in.String(j, "format", "");
    s.address = in.Integer(j, "address", "", 1);
    const std::string outcome = in.String(j, "outcome", "");
    if (outcome == "completed") s.outcome = Outcome::Completed;
    else if (outcome == "interrupted") s.outcome = Outcome::Interrupted;
    else if (outcome == "line_failed") s.outcome = Outcome::LineFailed;
    else if (outcome == "in_progress") s.outcome = Outcome::InProgress;
    else if (!outcome.empty()) in.Fail("outcome", "completed, interrupted, line_failed or in_progress");
    s.failure = in.String(j, "failure", "");
    s.durationS = in.Number(j, "duration_s", "", 0);
    s.originalPositionPct = in.Number(j, "original_position_pct", "");
    s.returned = in.Bool(j, "returned", "");
    s.returnWanted = in.Bool(j, "return_wanted", "");
    s.lastPositionPct = in.Number(j, "last_position_pct", "");
    const nlohmann::json& steps = j["steps"];
    for (std::size_t i = 0; i < steps.size(); ++i)
        s.steps.push_back(ReadStep(in, steps[i], "steps[" + std::to_string(i) + "]."));
    if (const nlohmann::json* groups = in.Array(j, "groups", ""))
        for (std::size_t i = 0; i < groups->size(); ++i) {
            const nlohmann::json& g = (*groups)[i];
            const std::string p = "groups[" + std::to_string(i) + "].";
            s.groups.push_back({in.Number(g, "point_pct", p), in.Direction(g, "direction", p),
                                in.Integer(g, "steps", p, 0), in.Integer(g, "measured", p, 0),
                                in.Number(g, "dead_time_ms", p), in.Number(g, "t86_ms", p),
                                in.Number(g, "travel_gain", p)});
        }
    if (const nlohmann::json* asymmetry = in.Array(j, "asymmetry", ""))
        for (std::size_t i = 0; i < asymmetry->size(); ++i) {
            const nlohmann::json& a = (*asymmetry)[i];
            const std::string p = "asymmetry[" + std::to_string(i) + "].";
            s.asymmetry.push_back({in.Number(a, "point_pct", p), in.Number(a, "dead_time_up_minus_down_ms", p),
                                   in.Number(a, "t86_up_minus_down_ms", p)});
        }
    if (const nlohmann::json* db = in.Object(j, "dead_band", ""))
        s.deadBand = SummaryDeadBand{in.Bool(*db, "found", "dead_band."), in.Number(*db, "dead_band_pct", "dead_band."),
                                     in.Number(*db, "reversal_at_pct", "dead_band.")};
    if (const nlohmann::json* a = in.Object(j, "alarms", "")) {
        s.signalLossSamples = in.Count<std::size_t>(*a, "signal_loss_samples", "alarms.");
        s.pressureLowSamples = in.Count<std::size_t>(*a, "pressure_low_samples", "alarms.");
    }
    const nlohmann::json& line = j["line"];
    const std::string p = "line.";
    SummaryLine& l = s.line;
    l.samples = in.Count<std::size_t>(line, "samples", p);
    l.samplesPerS = in.Number(line, "samples_per_s", p, 0);
    l.sampleIntervalP50Ms = in.Number(line, "sample_interval_p50_ms", p);
    l.lineLimitPerS = in.Number(line, "line_limit_per_s", p, 0);
    l.ratioToLimit = in.Number(line, "ratio_to_limit", p);
    l.pseudoTerminal = in.Bool(line, "pseudo_terminal", p);
    l.requests = in.Count<std::uint64_t>(line, "requests", p);
    l.statusRequests = in.Count<std::uint64_t>(line, "status_requests", p);
    l.setpointRequests = in.Count<std::uint64_t>(line, "setpoint_requests", p);
    l.answers = in.Count<std::uint64_t>(line, "answers", p);
    l.exceptions = in.Count<std::uint64_t>(line, "exceptions", p);
    l.timeouts = in.Count<std::uint64_t>(line, "timeouts", p);
    l.crcFailures = in.Count<std::uint64_t>(line, "crc_failures", p);
    l.foreignFrames = in.Count<std::uint64_t>(line, "foreign_frames", p);
    l.lateFrames = in.Count<std::uint64_t>(line, "late_frames", p);
    l.turnaroundP50Ms = in.Number(line, "turnaround_p50_ms", p);
    l.turnaroundP99Ms = in.Number(line, "turnaround_p99_ms", p);
    if (const nlohmann::json* a = in.Object(j, "adapter", "")) {
        s.adapter.echoes = in.Count<std::uint64_t>(*a, "echoes", "adapter.");
        s.adapter.garbageBytes = in.Count<std::uint64_t>(*a, "garbage_bytes", "adapter.");
        s.adapter.usb = in.Bool(*a, "usb", "adapter.");
        s.adapter.latencyTimerMs = in.Integer(*a, "latency_timer_ms", "adapter.", -1);
    }
    if (const nlohmann::json* limits = in.Object(j, "limits", "")) {
        LimitResult result;
        if (const nlohmann::json* failures = in.Array(*limits, "failures", "limits."))
            for (const auto& f : *failures) {
                if (!f.is_string()) in.Fail("limits.failures", "a list of texts");
                else result.failures.push_back(f.get<std::string>());
            }
        if (in.Bool(*limits, "passed", "limits.", result.Passed()) != result.Passed())
            in.Fail("limits.passed", "what its failures say");
        s.limits = std::move(result);
    }
    if (const nlohmann::json* ramp = in.Object(j, "ramp", "")) s.ramp = ReadRamp(in, *ramp);
    if (const nlohmann::json* c = in.Object(j, "comparison", "")) s.comparison = ReadComparison(in, *c);
    if (!in.error.empty()) {
        *error = in.error;
        return false;
    }
    *out = std::move(s);
    return true;
}

}  // namespace steptest
