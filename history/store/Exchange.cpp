/*
 * Carries valve histories between a HistoryStore and text. WriteBundle streams valves, events,
 * runs and corrections as one JSON object, naming rows by tag and run id instead of row numbers;
 * ExportBundle captures that stream in memory. Both import functions go through ImportFrom, which
 * reads the text twice with BundleReader and hands each element to BundleImport inside one
 * transaction. The order valves, events, runs, corrections matters there, because each part looks
 * up rows the earlier ones stored. ExportJson and ExportCsv write reports on a single valve, which
 * lack the bundle's format field and so cannot be imported again.
 */
#include "Exchange.h"

#include <QByteArray>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <set>

#include "RunCheck.h"

namespace history {

namespace {

using Json = nlohmann::json;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A column's value as JSON, exact: integers stay integers, binary goes as base64.
Json ToJson(const QVariant& v) {
    // Null is tested before the type, because a null variant still carries its column's type and
    // would otherwise come out as 0 or an empty text.
    if (v.isNull()) return nullptr;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double: return v.toDouble();
    // Wrapping the text in an object keeps binary apart from an ordinary string, so that FromJson
    // and TypeProblem can tell the two from each other.
    case QMetaType::QByteArray: return Json{{"base64", v.toByteArray().toBase64().toStdString()}};
    default: return v.toString().toStdString();
    }
}

// The way back from ToJson. The integer test has to come before the general number test, which
// integers pass too; in the other order a large integer would go through a double and lose digits.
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
    // The query must come prepared with its values bound; this runs it and gathers the whole
    // result in memory. The same prepared query can be bound and passed again for another key, as
    // the steps and files of the runs are.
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
            // Columns left out are mostly row numbers that mean something only inside this
            // database. They are skipped by name, so a column later added to a table is exported
            // without a change here.
            if (!leaveOut.count(name)) row[name] = ToJson(q.value(i));
        }
        rows->push_back(std::move(row));
    }
    return true;
}

// An absent value becomes an empty cell, which keeps "not measured" apart from a measured 0. Ten
// significant digits drop binary noise: 0.1 + 0.2 is written as 0.3. The longest such text, with
// sign, point and exponent, is well below 40 characters.
std::string Cell(const std::optional<double>& v) {
    if (!v) return "";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", *v);
    return text;
}

// The JSON counterpart of Cell: absent is null, and a present value keeps its full precision.
Json Value(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

namespace {

// Rows written one at a time as lines of a JSON list.
class ListOut {
public:
    // The opening is written at once, so the order in which these objects are created is the order
    // of the lists in the output. The name goes out unescaped and has to be a plain key.
    ListOut(std::FILE* out, const char* name, bool last) : out_(out), last_(last) {
        std::fprintf(out_, " \"%s\": [", name);
    }
    bool Add(const Json& row) {
        // With the replace handler, bytes that are not valid UTF-8 become the replacement
        // character; the default handler would throw in the middle of a half-written bundle.
        const std::string text = row.dump(-1, ' ', false, Json::error_handler_t::replace);
        // The comma goes before each row but the first, so no row needs to know whether another
        // follows. Two rows a and b give "[", "\n  a", ",\n  b", and End adds "\n ]".
        std::fprintf(out_, "%s\n  %s", n_++ ? "," : "", text.c_str());
        // A stream's error flag stays set until it is cleared, so an earlier failed write, the
        // bundle's header included, is noticed here as well.
        return !std::ferror(out_);
    }
    bool End() {
        // An empty list closes on its own line as "[]". The comma after the bracket is left out
        // for the last list only, since JSON allows none before the closing brace.
        std::fprintf(out_, "%s]%s\n", n_ ? "\n " : "", last_ ? "" : ",");
        return !std::ferror(out_);
    }
    std::size_t Count() const { return n_; }

private:
    std::FILE* out_;
    bool last_;
    std::size_t n_ = 0;
};

// Reads errno, so nothing that may change it should come between the failed write and this call.
// It returns false so that a caller can return its result directly.
bool WriteFailed(const std::string& path, std::string* error) {
    *error = "cannot write the bundle of " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

// An empty tag exports the whole history; any other tag must name a valve the store has. Text goes
// out while the tables are still being read, so a false return can leave part of a bundle in the
// stream. The stream is flushed but stays open for the caller to close.
bool WriteBundle(HistoryStore& store, const std::string& tag, std::FILE* out, BundleCounts* counts,
                 std::string* error) {
    QSqlDatabase& db = store.Database();
    const std::string& path = store.Path();
    if (!tag.empty() && !store.FindValve(tag, error)) return false;
    const bool all = tag.empty();
    std::fprintf(out, "{\n \"format\": \"%s\",\n \"schema_version\": %d,\n", kBundleFormat, store.SchemaVersion());
    // The runs stored under the valve and those moved to it or away from it.
    const std::string runFilter =
        all ? "" : " WHERE v.tag = ? OR r.id IN (SELECT c.run FROM corrections c JOIN valves f"
                   " ON f.id = c.from_valve OR f.id = c.to_valve WHERE f.tag = ?)";
    // Fills the two placeholders of one runFilter. It has to be called once for each time the
    // filter stands in a statement, in the order of the placeholders, and does nothing when all
    // valves are exported and the filter is empty.
    const auto bindTag = [&](QSqlQuery& q) {
        if (all) return;
        q.addBindValue(Q(tag));
        q.addBindValue(Q(tag));
    };
    Json rows;
    {
        // The valve, and the valves its runs and their corrections name.
        ListOut list(out, "valves", false);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The valves reach further than the tag asked for: if a run was moved from A to B, an
        // export of A also lists B, because import refuses a run or correction whose valve it
        // cannot find.
        q.prepare(Q(all ? std::string("SELECT * FROM valves ORDER BY tag")
                        : "SELECT * FROM valves WHERE tag = ? OR id IN (SELECT r.valve_id FROM runs r JOIN valves v"
                          " ON v.id = r.valve_id" + runFilter + ") OR id IN (SELECT c.from_valve FROM corrections c"
                          " WHERE c.run IN (SELECT r.id FROM runs r JOIN valves v ON v.id = r.valve_id" + runFilter +
                          ")) OR id IN (SELECT c.to_valve FROM corrections c WHERE c.run IN (SELECT r.id FROM runs r"
                          " JOIN valves v ON v.id = r.valve_id" + runFilter + ")) ORDER BY tag"));
        if (!all) {
            // Seven values in all for one valve: one for the tag itself and two for each of the
            // three copies of runFilter in the statement.
            q.addBindValue(Q(tag));
            for (int i = 0; i < 3; ++i) bindTag(q);
        }
        // The row number is left out because an importing history numbers its own rows; events,
        // runs and corrections refer to a valve by its tag instead.
        if (!Rows(q, {"id"}, &rows, error, path)) return false;
        for (const Json& v : rows)
            if (!list.Add(v)) return WriteFailed(path, error);
        counts->valves = list.Count();
        if (!list.End()) return WriteFailed(path, error);
    }
    {
        ListOut list(out, "events", false);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The tag is selected under its own name beside the event's columns and takes the place of
        // valve_id, which is left out below. Date and id in the ordering keep the output the same
        // from one export to the next.
        q.prepare(Q(std::string("SELECT v.tag AS tag, e.* FROM events e JOIN valves v ON v.id = e.valve_id") +
                    (all ? "" : " WHERE v.tag = ?") + " ORDER BY v.tag, e.on_date, e.id"));
        if (!all) q.addBindValue(Q(tag));
        if (!Rows(q, {"id", "valve_id"}, &rows, error, path)) return false;
        for (const Json& e : rows)
            if (!list.Add(e)) return WriteFailed(path, error);
        counts->events = list.Count();
        if (!list.End()) return WriteFailed(path, error);
    }
    {
        // One run at a time: its row, its steps, its files. The runs are
        // read a page at a time, each page whole before its runs' steps are
        // asked for (a server's driver streams one result per connection).
        ListOut list(out, "runs", false);
        constexpr int kPage = 100;
        // runFilter starts with " WHERE ", seven characters, which substr(7) cuts off so that the
        // condition can be combined with the page's lower bound. The brackets are needed because
        // the condition contains OR, which binds weaker than AND: without them the first
        // alternative would ignore the bound and return the same runs again.
        const std::string filter = all ? " WHERE r.run_id > ?" : " WHERE (" + runFilter.substr(7) + ") AND r.run_id > ?";
        QSqlQuery runs(db);
        runs.setForwardOnly(true);
        runs.prepare(Q("SELECT v.tag AS tag, r.* FROM runs r JOIN valves v ON v.id = r.valve_id" + filter +
                       " ORDER BY r.run_id LIMIT " + std::to_string(kPage)));
        // Both are prepared once and run again for each run, with only the key bound anew.
        QSqlQuery steps(db), files(db);
        steps.prepare("SELECT * FROM steps WHERE run = ? ORDER BY idx");
        files.prepare("SELECT * FROM run_files WHERE run = ?");
        std::string after;
        // Each page starts after the last run id of the one before, instead of at a counted
        // offset. A page that is not full ends the loop: 250 runs take pages of 100, 100 and 50,
        // while 200 runs take a third, empty page to find the end. The empty text in the first
        // round sorts before every non-empty run id.
        for (bool more = true; more;) {
            // After an exec, addBindValue starts again at the first placeholder, so each round
            // binds all values anew: the tag twice when there is a filter, then the last run id.
            bindTag(runs);
            runs.addBindValue(Q(after));
            if (!runs.exec()) {
                *error = path + ": cannot export: " + runs.lastError().databaseText().toStdString();
                return false;
            }
            std::vector<std::pair<long long, Json>> page;
            while (runs.next()) {
                const QSqlRecord rec = runs.record();
                Json run = Json::object();
                long long key = 0;
                for (int i = 0; i < rec.count(); ++i) {
                    const std::string name = rec.fieldName(i).toStdString();
                    // The row number stays beside the run as the key for its steps and files and
                    // does not go into the bundle; the tag column already names the valve.
                    if (name == "id") key = runs.value(i).toLongLong();
                    else if (name != "valve_id") run[name] = ToJson(runs.value(i));
                }
                page.emplace_back(key, std::move(run));
            }
            // Ends the page's result, which leaves the connection free for the queries below and
            // lets the same statement run again for the next page.
            runs.finish();
            more = page.size() == static_cast<std::size_t>(kPage);
            for (auto& [key, run] : page) {
                steps.addBindValue(key);
                if (!Rows(steps, {"run"}, &rows, error, path)) return false;
                run["steps"] = std::move(rows);
                files.addBindValue(key);
                if (!Rows(files, {"run"}, &rows, error, path)) return false;
                // A run without a files row gets null here, whereas steps is then an empty list.
                // Import accepts only an object for files.
                run["files"] = rows.empty() ? Json(nullptr) : std::move(rows[0]);
                // The page is ordered by run_id, so after its last run this holds the greatest id
                // written, where the next page begins.
                after = run.value("run_id", std::string());
                if (!list.Add(run)) return WriteFailed(path, error);
            }
        }
        counts->runs = list.Count();
        if (!list.End()) return WriteFailed(path, error);
    }
    {
        // The last list of the object, so no comma follows it; a list added after this one would
        // have to take over that flag.
        ListOut list(out, "corrections", true);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The outer joins keep corrections that name no valve, such as an invalidation; inner
        // joins would drop them. The join to valves v serves runFilter, which refers to v.tag.
        // Each row number left out below is replaced by a run id or tag selected here.
        q.prepare(Q("SELECT r.run_id AS run_id, f.tag AS from_tag, t.tag AS to_tag, c.* FROM corrections c"
                    " JOIN runs r ON r.id = c.run LEFT JOIN valves f ON f.id = c.from_valve"
                    " LEFT JOIN valves t ON t.id = c.to_valve JOIN valves v ON v.id = r.valve_id" +
                    runFilter + " ORDER BY r.run_id, c.at_utc, c.id"));
        bindTag(q);
        if (!Rows(q, {"id", "run", "from_valve", "to_valve"}, &rows, error, path)) return false;
        for (const Json& c : rows)
            if (!list.Add(c)) return WriteFailed(path, error);
        counts->corrections = list.Count();
        if (!list.End()) return WriteFailed(path, error);
    }
    std::fprintf(out, "}\n");
    // Much of the text may still sit in the stream's buffer, so a full disk can show only at this
    // flush. Without it the function could report success for an incomplete file.
    if (std::fflush(out) != 0 || std::ferror(out)) return WriteFailed(path, error);
    return true;
}

// Takes the same path as a bundle written to a file and parses the text back, so both forms hold
// the same content. The text and the parsed value are in memory together for a moment.
bool ExportBundle(HistoryStore& store, const std::string& tag, Json* bundle, std::string* error) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    if (!out) {
        *error = std::string("cannot export: ") + std::strerror(errno);
        return false;
    }
    BundleCounts n;
    const bool ok = WriteBundle(store, tag, out, &n, error);
    // open_memstream sets text and size reliably only after a flush or close, so the stream is
    // closed before they are read. The buffer belongs to the caller and is freed below whether or
    // not the export worked.
    std::fclose(out);
    if (ok) *bundle = Json::parse(std::string(text, size));
    std::free(text);
    return ok;
}

namespace {

// A column as this history declares it: what a bundle's value must be.
struct ColumnType {
    // Text is the kind for any declaration TypeOf does not recognise.
    enum Kind { Text, Integer, Real, Blob } kind = Text;
    bool nullable = true;
};
using TableColumns = std::map<std::string, ColumnType>;

// Looks for parts of the declared name, so one rule serves the spellings of both databases:
// "bigint" and "INTEGER" both contain INT, "double precision" contains DOUBLE, "bytea" is a Blob.
ColumnType TypeOf(const std::string& declared, bool nullable) {
    const std::string type = QString::fromStdString(declared).toUpper().toStdString();
    ColumnType c;
    if (type.find("INT") != std::string::npos) c.kind = ColumnType::Integer;
    else if (type.find("DOUBLE") != std::string::npos || type.find("REAL") != std::string::npos) c.kind = ColumnType::Real;
    else if (type.find("BLOB") != std::string::npos || type.find("BYTEA") != std::string::npos) c.kind = ColumnType::Blob;
    c.nullable = nullable;
    return c;
}

// Asks the database itself which columns the table has, so the import checks follow the schema as
// it stands and need no second list kept in step with it.
TableColumns ColumnsOf(HistoryStore& store, const char* table) {
    TableColumns out;
    QSqlQuery q(store.Database());
    if (store.OnServer()) {
        q.prepare("SELECT column_name, data_type, is_nullable FROM information_schema.columns"
                  " WHERE table_schema = current_schema() AND table_name = ?");
        q.addBindValue(QString(table));
        q.exec();
        while (q.next())
            out[q.value(0).toString().toStdString()] =
                TypeOf(q.value(1).toString().toStdString(), q.value(2).toString() == QLatin1String("YES"));
        return out;
    }
    // table_info gives name, declared type, not-null flag and primary key position in columns 1,
    // 2, 3 and 5. A primary key column is treated as not nullable even when its not-null flag is
    // 0, as SQLite reports for a plain INTEGER PRIMARY KEY.
    q.exec(Q(std::string("PRAGMA table_info(") + table + ")"));
    while (q.next())
        out[q.value(1).toString().toStdString()] =
            TypeOf(q.value(2).toString().toStdString(), q.value(3).toInt() == 0 && q.value(5).toInt() == 0);
    return out;
}

// Bounds what an error message quotes: a value's JSON text is cut after 40 bytes and marked with
// "...".
std::string Shown(const Json& v) {
    std::string text = v.dump();
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    return Printable(text);
}

// Empty, or why the value cannot be the column's.
std::string TypeProblem(const std::string& key, const Json& v, const ColumnType& c) {
    // Null is settled here for all kinds, so the cases below deal only with values that are
    // present.
    if (v.is_null()) return c.nullable ? "" : key + ": empty where a value belongs";
    switch (c.kind) {
    case ColumnType::Text:
        if (v.is_string()) return {};
        return key + ": " + Shown(v) + " where text belongs";
    case ColumnType::Integer:
        // Judged by how the number was written: 3 passes, 3.0 does not, and neither does true. A
        // Real column takes both 3 and 3.5.
        if (v.is_number_integer()) return {};
        return key + ": " + Shown(v) + " where a whole number belongs";
    case ColumnType::Real:
        if (v.is_number()) return {};
        return key + ": " + Shown(v) + " where a number belongs";
    case ColumnType::Blob:
        // Exactly the shape ToJson writes. A further key in the object is refused, since FromJson
        // would drop it without a word.
        if (v.is_object() && v.size() == 1 && v.contains("base64") && v["base64"].is_string()) return {};
        return key + ": " + Shown(v) + " where {\"base64\": ...} belongs";
    }
    return {};
}

// INSERT of a bundle's row: every key a column of this history with a
// value of the column's type (else *error names the row and the key),
// the extra values given, RETURNING id when asked.
// The statements prepared once for each table and set of columns a bundle's
// rows bring (most rows of a table bring the same).
using Statements = std::map<std::string, std::unique_ptr<QSqlQuery>>;

// `extra` carries values the bundle cannot know, such as the new row number of the valve or run.
// `conflict` names the unique column on which an existing row wins; then *inserted tells whether
// this call stored the row, and *id is set only if it did.
bool InsertChecked(QSqlDatabase& db, const char* table, const TableColumns& columns, const std::string& what,
                   const Json& row, const std::set<std::string>& skip,
                   const std::vector<std::pair<std::string, QVariant>>& extra, bool returning, long long* id,
                   std::string* error, const std::string& path, Statements* statements,
                   const char* conflict = nullptr, bool* inserted = nullptr) {
    std::string names, marks;
    std::vector<QVariant> values;
    for (const auto& [key, value] : row.items()) {
        // A row's id is this history's own number: one a bundle brings is
        // not taken (on a server it would not advance the identity, and the
        // next row numbered there would collide with it).
        if (skip.count(key) || key == "id") continue;
        // The key becomes part of the SQL text, where no placeholder can stand for a column name.
        // Only keys found among the table's own columns get that far; the values are bound.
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
    const std::string sql = "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")" +
                            (conflict ? " ON CONFLICT (" + std::string(conflict) + ") DO NOTHING" : "") +
                            (returning || conflict ? " RETURNING id" : "");
    // A new text creates an empty slot here, which is filled below; a known text finds its
    // prepared statement.
    std::unique_ptr<QSqlQuery>& cached = (*statements)[sql];
    if (!cached) {
        cached = std::make_unique<QSqlQuery>(db);
        if (!cached->prepare(Q(sql))) {
            *error = path + ": cannot import " + what + ": " + cached->lastError().databaseText().toStdString();
            // The slot is emptied again, since otherwise the next row with the same text would
            // find a statement that was never prepared and try to run it.
            cached.reset();
            return false;
        }
    }
    QSqlQuery& q = *cached;
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) {
        *error = path + ": cannot import " + what + ": " + q.lastError().databaseText().toStdString();
        return false;
    }
    // With a conflict clause: no row when another program stored it first.
    const bool got = q.next();
    if (inserted) *inserted = got;
    if (!got && !conflict && returning) {
        *error = path + ": cannot import " + what + ": no row stored";
        return false;
    }
    if (got && (returning || conflict) && id) *id = q.value(0).toLongLong();
    // The statement stays in the cache, so its result is closed here instead of being held open
    // until the next row of the same form.
    q.finish();
    return true;
}

}  // namespace

// What an import does with each element of a bundle, in one transaction
// the caller holds: every value checked against its column's type and
// every run against the ranges a run can have before it counts.
class BundleImport {
public:
    // The column lists are read once, so every element is checked against the same picture of the
    // schema. The store must outlive this object, which keeps references to it and to its
    // database.
    BundleImport(HistoryStore& store, int version)
        : store_(store), db_(store.Database()), path_(store.Path()), version_(version),
          valves_(ColumnsOf(store, "valves")), events_(ColumnsOf(store, "events")), runs_(ColumnsOf(store, "runs")),
          steps_(ColumnsOf(store, "steps")), files_(ColumnsOf(store, "run_files")),
          corrections_(ColumnsOf(store, "corrections")) {}

    // Counts what this import stored, and runs already held separately. The numbers hold only once
    // the caller has committed.
    ImportCounts counts;

    bool Valve(const Json& v, std::string* error) {
        if (!v.is_object() || !v.contains("tag") || !v["tag"].is_string()) return Bad("a valve without a tag", error);
        const std::string tag = v["tag"].get<std::string>();
        if (std::string why = TagProblem(tag); !why.empty()) return Bad("a valve: tag: " + why, error);
        long long id = 0;
        const int known = ValveId(v["tag"], &id, error);
        // A valve the history already has is kept as it is: its description and other fields are
        // not updated from the bundle. 1 becomes true here, and -1 becomes false with the error
        // Lookup has set.
        if (known != 0) return known > 0;
        bool inserted = false;
        if (!InsertChecked(db_, "valves", valves_, "the valve " + tag, v, {}, {}, false, &id, error, path_, &statements_,
                           "tag", &inserted))
            return false;
        if (inserted) ++counts.valves;
        return true;
    }

    // The valve is looked up in the history, not in the bundle, so the bundle's valves must have
    // been stored before. ValveId gives 0 for a tag that is not a string, so past the two checks
    // below the tag can be read as text.
    bool Event(const Json& e, std::string* error) {
        long long valve = 0;
        const int known = e.is_object() ? ValveId(e.value("tag", Json()), &valve, error) : 0;
        if (known < 0) return false;
        if (known == 0) return Bad("an event of a valve it does not list", error);
        const std::string what = "an event of " + e["tag"].get<std::string>();
        const Json day = e.value("on_date", Json());
        if (!day.is_string()) return Bad(what + ": on_date: " + Shown(day) + " where a day belongs", error);
        if (std::string why = DayProblem(day.get<std::string>()); !why.empty())
            return Bad(what + ": on_date: " + why, error);
        // The SELECT below binds these values before InsertChecked gets to see them, so their
        // types are checked here first.
        for (const char* k : {"on_date", "what", "by_whom", "note", "recorded_utc"})
            if (e.contains(k))
                if (std::string why = TypeProblem(k, e[k], events_.at(k)); !why.empty()) return Bad(what + ": " + why, error);
        // Events have no identifier that two histories share, so one with the same valve, day,
        // texts and recording time counts as the same event. It is then passed over and not
        // counted, which lets a bundle be imported again.
        QSqlQuery q(db_);
        q.prepare("SELECT 1 FROM events WHERE valve_id = ? AND on_date = ? AND what = ? AND by_whom = ? AND note = ?"
                  " AND recorded_utc = ?");
        q.addBindValue(valve);
        for (const char* k : {"on_date", "what", "by_whom", "note", "recorded_utc"})
            q.addBindValue(FromJson(e.value(k, Json())));
        if (!q.exec()) return Bad(what + ": " + q.lastError().databaseText().toStdString(), error);
        if (q.next()) return true;
        // "tag" is no column of events; the valve's row number found above goes in its place.
        if (!InsertChecked(db_, "events", events_, what, e, {"tag"}, {{"valve_id", valve}}, false, nullptr, error, path_, &statements_))
            return false;
        ++counts.events;
        return true;
    }

    // Stores a run with its steps and files, or passes it over if the run id is already held. A
    // failure after the first insert leaves rows behind, so the caller has to roll back when this
    // returns false.
    bool Run(const Json& r, std::string* error) {
        long long valve = 0;
        const int known = r.is_object() && r.contains("run_id") && r["run_id"].is_string()
                              ? ValveId(r.value("tag", Json()), &valve, error)
                              : 0;
        if (known < 0) return false;
        if (known == 0) return Bad("a run without a run id or of a valve it does not list", error);
        const std::string runId = r["run_id"].get<std::string>();
        if (std::string why = RunIdProblem(runId); !why.empty()) return Bad("a run: run_id: " + why, error);
        const std::string what = "the run " + runId;
        {
            long long key = 0;
            const int stored = RunKey(runId, &key, error);
            if (stored < 0) return false;
            // The run id alone decides: the stored run stays untouched, and the bundle's version
            // of it is neither compared nor checked further.
            if (stored > 0) {
                ++counts.runsKnown;
                return true;
            }
        }
        if (!r.contains("steps") || !r["steps"].is_array()) return Bad(what + ": steps: not a list of steps", error);
        const Json& steps = r["steps"];
        // Tells whether steps were lost or added on the way: a step_count of 12 with 11 steps in
        // the list is refused before anything of the run is stored.
        if (!r.contains("step_count") || !r["step_count"].is_number_integer() ||
            r["step_count"].get<long long>() != static_cast<long long>(steps.size()))
            return Bad(what + ": step_count: " + Shown(r.value("step_count", Json())) + " where its " +
                           std::to_string(steps.size()) + " steps belong",
                       error);
        if (!r.contains("files") || !r["files"].is_object()) return Bad(what + ": files: " + Shown(r.value("files", Json())) +
                                                                            " where its summary and samples belong",
                                                                        error);
        // A missing label reads as null, which equals none of the three words and is refused as
        // well.
        if (const Json label = r.value("label", Json()); label != "as-found" && label != "as-left" && label != "routine")
            return Bad(what + ": label: " + Shown(label) + " is not as-found, as-left or routine", error);
        // A bundle of version 1 says whether a run is valid in its row; the
        // corrections it brings along say it here.
        std::set<std::string> skip{"tag", "steps", "files"};
        if (version_ < 2) skip.insert("invalid");
        long long run = 0;
        bool inserted = false;
        if (!InsertChecked(db_, "runs", runs_, what, r, skip, {{"valve_id", valve}}, true, &run, error, path_, &statements_,
                           "run_id", &inserted))
            return false;
        // `run` holds no row number in this case, so returning here also keeps steps from being
        // attached to it.
        if (!inserted) {  // stored by another program since it was looked for
            ++counts.runsKnown;
            return true;
        }
        int n = 0;
        for (const Json& s : steps) {
            // Counts from 1 by position in the list, so a message can point to the step even when
            // the step's own fields are damaged.
            const std::string step = what + " step " + std::to_string(++n);
            if (!s.is_object()) return Bad(step + ": not a step", error);
            if (!InsertChecked(db_, "steps", steps_, step, s, {}, {{"run", run}}, false, nullptr, error, path_, &statements_))
                return false;
        }
        if (!InsertChecked(db_, "run_files", files_, what + " files", r["files"], {}, {{"run", run}}, false, nullptr,
                           error, path_, &statements_))
            return false;
        // The run as it now reads, against what a run can have.
        std::string why;
        auto back = store_.ReadRun(runId, false, &why);
        if (!back) return Bad(what + ": " + why, error);
        // The summary text is copied in from the bundle so that RunProblem can judge it together
        // with the rest of the run.
        back->summaryJson = r["files"].value("summary_json", std::string());
        if (why = RunProblem(*back); !why.empty()) return Bad(why, error);
        ++counts.runs;
        return true;
    }

    // The run must already be in the history, so corrections come after all runs. They are also
    // taken for runs the history held before, which is how a correction made elsewhere reaches a
    // run that was itself passed over.
    bool Correction(const Json& c, std::string* error) {
        if (!c.is_object() || !c.contains("run_id") || !c["run_id"].is_string())
            return Bad("a correction without its run", error);
        const std::string what = "a correction of " + Printable(c["run_id"].get<std::string>());
        long long run = 0;
        const int held = RunKey(c["run_id"].get<std::string>(), &run, error);
        if (held < 0) return false;
        if (held == 0) return Bad("a correction of a run it does not hold", error);
        const Json kind = c.value("kind", Json());
        if (kind != "move" && kind != "invalidate") return Bad(what + ": kind: " + Shown(kind) + " is not move or invalidate", error);
        if (kind == "move" && !c.value("to_tag", Json()).is_string())
            return Bad(what + ": to_tag: a move to no valve", error);
        // The bundle's run id and tags are turned into row numbers here, and the three text fields
        // are skipped in the insert below.
        std::vector<std::pair<std::string, QVariant>> extra{{"run", run}};
        for (const auto& [key, column] :
             {std::pair<const char*, const char*>{"from_tag", "from_valve"}, {"to_tag", "to_valve"}}) {
            long long valve = 0;
            // A correction may leave either tag out; the column is then not named in the INSERT.
            // For a move, to_tag was already required above. A tag that is present has to be
            // found.
            if (c.value(key, Json()).is_null()) continue;
            const int known = ValveId(c[key], &valve, error);
            if (known < 0) return false;
            if (known == 0) return Bad("a correction naming a valve it does not list", error);
            extra.emplace_back(column, valve);
        }
        // A missing field is read as null, so it is refused wherever its column does not allow
        // null.
        for (const char* k : {"kind", "who", "at_utc", "why"})
            if (std::string why = TypeProblem(k, c.value(k, Json()), corrections_.at(k)); !why.empty())
                return Bad(what + ": " + why, error);
        // The same run, kind, person, time and reason make it the same correction, which is passed
        // over without being counted. The valves are not part of the comparison.
        QSqlQuery same(db_);
        same.prepare("SELECT 1 FROM corrections WHERE run = ? AND kind = ? AND who = ? AND at_utc = ? AND why = ?");
        same.addBindValue(run);
        for (const char* k : {"kind", "who", "at_utc", "why"}) same.addBindValue(FromJson(c.value(k, Json())));
        if (!same.exec()) return Bad(what + ": " + same.lastError().databaseText().toStdString(), error);
        if (same.next()) return true;
        if (!InsertChecked(db_, "corrections", corrections_, what, c, {"run_id", "from_tag", "to_tag"}, extra, false,
                           nullptr, error, path_, &statements_))
            return false;
        ++counts.corrections;
        return true;
    }

private:
    // Gives all complaints about a bundle's content one opening. Database failures in Lookup and
    // InsertChecked use the store's path instead, so the two sorts can be told apart.
    static bool Bad(const std::string& what, std::string* error) {
        *error = "the bundle is damaged: " + what;
        return false;
    }

    // 1 with *id when the history has it, 0 when not; -1 with *error when
    // the history could not say (a failed statement is never "not found":
    // on a server it has ended the transaction too).
    int Lookup(const char* sql, const QString& value, long long* id, std::string* error) {
        // The statement needs exactly one placeholder and the row number as its first column.
        QSqlQuery q(db_);
        q.prepare(sql);
        q.addBindValue(value);
        if (!q.exec()) {
            *error = path_ + ": cannot import: " + q.lastError().databaseText().toStdString();
            return -1;
        }
        if (!q.next()) return 0;
        *id = q.value(0).toLongLong();
        return 1;
    }
    int ValveId(const Json& tag, long long* id, std::string* error) {
        // Anything but a string counts as not found without asking the database, so callers can
        // pass a bundle's value as it came.
        if (!tag.is_string()) return 0;
        return Lookup("SELECT id FROM valves WHERE tag = ?", Q(tag.get<std::string>()), id, error);
    }
    int RunKey(const std::string& runId, long long* id, std::string* error) {
        return Lookup("SELECT id FROM runs WHERE run_id = ?", Q(runId), id, error);
    }

    HistoryStore& store_;
    QSqlDatabase& db_;
    std::string path_;
    int version_;
    TableColumns valves_, events_, runs_, steps_, files_, corrections_;
    // Lives as long as one import, so rows of the same form share a statement across all its
    // elements.
    Statements statements_;
};

// *version is set as soon as the schema is an integer, even when the bundle is then refused as too
// new. Older versions pass; BundleImport deals with their differences. A missing format or schema
// arrives as null and fails its check.
std::string BundleVersionProblem(const Json& format, const Json& schema, int storeVersion, int* version) {
    if (format != kBundleFormat) return "not a bundle of positioner-history";
    if (!schema.is_number_integer()) return "the bundle names no schema version";
    *version = schema.get<int>();
    if (*version > storeVersion)
        return "the bundle has history schema version " + std::to_string(*version) + "; this history has version " +
               std::to_string(storeVersion) + ": use a newer program";
    return {};
}

namespace {

// Reads a bundle's text one element of its lists at a time: the top
// object's plain values (format, schema_version) and each element of a
// list (valves, events, runs, corrections) are handed over as they end;
// the elements of the lists in `skip` are passed over without being built.
// The memory it takes is that of one element, whatever the bundle's size.
class BundleReader : public nlohmann::json_sax<Json> {
public:
    // Both handlers receive the value to keep, and both must be set before parsing, since they are
    // called without a test. Returning false stops the parser; the handler should then put the
    // reason in `problem`.
    std::function<bool(const std::string& key, Json&& value)> top;
    std::function<bool(const std::string& list, Json&& element)> element;
    std::set<std::string> skip;
    std::string problem;  // why the reading stopped, when a handler said so
    std::set<std::string> lists;  // the top object's lists, empty ones too

    bool null() override { return Value(Json(nullptr)); }
    bool boolean(bool v) override { return Value(Json(v)); }
    bool number_integer(number_integer_t v) override { return Value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Value(Json(v)); }
    bool string(string_t& v) override { return Value(Json(std::move(v))); }
    // JSON text has no binary values; the base class requires the method because its parser also
    // reads binary formats.
    bool binary(binary_t&) override { return Value(Json(nullptr)); }
    bool start_object(std::size_t) override { return Start(Json::object()); }
    bool end_object() override { return End(); }
    bool start_array(std::size_t) override {
        // Only an array directly in the top object opens a list. It is not built as a value, and
        // its elements go out one by one. An array deeper down, or inside a top value being built,
        // goes to Start like any other container.
        if (depth_ == 1 && stack_.empty()) {  // a list of the top object
            ++depth_;
            list_ = key_;
            lists.insert(key_);
            return true;
        }
        return Start(Json::array());
    }
    bool end_array() override {
        // The same test in reverse: no element is being built or passed over, so this bracket
        // closes the list itself and not an array within an element.
        if (depth_ == 2 && stack_.empty() && skipped_ == 0) {
            --depth_;
            list_.clear();
            return true;
        }
        return End();
    }
    bool key(string_t& k) override {
        // Keys inside a value go to pendingKey_, so key_ still holds the top object's key when a
        // nested top value is finished and handed to `top`.
        if (skipped_ > 0) return true;
        if (stack_.empty()) key_ = k;
        else pendingKey_ = k;
        return true;
    }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) override {
        problem = "not JSON (at byte " + std::to_string(at) + ": " + e.what() + ")";
        return false;
    }

private:
    bool Building() const { return !stack_.empty(); }
    bool Skipping() const { return depth_ == 2 && !list_.empty() && skip.count(list_); }

    // For {"runs":[{"steps":[{"idx":1}]}]} the top brace sets depth_ to 1 and the "runs" bracket
    // to 2, without coming here. The run's brace starts current_; the steps array and the step's
    // brace are each added to their parent and pushed. depth_ stays at 2 throughout, as deeper
    // nesting is counted by the stack.
    bool Start(Json&& container) {
        if (depth_ == 0) {  // the top object
            if (!container.is_object()) return Refuse("not a bundle of positioner-history");
            ++depth_;
            return true;
        }
        // Each container opened inside a skipped element raises the count and End lowers it, so
        // the element is over when the count is back at 0.
        if (Skipping() || skipped_ > 0) {
            ++skipped_;
            return true;
        }
        if (!Building()) {
            current_ = std::move(container);
            stack_.push_back(&current_);
            return true;
        }
        stack_.push_back(Add(std::move(container)));
        return true;
    }

    bool End() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        if (!Building()) {  // the top object's end
            --depth_;
            return true;
        }
        // Popping the last pointer means the outermost container has closed, so the element in
        // current_ is complete.
        stack_.pop_back();
        if (!stack_.empty()) return true;
        return Done();
    }

    bool Value(Json&& v) {
        if (depth_ == 0) return Refuse("not a bundle of positioner-history");
        if (skipped_ > 0) return true;
        if (Building()) {
            Add(std::move(v));
            return true;
        }
        // A plain value standing directly in a skipped list has no nesting to count and is dropped
        // here.
        if (Skipping()) return true;
        current_ = std::move(v);
        return Done();
    }

    // An element of a list, or a value of the top object, is whole.
    bool Done() {
        // current_ is moved out and reset before the handler runs, so the handler owns the element
        // and the reader keeps nothing of it.
        Json whole = std::move(current_);
        current_ = Json();
        if (depth_ == 2 && !list_.empty()) return element(list_, std::move(whole));
        return top(key_, std::move(whole));
    }

    // Puts the value into the innermost open container and returns where it now lies, which Start
    // pushes if it is a container itself. A key that occurs twice in an object keeps its last
    // value.
    Json* Add(Json&& v) {
        Json& into = *stack_.back();
        if (into.is_array()) {
            into.push_back(std::move(v));
            return &into.back();
        }
        Json& slot = into[pendingKey_];
        slot = std::move(v);
        return &slot;
    }

    bool Refuse(const std::string& why) {
        problem = why;
        return false;
    }

    int depth_ = 0;        // 1: in the top object; 2: in one of its lists
    int skipped_ = 0;      // how deep in an element passed over
    std::string key_;      // the top object's key last read
    std::string list_;     // the list being read
    std::string pendingKey_;
    Json current_;
    // The open containers from the outside in, pointing into current_. Only the innermost one
    // grows, so an array that moves its elements while growing has no open element that a pointer
    // refers to.
    std::vector<Json*> stack_;
};

// The bundle read from its start by `open` (a file, or text in memory):
// first everything but its runs, then, the history checked against its
// version and the small parts stored, its runs one at a time.
using Source = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Two passes, because nothing is assumed about the order of keys: runs may stand before the valves
// they need or before the schema version. The first pass holds everything but the runs in memory.
// `open` must give a fresh stream from the start at each call.
bool ImportFrom(HistoryStore& store, const std::function<Source()>& open, ImportCounts* counts, std::string* error) {
    Json format, schema;
    std::vector<Json> valves, events, corrections;
    std::set<std::string> lists;
    auto firstIn = open();
    if (!firstIn) {
        *error = "cannot read the bundle";
        return false;
    }
    {
        BundleReader first;
        first.skip = {"runs"};
        // An array never arrives here as a whole, so one of the four list names with a value means
        // the bundle holds something else under it. Other unknown keys are ignored.
        first.top = [&](const std::string& key, Json&& v) {
            if (key == "format") format = std::move(v);
            else if (key == "schema_version") schema = std::move(v);
            else if (key == "valves" || key == "events" || key == "runs" || key == "corrections") {
                first.problem = "the bundle's " + key + " are not a list";
                return false;
            }
            return true;
        };
        first.element = [&](const std::string& list, Json&& e) {
            if (list == "valves") valves.push_back(std::move(e));
            else if (list == "events") events.push_back(std::move(e));
            else if (list == "corrections") corrections.push_back(std::move(e));
            return true;
        };
        // The last argument makes the parser insist on the end of the input after the object, so
        // trailing text is an error.
        const bool parsed = Json::sax_parse(firstIn.get(), &first, nlohmann::json::input_format_t::json, true);
        if (!parsed) {
            *error = first.problem.empty() ? "not a bundle of positioner-history" : first.problem;
            return false;
        }
        lists = first.lists;
    }
    firstIn.reset();
    int version = 0;
    // Version and completeness are settled before the transaction begins, so a bundle refused for
    // either has changed nothing.
    if (std::string why = BundleVersionProblem(format, schema, store.SchemaVersion(), &version); !why.empty()) {
        *error = why;
        return false;
    }
    // An empty list is accepted, a missing one is not: "events": [] passes, while a bundle without
    // the key is refused.
    for (const char* part : {"valves", "events", "runs", "corrections"})
        if (!lists.count(part)) {
            *error = std::string("the bundle has no list of ") + part;
            return false;
        }
    if (!store.Begin(error)) return false;
    BundleImport in(store, version);
    bool ok = true;
    // After the first failure the && keeps the remaining elements from being tried, so *error
    // keeps the message of the element that failed. The same holds for events and corrections.
    for (const Json& v : valves) ok = ok && in.Valve(v, error);
    for (const Json& e : events) ok = ok && in.Event(e, error);
    valves.clear();
    events.clear();
    if (ok) {
        auto secondIn = open();
        BundleReader second;
        second.skip = {"valves", "events", "corrections"};
        second.top = [](const std::string&, Json&&) { return true; };
        second.element = [&](const std::string& list, Json&& r) {
            if (list != "runs") return true;
            if (in.Run(r, error)) return true;
            // Passes Run's message through the reader; without it the stopped parse would be
            // reported below as a bundle that could not be read again.
            second.problem = *error;
            return false;
        };
        ok = secondIn && Json::sax_parse(secondIn.get(), &second, nlohmann::json::input_format_t::json, true);
        if (!ok && !second.problem.empty()) *error = second.problem;
        else if (!ok) *error = "the bundle could not be read again";
    }
    for (const Json& c : corrections) ok = ok && in.Correction(c, error);
    // All or nothing: a single bad element undoes everything stored so far, and *counts stays as
    // the caller had it. It is set only after the commit has succeeded.
    if (!ok) {
        store.Rollback();
        return false;
    }
    if (!store.Commit(error)) return false;
    *counts = in.counts;
    return true;
}

}  // namespace

// A file that cannot be opened gives an empty Source, for which unique_ptr does not call fclose,
// and ImportFrom reports it.
bool ImportBundleFile(HistoryStore& store, const std::string& path, ImportCounts* counts, std::string* error) {
    return ImportFrom(
        store, [&path]() { return Source(std::fopen(path.c_str(), "rb"), std::fclose); }, counts, error);
}

bool ImportBundle(HistoryStore& store, const Json& b, ImportCounts* counts, std::string* error) {
    if (!b.is_object()) {
        *error = "not a bundle of positioner-history";
        return false;
    }
    // The value is turned back into text so that it goes through the same reader and checks as a
    // file. The text has to outlive both streams, which read it in place.
    const std::string text = b.dump(-1, ' ', false, Json::error_handler_t::replace);
    return ImportFrom(
        store,
        [&text]() { return Source(::fmemopen(const_cast<char*>(text.data()), text.size(), "r"), std::fclose); },
        counts, error);
}

// A leading =, +, -, @, tab or carriage return gets an apostrophe in front, so a spreadsheet shows
// the text instead of computing it. Quoting comes second and encloses the apostrophe: -5, "low"
// becomes "'-5, ""low""". Numbers go through Cell instead, so a negative measurement stays a
// number.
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

// The readable form of a run, with its own key names and nested results; it is not the row form
// WriteBundle uses. Absent measurements, an empty verdict and an empty reason become null.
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
        // Splits the comma-separated text into a list: "a,b" gives "a" at 0, moves on to 2, gives
        // "b" and ends at 3. An empty text gives an empty list, and a comma at the very end adds
        // no empty entry.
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
    // Null means the test was not made. A test that was made but found nothing is an object with
    // found set to false.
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
        // Only a move has valves to name, so other kinds lack the two keys altogether.
        if (c.kind == "move") {
            one["from_tag"] = c.fromTag;
            one["to_tag"] = c.toTag;
        }
        cs.push_back(std::move(one));
    }
    j["corrections"] = std::move(cs);
    return j;
}

// The valve must exist. The report is built aside and moved to *out at the end, so a run that
// cannot be read leaves the caller's value unchanged.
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

// One row for each step, with the run's own values repeated on it, so a run with three steps gives
// three rows. Corrections and files are not part of it. *csv is set only on success.
bool ExportCsv(HistoryStore& store, const std::string& tag, std::string* csv, std::string* error) {
    if (!store.FindValve(tag, error)) return false;
    // The order here must match head, the step's cells and tail below: 10 columns of the run, 13
    // of the step and 6 of the dead band and ramp. The "ramp." prefix sets apart two names that
    // would otherwise occur twice.
    std::string out =
        "tag,run_id,started_utc,utc_offset_min,label,outcome,verdict,invalid,operator,note,step,step_pct,direction,"
        "point_pct,dead_time_ms,t63_ms,t86_ms,t98_ms,overshoot_pct,travel_gain,settling_ms,flagged,reason,"
        "dead_band_pct,hysteresis_dead_band_pct,ramp.dead_band_pct,linearity_pct,ramp.travel_gain,resolution_pct\n";
    for (const RunListRow& row : store.Runs(tag, error)) {
        const auto r = store.ReadRun(row.runId, false, error);
        if (!r) return false;
        // Ends with a comma and tail with the line's end, so whatever stands between them has to
        // supply the 13 step columns, each followed by its comma.
        std::string head = CsvText(r->tag) + "," + CsvText(r->runId) + "," + CsvText(r->startedUtc) + "," +
                           (r->utcOffsetMin ? std::to_string(*r->utcOffsetMin) : "") + "," + CsvText(r->label) + "," +
                           CsvText(r->outcome) + "," + CsvText(r->verdict) + "," + (r->invalid ? "1" : "0") + "," +
                           CsvText(r->operatorName) + "," + CsvText(r->note) + ",";
        const std::string tail = Cell(r->deadBand.deadBandPct) + "," + Cell(r->ramp.hysteresisDeadBandPct) + "," +
                                 Cell(r->ramp.deadBandPct) + "," + Cell(r->ramp.linearityPct) + "," +
                                 Cell(r->ramp.travelGain) + "," + Cell(r->ramp.resolutionPct) + "\n";
        // A run without steps still gets one row, with its step columns empty, so that it is not
        // lost from the table and its dead band and ramp values are kept.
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
