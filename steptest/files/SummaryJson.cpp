/*
 * Converts a RunSummary to JSON text and back. The field tables drive both ways: PutFields and
 * ReadFields walk the same list and switch on the same kinds, so a field of a known kind needs its
 * table entry and no code here, while a new kind needs a case in both. Keys outside the tables are
 * written and read by hand and must be kept in step. Reading goes through one Reader that
 * remembers the first error while the rest is still read; the result is handed over if none was
 * met.
 */
#include "SummaryJson.h"

#include "RunFields.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace steptest {

namespace {

using Json = nlohmann::ordered_json;

// Written as "program" and compared on reading, so changing it would make existing summaries
// unreadable.
constexpr const char* kProgramName = "positioner-steptest";

// A figure as the record holds it (rounded where the record was made);
// null when it could not be measured.
Json Num(double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) return Json(nullptr);
    return Json(v == 0.0 ? 0.0 : v);  // no "-0.0"
}

// Empty text and null stand for each other: Reader::String turns the null back into an empty text.
Json Text(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

Json Direction(int d) { return d == 0 ? Json(nullptr) : Json(d > 0 ? "up" : "down"); }

// The fields of a table into `j`, in the table's order.
template <typename R>
void PutFields(Json& j, const R& r, const std::vector<RunField<R>>& fields) {
    // ordered_json keeps keys in the order they were inserted, so the table's order is also the
    // order in the file.
    for (const RunField<R>& f : fields) {
        const FieldRef v = f.Ref(r);
        switch (f.kind) {
        case FieldKind::Figure: j[f.key] = Num(*v.number); break;
        case FieldKind::Time: j[f.key] = Num(v.time->ms); break;
        case FieldKind::RampFigure:
            // Its value, or null and the reason under "not_measured".
            if (v.ramp->Measured()) {
                j[f.key] = Num(v.ramp->value);
            } else {
                j[f.key] = nullptr;
                // Indexing creates the "not_measured" object if it is not there yet. ReadValue
                // looks for the reason under the same two keys.
                j["not_measured"][f.key] = v.ramp->reason;
            }
            break;
        case FieldKind::Count: j[f.key] = v.Count(); break;
        case FieldKind::Integer: j[f.key] = *v.integer; break;
        // Zero is a real value and stays 0; a negative one means none.
        case FieldKind::IntegerOrNone: j[f.key] = *v.integer < 0 ? Json(nullptr) : Json(*v.integer); break;
        case FieldKind::Direction: j[f.key] = Direction(*v.integer); break;
        case FieldKind::Flag: j[f.key] = *v.flag; break;
        case FieldKind::Text: j[f.key] = Text(*v.text); break;
        case FieldKind::TimeGaps: {
            // The widest sample interval each time was found from or next
            // to; flagged: more than three sample periods.
            Json gaps = Json::object(), flagged = Json::array();
            // Goes through the whole table again and picks out the times. The names come from
            // TimeName, not from the key, and ReadTime must be given the same name to find its gap
            // and its flag.
            for (const RunField<R>& t : fields) {
                if (t.kind != FieldKind::Time) continue;
                const StepTime& c = *t.Ref(r).time;
                const std::string name = t.TimeName();
                gaps[name] = c.Given() ? Num(c.gapMs) : Json(nullptr);
                if (c.Given() && c.flagged) flagged.push_back(name);
            }
            j[f.key] = std::move(gaps);
            j["flagged"] = std::move(flagged);
            break;
        }
        // Assigns a fresh object, so when its key is "not_measured" this entry has to stand before
        // the ramp figures in the table; after them it would wipe out their reasons.
        case FieldKind::NotMeasured: j[f.key] = Json::object(); break;
        case FieldKind::Reversals:
            // The template is also built for records that have no reversals member, so this branch
            // must be dropped at compile time; a plain if would not compile for them.
            if constexpr (std::is_same_v<R, SummaryRamp>) {
                Json list = Json::array();
                for (const SummaryReversal& x : r.reversals) {
                    Json one;
                    PutFields(one, x, ReversalFields());
                    list.push_back(std::move(one));
                }
                j[f.key] = std::move(list);
            }
            break;
        }
    }
}

template <typename R>
Json FieldsJson(const R& r, const std::vector<RunField<R>>& fields) {
    // Begins as an object, so a table without entries gives {} and not null.
    Json j = Json::object();
    PutFields(j, r, fields);
    return j;
}

Json ComparisonJson(const Comparison& c) {
    Json rows = Json::array();
    for (const CompareRow& r : c.rows) {
        Json j;
        j["group"] = r.group;
        j["figure"] = r.figure;
        j["before"] = Num(r.before);
        j["now"] = Num(r.now);
        j["change"] = Num(r.change);
        j["worse"] = r.worse;
        if (!r.note.empty()) j["note"] = r.note;
        // Steps count from 0 in memory and from 1 in the file, and a negative step means the row
        // belongs to none: 2 is written as 3, -1 as null. ReadComparison undoes this.
        j["step"] = r.step < 0 ? Json(nullptr) : Json(r.step + 1);
        rows.push_back(std::move(j));
    }
    Json j;
    j["against"] = c.against;
    j["against_started"] = Text(c.againstStarted);
    // A list of key and value pairs becomes an object. The time floor is a constant written for
    // whoever reads the file; ReadComparison does not take it back.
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
    // Stays empty while all is well. The methods do not stop at a failure but return their
    // fallback value, so whoever uses a Reader must test this before trusting the values.
    std::string error;

    // Gives nullptr alike for a missing key, a null value and an `o` that is no object. The
    // pointer leads into the parsed document and is good as long as that lives.
    const nlohmann::json* At(const nlohmann::json& o, const char* key) {
        if (!o.is_object()) return nullptr;
        const auto it = o.find(key);
        return it == o.end() || it->is_null() ? nullptr : &*it;
    }
    void Fail(const std::string& path, const char* want) {
        // Later failures are dropped, so the message names the first field that went wrong.
        if (error.empty()) error = "\"" + path + "\" is not " + want;
    }
    // `path` is a prefix that already ends in its dot: "comparison.tolerance." and "gain" make the
    // name shown in an error.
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
        // The parser stores whole numbers without a minus sign as unsigned, so a negative one
        // falls through to the failure below.
        if (v->is_number_unsigned()) return v->get<T>();
        // A count written as 12.0 is accepted as 12; 12.5 is not.
        if (v->is_number_float() && v->get<double>() >= 0 && std::floor(v->get<double>()) == v->get<double>())
            return static_cast<T>(v->get<double>());
        Fail(path + key, "a count");
        return 0;
    }
    int Integer(const nlohmann::json& o, const char* key, const std::string& path, int missing) {
        const nlohmann::json* v = At(o, key);
        if (!v) return missing;
        // Stricter than Count: 3.0 is a floating-point value to the parser and fails here.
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
        // A missing or null value is no failure and comes back as nullptr, so callers simply skip
        // that part.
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
        // An empty text means missing, null, or a wrong type that String has already reported, so
        // it gives 0 without another failure.
        if (!d.empty()) Fail(path + key, "\"up\" or \"down\"");
        return 0;
    }
};

StepTime ReadTime(Reader& in, const nlohmann::json& s, const char* key, const char* name, const std::string& path) {
    StepTime t;
    t.ms = in.Number(s, key, path);
    // A time that was not measured has no gap or flag worth reading, so both keep their defaults.
    if (!t.Given()) return t;
    const nlohmann::json* gaps = in.Object(s, "gap_ms", path);
    if (gaps) t.gapMs = in.Number(*gaps, name, path + "gap_ms.");
    // The list belongs to the whole object and holds the names of flagged times, so it is searched
    // once for each time. Entries that are not text are passed over.
    if (const nlohmann::json* flagged = in.Array(s, "flagged", path))
        for (const auto& f : *flagged)
            if (f.is_string() && f.get<std::string>() == name) t.flagged = true;
    return t;
}

RampValue ReadValue(Reader& in, const nlohmann::json& r, const char* key, const std::string& path) {
    RampValue v;
    v.value = in.Number(r, key, path);
    // The reason is looked up just for a value that is null or missing; a measured value leaves it
    // empty.
    if (!v.Measured())
        if (const nlohmann::json* why = in.Object(r, "not_measured", path))
            v.reason = in.String(*why, key, path + "not_measured.");
    return v;
}

// The fields of a table out of the object `o` at `path` ("steps[2].").
template <typename R>
void ReadFields(Reader& in, const nlohmann::json& o, R& r, const std::vector<RunField<R>>& fields,
                const std::string& path) {
    // Each case must accept what the case of the same kind in PutFields writes. A missing key
    // takes the fallback in the table's `missing` for figures, integers and flags.
    for (const RunField<R>& f : fields) {
        const FieldRef v = f.Ref(r);
        switch (f.kind) {
        case FieldKind::Figure: *v.number = in.Number(o, f.key, path, f.missing); break;
        case FieldKind::Time: *v.time = ReadTime(in, o, f.key, f.TimeName().c_str(), path); break;
        case FieldKind::RampFigure: *v.ramp = ReadValue(in, o, f.key, path); break;
        case FieldKind::Count:
            // A count lives in one of two integer types. Ref sets the pointer for the type the
            // member has, and a null `size` means the other one is used.
            if (v.size) *v.size = in.Count<std::size_t>(o, f.key, path);
            else *v.count = in.Count<std::uint64_t>(o, f.key, path);
            break;
        case FieldKind::Integer:
        case FieldKind::IntegerOrNone: *v.integer = in.Integer(o, f.key, path, static_cast<int>(f.missing)); break;
        case FieldKind::Direction: *v.integer = in.Direction(o, f.key, path); break;
        case FieldKind::Flag: *v.flag = in.Bool(o, f.key, path, f.missing != 0); break;
        case FieldKind::Text: *v.text = in.String(o, f.key, path); break;
        case FieldKind::TimeGaps:
        case FieldKind::NotMeasured: break;  // read with the figures they belong to
        case FieldKind::Reversals:
            if constexpr (std::is_same_v<R, SummaryRamp>)
                if (const nlohmann::json* list = in.Array(o, f.key, path))
                    for (std::size_t i = 0; i < list->size(); ++i) {
                        SummaryReversal x;
                        // The index goes into the path, so an error inside the list names the
                        // entry it came from, counted from 0.
                        ReadFields(in, (*list)[i], x, ReversalFields(), path + f.key + "[" + std::to_string(i) + "].");
                        r.reversals.push_back(std::move(x));
                    }
            break;
        }
    }
}

SummaryStep ReadStep(Reader& in, const nlohmann::json& s, const std::string& path) {
    SummaryStep f;
    if (!s.is_object()) {
        // Cuts off the final dot, so the error says "steps[2]" and not "steps[2].".
        in.Fail(path.substr(0, path.size() - 1), "an object");
        return f;
    }
    ReadFields(in, s, f, StepFields(), path);
    // Files from before steps could be clipped: the step made was the one asked for.
    if (std::isnan(f.requestedPct)) f.requestedPct = f.stepPct;
    return f;
}

Comparison ReadComparison(Reader& in, const nlohmann::json& c) {
    const std::string p = "comparison.";
    Comparison x;
    x.against = in.String(c, "against", p);
    x.againstStarted = in.String(c, "against_started", p);
    if (const nlohmann::json* t = in.Object(c, "tolerance", p)) {
        const std::string q = p + "tolerance.";
        // The value already in the new Comparison is the fallback, so a tolerance missing from the
        // file keeps its default.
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
            // The unit is not in the file. It is derived again from the figure's name and from
            // whether the row is in the "ramp" group, so a renamed figure in older files has to
            // stay known there.
            row.unit = FormatOfFigure(row.figure, row.group == "ramp").unit;
            row.before = in.Number(r, "before", q);
            row.now = in.Number(r, "now", q);
            row.change = in.Number(r, "change", q);
            row.worse = in.Bool(r, "worse", q);
            row.note = in.String(r, "note", q);
            // The fallback 0 makes a null or missing step -1, which is how a row without a step is
            // held.
            row.step = in.Integer(r, "step", q, 0) - 1;
            x.rows.push_back(std::move(row));
        }
    }
    return x;
}

}  // namespace

nlohmann::ordered_json RampJson(const SummaryRamp& f) { return FieldsJson(f, RampFields()); }

std::string SummaryJson(const RunSummary& r) {
    Json j;
    // What the run is.
    j["schema_version"] = kSummarySchema;
    j["program"] = kProgramName;
    j["program_version"] = Text(r.programVersion);
    j["run_id"] = Text(r.runId);
    // Both forms come from the same start time. Reading takes "started" with its offset and
    // ignores the UTC text.
    j["started"] = Text(LocalText(r.started));
    j["started_utc"] = Text(UtcText(r.started));
    j["computer"] = r.computer;
    j["tag"] = Text(r.tag);
    j["label"] = Text(LabelName(r.label, LabelSpelling::Summary));
    j["operator"] = Text(r.operatorName);
    // Left out when empty, unlike the tag or operator, which are written as null. Both forms read
    // back as an empty text.
    if (!r.note.empty()) j["note"] = r.note;
    // The run.
    j["device"] = r.device;
    j["format"] = r.format;
    j["address"] = r.address;
    j["outcome"] = OutcomeName(r.outcome);
    if (!r.failure.empty()) j["failure"] = r.failure;
    // These figures go straight into the top-level object and not under a key of their own, so
    // their keys must not clash with the ones written by hand here.
    PutFields(j, r, RunFigureFields());
    Json steps = Json::array();
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        Json step;
        // Made from the position in the list, counted from 1.
        step["index"] = i + 1;
        PutFields(step, r.steps[i], StepFields());
        steps.push_back(std::move(step));
    }
    j["steps"] = std::move(steps);
    // By operating point and direction, from the given and unflagged figures.
    Json groups = Json::array();
    for (const SummaryGroup& g : r.groups) groups.push_back(FieldsJson(g, GroupFields()));
    j["groups"] = std::move(groups);
    Json asymmetry = Json::array();
    for (const SummaryAsymmetry& a : r.asymmetry) asymmetry.push_back(FieldsJson(a, AsymmetryFields()));
    j["asymmetry"] = std::move(asymmetry);
    // Null says that there is no dead-band result. On reading, the null leaves the optional empty,
    // so the two cases stay apart.
    j["dead_band"] = r.deadBand ? FieldsJson(*r.deadBand, DeadBandFields()) : Json(nullptr);
    j["alarms"] = FieldsJson(r, AlarmFields());
    j["line"] = FieldsJson(r.line, LineFields());
    j["adapter"] = FieldsJson(r.adapter, AdapterFields());
    // Null means no limits were held against the run, which differs from limits that passed with
    // an empty list of failures.
    if (!r.limits)
        j["limits"] = nullptr;
    else
        j["limits"] = {{"passed", r.limits->Passed()}, {"failures", r.limits->failures}};
    if (r.ramp) j["ramp"] = RampJson(*r.ramp);
    if (r.comparison) j["comparison"] = ComparisonJson(*r.comparison);
    return j.dump(2) + "\n";
}

bool ReadSummaryJson(const std::string& text, RunSummary* out, std::string* error) {
    // The last argument turns exceptions off, so bad text gives a discarded value that is tested
    // next.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        *error = "not JSON (not a summary of positioner-steptest)";
        return false;
    }
    // Tests for the key before indexing, because operator[] on a const object requires the key to
    // exist.
    const auto is = [&j](const char* key, bool (nlohmann::json::*kind)() const noexcept) {
        return j.contains(key) && (j[key].*kind)();
    };
    // The least a summary must have. "steps" and "line" are indexed without further checks below,
    // so this test has to come first. A file without "program" is accepted, one that names another
    // program is not.
    if (!j.is_object() || !is("steps", &nlohmann::json::is_array) || !is("line", &nlohmann::json::is_object) ||
        (j.contains("program") && j["program"] != kProgramName)) {
        *error = "not a summary of positioner-steptest";
        return false;
    }
    Reader in;
    RunSummary s;
    // A file without a version counts as schema 1.
    s.schema = in.Integer(j, "schema_version", "", 1);
    // Checked before the other fields, so a newer file is refused for its version and not for some
    // field whose type has changed.
    if (in.error.empty() && s.schema > kSummarySchema) {
        *error = "written by a newer positioner-steptest (summary schema " + std::to_string(s.schema) +
                 "; this one reads up to " + std::to_string(kSummarySchema) + ")";
        return false;
    }
    if (in.error.empty() && s.schema < 1) in.Fail("schema_version", "1 or more");
    s.programVersion = in.String(j, "program_version", "");
    s.runId = in.String(j, "run_id", "");
    const std::string started = in.String(j, "started", "");
    // Missing or null leaves the start time at its default; a text that does not parse is an
    // error.
    if (!started.empty() && !ParseLocalText(started, &s.started))
        in.Fail("started", "a time (YYYY-MM-DD HH:MM:SS +hhmm)");
    s.computer = in.String(j, "computer", "");
    s.tag = in.String(j, "tag", "");
    const std::string label = in.String(j, "label", "");
    if (!label.empty() && !ParseLabel(label, LabelSpelling::Summary, &s.label))
        in.Fail("label", LabelChoices(LabelSpelling::Summary).c_str());
    s.operatorName = in.String(j, "operator", "");
    s.note = in.String(j, "note", "");

    s.device = in.String(j, "device", "");
    s.format = in.String(j, "format", "");
    s.address = in.Integer(j, "address", "", 1);
    // A missing outcome keeps the default of a new RunSummary, while an unknown word fails.
    const std::string outcome = in.String(j, "outcome", "");
    if (outcome == "completed") s.outcome = Outcome::Completed;
    else if (outcome == "interrupted") s.outcome = Outcome::Interrupted;
    else if (outcome == "line_failed") s.outcome = Outcome::LineFailed;
    else if (outcome == "in_progress") s.outcome = Outcome::InProgress;
    else if (!outcome.empty()) in.Fail("outcome", "completed, interrupted, line_failed or in_progress");
    s.failure = in.String(j, "failure", "");
    ReadFields(in, j, s, RunFigureFields(), "");
    const nlohmann::json& steps = j["steps"];
    for (std::size_t i = 0; i < steps.size(); ++i)
        s.steps.push_back(ReadStep(in, steps[i], "steps[" + std::to_string(i) + "]."));
    if (const nlohmann::json* groups = in.Array(j, "groups", ""))
        for (std::size_t i = 0; i < groups->size(); ++i) {
            SummaryGroup g;
            ReadFields(in, (*groups)[i], g, GroupFields(), "groups[" + std::to_string(i) + "].");
            s.groups.push_back(g);
        }
    if (const nlohmann::json* asymmetry = in.Array(j, "asymmetry", ""))
        for (std::size_t i = 0; i < asymmetry->size(); ++i) {
            SummaryAsymmetry a;
            ReadFields(in, (*asymmetry)[i], a, AsymmetryFields(), "asymmetry[" + std::to_string(i) + "].");
            s.asymmetry.push_back(a);
        }
    if (const nlohmann::json* db = in.Object(j, "dead_band", "")) {
        // The optional has to hold a value before ReadFields can fill it through a reference.
        s.deadBand.emplace();
        ReadFields(in, *db, *s.deadBand, DeadBandFields(), "dead_band.");
    }
    if (const nlohmann::json* a = in.Object(j, "alarms", "")) ReadFields(in, *a, s, AlarmFields(), "alarms.");
    ReadFields(in, j["line"], s.line, LineFields(), "line.");
    if (const nlohmann::json* a = in.Object(j, "adapter", "")) ReadFields(in, *a, s.adapter, AdapterFields(), "adapter.");
    if (const nlohmann::json* limits = in.Object(j, "limits", "")) {
        LimitResult result;
        if (const nlohmann::json* failures = in.Array(*limits, "failures", "limits."))
            for (const auto& f : *failures) {
                // One entry of the wrong type fails the file, but the loop goes on over the
                // others.
                if (!f.is_string()) in.Fail("limits.failures", "a list of texts");
                else result.failures.push_back(f.get<std::string>());
            }
        // The flag repeats what the failures already tell, so the two must agree. When it is
        // missing, the fallback is the derived value and the test cannot fail.
        if (in.Bool(*limits, "passed", "limits.", result.Passed()) != result.Passed())
            in.Fail("limits.passed", "what its failures say");
        s.limits = std::move(result);
    }
    if (const nlohmann::json* ramp = in.Object(j, "ramp", "")) {
        s.ramp.emplace();
        ReadFields(in, *ramp, *s.ramp, RampFields(), "ramp.");
    }
    if (const nlohmann::json* c = in.Object(j, "comparison", "")) s.comparison = ReadComparison(in, *c);
    // The one place where failures gathered since the version check take effect. Until here `out`
    // has not been touched, so a refused file leaves it as it was.
    if (!in.error.empty()) {
        *error = in.error;
        return false;
    }
    *out = std::move(s);
    return true;
}

}  // namespace steptest
