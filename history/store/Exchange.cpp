#include "Exchange.h"

#include <QByteArray>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "RunCheck.h"

namespace history {

namespace {

using Json = nlohmann::json;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A column's value as JSON, exact: integers stay integers, binary goes as base64.
Json ToJson(const QVariant& v) {
    if (v.isNull()) return nullptr;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double: return v.toDouble();
    case QMetaType::QByteArray: return Json{{"base64", v.toByteArray().toBase64().toStdString()}};
    default: return v.toString().toStdString();
    }
}

QVariant FromJson(const Json& j) {
    if (j.is_null()) return QVariant();
    if (j.is_number_integer()) return QVariant(static_cast<qlonglong>(j.get<long long>()));
    if (j.is_number()) return QVariant(j.get<double>());
    if (j.is_boolean()) return QVariant(j.get<bool>() ? 1 : 0);
    if (j.is_object() && j.contains("base64") && j["base64"].is_string())
        return QVariant(QByteArray::fromBase64(QByteArray::fromStdString(j["base64"].get<std::string>())));
    if (j.is_string()) return QVariant(Q(j.get<std::string>()));
    return QVariant(Q(j.dump()));
}

// The rows of a query as objects, every column but those left out.
bool Rows(QSqlQuery& q, const std::set<std::string>& leaveOut, Json* rows, std::string* error,
          const std::string& path) {
    if (!q.exec()) {
        *error = path + ": cannot export: " + q.lastError().databaseText().toStdString();
        return false;
    }
    *rows = Json::array();
    while (q.next()) {
        const QSqlRecord rec = q.record();
        Json row = Json::object();
        for (int i = 0; i < rec.count(); ++i) {
            const std::string name = rec.fieldName(i).toStdString();
            if (!leaveOut.count(name)) row[name] = ToJson(q.value(i));
        }
        rows->push_back(std::move(row));
    }
    return true;
}

std::string Cell(const std::optional<double>& v) {
    if (!v) return "";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", *v);
    return text;
}

Json Value(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

bool ExportBundle(HistoryStore& store, const std::string& tag, Json* bundle, std::string* error) {
    QSqlDatabase& db = store.Database();
    const std::string& path = store.Path();
    if (!tag.empty() && !store.FindValve(tag, error)) return false;
    const bool all = tag.empty();
    Json b = Json::object();
    b["format"] = kBundleFormat;
    b["schema_version"] = store.SchemaVersion();
    Json rows;
    {
        QSqlQuery q(db);
        q.prepare(Q(std::string("SELECT * FROM valves") + (all ? "" : " WHERE tag = ?") + " ORDER BY tag"));
        if (!all) q.addBindValue(Q(tag));
        if (!Rows(q, {"id"}, &rows, error, path)) return false;
        b["valves"] = rows;
    }
    {
        QSqlQuery q(db);
        q.prepare(Q(std::string("SELECT v.tag AS tag, e.* FROM events e JOIN valves v ON v.id = e.valve_id") +
                    (all ? "" : " WHERE v.tag = ?") + " ORDER BY v.tag, e.on_date, e.id"));
        if (!all) q.addBindValue(Q(tag));
        if (!Rows(q, {"id", "valve_id"}, &rows, error, path)) return false;
        b["events"] = rows;
    }
    // The runs stored under the valve and those moved to it or away from it.
    const std::string runFilter =
        all ? "" : " WHERE v.tag = ? OR r.id IN (SELECT c.run FROM corrections c JOIN valves f"
                   " ON f.id = c.from_valve OR f.id = c.to_valve WHERE f.tag = ?)";
    Json runs;
    {
        QSqlQuery q(db);
        q.prepare(Q("SELECT v.tag AS tag, r.* FROM runs r JOIN valves v ON v.id = r.valve_id" + runFilter +
                    " ORDER BY r.run_id"));
        if (!all) {
            q.addBindValue(Q(tag));
            q.addBindValue(Q(tag));
        }
        if (!Rows(q, {"valve_id"}, &runs, error, path)) return false;
    }
    QSqlQuery steps(db), files(db);
    steps.prepare("SELECT * FROM steps WHERE run = ? ORDER BY idx");
    files.prepare("SELECT * FROM run_files WHERE run = ?");
    for (Json& run : runs) {
        const long long key = run["id"].get<long long>();
        run.erase("id");
        steps.addBindValue(key);
        if (!Rows(steps, {"run"}, &rows, error, path)) return false;
        run["steps"] = rows;
        files.addBindValue(key);
        if (!Rows(files, {"run"}, &rows, error, path)) return false;
        run["files"] = rows.empty() ? Json(nullptr) : rows[0];
    }
    b["runs"] = std::move(runs);
    {
        QSqlQuery q(db);
        q.prepare(Q("SELECT r.run_id AS run_id, f.tag AS from_tag, t.tag AS to_tag, c.* FROM corrections c"
                    " JOIN runs r ON r.id = c.run LEFT JOIN valves f ON f.id = c.from_valve"
                    " LEFT JOIN valves t ON t.id = c.to_valve JOIN valves v ON v.id = r.valve_id" +
                    runFilter + " ORDER BY r.run_id, c.at_utc, c.id"));
        if (!all) {
            q.addBindValue(Q(tag));
            q.addBindValue(Q(tag));
        }
        if (!Rows(q, {"id", "run", "from_valve", "to_valve"}, &rows, error, path)) return false;
        b["corrections"] = rows;
    }
    // Valves a run or a correction names that the filter left out.
    if (!all) {
        std::set<std::string> named;
        for (const Json& r : b["runs"]) named.insert(r["tag"].get<std::string>());
        for (const Json& c : b["corrections"])
            for (const char* k : {"from_tag", "to_tag"})
                if (c[k].is_string()) named.insert(c[k].get<std::string>());
        named.erase(tag);
        for (const std::string& other : named) {
            QSqlQuery q(db);
            q.prepare("SELECT * FROM valves WHERE tag = ?");
            q.addBindValue(Q(other));
            if (!Rows(q, {"id"}, &rows, error, path)) return false;
            for (Json& v : rows) b["valves"].push_back(std::move(v));
        }
    }
    *bundle = std::move(b);
    return true;
}

namespace {

// A column as this history declares it: what a bundle's value must be.
struct ColumnType {
    enum Kind { Text, Integer, Real, Blob } kind = Text;
    bool nullable = true;
};
using TableColumns = std::map<std::string, ColumnType>;

TableColumns ColumnsOf(QSqlDatabase& db, const char* table) {
    TableColumns out;
    QSqlQuery q(db);
    q.exec(Q(std::string("PRAGMA table_info(") + table + ")"));
    while (q.next()) {
        const std::string type = q.value(2).toString().toUpper().toStdString();
        ColumnType c;
        if (type.find("INT") != std::string::npos) c.kind = ColumnType::Integer;
        else if (type.find("DOUBLE") != std::string::npos || type.find("REAL") != std::string::npos) c.kind = ColumnType::Real;
        else if (type.find("BLOB") != std::string::npos || type.find("BYTEA") != std::string::npos) c.kind = ColumnType::Blob;
        c.nullable = q.value(3).toInt() == 0 && q.value(5).toInt() == 0;
        out[q.value(1).toString().toStdString()] = c;
    }
    return out;
}

std::string Shown(const Json& v) {
    std::string text = v.dump();
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    return Printable(text);
}

// Empty, or why the value cannot be the column's.
std::string TypeProblem(const std::string& key, const Json& v, const ColumnType& c) {
    if (v.is_null()) return c.nullable ? "" : key + ": empty where a value belongs";
    switch (c.kind) {
    case ColumnType::Text:
        if (v.is_string()) return {};
        return key + ": " + Shown(v) + " where text belongs";
    case ColumnType::Integer:
        if (v.is_number_integer()) return {};
        return key + ": " + Shown(v) + " where a whole number belongs";
    case ColumnType::Real:
        if (v.is_number()) return {};
        return key + ": " + Shown(v) + " where a number belongs";
    case ColumnType::Blob:
        if (v.is_object() && v.size() == 1 && v.contains("base64") && v["base64"].is_string()) return {};
        return key + ": " + Shown(v) + " where {\"base64\": ...} belongs";
    }
    return {};
}

// INSERT of a bundle's row: every key a column of this history with a
// value of the column's type (else *error names the row and the key),
// the extra values given, RETURNING id when asked.
bool InsertChecked(QSqlDatabase& db, const char* table, const TableColumns& columns, const std::string& what,
                   const Json& row, const std::set<std::string>& skip,
                   const std::vector<std::pair<std::string, QVariant>>& extra, bool returning, long long* id,
                   std::string* error, const std::string& path) {
    std::string names, marks;
    std::vector<QVariant> values;
    for (const auto& [key, value] : row.items()) {
        if (skip.count(key)) continue;
        const auto column = columns.find(key);
        if (column == columns.end()) {
            *error = "the bundle is damaged: " + what + ": a field '" + Printable(key) + "' this history lacks";
            return false;
        }
        if (std::string why = TypeProblem(key, value, column->second); !why.empty()) {
            *error = "the bundle is damaged: " + what + ": " + why;
            return false;
        }
        names += (names.empty() ? "" : ", ") + key;
        marks += marks.empty() ? "?" : ", ?";
        values.push_back(FromJson(value));
    }
    for (const auto& [key, value] : extra) {
        names += (names.empty() ? "" : ", ") + key;
        marks += marks.empty() ? "?" : ", ?";
        values.push_back(value);
    }
    QSqlQuery q(db);
    q.prepare(Q("INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")" +
                (returning ? " RETURNING id" : "")));
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec() || (returning && !q.next())) {
        *error = path + ": cannot import " + what + ": " + q.lastError().databaseText().toStdString();
        return false;
    }
    if (returning) *id = q.value(0).toLongLong();
    return true;
}

}  // namespace

// What an import does with each element of a bundle, in one transaction
// the caller holds: every value checked against its column's type and
// every run against the ranges a run can have before it counts.
class BundleImport {
public:
    BundleImport(HistoryStore& store, int version)
        : store_(store), db_(store.Database()), path_(store.Path()), version_(version),
          valves_(ColumnsOf(db_, "valves")), events_(ColumnsOf(db_, "events")), runs_(ColumnsOf(db_, "runs")),
          steps_(ColumnsOf(db_, "steps")), files_(ColumnsOf(db_, "run_files")),
          corrections_(ColumnsOf(db_, "corrections")) {}

    ImportCounts counts;

    bool Valve(const Json& v, std::string* error) {
        if (!v.is_object() || !v.contains("tag") || !v["tag"].is_string()) return Bad("a valve without a tag", error);
        const std::string tag = v["tag"].get<std::string>();
        if (std::string why = TagProblem(tag); !why.empty()) return Bad("a valve: tag: " + why, error);
        long long id = 0;
        if (ValveId(v["tag"], &id)) return true;
        if (!InsertChecked(db_, "valves", valves_, "the valve " + tag, v, {}, {}, false, nullptr, error, path_))
            return false;
        ++counts.valves;
        return true;
    }

    bool Event(const Json& e, std::string* error) {
        long long valve = 0;
        if (!e.is_object() || !ValveId(e.value("tag", Json()), &valve))
            return Bad("an event of a valve it does not list", error);
        const std::string what = "an event of " + e["tag"].get<std::string>();
        const Json day = e.value("on_date", Json());
        if (!day.is_string()) return Bad(what + ": on_date: " + Shown(day) + " where a day belongs", error);
        if (std::string why = DayProblem(day.get<std::string>()); !why.empty())
            return Bad(what + ": on_date: " + why, error);
        for (const char* k : {"on_date", "what", "by_whom", "note", "recorded_utc"})
            if (e.contains(k))
                if (std::string why = TypeProblem(k, e[k], events_.at(k)); !why.empty()) return Bad(what + ": " + why, error);
        QSqlQuery q(db_);
        q.prepare("SELECT 1 FROM events WHERE valve_id = ? AND on_date = ? AND what = ? AND by_whom = ? AND note = ?"
                  " AND recorded_utc = ?");
        q.addBindValue(valve);
        for (const char* k : {"on_date", "what", "by_whom", "note", "recorded_utc"})
            q.addBindValue(FromJson(e.value(k, Json())));
        if (!q.exec()) return Bad(what + ": " + q.lastError().databaseText().toStdString(), error);
        if (q.next()) return true;
        if (!InsertChecked(db_, "events", events_, what, e, {"tag"}, {{"valve_id", valve}}, false, nullptr, error, path_))
            return false;
        ++counts.events;
        return true;
    }

    bool Run(const Json& r, std::string* error) {
        long long valve = 0;
        if (!r.is_object() || !r.contains("run_id") || !r["run_id"].is_string() || !ValveId(r.value("tag", Json()), &valve))
            return Bad("a run without a run id or of a valve it does not list", error);
        const std::string runId = r["run_id"].get<std::string>();
        if (std::string why = RunIdProblem(runId); !why.empty()) return Bad("a run: run_id: " + why, error);
        const std::string what = "the run " + runId;
        if (store_.HasRun(runId)) {
            ++counts.runsKnown;
            return true;
        }
        if (!r.contains("steps") || !r["steps"].is_array()) return Bad(what + ": steps: not a list of steps", error);
        const Json& steps = r["steps"];
        if (!r.contains("step_count") || !r["step_count"].is_number_integer() ||
            r["step_count"].get<long long>() != static_cast<long long>(steps.size()))
            return Bad(what + ": step_count: " + Shown(r.value("step_count", Json())) + " where its " +
                           std::to_string(steps.size()) + " steps belong",
                       error);
        if (!r.contains("files") || !r["files"].is_object()) return Bad(what + ": files: " + Shown(r.value("files", Json())) +
                                                                            " where its summary and samples belong",
                                                                        error);
        if (const Json label = r.value("label", Json()); label != "as-found" && label != "as-left" && label != "routine")
            return Bad(what + ": label: " + Shown(label) + " is not as-found, as-left or routine", error);
        // A bundle of version 1 says whether a run is valid in its row; the
        // corrections it brings along say it here.
        std::set<std::string> skip{"tag", "steps", "files"};
        if (version_ < 2) skip.insert("invalid");
        long long run = 0;
        if (!InsertChecked(db_, "runs", runs_, what, r, skip, {{"valve_id", valve}}, true, &run, error, path_))
            return false;
        int n = 0;
        for (const Json& s : steps) {
            const std::string step = what + " step " + std::to_string(++n);
            if (!s.is_object()) return Bad(step + ": not a step", error);
            if (!InsertChecked(db_, "steps", steps_, step, s, {}, {{"run", run}}, false, nullptr, error, path_))
                return false;
        }
        if (!InsertChecked(db_, "run_files", files_, what + " files", r["files"], {}, {{"run", run}}, false, nullptr,
                           error, path_))
            return false;
        // The run as it now reads, against what a run can have.
        std::string why;
        const auto back = store_.ReadRun(runId, true, &why);
        if (!back) return Bad(what + ": " + why, error);
        if (why = RunProblem(*back); !why.empty()) return Bad(why, error);
        ++counts.runs;
        return true;
    }

    bool Correction(const Json& c, std::string* error) {
        if (!c.is_object() || !c.contains("run_id") || !c["run_id"].is_string())
            return Bad("a correction without its run", error);
        const std::string what = "a correction of " + Printable(c["run_id"].get<std::string>());
        QSqlQuery q(db_);
        q.prepare("SELECT id FROM runs WHERE run_id = ?");
        q.addBindValue(Q(c["run_id"].get<std::string>()));
        if (!q.exec() || !q.next()) return Bad("a correction of a run it does not hold", error);
        const long long run = q.value(0).toLongLong();
        const Json kind = c.value("kind", Json());
        if (kind != "move" && kind != "invalidate") return Bad(what + ": kind: " + Shown(kind) + " is not move or invalidate", error);
        if (kind == "move" && !c.value("to_tag", Json()).is_string())
            return Bad(what + ": to_tag: a move to no valve", error);
        std::vector<std::pair<std::string, QVariant>> extra{{"run", run}};
        for (const auto& [key, column] :
             {std::pair<const char*, const char*>{"from_tag", "from_valve"}, {"to_tag", "to_valve"}}) {
            long long valve = 0;
            if (c.value(key, Json()).is_null()) continue;
            if (!ValveId(c[key], &valve)) return Bad("a correction naming a valve it does not list", error);
            extra.emplace_back(column, valve);
        }
        for (const char* k : {"kind", "who", "at_utc", "why"})
            if (std::string why = TypeProblem(k, c.value(k, Json()), corrections_.at(k)); !why.empty())
                return Bad(what + ": " + why, error);
        QSqlQuery same(db_);
        same.prepare("SELECT 1 FROM corrections WHERE run = ? AND kind = ? AND who = ? AND at_utc = ? AND why = ?");
        same.addBindValue(run);
        for (const char* k : {"kind", "who", "at_utc", "why"}) same.addBindValue(FromJson(c.value(k, Json())));
        if (!same.exec()) return Bad(what + ": " + same.lastError().databaseText().toStdString(), error);
        if (same.next()) return true;
        if (!InsertChecked(db_, "corrections", corrections_, what, c, {"run_id", "from_tag", "to_tag"}, extra, false,
                           nullptr, error, path_))
            return false;
        ++counts.corrections;
        return true;
    }

private:
    static bool Bad(const std::string& what, std::string* error) {
        *error = "the bundle is damaged: " + what;
        return false;
    }

    bool ValveId(const Json& tag, long long* id) {
        if (!tag.is_string()) return false;
        QSqlQuery q(db_);
        q.prepare("SELECT id FROM valves WHERE tag = ?");
        q.addBindValue(Q(tag.get<std::string>()));
        if (!q.exec() || !q.next()) return false;
        *id = q.value(0).toLongLong();
        return true;
    }

    HistoryStore& store_;
    QSqlDatabase& db_;
    std::string path_;
    int version_;
    TableColumns valves_, events_, runs_, steps_, files_, corrections_;
};

std::string BundleVersionProblem(const Json& format, const Json& schema, int storeVersion, int* version) {
    if (format != kBundleFormat) return "not a bundle of positioner-history";
    if (!schema.is_number_integer()) return "the bundle names no schema version";
    *version = schema.get<int>();
    if (*version > storeVersion)
        return "the bundle has history schema version " + std::to_string(*version) + "; this history has version " +
               std::to_string(storeVersion) + ": use a newer program";
    return {};
}

bool ImportBundle(HistoryStore& store, const Json& b, ImportCounts* counts, std::string* error) {
    if (!b.is_object()) {
        *error = "not a bundle of positioner-history";
        return false;
    }
    int version = 0;
    if (std::string why = BundleVersionProblem(b.value("format", Json()), b.value("schema_version", Json()),
                                               store.SchemaVersion(), &version);
        !why.empty()) {
        *error = why;
        return false;
    }
    for (const char* part : {"valves", "events", "runs", "corrections"})
        if (!b.contains(part) || !b[part].is_array()) {
            *error = std::string("the bundle has no list of ") + part;
            return false;
        }
    if (!store.Begin(error)) return false;
    BundleImport in(store, version);
    bool ok = true;
    for (const Json& v : b["valves"]) ok = ok && in.Valve(v, error);
    for (const Json& e : b["events"]) ok = ok && in.Event(e, error);
    for (const Json& r : b["runs"]) ok = ok && in.Run(r, error);
    for (const Json& c : b["corrections"]) ok = ok && in.Correction(c, error);
    if (!ok) {
        store.Rollback();
        return false;
    }
    if (!store.Commit(error)) return false;
    *counts = in.counts;
    return true;
}

std::string CsvText(const std::string& text) {
    std::string t = text;
    if (!t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@' || t[0] == '\t' || t[0] == '\r'))
        t.insert(0, 1, '\'');
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string q = "\"";
    for (char c : t) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

Json RunJson(const RunRecord& r, const std::vector<Correction>& corrections) {
    Json j;
    j["run_id"] = r.runId;
    j["tag"] = r.tag;
    j["started_utc"] = r.startedUtc;
    j["utc_offset_min"] = r.utcOffsetMin ? Json(*r.utcOffsetMin) : Json(nullptr);
    j["device"] = r.device;
    j["station"] = r.station ? Json(*r.station) : Json(nullptr);
    j["format"] = r.lineFormat;
    j["computer"] = r.computer;
    j["operator"] = r.operatorName;
    j["note"] = r.note;
    j["label"] = r.label;
    j["outcome"] = r.outcome;
    j["verdict"] = r.verdict.empty() ? Json(nullptr) : Json(r.verdict);
    j["program_version"] = r.programVersion;
    j["summary_schema_version"] = r.summarySchema;
    j["duration_s"] = Value(r.durationS);
    j["samples"] = r.sampleCount;
    j["invalid"] = r.invalid;
    j["stored_utc"] = r.storedUtc;
    j["source"] = r.source;
    Json steps = Json::array();
    for (const StepRow& s : r.steps) {
        Json flagged = Json::array();
        for (std::size_t at = 0; at < s.flagged.size();) {
            const std::size_t comma = s.flagged.find(',', at);
            flagged.push_back(s.flagged.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            at = comma == std::string::npos ? s.flagged.size() : comma + 1;
        }
        steps.push_back({{"index", s.index},
                         {"step_pct", s.sizePct},
                         {"direction", s.direction},
                         {"point_pct", s.pointPct},
                         {"from_pct", s.fromPct},
                         {"to_pct", s.toPct},
                         {"dead_time_ms", Value(s.deadTimeMs)},
                         {"t63_ms", Value(s.t63Ms)},
                         {"t86_ms", Value(s.t86Ms)},
                         {"t98_ms", Value(s.t98Ms)},
                         {"overshoot_pct", Value(s.overshootPct)},
                         {"travel_gain", Value(s.travelGain)},
                         {"settling_ms", Value(s.settlingMs)},
                         {"moved", s.moved},
                         {"settled", s.settled},
                         {"flagged", flagged},
                         {"reason", s.reason.empty() ? Json(nullptr) : Json(s.reason)}});
    }
    j["steps"] = std::move(steps);
    j["dead_band"] = r.deadBand.tested ? Json{{"found", r.deadBand.found},
                                              {"dead_band_pct", Value(r.deadBand.deadBandPct)},
                                              {"reversal_at_pct", Value(r.deadBand.reversalAtPct)}}
                                       : Json(nullptr);
    j["ramp"] = r.ramp.present ? Json{{"hysteresis_dead_band_pct", Value(r.ramp.hysteresisDeadBandPct)},
                                      {"dead_band_pct", Value(r.ramp.deadBandPct)},
                                      {"linearity_pct", Value(r.ramp.linearityPct)},
                                      {"travel_gain", Value(r.ramp.travelGain)},
                                      {"resolution_pct", Value(r.ramp.resolutionPct)},
                                      {"not_measured", r.ramp.notMeasured.empty() ? Json(nullptr) : Json(r.ramp.notMeasured)}}
                               : Json(nullptr);
    Json cs = Json::array();
    for (const Correction& c : corrections) {
        Json one = {{"kind", c.kind}, {"who", c.who}, {"at_utc", c.atUtc}, {"why", c.why}};
        if (c.kind == "move") {
            one["from_tag"] = c.fromTag;
            one["to_tag"] = c.toTag;
        }
        cs.push_back(std::move(one));
    }
    j["corrections"] = std::move(cs);
    return j;
}

bool ExportJson(HistoryStore& store, const std::string& tag, Json* out, std::string* error) {
    const auto valve = store.FindValve(tag, error);
    if (!valve) return false;
    Json j;
    j["tag"] = valve->tag;
    j["description"] = valve->description;
    j["site"] = valve->site;
    j["unit"] = valve->unit;
    j["notes"] = valve->notes;
    Json events = Json::array();
    for (const MaintenanceEvent& e : store.Events(tag, error))
        events.push_back({{"date", e.onDate}, {"what", e.what}, {"by", e.byWhom}, {"note", e.note}});
    j["events"] = std::move(events);
    Json runs = Json::array();
    for (const RunListRow& row : store.Runs(tag, error)) {
        const auto r = store.ReadRun(row.runId, false, error);
        if (!r) return false;
        runs.push_back(RunJson(*r, store.Corrections(row.runId, error)));
    }
    j["runs"] = std::move(runs);
    *out = std::move(j);
    return true;
}

bool ExportCsv(HistoryStore& store, const std::string& tag, std::string* csv, std::string* error) {
    if (!store.FindValve(tag, error)) return false;
    std::string out =
        "tag,run_id,started_utc,utc_offset_min,label,outcome,verdict,invalid,operator,note,step,step_pct,direction,"
        "point_pct,dead_time_ms,t63_ms,t86_ms,t98_ms,overshoot_pct,travel_gain,settling_ms,flagged,reason,"
        "dead_band_pct,hysteresis_dead_band_pct,ramp.dead_band_pct,linearity_pct,ramp.travel_gain,resolution_pct\n";
    for (const RunListRow& row : store.Runs(tag, error)) {
        const auto r = store.ReadRun(row.runId, false, error);
        if (!r) return false;
        std::string head = CsvText(r->tag) + "," + CsvText(r->runId) + "," + CsvText(r->startedUtc) + "," +
                           (r->utcOffsetMin ? std::to_string(*r->utcOffsetMin) : "") + "," + CsvText(r->label) + "," +
                           CsvText(r->outcome) + "," + CsvText(r->verdict) + "," + (r->invalid ? "1" : "0") + "," +
                           CsvText(r->operatorName) + "," + CsvText(r->note) + ",";
        const std::string tail = Cell(r->deadBand.deadBandPct) + "," + Cell(r->ramp.hysteresisDeadBandPct) + "," +
                                 Cell(r->ramp.deadBandPct) + "," + Cell(r->ramp.linearityPct) + "," +
                                 Cell(r->ramp.travelGain) + "," + Cell(r->ramp.resolutionPct) + "\n";
        if (r->steps.empty()) out += head + ",,,,,,,,,,,,," + tail;
        for (const StepRow& s : r->steps)
            out += head + std::to_string(s.index) + "," + Cell(s.sizePct) + "," + s.direction + "," + Cell(s.pointPct) +
                   "," + Cell(s.deadTimeMs) + "," + Cell(s.t63Ms) + "," + Cell(s.t86Ms) + "," + Cell(s.t98Ms) + "," +
                   Cell(s.overshootPct) + "," + Cell(s.travelGain) + "," + Cell(s.settlingMs) + "," +
                   CsvText(s.flagged) + "," + CsvText(s.reason) + "," + tail;
    }
    *csv = std::move(out);
    return true;
}

}  // namespace history
