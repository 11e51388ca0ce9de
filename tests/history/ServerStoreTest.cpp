// A history on a PostgreSQL server: its identity and version held against
// this program (a foreign, newer or older database refused and left as it
// is; migrate makes and upgrades it), a server that cannot be reached said
// as such, an ordinary user's rights enough to file and correct but not to
// change the schema, two connections adding the same new valve at once, and
// a laptop's bundle carried to the server and back exactly.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "Exchange.h"
#include "HistoryStore.h"
#include "SyntheticRun.h"
#include "TempFiles.h"
#include "TestServer.h"

namespace history {
namespace {

using testing::SyntheticRun;
constexpr const char* kNow = "2026-06-01T12:00:00Z";
using Access = HistoryStore::Access;

struct Server : ::testing::Test {
    std::unique_ptr<testserver::Database> db;
    std::string address;
    void SetUp() override {
        if (testserver::Folder().empty()) GTEST_SKIP() << testserver::kNoServer;
        db = std::make_unique<testserver::Database>();
        ASSERT_EQ(db->error, "");
        address = db->Address();
    }
    std::string Admin(const std::string& sql) { return testserver::Admin(sql, db->name); }
    // The names of the database's tables and views, and its identity's rows.
    std::string Contents() {
        std::string out;
        QSqlDatabase c = QSqlDatabase::addDatabase("QPSQL", "contents");
        c.setHostName(QString::fromStdString(testserver::Folder()));
        c.setDatabaseName(QString::fromStdString(db->name));
        c.setUserName(QString::fromStdString(testserver::User()));
        if (c.open()) {
            QSqlQuery q(c);
            q.exec("SELECT relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                   " WHERE n.nspname = 'public' ORDER BY relname");
            while (q.next()) out += q.value(0).toString().toStdString() + " ";
            if (q.exec("SELECT * FROM valve_history_identity"))
                while (q.next()) out += "[" + q.value(0).toString().toStdString() + " " + q.value(1).toString().toStdString() + "]";
        }
        c.close();
        c = QSqlDatabase();
        QSqlDatabase::removeDatabase("contents");
        return out;
    }
    void Migrate() {
        HistoryStore s;
        std::string error;
        ASSERT_TRUE(s.Open(address, &error, "", HistoryStore::Migrations(), Access::Migrate)) << error;
        ASSERT_EQ(s.SchemaVersion(), HistoryStore::kSchemaVersion);
    }
};

// A database that is not this program's history (or not yet, or not this
// version of it) is refused before anything is written, and left as it is.
TEST_F(Server, OnlyAHistoryOfThisVersionIsOpenedAndNothingElseIsChanged) {
    const char* const identity = "CREATE TABLE valve_history_identity (application TEXT, schema_version INTEGER);";
    struct Case {
        const char* name;
        std::string setup;  // SQL run as the administrator first
        std::string says;   // what the refusal says after the address ("%MIGRATE%": the command)
        bool migrates;      // migrate makes it a history of this version
    } cases[] = {
        {"empty", "", " holds no valve history yet: whoever administers the database creates it with %MIGRATE%", true},
        {"foreign", "CREATE TABLE orders (id INTEGER)",
         " is not a valve history (a database of another application: it has tables but no valve_history_identity);"
         " it was left as it is",
         false},
        {"another application", std::string(identity) + "INSERT INTO valve_history_identity VALUES ('plant-books', 2)",
         " is not a valve history (a database of another application: plant-books); it was left as it is", false},
        {"two identities",
         std::string(identity) + "INSERT INTO valve_history_identity VALUES ('valve-console history', 2),"
                                 " ('valve-console history', 2)",
         " is not a valve history (its valve_history_identity holds 2 rows where one belongs); it was left as it is",
         false},
        {"newer", std::string(identity) + "INSERT INTO valve_history_identity VALUES ('valve-console history', 9)",
         " has history schema version 9; this program knows version 2 and older: use a newer program", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testserver::Database fresh;
        ASSERT_EQ(fresh.error, "");
        if (!c.setup.empty()) {
            ASSERT_EQ(testserver::Admin(c.setup, fresh.name), "");
        }
        const std::string here = fresh.Address();
        std::string says = here + c.says;
        if (const std::size_t at = says.find("%MIGRATE%"); at != std::string::npos)
            says.replace(at, 9, "positioner-history migrate --db '" + here + "'");
        for (Access access : {Access::Write, Access::Read, Access::Inspect}) {
            HistoryStore s;
            std::string error;
            EXPECT_FALSE(s.Open(here, &error, "", HistoryStore::Migrations(), access));
            EXPECT_EQ(error, says);
            EXPECT_FALSE(s.Unreachable());
        }
        HistoryStore m;
        std::string error;
        EXPECT_EQ(m.Open(here, &error, "", HistoryStore::Migrations(), Access::Migrate), c.migrates) << error;
        if (c.migrates) {
            HistoryStore s;
            ASSERT_TRUE(s.Open(here, &error, "")) << error;
            EXPECT_EQ(s.SchemaVersion(), HistoryStore::kSchemaVersion);
            EXPECT_EQ(s.SaveRun(SyntheticRun("FV-101", 1, 1), kNow, &error), HistoryStore::Saved::Stored) << error;
        } else {
            EXPECT_EQ(error, says);
        }
    }
}

// An older history: programs say how to upgrade it; migrate upgrades it
// with its runs as they were (a version 1 invalid run keeps its effect).
TEST_F(Server, AnOlderHistoryIsUpgradedByMigrateOnly) {
    const std::vector<Migration> all = HistoryStore::Migrations();
    const std::vector<Migration> v1(all.begin(), all.begin() + 1);
    std::string error;
    {
        HistoryStore s;
        ASSERT_TRUE(s.Open(address, &error, "", v1, Access::Migrate)) << error;
        ASSERT_EQ(s.SchemaVersion(), 1);
        ASSERT_EQ(s.SaveRun(SyntheticRun("FV-101", 1, 1), kNow, &error), HistoryStore::Saved::Stored) << error;
        QSqlQuery q(s.Database());
        ASSERT_TRUE(q.exec("UPDATE runs SET invalid = 1"));
    }
    const std::string before = Contents();
    for (Access access : {Access::Write, Access::Read, Access::Inspect}) {
        HistoryStore s;
        EXPECT_FALSE(s.Open(address, &error, "", all, access));
        EXPECT_EQ(error, address + " has history schema version 1; this program uses version 2: whoever administers"
                                   " the database upgrades it with positioner-history migrate --db '" + address + "'");
        EXPECT_FALSE(s.Unreachable());
    }
    EXPECT_EQ(Contents(), before);
    HistoryStore m;
    ASSERT_TRUE(m.Open(address, &error, "", all, Access::Migrate)) << error;
    EXPECT_EQ(m.SchemaVersion(), 2);
    EXPECT_EQ(m.LastBackup(), "");  // no copy on a server: the administrator's backups are the server's
    const auto runs = m.Runs("FV-101", &error);
    ASSERT_EQ(runs.size(), 1u) << error;
    EXPECT_TRUE(runs[0].invalid);
    EXPECT_NE(Contents().find("[valve-console history 2]"), std::string::npos) << Contents();
    // Again: nothing to do.
    HistoryStore again;
    ASSERT_TRUE(again.Open(address, &error, "", all, Access::Migrate)) << error;
    EXPECT_TRUE(again.Check(&error).empty()) << error;
}

// Could not be reached, or refused the connection: a run may be filed
// later. What the server holds is never taken for that.
TEST_F(Server, AServerThatCannotBeReachedOrRefusesIsSaidSo) {
    TempDir nowhere{"history_no_server"};
    const std::string cases[] = {
        "host=" + nowhere.path + " dbname=history user=valve",
        "host=" + testserver::Folder() + " dbname=no_such_database user=" + testserver::User(),
        "host=" + testserver::Folder() + " dbname=" + db->name + " user=no_such_role",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        for (Access access : {Access::Write, Access::Read, Access::Inspect, Access::Migrate}) {
            HistoryStore s;
            std::string error;
            EXPECT_FALSE(s.Open(c, &error, "", HistoryStore::Migrations(), access));
            EXPECT_TRUE(s.Unreachable());
            EXPECT_EQ(error.rfind(c + ": the history's server could not be reached or refused the connection (", 0), 0u)
                << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
    EXPECT_EQ(nowhere.Entries(), 0u);
}

// The connection's timeouts: given with the address, or set once
// connected when a service file gave the connection (unless the server's
// session has its own).
TEST_F(Server, EveryConnectionHasItsStatementAndLockTimeouts) {
    Migrate();
    TempDir dir{"history_service"};
    {
        std::FILE* f = std::fopen((dir / "services").c_str(), "w");
        ASSERT_TRUE(f);
        std::fprintf(f, "[site]\nhost=%s\ndbname=%s\nuser=%s\n\n[own]\nhost=%s\ndbname=%s\nuser=%s\n"
                        "options=-c statement_timeout=7s\n",
                     testserver::Folder().c_str(), db->name.c_str(), testserver::User().c_str(),
                     testserver::Folder().c_str(), db->name.c_str(), testserver::User().c_str());
        std::fclose(f);
    }
    ::setenv("PGSERVICEFILE", (dir / "services").c_str(), 1);
    struct Case {
        std::string address;
        const char* statement;
        const char* lock;
    } cases[] = {
        {address, "2min", "30s"},
        {address + " options='-c lock_timeout=5s'", "2min", "5s"},
        {"service=site", "2min", "30s"},
        {"service=own", "7s", "30s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        HistoryStore s;
        std::string error;
        ASSERT_TRUE(s.Open(c.address, &error, "")) << error;
        QSqlQuery q(s.Database());
        ASSERT_TRUE(q.exec("SHOW statement_timeout") && q.next());
        EXPECT_EQ(q.value(0).toString().toStdString(), c.statement);
        ASSERT_TRUE(q.exec("SHOW lock_timeout") && q.next());
        EXPECT_EQ(q.value(0).toString().toStdString(), c.lock);
        ASSERT_TRUE(q.exec("SHOW tcp_keepalives_idle") && q.next());
    }
    ::unsetenv("PGSERVICEFILE");
}

// The rights the manual gives a technician: enough to file a run, correct
// it, add an event and describe a valve; not to change the schema.
constexpr const char* kTechnicianGrants[] = {
    "GRANT CONNECT ON DATABASE %DB% TO %ROLE%",
    "GRANT USAGE ON SCHEMA public TO %ROLE%",
    "GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO %ROLE%",
    "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %ROLE%",
    "GRANT UPDATE (description, site, unit, notes) ON valves TO %ROLE%",
};

std::string Filled(std::string sql, const std::string& db, const std::string& role) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"%DB%", db}, {"%ROLE%", role}})
        for (std::size_t at = sql.find(from); at != std::string::npos; at = sql.find(from))
            sql.replace(at, from.size(), to);
    return sql;
}

TEST_F(Server, ATechniciansGrantsFileAndCorrectButDoNotChangeTheSchema) {
    Migrate();
    const std::string role = "tech_" + db->name;
    ASSERT_EQ(testserver::Admin("CREATE ROLE " + role + " LOGIN"), "");
    struct DropRole {
        std::string role;
        std::unique_ptr<testserver::Database>& db;
        ~DropRole() {
            db.reset();  // its privileges go with it
            testserver::Admin("DROP ROLE IF EXISTS " + role);
        }
    } dropRole{role, db};
    for (const char* g : kTechnicianGrants) ASSERT_EQ(Admin(Filled(g, db->name, role)), "");
    const std::string mine = db->Address(role);
    HistoryStore s;
    std::string error;
    ASSERT_TRUE(s.Open(mine, &error, "")) << error;
    ASSERT_EQ(s.SaveRun(SyntheticRun("FV-101", 1, 1, 200), kNow, &error), HistoryStore::Saved::Stored) << error;
    ASSERT_EQ(s.SaveRun(SyntheticRun("FV-101", 2, 2), kNow, &error), HistoryStore::Saved::Stored) << error;
    EXPECT_EQ(s.SaveRun(SyntheticRun("FV-101", 2, 2), kNow, &error), HistoryStore::Saved::AlreadyStored) << error;
    ASSERT_TRUE(s.MoveRun(testing::RunIdFor(1), "FV-102", "ann", kNow, "mistyped", &error)) << error;
    ASSERT_TRUE(s.InvalidateRun(testing::RunIdFor(2), "ann", kNow, "air off", &error)) << error;
    MaintenanceEvent e{0, "FV-103", "2026-05-01", "repacked", "ann", "", ""};
    ASSERT_TRUE(s.AddEvent(&e, kNow, &error)) << error;
    ASSERT_TRUE(s.UpdateValve({"FV-101", "feed", "Plant 2", "U-300", ""}, &error)) << error;
    EXPECT_EQ(s.Runs("FV-102", &error).size(), 1u) << error;
    EXPECT_TRUE(s.Check(&error).empty()) << error;
    // Not the schema, not the rows as stored.
    QSqlQuery q(s.Database());
    for (const char* sql : {"ALTER TABLE runs ADD COLUMN x INTEGER", "CREATE TABLE mine (x INTEGER)", "DROP TABLE corrections",
                            "DELETE FROM runs", "UPDATE runs SET note = 'x'", "UPDATE valve_history_identity SET schema_version = 3",
                            "DROP VIEW runs_now"}) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(q.exec(sql));
        EXPECT_EQ(q.lastError().nativeErrorCode().toStdString(), "42501") << q.lastError().text().toStdString();
    }
    // Nor migrate it: an older schema stays the administrator's to upgrade.
    HistoryStore m;
    ASSERT_TRUE(m.Open(mine, &error, "", HistoryStore::Migrations(), Access::Migrate)) << error;  // nothing to do
    std::vector<Migration> v3 = HistoryStore::Migrations();
    v3.push_back({3, {"CREATE TABLE later (x INTEGER)"}});
    HistoryStore m3;
    EXPECT_FALSE(m3.Open(mine, &error, "", v3, Access::Migrate));
    EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
    EXPECT_FALSE(m3.Unreachable());
}

// Two technicians filing the first runs of the same new valve at the same
// moment: the second waits for the first and both runs are the valve's.
TEST_F(Server, TwoConnectionsAddingTheSameNewValveBothSucceed) {
    Migrate();
    // The first: its valve added and not yet committed.
    QSqlDatabase first = QSqlDatabase::addDatabase("QPSQL", "first-writer");
    first.setHostName(QString::fromStdString(testserver::Folder()));
    first.setDatabaseName(QString::fromStdString(db->name));
    first.setUserName(QString::fromStdString(testserver::User()));
    ASSERT_TRUE(first.open()) << first.lastError().text().toStdString();
    {
        QSqlQuery q(first);
        ASSERT_TRUE(q.exec("BEGIN"));
        ASSERT_TRUE(q.exec("INSERT INTO valves (tag, created_utc) VALUES ('FV-900', '2026-06-01T12:00:00Z')"));
    }
    // The second, on a thread of its own, saves a run of the same valve.
    HistoryStore::Saved saved = HistoryStore::Saved::Failed;
    std::string secondError;
    std::thread second([&] {
        HistoryStore s;
        if (!s.Open(address, &secondError, "")) return;
        saved = s.SaveRun(SyntheticRun("FV-900", 1, 1), kNow, &secondError);
    });
    // Until the second waits for the first's row.
    bool waiting = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !waiting && std::chrono::steady_clock::now() < deadline;) {
        QSqlDatabase watch = QSqlDatabase::addDatabase("QPSQL", "watcher");
        watch.setHostName(QString::fromStdString(testserver::Folder()));
        watch.setDatabaseName(QString::fromStdString(db->name));
        watch.setUserName(QString::fromStdString(testserver::User()));
        if (watch.open()) {
            QSqlQuery w(watch);
            waiting = w.exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                             " AND wait_event_type = 'Lock'") && w.next() && w.value(0).toInt() == 1;
        }
        watch.close();
        watch = QSqlDatabase();
        QSqlDatabase::removeDatabase("watcher");
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waiting) << "the second writer never waited for the first";
    {
        QSqlQuery q(first);
        ASSERT_TRUE(q.exec("COMMIT"));
    }
    second.join();
    EXPECT_EQ(saved, HistoryStore::Saved::Stored) << secondError;
    first.close();
    first = QSqlDatabase();
    QSqlDatabase::removeDatabase("first-writer");
    HistoryStore s;
    std::string error;
    ASSERT_TRUE(s.Open(address, &error, "")) << error;
    EXPECT_EQ(s.Valves().size(), 1u);
    EXPECT_EQ(s.Runs("FV-900", &error).size(), 1u) << error;
    // And the same run filed by two connections at once: stored once.
    std::string e1, e2;
    HistoryStore::Saved s1 = HistoryStore::Saved::Failed, s2 = HistoryStore::Saved::Failed;
    std::thread a([&] {
        HistoryStore h;
        if (h.Open(address, &e1, "")) s1 = h.SaveRun(SyntheticRun("FV-901", 7, 1), kNow, &e1);
    });
    std::thread b([&] {
        HistoryStore h;
        if (h.Open(address, &e2, "")) s2 = h.SaveRun(SyntheticRun("FV-901", 7, 1), kNow, &e2);
    });
    a.join();
    b.join();
    EXPECT_NE(s1, HistoryStore::Saved::Failed) << e1;
    EXPECT_NE(s2, HistoryStore::Saved::Failed) << e2;
    EXPECT_TRUE((s1 == HistoryStore::Saved::Stored) != (s2 == HistoryStore::Saved::Stored));
    EXPECT_EQ(s.Runs("FV-901", &error).size(), 1u) << error;
}

// A database made with a language's collation (ICU's en-US: "b" before
// "C") orders the history's text by its bytes all the same ("C" before "b"),
// as the SQLite file does.
TEST_F(Server, TextIsOrderedByItsBytesWhateverTheDatabasesCollation) {
    testserver::Database english("LOCALE_PROVIDER icu ICU_LOCALE 'en-US' TEMPLATE template0");
    if (!english.error.empty()) GTEST_SKIP() << "this server has no ICU collation: " << english.error;
    const std::string here = english.Address();
    std::string error;
    {
        HistoryStore m;
        ASSERT_TRUE(m.Open(here, &error, "", HistoryStore::Migrations(), Access::Migrate)) << error;
    }
    TempDir dir{"history_order"};
    for (const std::string& at : {here, dir / "history.sqlite"}) {
        SCOPED_TRACE(at);
        HistoryStore s;
        ASSERT_TRUE(s.Open(at, &error, "x")) << error;
        for (const char* tag : {"FV-b", "FV-C", "FV-a", "FV-B"})
            ASSERT_TRUE(s.AddValve({tag, "", "", "", ""}, kNow, &error)) << error;
        std::string order;
        for (const Valve& v : s.Valves()) order += v.tag + " ";
        EXPECT_EQ(order, "FV-B FV-C FV-a FV-b ");
        // Runs of a day: by their start, then their id, byte by byte.
        for (int n : {3, 1, 2}) {
            RunRecord r = SyntheticRun("FV-a", n, 0);
            r.startedUtc = "2026-03-14T09:00:00Z";
            ASSERT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Stored) << error;
        }
        const auto runs = s.Runs("FV-a", &error);
        ASSERT_EQ(runs.size(), 3u) << error;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(runs[i].runId, testing::RunIdFor(i + 1));
    }
}

void Fill(HistoryStore& s) {
    std::string error;
    for (int n = 0; n < 6; ++n) {
        RunRecord r = SyntheticRun(n < 3 ? "FV-101" : "调节阀-7", n, n, n == 0 ? 50 : 0);
        if (n == 1) {
            r.steps[0].t86Ms.reset();
            r.steps[0].reason = "no \"movement\"; none";
            r.note = "O'Brien's run\nsecond line";
        }
        ASSERT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Stored) << error;
    }
    ASSERT_TRUE(s.MoveRun(testing::RunIdFor(2), "FV-102", "ann", "2026-06-02T00:00:00Z", "mistyped", &error)) << error;
    ASSERT_TRUE(s.InvalidateRun(testing::RunIdFor(3), "bob", "2026-06-03T00:00:00Z", "air off", &error)) << error;
    MaintenanceEvent e{0, "FV-101", "2026-01-02", "repacked", "ann", "O'Brien's packing; 2 rings", ""};
    ASSERT_TRUE(s.AddEvent(&e, kNow, &error)) << error;
    ASSERT_TRUE(s.UpdateValve({"FV-101", "feed valve", "Plant 2", "U-300", ""}, &error)) << error;
}

// Everything a history holds, as its bundle says it (ids aside).
nlohmann::json Held(HistoryStore& s) {
    nlohmann::json b;
    std::string error;
    EXPECT_TRUE(ExportBundle(s, "", &b, &error)) << error;
    return b;
}

// A laptop's history carried to the site's server and back: every run,
// step, file and correction equal, and a second import changes nothing.
TEST_F(Server, ALaptopsBundleGoesToTheServerAndBackExactly) {
    Migrate();
    TempDir dir{"history_to_server"};
    HistoryStore laptop, site, back;
    std::string error;
    ASSERT_TRUE(laptop.Open(dir / "laptop.sqlite", &error, "x")) << error;
    Fill(laptop);
    const nlohmann::json bundle = Held(laptop);
    ASSERT_TRUE(site.Open(address, &error, "")) << error;
    // The site has a run of its own already, and a valve of the laptop's.
    ASSERT_EQ(site.SaveRun(SyntheticRun("FV-101", 40, 40), kNow, &error), HistoryStore::Saved::Stored) << error;
    // A row's id in a bundle is not this history's: never taken (the
    // site's own first run and valve hold the ids 1 already).
    nlohmann::json numbered = bundle;
    for (const char* part : {"valves", "events", "runs", "corrections"})
        for (auto& row : numbered[part]) row["id"] = 1;
    ImportCounts n;
    ASSERT_TRUE(ImportBundle(site, numbered, &n, &error)) << error;
    EXPECT_EQ(site.SaveRun(SyntheticRun("FV-101", 41, 41), kNow, &error), HistoryStore::Saved::Stored) << error;
    EXPECT_EQ(n.runs, 6);
    EXPECT_EQ(n.corrections, 2);
    EXPECT_EQ(n.events, 1);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const auto a = laptop.ReadRun(testing::RunIdFor(k), true, &error);
        const auto b = site.ReadRun(testing::RunIdFor(k), true, &error);
        ASSERT_TRUE(a && b) << error;
        EXPECT_EQ(RunJson(*a, laptop.Corrections(a->runId)), RunJson(*b, site.Corrections(b->runId)));
        EXPECT_EQ(a->samplesCsv, b->samplesCsv);
        EXPECT_EQ(a->summaryJson, b->summaryJson);
        EXPECT_EQ(a->tag, b->tag);
        EXPECT_EQ(a->invalid, b->invalid);
    }
    ImportCounts again;
    ASSERT_TRUE(ImportBundle(site, bundle, &again, &error)) << error;
    EXPECT_EQ(again.runs + again.events + again.corrections + again.valves, 0);
    EXPECT_EQ(again.runsKnown, 6);
    EXPECT_EQ(site.AllRunIds(&error).size(), 8u);
    // And back into a new file: the server's bundle is the laptop's plus the site's runs.
    ASSERT_TRUE(back.Open(dir / "back.sqlite", &error, "x")) << error;
    ASSERT_TRUE(ImportBundle(back, Held(site), &n, &error)) << error;
    EXPECT_EQ(Held(back), Held(site));
    nlohmann::json without = Held(back);
    auto& runs = without["runs"];
    for (int own : {40, 41})
        for (auto it = runs.begin(); it != runs.end(); ++it)
            if ((*it)["run_id"] == testing::RunIdFor(own)) {
                runs.erase(it);
                break;
            }
    // (A valve the site had already keeps the site's description.)
    for (const char* part : {"runs", "events", "corrections"}) EXPECT_EQ(without[part], bundle[part]) << part;
    EXPECT_TRUE(site.Check(&error).empty()) << error;
}

}  // namespace
}  // namespace history
