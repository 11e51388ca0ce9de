// A valve history database through Qt SQL: SQLite (QSQLITE) on a laptop,
// or a site's PostgreSQL server (QPSQL, the address read by libpq: see
// ServerAddress.h). The schema and every statement are the same for both
// but for what a Dialect says (the identity columns, the key and text
// columns, the binary column, how a write transaction starts) and where the
// identity and schema version are kept (SQLite's header; a table of its own
// on a server).
//
// On a server the schema is the administrator's: programs never create or
// change it (Access::Migrate does, for positioner-history migrate); an
// older schema is refused naming that command, a newer one as on a file.
// Writers are kept apart by the statements (ON CONFLICT DO NOTHING, then
// the row read back): two programs adding the same new valve both succeed.
//
// The file is the user's: created 0600 in a 0700 folder, never recreated
// over a file that is not a history (a foreign or damaged file is named in
// the error and left as it was), never opened by a program older than its
// schema. Migrations run in one transaction after a copy of the file is
// made beside it (VACUUM INTO). Every value goes through bound parameters.
// A run is stored in one transaction, whole or not at all, and its row
// stays as stored: corrections (moving a run to another valve, marking it
// invalid) are rows of their own with who, when and why, and the run's
// valve and validity are derived from them when read; nothing is ever
// deleted or updated but a valve's own description.
//
// Times are given by the caller (the store reads no clock).
#pragma once

#include <QSqlDatabase>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HistoryTypes.h"

namespace history {

// The figures a trend can follow, by their summary keys.
struct FigureInfo {
    const char* key;      // "t86_ms", "dead_band_pct", "ramp.dead_band_pct" ...
    const char* column;   // its column
    bool perStep;         // a step figure: the run's value is the mean over its matching steps
    const char* unit;     // "ms", "%", ""
};
const std::vector<FigureInfo>& Figures();
const FigureInfo* FindFigure(const std::string& key);

struct Migration {
    int to;  // the schema version after it
    std::vector<std::string> statements;
};

class HistoryStore {
public:
    static constexpr int kSchemaVersion = 2;
    // The real migrations, from an empty file up to kSchemaVersion.
    static std::vector<Migration> Migrations();

    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Write: to store something (a missing history is made, whole, under a
    // name of its own and linked into place; a file that cannot be written
    // is refused as such). Read: to read (a missing history is refused; a
    // file that cannot be written, or when SQLite cannot make its log beside
    // it, is read as it is, without a trace). Inspect: to see whether the
    // file is a history this program can use, read as it is, changing
    // nothing.
    // Migrate: to create or upgrade the schema on a server (on a file, the
    // same as Write, which upgrades a file by itself).
    enum class Access { Write, Read, Inspect, Migrate };

    // Opens the history at `path`, migrating it up to the last of
    // `migrations` (unless it is only read). backupStamp names the copy
    // made before a migration ("20261215T231500Z"). A link at the path, an
    // empty file, a foreign, damaged, cut or newer file is refused and left
    // as it is; "damaged" is said only of a file whose bytes are wrong.
    // False with *error naming the file.
    bool Open(const std::string& path, std::string* error, const std::string& backupStamp,
              const std::vector<Migration>& migrations = Migrations(), Access access = Access::Write);
    bool ReadOnly() const { return readOnly_; }
    // The history is on a PostgreSQL server (else in an SQLite file).
    bool OnServer() const { return server_; }
    // The last Open failed because the history could not be reached (a
    // server that does not answer or refuses the connection), not because of
    // what it holds: a run may go ahead and be filed later.
    bool Unreachable() const { return unreachable_; }
    // The connection closed (Open may be called again).
    void Close();
    const std::string& Path() const { return path_; }
    int SchemaVersion() const { return version_; }
    // The copy made before the last migration, empty when none was made.
    const std::string& LastBackup() const { return backup_; }

    // Valves: added when first named; described again with UpdateValve.
    bool AddValve(const Valve& v, const std::string& nowUtc, std::string* error);
    bool UpdateValve(const Valve& v, std::string* error);
    std::vector<Valve> Valves(std::string* error = nullptr);
    std::optional<Valve> FindValve(const std::string& tag, std::string* error = nullptr);
    // Runs per valve (valid and invalid), for the list of valves.
    std::vector<std::pair<int, int>> RunCounts(const std::vector<Valve>& valves);

    bool AddEvent(MaintenanceEvent* e, const std::string& nowUtc, std::string* error);
    std::vector<MaintenanceEvent> Events(const std::string& tag, std::string* error = nullptr);

    enum class Saved { Stored, AlreadyStored, Failed };
    // One transaction: the valve (added when new), the run, its steps and
    // files. A run id already stored is left as it is (AlreadyStored).
    Saved SaveRun(const RunRecord& r, const std::string& nowUtc, std::string* error);
    bool HasRun(const std::string& runId);
    // withFiles: the summary and the samples too.
    std::optional<RunRecord> ReadRun(const std::string& runId, bool withFiles, std::string* error);
    // A run id or its first characters (at least 4), when only one run has
    // them; empty with *error otherwise.
    std::string ResolveRunId(const std::string& prefix, std::string* error);
    std::vector<RunListRow> Runs(const std::string& tag, std::string* error);
    // Every run's id, in the order they were stored.
    std::vector<std::string> AllRunIds(std::string* error);
    // The latest run of the tag with the label (any label when empty), valid runs only.
    std::string LatestRun(const std::string& tag, const std::string& label, std::string* error);

    // Corrections, each a row of its own with who, when and why (only ever
    // inserted): the run is `toTag`'s from now on (the valve added when
    // new); the run is invalid from now on. The run's own row is left as it
    // was stored: its valve and validity are read from its corrections.
    bool MoveRun(const std::string& runId, const std::string& toTag, const std::string& who,
                 const std::string& atUtc, const std::string& why, std::string* error);
    bool InvalidateRun(const std::string& runId, const std::string& who, const std::string& atUtc,
                       const std::string& why, std::string* error);
    // A run's corrections, or every one when runId is empty, oldest first.
    std::vector<Correction> Corrections(const std::string& runId, std::string* error = nullptr);

    // The figure over the valve's valid runs, oldest first, with the
    // valve's maintenance events in between. stepPct / pointPct narrow a
    // step figure to steps of that size / at that operating point.
    std::vector<TrendPoint> Trend(const std::string& tag, const FigureInfo& figure, std::optional<double> stepPct,
                                  std::optional<double> pointPct, std::string* error);

    // On a file, PRAGMA integrity_check and foreign_key_check (a server
    // keeps its pages and references itself); every run whole (its steps
    // and files) and its samples readable: empty, else the faults.
    // Each run's figures against its summary are held by filing's
    // CheckHistory, which knows the summary.
    std::vector<std::string> Check(std::string* error);

    // A write transaction that waits its turn (BEGIN IMMEDIATE on SQLite; a
    // plain transaction on a server, where a failed statement ends it:
    // after a failure, Rollback before anything else is read).
    bool Begin(std::string* error);
    bool Commit(std::string* error);
    void Rollback();

    QSqlDatabase& Database() { return db_; }

private:
    bool Exec(const std::string& sql, std::string* error);
    long long ValveId(const std::string& tag, bool add, const std::string& nowUtc, std::string* error);
    long long RunKey(const std::string& runId, std::string* error);
    bool Migrate(const std::vector<Migration>& migrations, const std::string& backupStamp, std::string* error);
    // The connection (read-only: nothing made beside the file); inspect:
    // the file's owner, version and size read and held against this program.
    bool Connect(const std::string& path, bool readOnly, bool inspect, std::string* error);
    // The same on a server: connected, its identity and version read and
    // held against this program; the schema made or upgraded when asked.
    bool OpenServer(const std::string& address, std::string* error, const std::vector<Migration>& migrations,
                    Access access);
    bool MigrateServer(const std::vector<Migration>& migrations, std::string* error);
    std::string Fail(const std::string& what, const QSqlError& e) const;
    // The write-ahead log folded into the file once it holds kLogBytes.
    static constexpr long long kLogBytes = 64LL << 20;
    void FoldLogWhenLong();

    std::string connection_;
    QSqlDatabase db_;
    std::string path_;
    int version_ = 0;
    int latest_ = 0;
    long long fileVersion_ = 0;
    bool readOnly_ = false;
    bool damaged_ = false;  // the last refusal was of the file's bytes or owner
    bool unreachable_ = false;
    bool server_ = false;
    std::string backup_;
};

// Empty, or why `path` names no history this store can open: a PostgreSQL
// address that cannot be used (a password in it, libpq cannot read it), and
// any other address with a scheme ("file:///x", "mysql://h/db"), refused in
// words rather than taken as folders named "file:". Open refuses them too.
std::string AddressProblem(const std::string& path);

// The default file: $XDG_DATA_HOME/valve-console/history.sqlite
// ($HOME/.local/share when XDG_DATA_HOME is not set).
std::string DefaultPath();

}  // namespace history
