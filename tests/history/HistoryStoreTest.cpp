// The store: a run saved and read back exactly, text of every kind through
// bound values, the file's mode and journal, foreign, damaged and newer
// files refused and left untouched, migrations with their copy, corrections
// that keep who/when/why, trends, and runs whole after kill -9 and with two
// programs saving at once.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "HistoryStore.h"
#include "RunCheck.h"
#include "ServerAddress.h"
#include "SyntheticRun.h"
#include "TempFiles.h"
#include "TestServer.h"

namespace history {
namespace {

using testing::SyntheticRun;
// The store is handed its times by the caller, so a fixed one lets a test compare what is read
// back exactly, as with storedUtc below.
constexpr const char* kNow = "2026-06-01T12:00:00Z";

// Gives each test a folder of its own. No file is made at path until a test opens a store there,
// so the first open in a test also creates the history. dir must stay declared before path, which
// is built from it.
struct Fixture : ::testing::Test {
    TempDir dir{"history_test"};
    std::string path = dir / "history.sqlite";

    // A failed ASSERT ends this helper alone, not the test that called it. The stamp passed to
    // Open goes into the name of the copy that a migration leaves beside an SQLite file.
    void OpenOk(HistoryStore& s) {
        std::string error;
        ASSERT_TRUE(s.Open(path, &error, "20260601T120000Z")) << error;
    }
};

// The cases that hold for a history wherever it is kept: in an SQLite file
// and on a PostgreSQL server (a database of the test's own, its schema made
// by migrate as an administrator would).
enum class Kept { File, Server };

// Runs each TEST_P body once per kind of history. For a file, path stays as the fixture set it;
// for a server, SetUp replaces it with the address of a new database, so the bodies open either
// kind through the same OpenOk(s).
struct Both : Fixture, ::testing::WithParamInterface<Kept> {
    std::unique_ptr<testserver::Database> server;
    void SetUp() override {
        if (GetParam() != Kept::Server) return;
        // Without a server the PostgreSQL half is skipped, not failed: a skip in SetUp also keeps
        // the test body from running.
        if (testserver::Folder().empty()) GTEST_SKIP() << testserver::kNoServer;
        // Held by the fixture so that the database outlives the test body; it is made only in the
        // server case.
        server = std::make_unique<testserver::Database>();
        ASSERT_EQ(server->error, "");
        path = server->Address();
        HistoryStore s;
        std::string error;
        // The schema is made here with Migrate access, and this store is closed when SetUp
        // returns. The test then opens the same address with the default access, as a program
        // would after the administrator's step.
        ASSERT_TRUE(s.Open(path, &error, "", HistoryStore::Migrations(), HistoryStore::Access::Migrate)) << error;
    }
};

INSTANTIATE_TEST_SUITE_P(Kept, Both, ::testing::Values(Kept::File, Kept::Server),
                         [](const ::testing::TestParamInfo<Kept>& i) {
                             // The name ends each test's full name, as in
                             // Kept/Both.RunIdAlreadyStoredIsNotStoredTwice/SQLite, so one kind
                             // can be picked with a filter.
                             return i.param == Kept::File ? "SQLite" : "PostgreSQL";
                         });

// Compares with plain equality, figures included, so a value rounded on its way through the store
// fails. storedUtc and invalid are not compared here; a test that cares about them checks them
// itself. A field added to RunRecord or StepRow needs a line here, or its loss goes unnoticed.
void ExpectSameRun(const RunRecord& a, const RunRecord& b) {
    EXPECT_EQ(a.runId, b.runId);
    EXPECT_EQ(a.tag, b.tag);
    EXPECT_EQ(a.startedUtc, b.startedUtc);
    EXPECT_EQ(a.utcOffsetMin, b.utcOffsetMin);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.station, b.station);
    EXPECT_EQ(a.lineFormat, b.lineFormat);
    EXPECT_EQ(a.computer, b.computer);
    EXPECT_EQ(a.operatorName, b.operatorName);
    EXPECT_EQ(a.note, b.note);
    EXPECT_EQ(a.label, b.label);
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.programVersion, b.programVersion);
    EXPECT_EQ(a.summarySchema, b.summarySchema);
    EXPECT_EQ(a.durationS, b.durationS);
    EXPECT_EQ(a.sampleCount, b.sampleCount);
    // Must be an ASSERT: the loop below indexes b.steps by the size of a.steps and would read past
    // the end of a shorter list.
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (std::size_t i = 0; i < a.steps.size(); ++i) {
        const StepRow &x = a.steps[i], &y = b.steps[i];
        EXPECT_EQ(x.index, y.index);
        EXPECT_EQ(x.sizePct, y.sizePct);
        EXPECT_EQ(x.direction, y.direction);
        EXPECT_EQ(x.pointPct, y.pointPct);
        EXPECT_EQ(x.fromPct, y.fromPct);
        EXPECT_EQ(x.toPct, y.toPct);
        EXPECT_EQ(x.deadTimeMs, y.deadTimeMs);
        EXPECT_EQ(x.t63Ms, y.t63Ms);
        // An empty optional equals only another empty one, so a missing figure that came back as 0
        // would fail here.
        EXPECT_EQ(x.t86Ms, y.t86Ms);
        EXPECT_EQ(x.t98Ms, y.t98Ms);
        EXPECT_EQ(x.overshootPct, y.overshootPct);
        EXPECT_EQ(x.travelGain, y.travelGain);
        EXPECT_EQ(x.settlingMs, y.settlingMs);
        EXPECT_EQ(x.moved, y.moved);
        EXPECT_EQ(x.settled, y.settled);
        EXPECT_EQ(x.flagged, y.flagged);
        EXPECT_EQ(x.reason, y.reason);
    }
    EXPECT_EQ(a.deadBand.tested, b.deadBand.tested);
    EXPECT_EQ(a.deadBand.found, b.deadBand.found);
    EXPECT_EQ(a.deadBand.deadBandPct, b.deadBand.deadBandPct);
    EXPECT_EQ(a.deadBand.reversalAtPct, b.deadBand.reversalAtPct);
    EXPECT_EQ(a.ramp.present, b.ramp.present);
    EXPECT_EQ(a.ramp.hysteresisDeadBandPct, b.ramp.hysteresisDeadBandPct);
    EXPECT_EQ(a.ramp.deadBandPct, b.ramp.deadBandPct);
    EXPECT_EQ(a.ramp.linearityPct, b.ramp.linearityPct);
    EXPECT_EQ(a.ramp.travelGain, b.ramp.travelGain);
    EXPECT_EQ(a.ramp.resolutionPct, b.ramp.resolutionPct);
    EXPECT_EQ(a.ramp.notMeasured, b.ramp.notMeasured);
    EXPECT_EQ(a.summaryJson, b.summaryJson);
    // The samples are kept compressed in the table, in samples_csv_z, so this also shows that
    // packing and unpacking give back the same bytes.
    EXPECT_EQ(a.samplesCsv, b.samplesCsv);
    EXPECT_EQ(a.source, b.source);
}

TEST_P(Both, RunIsReadBackAsSavedWithMissingFiguresAndFiles) {
    HistoryStore s;
    OpenOk(s);
    RunRecord r = SyntheticRun("FV-101", 7, 3, 1000);
    // From here the record is given what a plain run lacks: figures that are missing, a reason
    // beside them, two flagged names in one text and no station.
    r.steps[2].t86Ms.reset();
    r.steps[2].t98Ms.reset();
    r.steps[2].reason = "did not reach 86 % within the hold";
    r.steps[3].flagged = "t63_ms,t86_ms";
    r.station.reset();
    // Negative and not a whole number of hours: -330 minutes is 5 h 30 min behind UTC, so a lost
    // sign or rounding to hours would show.
    r.utcOffsetMin = -330;
    r.ramp.present = true;
    r.ramp.hysteresisDeadBandPct = 1.25;
    // Ten decimals, compared exactly afterwards, so a figure stored through a shortened text form
    // would not pass.
    r.ramp.linearityPct = 0.8123456789;
    r.ramp.notMeasured = "dead_band_pct: no reversal seen";
    std::string error;
    ASSERT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Stored) << error;
    const auto back = s.ReadRun(r.runId, true, &error);
    ASSERT_TRUE(back) << error;
    ExpectSameRun(r, *back);
    EXPECT_EQ(back->storedUtc, kNow);
    EXPECT_FALSE(back->invalid);
    // Without its files: the figures alone.
    const auto bare = s.ReadRun(r.runId, false, &error);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->samplesCsv.empty());
    EXPECT_EQ(bare->steps.size(), 8u);
}

TEST_P(Both, RunIdAlreadyStoredIsNotStoredTwice) {
    HistoryStore s;
    OpenOk(s);
    std::string error;
    RunRecord r = SyntheticRun("FV-101", 1, 1);
    ASSERT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Stored) << error;
    // The same run id with another tag and note. The second save must leave nothing behind: no
    // second run, no changed note, and no valve row for FV-202, which a save that made the valve
    // before noticing the duplicate could leave.
    r.tag = "FV-202";
    r.note = "again";
    EXPECT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::AlreadyStored);
    EXPECT_EQ(s.Runs("FV-101", &error).size(), 1u);
    EXPECT_FALSE(s.FindValve("FV-202"));
    EXPECT_EQ(s.ReadRun(r.runId, false, &error)->note, "");
}

TEST_P(Both, TextOfEveryKindRoundTripsThroughBoundValues) {
    // Over 10 KB with a multi-byte character at the very end, so a text cut short or cut inside a
    // character would be seen.
    const std::string big(10 * 1024, 'x');
    const std::string texts[] = {
        "O'Brien \"the valve\"",
        "FV-101'; DROP TABLE runs; --",
        "a;b;c; SELECT 1;",
        "调节阀 FV-101 上海一厂",
        "tab\there, newline\nthere, % and _ and \\",
        big + "尾",
    };
    HistoryStore s;
    OpenOk(s);
    std::string error;
    // Numbers the runs and also names the stand-by tags: the text with the tab is the fifth, so
    // its tag is FV-104, and the long one gets FV-105.
    int n = 100;
    for (const std::string& t : texts) {
        // A text a tag cannot be (a control character, over 200 characters)
        // goes in every field but the tag; a run id is a run id.
        const std::string tag = TagProblem(t).empty() ? t : "FV-" + std::to_string(n);
        RunRecord r = SyntheticRun(tag, n, 1);
        // Sets the id from the same n that made the run and only then steps n on, so each text has
        // its own run.
        r.runId = testing::RunIdFor(n++);
        r.note = t;
        r.operatorName = t;
        r.computer = t;
        r.steps[0].reason = t;
        r.summaryJson = t;
        ASSERT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Stored) << error;
        const auto back = s.ReadRun(r.runId, true, &error);
        ASSERT_TRUE(back) << error;
        ExpectSameRun(r, *back);
        // The text goes in as what was done, by whom and as the note. The date stays a plain day,
        // and the tag is the one chosen above, so Events(tag) below finds exactly this one event.
        MaintenanceEvent e{0, tag, "2026-03-14", t, t, t, ""};
        ASSERT_TRUE(s.AddEvent(&e, kNow, &error)) << error;
        const auto events = s.Events(tag);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].what, t);
        EXPECT_EQ(events[0].note, t);
        // The text serves as both who and why, which brings the corrections table under the same
        // test as the runs and events.
        ASSERT_TRUE(s.InvalidateRun(r.runId, t, kNow, t, &error)) << error;
        const auto c = s.Corrections(r.runId);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].who, t);
        EXPECT_EQ(c[0].why, t);
    }
    // Six texts gave six different tags, so six valves. A tag altered on the way in could merge
    // two of them or add one, and a DROP TABLE that was run as SQL would have made the later saves
    // fail.
    EXPECT_EQ(s.Valves().size(), std::size(texts));
    EXPECT_TRUE(s.Check(&error).empty());
}

TEST_F(Fixture, NewHistoryIsPrivateWriteAheadWithForeignKeys) {
    ::umask(022);
    TempDir home{"history_home"};
    // Neither data nor valve-console exists yet, so Open has to make both folders as well as the
    // file.
    const std::string nested = home / "data/valve-console/history.sqlite";
    HistoryStore s;
    std::string error;
    ASSERT_TRUE(s.Open(nested, &error, "x")) << error;
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    // Under the umask of 022 set above, a file made in the ordinary way would come out as 0644 and
    // a folder as 0755. Finding 0600 here and 0700 below shows that the store narrows the modes
    // itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home / "data/valve-console").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Asked over the store's own connection, because foreign_keys and busy_timeout belong to a
    // connection and not to the file. A second connection would report its own settings.
    QSqlQuery q(s.Database());
    ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
    EXPECT_EQ(q.value(0).toString(), "wal");
    ASSERT_TRUE(q.exec("PRAGMA foreign_keys") && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    ASSERT_TRUE(q.exec("PRAGMA busy_timeout") && q.next());
    // In milliseconds: a writer that meets another program's lock waits at least 5 s before giving
    // up. Two programs saving at once rely on this wait.
    EXPECT_GE(q.value(0).toInt(), 5000);
    EXPECT_EQ(s.SchemaVersion(), HistoryStore::kSchemaVersion);
    // The database refuses what the schema rules out.
    EXPECT_FALSE(q.exec("INSERT INTO runs (run_id, valve_id, started_utc, label, outcome, step_count, stored_utc)"
                        " VALUES ('x', 999, 't', 'routine', 'completed', 0, 't')"));
    RunRecord r = SyntheticRun("FV-101", 1, 1);
    // Written with a space where the label used elsewhere is as-found. The save must fail, and the
    // error must quote the refused value so that the user can find it.
    r.label = "as found";
    EXPECT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Failed);
    EXPECT_NE(error.find("as found"), std::string::npos);
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and the next
// line can already read the file.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(Fixture, ForeignOrDamagedFileIsNamedAndLeftUntouched) {
    // An SQLite database of another program.
    const std::string other = dir / "other.sqlite";
    {
        // The connection and its query live inside the braces because Qt wants them gone before
        // removeDatabase is called for the name.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
        db.setDatabaseName(QString::fromStdString(other));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE contacts (name TEXT)"));
        ASSERT_TRUE(q.exec("INSERT INTO contacts VALUES ('ann')"));
        db.close();
    }
    QSqlDatabase::removeDatabase("other");
    // A history cut short after its first page.
    const std::string cut = dir / "cut.sqlite";
    {
        HistoryStore s;
        std::string error;
        ASSERT_TRUE(s.Open(dir / "whole.sqlite", &error, "x")) << error;
        for (int n = 0; n < 30; ++n) ASSERT_EQ(s.SaveRun(SyntheticRun("FV-1", n, n, 200), kNow, &error), HistoryStore::Saved::Stored);
        QSqlQuery q(s.Database());
        // Moves everything from the write-ahead log into the main file. Without it, whole.sqlite
        // could lack pages still in the log, and the cut copy would not be a full history with
        // only its end missing.
        ASSERT_TRUE(q.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    // Its last pages missing: SQLite reads its schema and first pages, the
    // size its header names tells the rest is gone.
    {
        const std::string whole = ReadWholeFile(dir / "whole.sqlite");
        // Drops the last three pages of 4096 bytes, 12,288 bytes in all. The schema at the front
        // stays readable, so the damage shows only when the file's length is held against its
        // header.
        WriteBytes(cut, whole.substr(0, whole.size() - 4096 * 3));
    }
    std::string garbage(5000, '\0');
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : garbage) c = static_cast<char>(random());
    WriteBytes(dir / "text.sqlite", "tag,run\nFV-101,1\n");
    WriteBytes(dir / "garbage.sqlite", garbage);
    // The length 16 is passed because the header ends in a zero byte, which a constructor taking
    // only the pointer would drop. The file thus starts like a database and is rubbish after that,
    // which earns a different message from the plain garbage.
    WriteBytes(dir / "header-only.sqlite", std::string("SQLite format 3\0", 16) + garbage);

    WriteBytes(dir / "empty.sqlite", "");
    // The target is a good history, so the link itself is the only reason left for refusing it.
    ASSERT_EQ(::symlink((dir / "whole.sqlite").c_str(), (dir / "link.sqlite").c_str()), 0);
    WriteBytes(dir / "elsewhere", "");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link-to-empty.sqlite").c_str()), 0);
    // The target does not exist. An open that followed the link could create it, which the last
    // check of this test looks for.
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.sqlite").c_str()), 0);
    // Each refusal is its own: which one happened is told.
    const std::pair<const char*, const char*> files[] = {
        {"other.sqlite", "an SQLite database of another program"},
        {"cut.sqlite", "is damaged ("},
        {"text.sqlite", "not an SQLite database"},
        {"garbage.sqlite", "not an SQLite database"},
        {"header-only.sqlite", "damaged or not a database"},
        {"empty.sqlite", "is an empty file, not a valve history"},
        {"link.sqlite", "is a symbolic link"},
        {"link-to-empty.sqlite", "is a symbolic link"},
        {"dangling.sqlite", "is a symbolic link"},
    };
    for (const auto& [name, said] : files) {
        SCOPED_TRACE(name);
        const std::string file = dir / name;
        const std::string before = ReadWholeFile(file);
        struct stat was {};
        // lstat describes the link and not its target. As st_mode also holds the file type, a link
        // replaced by an ordinary file would be caught below.
        ASSERT_EQ(::lstat(file.c_str(), &was), 0);
        // Each kind of access must refuse on its own, and the error must give the file, the
        // promise to leave it and the particular reason.
        for (const auto access : {HistoryStore::Access::Write, HistoryStore::Access::Read, HistoryStore::Access::Inspect}) {
            HistoryStore s;
            std::string error;
            EXPECT_FALSE(s.Open(file, &error, "x", HistoryStore::Migrations(), access));
            EXPECT_NE(error.find(file), std::string::npos) << error;
            EXPECT_NE(error.find("left as it is"), std::string::npos) << error;
            EXPECT_NE(error.find(said), std::string::npos) << error;
        }
        if (std::string(name) == "cut.sqlite") {
            std::string error;
            HistoryStore s;
            s.Open(file, &error, "x");
            // For the cut file the message also has to give sizes, so the user learns that the end
            // is missing.
            EXPECT_NE(error.find("bytes of the"), std::string::npos) << error;
        }
        struct stat now {};
        ASSERT_EQ(::lstat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(now.st_size, was.st_size);
        EXPECT_EQ(ReadWholeFile(file), before);
        struct stat st {};
        // SQLite can make a -wal file beside a database just by opening it, which would break the
        // promise to touch nothing even with the main file unchanged.
        EXPECT_NE(::stat((file + "-wal").c_str(), &st), 0) << "a write-ahead log was made";
    }
    EXPECT_EQ(ReadWholeFile(dir / "elsewhere"), "") << "written through the link";
    EXPECT_NE(::access((dir / "nowhere").c_str(), F_OK), 0) << "made through the dangling link";
}

// Check says what it finds: a run without its files or with a step
// missing, a row that refers to nothing, a page that is not whole.
TEST_F(Fixture, CheckReportsEachFault) {
    std::string error;
    {
        HistoryStore s;
        OpenOk(s);
        for (int n = 0; n < 4; ++n)
            ASSERT_EQ(s.SaveRun(SyntheticRun("FV-101", n, n, 50), kNow, &error), HistoryStore::Saved::Stored) << error;
        EXPECT_TRUE(s.Check(&error).empty()) << error;
        QSqlQuery q(s.Database());
        // Needed for the stray step further down: with foreign keys on, SQLite would refuse a row
        // whose run 999 does not exist.
        ASSERT_TRUE(q.exec("PRAGMA foreign_keys = OFF"));
        ASSERT_TRUE(q.exec("DELETE FROM run_files WHERE run = (SELECT id FROM runs WHERE run_id = '" +
                           QString::fromStdString(testing::RunIdFor(1)) + "')"));
        ASSERT_TRUE(q.exec("DELETE FROM steps WHERE idx = 3 AND run = (SELECT id FROM runs WHERE run_id = '" +
                           QString::fromStdString(testing::RunIdFor(2)) + "')"));
        ASSERT_TRUE(q.exec("INSERT INTO steps (run, idx, step_pct, direction, point_pct, from_pct, to_pct, moved, settled)"
                           " VALUES (999, 1, 1, 'up', 50, 50, 51, 1, 1)"));
        // A byte of run 3's compressed samples flipped.
        ASSERT_TRUE(q.exec("UPDATE run_files SET samples_csv_z = substr(samples_csv_z, 1, 20) ||"
                           " (CASE WHEN substr(samples_csv_z, 21, 1) = x'00' THEN x'01' ELSE x'00' END) ||"
                           " substr(samples_csv_z, 22) WHERE run = (SELECT id FROM runs WHERE run_id = '" +
                           QString::fromStdString(testing::RunIdFor(3)) + "')"));
        // Faults come back as the result, while error is kept for a check that could not be
        // carried out, so it must stay empty even though faults were found. Run 3's byte is sure
        // to differ: it becomes 00 unless it was 00 already, and then 01.
        const auto faults = s.Check(&error);
        ASSERT_TRUE(error.empty()) << error;
        std::string all;
        for (const auto& f : faults) all += f + "\n";
        EXPECT_NE(all.find("run " + testing::RunIdFor(1) + " is not whole"), std::string::npos) << all;
        EXPECT_NE(all.find("run " + testing::RunIdFor(2) + " is not whole"), std::string::npos) << all;
        EXPECT_NE(all.find("a row of steps refers to a missing runs"), std::string::npos) << all;
        EXPECT_NE(all.find("run " + testing::RunIdFor(3) + ": its samples cannot be read"), std::string::npos) << all;
        // Run 0 is the control: a check that blamed every run would pass the lines above and fail
        // here.
        EXPECT_EQ(all.find(testing::RunIdFor(0)), std::string::npos) << all;
    }
}

// An address with a scheme other than PostgreSQL's is refused in words, and
// nothing is made: no folders named "file:" beside the program. Paths that
// only hold a colon are paths; PostgreSQL's addresses are a server's.
TEST_F(Fixture, AddressWithASchemeIsRefusedInWordsAndMakesNothing) {
    // Each row gives the text, the scheme expected in the refusal and whether it counts as a
    // server's address. The rows without a scheme cover near misses: a scheme cannot start with a
    // digit or be empty, and an unknown word before = does not make a connection string.
    struct Case {
        std::string given;
        std::string scheme;  // empty: a path or a PostgreSQL address
        bool server;
    } cases[] = {
        {"postgresql:///history?host=/run/pg", "", true},
        {"postgres://ann@db.site/history", "", true},
        {"service=site-history", "", true},
        {"host=/run/postgresql dbname=history", "", true},
        {"sqlite:///var/lib/h.sqlite", "sqlite://", false},
        {"file:///tmp/h.sqlite", "file://", false},
        {"x+y.z-1://h", "x+y.z-1://", false},
        {"mysql://ann:secret@h/db", "mysql://", false},
        {dir / "a:b/history.sqlite", "", false},
        {"relative:/history.sqlite", "", false},
        {"1http://x", "", false},
        {"://x", "", false},
        {"notakeyword=x.sqlite", "", false},
    };
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(IsServerAddress(c.given), c.server);
        const std::string why = AddressProblem(c.given);
        if (c.scheme.empty()) {
            EXPECT_EQ(why, "");
            continue;
        }
        const std::string shown = c.given == "mysql://ann:secret@h/db" ? "mysql://ann@h/db" : c.given;
        EXPECT_EQ(why, shown + ": a history at an address (" + c.scheme +
                           ") is not supported; a PostgreSQL address (postgresql://..., service=NAME) or a path to a"
                           " SQLite file is");
        HistoryStore s;
        std::string error;
        EXPECT_FALSE(s.Open(c.given, &error, "x"));
        EXPECT_EQ(error, why);
        // A refused address is not a server that failed to answer, and callers can tell the two
        // apart by this.
        EXPECT_FALSE(s.Unreachable());
        ++refused;
    }
    // Four rows carry a scheme: sqlite, file, x+y.z-1 and mysql. The count guards against rows
    // that slip through the continue above; adjust it when adding a refused case.
    EXPECT_EQ(refused, 4);
    for (const char* made : {"postgresql:", "postgres:", "sqlite:", "file:", "x+y.z-1:", "mysql:"})
        EXPECT_FALSE(std::filesystem::exists(made)) << made;
    // Control characters in what was given are not printed raw.
    EXPECT_EQ(AddressProblem("pg://\x1b]0;x\a").find('\x1b'), std::string::npos);
}

TEST_F(Fixture, NewerSchemaIsRefusedNamingBothVersions) {
    {
        HistoryStore s;
        OpenOk(s);
        QSqlQuery q(s.Database());
        // SQLite's user_version holds the schema's version. The 7 must stay above kSchemaVersion
        // for this test to mean anything.
        ASSERT_TRUE(q.exec("PRAGMA user_version = 7"));
    }
    // Read only after the store above is closed, since until then the new version may still be in
    // the write-ahead log and not in the file.
    const std::string before = ReadWholeFile(path);
    HistoryStore s;
    std::string error;
    EXPECT_FALSE(s.Open(path, &error, "x"));
    EXPECT_NE(error.find("version 7"), std::string::npos) << error;
    EXPECT_NE(error.find("version " + std::to_string(HistoryStore::kSchemaVersion)), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(Fixture, MigrationCopiesTheFileFirstAndChangesAllOrNothing) {
    std::string error;
    {
        HistoryStore s;
        OpenOk(s);
        ASSERT_EQ(s.SaveRun(SyntheticRun("FV-101", 1, 1, 10), kNow, &error), HistoryStore::Saved::Stored) << error;
    }
    // A later version that fails half-way: nothing of it stays.
    constexpr int kNext = HistoryStore::kSchemaVersion + 1;
    const std::string now = std::to_string(HistoryStore::kSchemaVersion);
    auto broken = HistoryStore::Migrations();
    // The first statement is good and the second is cut off, so the failure comes after the column
    // was added. Only a rollback of the whole step can make the later SELECT maker fail.
    broken.push_back({kNext, {"ALTER TABLE valves ADD COLUMN maker TEXT NOT NULL DEFAULT ''", "CREATE TABLE oops (", "x"}});
    {
        HistoryStore s;
        EXPECT_FALSE(s.Open(path, &error, "20260601T120000Z", broken));
        EXPECT_NE(error.find("version " + std::to_string(kNext)), std::string::npos) << error;
    }
    {
        HistoryStore s;
        // Opened with the program's own list again: the failed attempt must have left a file that
        // still works at the old version.
        OpenOk(s);
        EXPECT_EQ(s.SchemaVersion(), HistoryStore::kSchemaVersion);
        QSqlQuery q(s.Database());
        EXPECT_FALSE(q.exec("SELECT maker FROM valves"));
    }
    // A later version that works: the copy beside the file holds today's version.
    auto next = HistoryStore::Migrations();
    next.push_back({kNext, {"ALTER TABLE valves ADD COLUMN maker TEXT NOT NULL DEFAULT ''"}});
    HistoryStore s;
    // The target is the last version in the list passed in, so the same file now moves on by one.
    // The stamp differs from the failed attempt's, which keeps the two copies' names apart.
    ASSERT_TRUE(s.Open(path, &error, "20260601T130000Z", next)) << error;
    EXPECT_EQ(s.SchemaVersion(), kNext);
    // With version 2 in the file this gives history.sqlite.v2-20260601T130000Z.backup: the version
    // copied from, not the one reached.
    EXPECT_EQ(s.LastBackup(), path + ".v" + now + "-20260601T130000Z.backup");
    struct stat st {};
    ASSERT_EQ(::stat(s.LastBackup().c_str(), &st), 0);
    // The copy holds the same data as the history, so it must be just as private.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(s.ReadRun(testing::RunIdFor(1), true, &error)) << error;
    HistoryStore copy;
    // The copy is opened as a history in its own right, with its version and its run, so it can
    // stand in for the file if the new version has to be given up.
    ASSERT_TRUE(copy.Open(s.LastBackup(), &error, "x")) << error;
    EXPECT_EQ(copy.SchemaVersion(), HistoryStore::kSchemaVersion);
    EXPECT_EQ(copy.Runs("FV-101", &error).size(), 1u);
}

// A history of version 1 kept a correction's effect in the run's row: the
// migration to version 2 copies the file, puts each moved run back under
// the valve it was stored with and derives the same valve and validity
// from its corrections.
TEST_F(Fixture, VersionOneCorrectionsKeepTheirEffectAfterTheMigration) {
    std::string error;
    auto v1 = HistoryStore::Migrations();
    // Keeps only the first migration, so Open makes a file as version 1 had it and stops there.
    v1.resize(1);
    {
        HistoryStore s;
        ASSERT_TRUE(s.Open(path, &error, "x", v1)) << error;
        ASSERT_EQ(s.SchemaVersion(), 1);
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(s.SaveRun(SyntheticRun("FV-101", n, n), kNow, &error), HistoryStore::Saved::Stored) << error;
        // What version 1's move and invalidation did.
        QSqlQuery q(s.Database());
        ASSERT_TRUE(q.exec("INSERT INTO valves (tag, created_utc) VALUES ('FV-302', 'x')"));
        ASSERT_TRUE(q.exec("UPDATE runs SET valve_id = (SELECT id FROM valves WHERE tag = 'FV-302') WHERE run_id = '" +
                           QString::fromStdString(testing::RunIdFor(1)) + "'"));
        // from_valve is 1 because FV-101 was the first valve put into this new file.
        ASSERT_TRUE(q.exec("INSERT INTO corrections (run, kind, from_valve, to_valve, who, at_utc, why)"
                           " SELECT r.id, 'move', 1, r.valve_id, 'ann', '2026-06-02T00:00:00Z', 'mistyped'"
                           " FROM runs r WHERE r.run_id = '" + QString::fromStdString(testing::RunIdFor(1)) + "'"));
        ASSERT_TRUE(q.exec("UPDATE runs SET invalid = 1 WHERE run_id = '" +
                           QString::fromStdString(testing::RunIdFor(0)) + "'"));
        ASSERT_TRUE(q.exec("INSERT INTO corrections (run, kind, who, at_utc, why) SELECT id, 'invalidate', 'bob',"
                           " '2026-06-03T00:00:00Z', 'air off' FROM runs WHERE run_id = '" +
                           QString::fromStdString(testing::RunIdFor(0)) + "'"));
        // Run 2 is marked invalid with nothing to say who did it. Version 2 derives validity from
        // corrections, so the migration has to add one for it or the run would count as valid
        // again.
        ASSERT_TRUE(q.exec("UPDATE runs SET invalid = 1 WHERE run_id = '" +
                           QString::fromStdString(testing::RunIdFor(2)) + "'"));  // no correction row
    }
    HistoryStore s;
    ASSERT_TRUE(s.Open(path, &error, "20260601T140000Z")) << error;
    EXPECT_EQ(s.SchemaVersion(), 2);
    EXPECT_EQ(s.LastBackup(), path + ".v1-20260601T140000Z.backup");
    // Runs 0 and 2 are left here, both invalid. Run 1 is listed under FV-302 below because of its
    // move.
    const auto runs = s.Runs("FV-101", &error);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].invalid);
    EXPECT_TRUE(runs[1].invalid);
    ASSERT_EQ(s.Runs("FV-302", &error).size(), 1u);
    // Two were written above, the move and bob's invalidation; the third is the one made for run 2
    // by the migration.
    EXPECT_EQ(s.Corrections("", &error).size(), 3u);
    QSqlQuery q(s.Database());
    ASSERT_TRUE(q.exec("SELECT v.tag FROM runs r JOIN valves v ON v.id = r.valve_id WHERE r.run_id = '" +
                       QString::fromStdString(testing::RunIdFor(1)) + "'") && q.next());
    EXPECT_EQ(q.value(0).toString(), "FV-101");  // the row as it was stored
    HistoryStore copy;
    // Opened with the version 1 list, because the full list would migrate the copy too and the
    // version check would then see 2.
    ASSERT_TRUE(copy.Open(s.LastBackup(), &error, "y", v1)) << error;
    EXPECT_EQ(copy.SchemaVersion(), 1);
}

TEST_P(Both, CorrectionsKeepWhoWhenWhyAndDeleteNothing) {
    HistoryStore s;
    OpenOk(s);
    std::string error;
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(s.SaveRun(SyntheticRun("FV-10", n, n), kNow, &error), HistoryStore::Saved::Stored);
    const std::string id = testing::RunIdFor(2);
    ASSERT_TRUE(s.MoveRun(id, "FV-101", "ann", "2026-06-02T09:00:00Z", "tag mistyped at the valve", &error)) << error;
    // The run is already under FV-101, so moving it there again is refused. The refused calls must
    // leave no correction, which the count of two further down confirms.
    EXPECT_FALSE(s.MoveRun(id, "FV-101", "ann", "2026-06-02T09:00:00Z", "again", &error));
    EXPECT_FALSE(s.MoveRun("no-such-run", "FV-101", "ann", kNow, "x", &error));
    EXPECT_NE(error.find("no run no-such-run"), std::string::npos);
    ASSERT_TRUE(s.InvalidateRun(id, "bob", "2026-06-03T10:00:00Z", "air supply was off", &error)) << error;
    EXPECT_FALSE(s.InvalidateRun(id, "bob", "2026-06-03T10:00:00Z", "again", &error));

    EXPECT_EQ(s.Runs("FV-10", &error).size(), 2u);
    const auto moved = s.Runs("FV-101", &error);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(moved[0].invalid);
    // Listed in the order they were made. The move gives both tags, so the way back to FV-10 stays
    // known.
    const auto c = s.Corrections(id);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].kind, "move");
    EXPECT_EQ(c[0].fromTag, "FV-10");
    EXPECT_EQ(c[0].toTag, "FV-101");
    EXPECT_EQ(c[0].who, "ann");
    EXPECT_EQ(c[0].atUtc, "2026-06-02T09:00:00Z");
    EXPECT_EQ(c[0].why, "tag mistyped at the valve");
    EXPECT_EQ(c[1].kind, "invalidate");
    EXPECT_EQ(c[1].who, "bob");
    EXPECT_EQ(c[1].why, "air supply was off");
    // The run is all there, figures and files.
    const auto r = s.ReadRun(id, true, &error);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->steps.size(), 8u);
    // The tag read back is the one after the move, not the one the run was saved with.
    EXPECT_EQ(r->tag, "FV-101");
    EXPECT_EQ(s.LatestRun("FV-101", "", &error), "");  // its only run is invalid
    // Of the runs left under FV-10, 1 and 3, the later one wins. Asked for as-left, the answer is
    // run 1 although run 3 is newer.
    EXPECT_EQ(s.LatestRun("FV-10", "", &error), testing::RunIdFor(3));
    EXPECT_EQ(s.LatestRun("FV-10", "as-left", &error), testing::RunIdFor(1));
}

TEST_P(Both, TrendLeavesInvalidRunsOutAndMarksEvents) {
    HistoryStore s;
    OpenOk(s);
    std::string error;
    for (int n = 0; n < 6; ++n) {
        // The synthetic calendar has 28 days to a month: n = 3 gives day 84, which is 2026-04-01,
        // as the dates expected below show.
        RunRecord r = SyntheticRun("FV-101", n, n * 28);  // one a month
        // Rises by 0.25 a run: 0.5 for run 0, 1.25 for run 3 and 1.75 for run 5, the values looked
        // for below.
        r.deadBand.deadBandPct = 0.5 + n * 0.25;
        for (auto& st : r.steps) st.t86Ms = st.pointPct == 50 ? 600 + n : 900;
        if (n == 1) r.steps[2].flagged = "t86_ms";  // left out of its run's mean
        // Tested but not found, with no figures: the run must stay in the trend as a point without
        // a value, not vanish or count as 0.
        if (n == 4) r.deadBand = {true, false, std::nullopt, std::nullopt};
        ASSERT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Stored) << error;
    }
    ASSERT_TRUE(s.InvalidateRun(testing::RunIdFor(2), "bob", kNow, "botched", &error));
    MaintenanceEvent e{0, "FV-101", "2026-03-15", "repacked", "ann", "", ""};
    ASSERT_TRUE(s.AddEvent(&e, kNow, &error)) << error;

    const auto points = s.Trend("FV-101", *FindFigure("dead_band_pct"), std::nullopt, std::nullopt, &error);
    // Six runs less the invalid one of March, plus the event of 15 March, which takes that place
    // in the order.
    ASSERT_EQ(points.size(), 6u) << error;  // five valid runs and the event
    const char* runs[] = {"2026-01-01T08:00:00Z", "2026-02-01T08:00:00Z", "", "2026-04-01T08:00:00Z",
                          "2026-05-01T08:00:00Z", "2026-06-01T08:00:00Z"};
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 2) {
            EXPECT_EQ(points[i].event, "repacked (ann)");
            EXPECT_EQ(points[i].atUtc, "2026-03-15");
            continue;
        }
        EXPECT_EQ(points[i].atUtc, runs[i]);
        EXPECT_TRUE(points[i].event.empty());
    }
    EXPECT_EQ(points[0].value, 0.5);
    EXPECT_EQ(points[3].value, 1.25);
    EXPECT_FALSE(points[4].value);  // not found in that run
    EXPECT_EQ(points[5].value, 1.75);

    // A step's figure: the mean over the run's matching steps, flagged ones left out.
    const auto t86 = s.Trend("FV-101", *FindFigure("t86_ms"), 10.0, 50.0, &error);
    ASSERT_EQ(t86.size(), 6u) << error;
    EXPECT_EQ(t86[0].value, 600);
    EXPECT_EQ(t86[0].steps, 4);
    EXPECT_EQ(t86[1].value, 601);
    // Every matching step of run 1 reads 601, so the mean alone could not show that the flagged
    // one was left out; the count of 3 instead of 4 does.
    EXPECT_EQ(t86[1].steps, 3);
    const auto all = s.Trend("FV-101", *FindFigure("t86_ms"), std::nullopt, std::nullopt, &error);
    // Without a size or point all eight steps count: four of 600 and four of 900 give 750.
    EXPECT_EQ(all[0].value, (600 * 4 + 900 * 4) / 8.0);
    // No step has size 25, so the runs give no points at all and the event comes first. Had they
    // stayed as points without a value, the January run would be at index 0.
    EXPECT_TRUE(s.Trend("FV-101", *FindFigure("t86_ms"), 25.0, std::nullopt, &error)[0].event.size() > 0);
    // An unknown valve gives an empty list as well, so the error is what tells it from a valve
    // with nothing to show.
    EXPECT_TRUE(s.Trend("FV-999", *FindFigure("t86_ms"), std::nullopt, std::nullopt, &error).empty());
    EXPECT_NE(error.find("no valve FV-999"), std::string::npos);
}

// An event given as a day: after that day's as-found run, before its
// as-left run, whatever their times; an event given as a time where it is.
TEST_P(Both, SameDayEventComesBetweenAsFoundAndAsLeft) {
    HistoryStore s;
    OpenOk(s);
    std::string error;
    // The routine run is the earliest but is saved last, so the trend has to order by time and not
    // by when a run was stored.
    const std::pair<const char*, const char*> runs[] = {
        {"2026-03-14T09:00:00Z", "as-found"}, {"2026-03-14T15:00:00Z", "as-left"}, {"2026-03-13T08:00:00Z", "routine"}};
    for (int n = 0; n < 3; ++n) {
        RunRecord r = SyntheticRun("FV-101", n, 0);
        r.startedUtc = runs[n].first;
        r.label = runs[n].second;
        ASSERT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Stored) << error;
    }
    // As plain text, 2026-03-14 sorts before 2026-03-14T09:00:00Z, which would put the repacking
    // ahead of the as-found run. The store needs a rule of its own for events given as a day.
    MaintenanceEvent day{0, "FV-101", "2026-03-14", "repacked", "ann", "", ""};
    MaintenanceEvent time{0, "FV-101", "2026-03-14T16:00:00Z", "stroked", "ann", "", ""};
    ASSERT_TRUE(s.AddEvent(&day, kNow, &error)) << error;
    ASSERT_TRUE(s.AddEvent(&time, kNow, &error)) << error;
    const auto points = s.Trend("FV-101", *FindFigure("t86_ms"), std::nullopt, std::nullopt, &error);
    ASSERT_EQ(points.size(), 5u) << error;
    EXPECT_EQ(points[0].label, "routine");
    EXPECT_EQ(points[1].label, "as-found");
    EXPECT_EQ(points[2].event, "repacked (ann)");
    EXPECT_EQ(points[3].label, "as-left");
    EXPECT_EQ(points[4].event, "stroked (ann)");
}

// --- other programs on the same file ------------------------------------------

struct Saver {
    pid_t pid = -1;
    int out = -1;
    std::string buffered;
};

// Runs the saver as a separate process with its standard output on a pipe. If the pipe or the fork
// fails, pid is -1, so callers check for a pid above 0 before using the result.
Saver StartSaver(const std::string& db, long long first, long long count) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    // The child must not return into the test program: it becomes the saver, or leaves through
    // _exit with 127 if that cannot be started.
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        const std::string a = std::to_string(first), b = std::to_string(count);
        ::execl(HISTORY_SAVER, HISTORY_SAVER, db.c_str(), a.c_str(), b.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its writing end by now. Otherwise read would not see the end of the
    // output when the saver dies, and WaitForSaves would hang.
    return {pid, fds[0], {}};
}

// Waits (up to a deadline) until the saver reports `lines` saves.
bool WaitForSaves(Saver& s, int lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int seen = 0;
        // Counts over the whole text each time, since a read may end inside a line: "sav" and then
        // "ed 3" count once both have arrived.
        for (std::size_t at = s.buffered.find("saved"); at != std::string::npos; at = s.buffered.find("saved", at + 1)) ++seen;
        if (seen >= lines) return true;
        char buf[256];
        const ssize_t n = ::read(s.out, buf, sizeof buf);
        // The output ended before enough saves were reported, so the saver has stopped and more
        // waiting would not help.
        if (n <= 0) return false;
        s.buffered.append(buf, static_cast<std::size_t>(n));
    }
    return false;
}

// Waits before closing the pipe, because a saver still printing to a closed one could be ended by
// SIGPIPE. Returns the raw status, to be read with WIFEXITED and its kin.
int Finish(Saver& s) {
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    ::close(s.out);
    return status;
}

TEST_P(Both, KillDuringSavesLeavesWholeRunsOnly) {
    // Fixed, so the delays before each kill are the same from run to run, though where they land
    // within a save still varies.
    std::mt19937 random(2026);
    long long next = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Each round has its own thousand numbers. Reusing one would give a run id already stored,
        // at which the saver stops with 1. A thousand saves are also far more than it can finish
        // before the kill.
        Saver s = StartSaver(path, next, 1000);
        ASSERT_GT(s.pid, 0);
        ASSERT_TRUE(WaitForSaves(s, 1 + round % 2));
        // Anywhere within the next saves: the time of one save is a few tens of ms.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        ::kill(s.pid, SIGKILL);
        const int status = Finish(s);
        // Shows that the kill ended the saver and that it had not already stopped by itself.
        ASSERT_TRUE(WIFSIGNALED(status));
        next += 1000;

        HistoryStore h;
        // Opened right after the kill, with no repair in between: the store must come up by itself
        // from whatever state the saver left.
        OpenOk(h);
        std::string error;
        EXPECT_TRUE(h.Check(&error).empty()) << error;
        EXPECT_TRUE(error.empty()) << error;
        QSqlQuery q(h.Database());
        // Asks the tables directly, beside what Check says, for runs whose stated or actual steps
        // are not 8 or whose samples are missing.
        ASSERT_TRUE(q.exec("SELECT count(*) FROM runs r WHERE r.step_count <> 8 OR"
                           " (SELECT count(*) FROM steps WHERE run = r.id) <> 8 OR"
                           " NOT EXISTS (SELECT 1 FROM run_files f WHERE f.run = r.id AND f.samples_csv_z IS NOT NULL)") &&
                    q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
    }
    HistoryStore h;
    OpenOk(h);
    std::string error;
    // Each of the six rounds saw at least one save reported before its kill, and a reported save
    // must still be there. The saver uses FV-101 when given no tag.
    EXPECT_GE(h.Runs("FV-101", &error).size(), 6u);
}

TEST_P(Both, TwoProgramsSavingAtOnceBothSucceed) {
    // The ranges 0 to 24 and 5000 to 5024 do not meet, so no id is stored twice. In the SQLite
    // case no file exists yet, so the two programs may also meet while creating it.
    Saver a = StartSaver(path, 0, 25), b = StartSaver(path, 5000, 25);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    // The second saver's lines can wait in its pipe while the first is read: 25 lines of 11 bytes
    // are 275, far less than a pipe holds.
    EXPECT_TRUE(WaitForSaves(a, 25));
    EXPECT_TRUE(WaitForSaves(b, 25));
    const int sa = Finish(a), sb = Finish(b);
    // The saver exits with 0 only when each of its runs was stored, so a save lost to the other
    // program's lock would show here.
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
    HistoryStore h;
    OpenOk(h);
    std::string error;
    EXPECT_EQ(h.Runs("FV-101", &error).size(), 50u) << error;
    EXPECT_TRUE(h.Check(&error).empty()) << error;
}

}  // namespace
}  // namespace history
