// A run owed to its history: filing that fails at the run's end (for any
// reason) leaves the run's files as they were and a marker beside them;
// sync files the run from its folder, removes the marker once the history
// holds it, and changes nothing when run again; a run a program holds, a
// run owed to another history and a folder that cannot be read are left,
// still owed. A run filed by sync is the run filed at its end, field for
// field. The runs are recorded lines of the program played back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Exchange.h"
#include "HistoryStore.h"
#include "LineRecord.h"
#include "LineReplay.h"
#include "OwedRuns.h"
#include "RunRows.h"
#include "RunSummary.h"
#include "SaveToHistory.h"
#include "StepOptions.h"
#include "SummaryJson.h"
#include "TempFiles.h"
#include "TestRun.h"

namespace filing {
namespace {

constexpr const char* kNow = "2027-01-03T12:00:00Z";
constexpr const char* kSource = "positioner-steptest";

std::string Fixture(const std::string& run, const char* file) {
    return ReadWholeFile(std::string(REPLAY_DIR) + "/" + run + "/" + file);
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A recorded run played back as the program ran it: its record, the text
// its summary.json was written with, its samples in memory and the bytes
// its samples.csv holds.
struct Played {
    steptest::RunSummary summary;
    std::string summaryJson;
    std::vector<steptest::Sample> samples;
    std::string samplesCsv;
};

Played PlayBack(const std::string& name, const std::string& runId) {
    steptest::LineRecord record;
    std::string why;
    EXPECT_TRUE(steptest::ParseLineRecord(Fixture(name, "line.rec"), &record, &why)) << why;
    const steptest::ParsedOptions parsed = steptest::ParseOptions(record.header.args);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    steptest::RunObserver quiet;
    steptest::TestRun run(steptest::PlanOf(parsed.options, record.header.device), &quiet);
    const steptest::ReplayResult replayed = steptest::ReplayLine(record, run);
    EXPECT_TRUE(replayed.same) << name << ": " << replayed.difference;
    Played p;
    p.samples = run.AllSamples();
    p.summary = steptest::SummariseRun(steptest::ResultOf(run, record.header.context));
    EXPECT_TRUE(steptest::ParseLocalText(record.header.context.started, &p.summary.started));
    p.summary.computer = record.header.context.computer;
    p.summary.tag = "FV-101";
    p.summary.runId = runId;
    p.summaryJson = steptest::SummaryJson(p.summary);
    p.samplesCsv = Fixture(name, "samples.csv");
    EXPECT_EQ(SamplesText(p.samples), p.samplesCsv) << name;
    return p;
}

// The run's folder as its keeper leaves it: summary.json and samples.csv.
std::string KeepRun(const std::string& root, const Played& p, const std::string& name) {
    std::filesystem::create_directories(root);
    const std::string folder = root + "/" + name;
    std::filesystem::create_directory(folder);
    Write(folder + "/summary.json", p.summaryJson);
    Write(folder + "/samples.csv", p.samplesCsv);
    return folder;
}

OwedMarker MarkerOf(const std::string& folder) {
    OwedMarker m;
    std::string why;
    EXPECT_TRUE(ReadMarker(ReadWholeFile(folder + "/" + kOwedFile), &m, &why)) << folder << ": " << why;
    return m;
}

std::size_t RunsIn(const std::string& db) {
    history::HistoryStore store;
    std::string error;
    if (!store.Open(db, &error, "x")) return 0;
    return store.AllRunIds(&error).size();
}

TEST(OwedRuns, NoPasswordIsKeptInTheAddress) {
    const std::pair<std::string, std::string> cases[] = {
        {"postgresql://ann:s3cret@db.site/history", "postgresql://ann@db.site/history"},
        {"postgresql://ann:s3cret@db.site:5432/history?sslmode=require&password=x&application_name=a",
         "postgresql://ann@db.site:5432/history?sslmode=require&application_name=a"},
        {"postgresql://db.site/history?password=x", "postgresql://db.site/history"},
        {"postgresql://ann@db.site/history", "postgresql://ann@db.site/history"},
        {"postgresql:///history?host=/run/postgresql", "postgresql:///history?host=/run/postgresql"},
        {"host=db.site password='a b\\'c' dbname=history", "host=db.site dbname=history"},
        {"password = x service=site", "service=site"},
        {"service=site", "service=site"},
        {"/var/lib/valve/history.sqlite", "/var/lib/valve/history.sqlite"},
    };
    for (const auto& [given, kept] : cases) {
        EXPECT_EQ(WithoutPassword(given), kept) << given;
        OwedMarker m{given, "3f2a9c4e-0000-4000-8000-000000000001", kNow, "no answer", kSource};
        const std::string text = MarkerText(m);
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        OwedMarker back;
        std::string why;
        ASSERT_TRUE(ReadMarker(text, &back, &why)) << why;
        EXPECT_EQ(back.history, kept);
        EXPECT_EQ(back.runId, m.runId);
        EXPECT_EQ(back.failedUtc, m.failedUtc);
        EXPECT_EQ(back.why, m.why);
        EXPECT_EQ(back.source, m.source);
    }
}

TEST(OwedRuns, AFilePathIsNamedAbsoluteAndTheSameThroughALinkedFolder) {
    TempDir dir{"history_owed_names"};
    const std::string here = std::filesystem::current_path();
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
    std::filesystem::current_path(dir.path);
    EXPECT_EQ(HistoryName("real/h.sqlite"), std::filesystem::canonical(dir.path).string() + "/real/h.sqlite");
    EXPECT_TRUE(SameHistory("linked/h.sqlite", dir / "real/h.sqlite"));
    EXPECT_TRUE(SameHistory("./real/h.sqlite", "real/h.sqlite"));
    EXPECT_FALSE(SameHistory("real/h.sqlite", "real/other.sqlite"));
    EXPECT_FALSE(SameHistory("real/h.sqlite", "postgresql:///h"));
    std::filesystem::current_path(here);
}

// Histories that refuse the run at its end, each made after the run was
// allowed to start: the run is owed, its files as they were; sync into a
// history that takes it files it, and a second sync changes nothing.
TEST(OwedRuns, ARunRefusedAtItsEndIsOwedThenFiledBySyncOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& db)> spoil;  // what happens to the history during the run
        const char* said;                                   // in the reason kept with the marker
    };
    const Case cases[] = {
        {"its folder became a file",
         [](const std::string& db) {
             std::filesystem::remove_all(db.substr(0, db.rfind('/')));
             Write(db.substr(0, db.rfind('/')), "a file, not a folder\n");
         },
         "Not a directory"},
        {"a folder at its path", [](const std::string& db) { std::filesystem::create_directories(db); },
         "not a regular file"},
        {"another program's file", [](const std::string& db) { Write(db, "tag;run\nFV-101;1\n"); },
         "not a valve history"},
        {"a newer schema",
         [](const std::string& db) {
             history::HistoryStore s;
             std::string error;
             ASSERT_TRUE(s.Open(db, &error, "x")) << error;
             QSqlQuery q(s.Database());
             ASSERT_TRUE(q.exec("PRAGMA user_version = 7"));
         },
         "version 7"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"history_owed"};
        std::filesystem::create_directory(dir / "site");
        const std::string db = dir / "site/history.sqlite";
        const std::string root = dir / "runs";
        const Played p = PlayBack("plain", "0a0ed000-0000-4000-8000-00000000000" + std::to_string(++n));
        ASSERT_TRUE(HistoryProblem(db).Usable()) << HistoryProblem(db).why;
        const std::string folder = KeepRun(root, p, "20261215T183000Z_FV-101_0a0ed0");
        c.spoil(db);

        const Filing f = FileOrOwe(db, p.summary, p.summaryJson, p.samples, kSource, folder, root);
        ASSERT_EQ(f.result, Filing::Result::Owed) << f.why << f.markerProblem;
        EXPECT_NE(f.why.find(c.said), std::string::npos) << f.why;
        EXPECT_TRUE(f.foundBySync);
        EXPECT_EQ(f.marker, folder + "/" + kOwedFile);
        EXPECT_EQ(ModeOf(f.marker), 0600u);
        const OwedMarker m = MarkerOf(folder);
        EXPECT_EQ(m.history, HistoryName(db));
        EXPECT_EQ(m.runId, p.summary.runId);
        EXPECT_EQ(m.why, f.why);
        EXPECT_EQ(m.source, kSource);
        EXPECT_EQ(m.failedUtc.size(), 20u) << m.failedUtc;
        // The run's files whole, as the run wrote them; nothing else beside them.
        EXPECT_EQ(ReadWholeFile(folder + "/summary.json"), p.summaryJson);
        EXPECT_EQ(ReadWholeFile(folder + "/samples.csv"), p.samplesCsv);
        EXPECT_EQ(Names(folder), (std::vector<std::string>{kOwedFile, "samples.csv", "summary.json"}));
        const std::string marker = ReadWholeFile(f.marker);

        // Sync: the marker names a history the sync is not given unless --db says it.
        const std::string good = dir / "good.sqlite";
        std::vector<Synced> synced = SyncOwedRuns(FindOwedRuns(root), good, false, kNow);
        ASSERT_EQ(synced.size(), 1u);
        EXPECT_EQ(synced[0].result, Synced::Result::OtherHistory);
        EXPECT_TRUE(Exists(f.marker));
        EXPECT_FALSE(Exists(good));
        synced = SyncOwedRuns(FindOwedRuns(root), good, true, kNow);
        ASSERT_EQ(synced.size(), 1u);
        EXPECT_EQ(synced[0].result, Synced::Result::Stored) << synced[0].why;
        EXPECT_EQ(synced[0].runId, p.summary.runId);
        EXPECT_EQ(synced[0].tag, "FV-101");
        EXPECT_EQ(synced[0].owedTo, HistoryName(db));
        EXPECT_FALSE(Exists(f.marker));
        EXPECT_EQ(Names(folder), (std::vector<std::string>{"samples.csv", "summary.json"}));
        EXPECT_EQ(RunsIn(good), 1u);

        // Again: nothing is owed, nothing changes.
        const std::string before = ReadWholeFile(good);
        EXPECT_TRUE(FindOwedRuns(root).empty());
        EXPECT_TRUE(SyncOwedRuns(FindOwedRuns(root), good, true, kNow).empty());
        // A marker left behind (a copy of the folder, a removal that failed):
        // the run is found stored, nothing is added, the marker goes.
        Write(f.marker, marker);
        synced = SyncOwedRuns(FindOwedRuns(root), good, true, kNow);
        ASSERT_EQ(synced.size(), 1u);
        EXPECT_EQ(synced[0].result, Synced::Result::AlreadyStored) << synced[0].why;
        EXPECT_FALSE(Exists(f.marker));
        EXPECT_EQ(RunsIn(good), 1u);
        EXPECT_EQ(ReadWholeFile(folder + "/summary.json"), p.summaryJson);
    }
}

// Another writer holds the history beyond the store's wait when the run
// ends: the run is owed; once the writer is done, sync files it there.
TEST(OwedRuns, AHistoryLockedBeyondTheWaitAtTheEndOwesTheRun) {
    TempDir dir{"history_owed_locked"};
    const std::string db = dir / "history.sqlite";
    const std::string root = dir / "runs";
    const Played p = PlayBack("plain", "0a0ed000-0000-4000-8000-0000000000aa");
    {
        history::HistoryStore made;
        std::string error;
        ASSERT_TRUE(made.Open(db, &error, "x")) << error;
    }
    const std::string folder = KeepRun(root, p, "20261215T183000Z_FV-101_0a0ed0");
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        holder.setDatabaseName(QString::fromStdString(db));
        ASSERT_TRUE(holder.open());
        QSqlQuery q(holder);
        ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
        // Looked at before the valve moves, the history is usable: a writer
        // never keeps a reader out.
        EXPECT_TRUE(HistoryProblem(db).Usable()) << HistoryProblem(db).why;
        const Filing f = FileOrOwe(db, p.summary, p.summaryJson, p.samples, kSource, folder, root);
        EXPECT_EQ(f.result, Filing::Result::Owed) << f.why;
        EXPECT_TRUE(Exists(folder + "/" + kOwedFile));
        EXPECT_EQ(MarkerOf(folder).history, HistoryName(db));
        q.exec("ROLLBACK");
        q.finish();
        holder.close();
    }
    QSqlDatabase::removeDatabase("holder");
    EXPECT_EQ(RunsIn(db), 0u);
    const std::vector<Synced> synced = SyncOwedRuns(FindOwedRuns(root), db, false, kNow);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].result, Synced::Result::Stored) << synced[0].why;
    EXPECT_EQ(RunsIn(db), 1u);
    EXPECT_FALSE(Exists(folder + "/" + kOwedFile));
}

// The run sync files from its folder is the run filed from memory as it
// ended: every field (but when it was stored), its summary's text and its
// samples' bytes.
TEST(OwedRuns, ARunFiledBySyncIsTheRunFiledAtItsEndFieldForField) {
    int n = 0;
    for (const char* name : {"plain", "deadband", "ramp", "drops", "lost", "interrupted"}) {
        SCOPED_TRACE(name);
        TempDir dir{"history_owed_same"};
        const Played p = PlayBack(name, "0a0ed000-0000-4000-8000-0000000001" + std::to_string(10 + ++n));
        const std::string atEnd = dir / "at-end.sqlite", later = dir / "later.sqlite";
        bool known = true;
        std::string error;
        ASSERT_TRUE(SaveToHistory(atEnd, p.summary, p.summaryJson, p.samples, kSource, &known, &error)) << error;

        const std::string root = dir / "runs";
        const std::string folder = KeepRun(root, p, "20261215T183000Z_FV-101_0a0ed0");
        Write(dir / "plain", "a file\n");
        const Filing f =
            FileOrOwe(dir / "plain/h.sqlite", p.summary, p.summaryJson, p.samples, kSource, folder, root);
        ASSERT_EQ(f.result, Filing::Result::Owed) << f.why;
        const std::vector<Synced> synced = SyncOwedRuns(FindOwedRuns(root), later, true, kNow);
        ASSERT_EQ(synced.size(), 1u);
        ASSERT_EQ(synced[0].result, Synced::Result::Stored) << synced[0].why;

        history::HistoryStore a, b;
        ASSERT_TRUE(a.Open(atEnd, &error, "x")) << error;
        ASSERT_TRUE(b.Open(later, &error, "x")) << error;
        const auto x = a.ReadRun(p.summary.runId, true, &error);
        ASSERT_TRUE(x) << error;
        const auto y = b.ReadRun(p.summary.runId, true, &error);
        ASSERT_TRUE(y) << error;
        nlohmann::json jx = history::RunJson(*x, {}), jy = history::RunJson(*y, {});
        jx.erase("stored_utc");
        jy.erase("stored_utc");
        EXPECT_EQ(jx.dump(2), jy.dump(2));
        EXPECT_EQ(x->summaryJson, y->summaryJson);
        EXPECT_EQ(x->samplesCsv, y->samplesCsv);
        EXPECT_EQ(x->source, y->source);
        EXPECT_EQ(x->sampleCount, y->sampleCount);
        EXPECT_EQ(x->steps.size(), y->steps.size());
    }
}

// A run whose lock a program holds is still being made: left, still owed,
// until the lock is given up.
TEST(OwedRuns, ARunAProgramHoldsIsLeftStillOwed) {
    TempDir dir{"history_owed_held"};
    const std::string root = dir / "runs", db = dir / "history.sqlite";
    const Played p = PlayBack("plain", "0a0ed000-0000-4000-8000-0000000000bb");
    const std::string folder = KeepRun(root, p, "20261215T183000Z_FV-101_0a0ed0");
    Write(folder + "/" + kOwedFile, MarkerText({HistoryName(db), p.summary.runId, kNow, "no answer", kSource}));
    const int lock = ::open((folder + "/in-progress").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    std::vector<Synced> synced = SyncOwedRuns(FindOwedRuns(root), db, false, kNow);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].result, Synced::Result::Held);
    EXPECT_TRUE(synced[0].Owed());
    EXPECT_TRUE(Exists(folder + "/" + kOwedFile));
    EXPECT_FALSE(Exists(db));
    ::close(lock);
    synced = SyncOwedRuns(FindOwedRuns(root), db, false, kNow);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].result, Synced::Result::Stored) << synced[0].why;
}

// A folder whose marker or files cannot be read is named and left as it
// is; the others are filed.
TEST(OwedRuns, AFolderThatCannotBeReadIsNamedAndLeft) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> spoil;
        const char* said;
    };
    const Case cases[] = {
        {"a damaged summary", [](const std::string& f) { Write(f + "/summary.json", "{\"schema\": 2, \"steps\": [}"); },
         "summary.json: "},
        {"no summary", [](const std::string& f) { std::filesystem::remove(f + "/summary.json"); },
         "summary.json cannot be read: No such file"},
        {"a summary that is a link",
         [](const std::string& f) {
             std::filesystem::rename(f + "/summary.json", f + "/elsewhere.json");
             std::filesystem::create_symlink(f + "/elsewhere.json", f + "/summary.json");
         },
         "summary.json cannot be read: not a regular file"},
        {"a damaged marker", [](const std::string& f) { Write(f + "/" + kOwedFile, "{\"history\": "); },
         "owed-to-history cannot be read: not JSON"},
        {"a marker naming no history", [](const std::string& f) { Write(f + "/" + kOwedFile, "{\"run_id\": \"x\"}"); },
         "names no history"},
        {"a marker of another run",
         [](const std::string& f) {
             OwedMarker m;
             std::string why;
             ASSERT_TRUE(ReadMarker(ReadWholeFile(f + "/" + kOwedFile), &m, &why));
             m.runId = "0a0ed000-0000-4000-8000-0000000000ff";
             Write(f + "/" + kOwedFile, MarkerText(m));
         },
         "names run 0a0ed000-0000-4000-8000-0000000000ff, summary.json run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"history_owed_bad"};
        const std::string root = dir / "runs", db = dir / "history.sqlite";
        const Played p = PlayBack("plain", "0a0ed000-0000-4000-8000-0000000000c1");
        const Played q = PlayBack("deadband", "0a0ed000-0000-4000-8000-0000000000c2");
        const std::string bad = KeepRun(root, p, "20261215T183000Z_FV-101_0a0ed0");
        const std::string fine = KeepRun(root, q, "20261215T190000Z_FV-101_0a0ed0");
        for (const auto& [folder, run] : {std::pair{bad, &p}, std::pair{fine, &q}})
            Write(folder + "/" + kOwedFile, MarkerText({HistoryName(db), run->summary.runId, kNow, "no answer", kSource}));
        c.spoil(bad);
        std::vector<std::pair<std::string, std::string>> before;
        for (const std::string& name : Names(bad)) before.emplace_back(name, ReadWholeFile(bad + "/" + name));
        const std::vector<Synced> synced = SyncOwedRuns(FindOwedRuns(root), db, false, kNow);
        ASSERT_EQ(synced.size(), 2u);
        EXPECT_EQ(synced[0].folder, bad);
        EXPECT_EQ(synced[0].result, Synced::Result::Unreadable);
        EXPECT_NE(synced[0].why.find(c.said), std::string::npos) << synced[0].why;
        EXPECT_EQ(synced[1].result, Synced::Result::Stored) << synced[1].why;
        std::vector<std::pair<std::string, std::string>> after;
        for (const std::string& name : Names(bad)) after.emplace_back(name, ReadWholeFile(bad + "/" + name));
        EXPECT_EQ(before, after);
        EXPECT_EQ(RunsIn(db), 1u);
    }
}

// A run kept outside the runs folder (--out) is found through the runs
// folder's index, which is emptied as its runs are filed; kept where no
// runs folder knows it, the command that files it names its folder.
TEST(OwedRuns, ARunKeptElsewhereIsFoundThroughTheIndex) {
    TempDir dir{"history_owed_index"};
    const std::string root = dir / "runs", db = dir / "history.sqlite";
    std::filesystem::create_directories(root);
    Write(dir / "plain", "a file\n");
    const std::string unreachable = dir / "plain/history.sqlite";
    const Played p = PlayBack("plain", "0a0ed000-0000-4000-8000-0000000000d1");
    const std::string folder = KeepRun(dir / "elsewhere", p, "run");
    Filing f = FileOrOwe(unreachable, p.summary, p.summaryJson, p.samples, kSource, folder, root);
    ASSERT_EQ(f.result, Filing::Result::Owed) << f.why;
    EXPECT_TRUE(f.foundBySync);
    const std::string entry = root + "/" + kOwedIndex + "/" + p.summary.runId;
    EXPECT_EQ(std::filesystem::read_symlink(entry), std::filesystem::canonical(folder));
    const std::vector<OwedRun> found = FindOwedRuns(root);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].indexEntry, entry);
    const std::vector<Synced> synced = SyncOwedRuns(found, db, true, kNow);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].result, Synced::Result::Stored) << synced[0].why;
    EXPECT_FALSE(Exists(entry));
    EXPECT_FALSE(Exists(root + "/" + kOwedIndex));

    // No runs folder to list it in: sync is told where it is.
    const Played q = PlayBack("plain", "0a0ed000-0000-4000-8000-0000000000d2");
    const std::string lone = KeepRun(dir / "lone", q, "run");
    f = FileOrOwe(unreachable, q.summary, q.summaryJson, q.samples, kSource, lone, "");
    ASSERT_EQ(f.result, Filing::Result::Owed) << f.why;
    EXPECT_FALSE(f.foundBySync);
    EXPECT_NE(SyncCommand(unreachable, f).find(" --runs " + lone), std::string::npos) << SyncCommand(unreachable, f);
    EXPECT_NE(SyncCommand(unreachable, f).find(" --db " + HistoryName(unreachable)), std::string::npos);
    EXPECT_EQ(FindOwedRuns(lone).size(), 1u);

    // Kept nowhere: nothing to mark.
    f = FileOrOwe(unreachable, q.summary, q.summaryJson, q.samples, kSource, "", root);
    EXPECT_EQ(f.result, Filing::Result::NotFiled);
    EXPECT_FALSE(f.why.empty());
}

}  // namespace
}  // namespace filing
