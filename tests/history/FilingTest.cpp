// The filing part: a run filed from memory (its samples become the bytes
// samples.csv holds, its summary is kept as the text it was written with),
// a run still in progress refused, the earlier run a new one is compared
// with (only a completed run with a measured step), an address given as
// the history refused in words, every store column mapped once.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "HistoryCheck.h"
#include "HistoryStore.h"
#include "LineRecord.h"
#include "LineReplay.h"
#include "RunFields.h"
#include "RunRows.h"
#include "RunSummary.h"
#include "SaveToHistory.h"
#include "StepOptions.h"
#include "SummaryJson.h"
#include "SyntheticRun.h"
#include "TempFiles.h"
#include "TestRun.h"

namespace filing {
namespace {

using history::HistoryStore;
using history::RunRecord;
using history::testing::SyntheticRun;
constexpr const char* kNow = "2026-06-01T12:00:00Z";

std::string Fixture(const std::string& run, const char* file) {
    return ReadWholeFile(std::string(REPLAY_DIR) + "/" + run + "/" + file);
}

steptest::RunSummary PlainSummary() {
    steptest::RunSummary s;
    std::string error;
    EXPECT_TRUE(steptest::ReadSummaryJson(Fixture("plain", "summary.json"), &s, &error)) << error;
    return s;
}

// A run folder, or a replay fixture, played back through the run as the
// program ran it: the run with its samples in memory and its summary.
struct Played {
    std::vector<steptest::Sample> samples;
    steptest::RunSummary summary;
};

Played PlayBack(const std::string& name) {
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
    return p;
}

// The samples a run holds in memory are filed as the very bytes the
// program streamed into samples.csv, and the summary as the text it was
// written with: nothing is read back from the disk, nothing serialised twice.
TEST(Filing, SamplesAndSummaryFiledFromMemoryAreTheBytesOfTheRunsFiles) {
    TempDir dir{"history_from_memory"};
    const std::string db = dir / "history.sqlite";
    int filed = 0;
    for (const char* name : {"plain", "echo", "chunked", "drops", "lost", "interrupted", "ramp", "deadband"}) {
        SCOPED_TRACE(name);
        Played p = PlayBack(name);
        const std::string csv = Fixture(name, "samples.csv");
        ASSERT_FALSE(csv.empty());
        EXPECT_EQ(SamplesText(p.samples), csv);
        p.summary.tag = "FV-101";
        p.summary.runId = "0b6e0000-0000-4000-8000-00000000000" + std::to_string(filed);
        const std::string text = steptest::SummaryJson(p.summary);
        bool known = true;
        std::string error;
        ASSERT_TRUE(SaveToHistory(db, p.summary, text, p.samples, "positioner-steptest", &known, &error)) << error;
        EXPECT_FALSE(known);
        HistoryStore store;
        ASSERT_TRUE(store.Open(db, &error, "x")) << error;
        const auto stored = store.ReadRun(p.summary.runId, true, &error);
        ASSERT_TRUE(stored) << error;
        EXPECT_EQ(stored->samplesCsv, csv);
        EXPECT_EQ(stored->summaryJson, text);
        EXPECT_EQ(stored->sampleCount, static_cast<long long>(p.samples.size()));
        EXPECT_EQ(stored->source, "positioner-steptest");
        EXPECT_EQ(stored->steps.size(), p.summary.steps.size());
        // Back: the stored run's typed summary is the one filed.
        steptest::RunSummary back;
        ASSERT_TRUE(SummaryOfRun(*stored, &back, &error)) << error;
        EXPECT_EQ(steptest::FirstDifference(back, p.summary), "");
        ++filed;
    }
    EXPECT_EQ(filed, 8);
}

// Every column of the store's runs and steps is filled in one place: named
// once in the filing tables (or among the others), by the names the store's
// schema gives them, byte for byte.
TEST(Filing, EveryStoreColumnIsMappedOnceByItsName) {
    TempDir dir{"history_columns"};
    HistoryStore store;
    std::string error;
    ASSERT_TRUE(store.Open(dir / "history.sqlite", &error, "x")) << error;
    auto schema = [&store](const char* table) {
        std::vector<std::string> names;
        const QSqlRecord rec = store.Database().record(table);
        for (int i = 0; i < rec.count(); ++i) names.push_back(rec.fieldName(i).toStdString());
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> runs = OtherRunColumns(), steps = OtherStepColumns();
    for (const auto& c : RunTextColumns()) runs.push_back(c.column);
    for (const auto& c : DeadBandColumns()) runs.push_back(c.column);
    for (const auto& c : RampColumns()) runs.push_back(c.column);
    for (const auto& c : StepFigureColumns()) steps.push_back(c.column);
    std::sort(runs.begin(), runs.end());
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(runs, schema("runs"));
    EXPECT_EQ(steps, schema("steps"));
    EXPECT_EQ(std::set<std::string>(runs.begin(), runs.end()).size(), runs.size());
    EXPECT_EQ(std::set<std::string>(steps.begin(), steps.end()).size(), steps.size());
    // The store's figures for trends are the columns the tables fill.
    for (const history::FigureInfo& f : history::Figures()) {
        const std::vector<std::string>& in = f.perStep ? steps : runs;
        EXPECT_TRUE(std::binary_search(in.begin(), in.end(), std::string(f.column))) << f.column;
    }
}

// The filing tables and the run's field table name each figure's column
// alike: a rename on either side is caught.
TEST(Filing, TheColumnsAreTheFieldTablesColumns) {
    for (const auto& c : StepFigureColumns()) {
        const char* column = steptest::StepField(c.column).column;
        ASSERT_NE(column, nullptr) << c.column;
        EXPECT_STREQ(column, c.column);
    }
    for (const auto& c : RampColumns()) {
        const char* column = steptest::RampField(c.key).column;
        ASSERT_NE(column, nullptr) << c.key;
        EXPECT_STREQ(column, c.column);
    }
    for (const auto& c : DeadBandColumns()) {
        bool named = false;
        for (const auto& f : steptest::DeadBandFields()) named = named || (f.column && std::string(f.column) == c.column);
        EXPECT_TRUE(named) << c.column;
    }
    for (const auto& c : RunTextColumns()) {
        bool named = false;
        for (const steptest::IdentityColumn& f : steptest::IdentityColumns()) named = named || std::string(f.column) == c.column;
        EXPECT_TRUE(named) << c.column;
    }
}

// A run whose summary says it is still going is refused, by the program
// that files it and by an import of its folder, and the history is left as
// it was; the same run ended is filed.
TEST(Filing, ARunStillInProgressIsNotFiled) {
    TempDir dir{"history_in_progress"};
    const std::string db = dir / "history.sqlite";
    steptest::RunSummary s = PlainSummary();
    std::string error;
    s.tag = "FV-101";
    s.runId = "6d1c0e8e-2f0a-4b7e-9d55-0c2a3e4f5a6b";
    s.outcome = steptest::Outcome::InProgress;
    RunRecord r;
    ASSERT_TRUE(RowsOfSummary(steptest::SummaryJson(s), "", &r, &error)) << error;
    EXPECT_EQ(r.outcome, "in_progress");
    bool known = true;
    EXPECT_FALSE(FileRun(db, r, kNow, &known, &error));
    EXPECT_EQ(error, "the run " + s.runId + " is still in progress (or was left so): it is filed once it has ended");
    {
        HistoryStore store;
        ASSERT_TRUE(store.Open(db, &error, "x")) << error;
        EXPECT_FALSE(store.HasRun(s.runId));
        EXPECT_TRUE(store.Valves(&error).empty()) << error;
    }
    s.outcome = steptest::Outcome::LineFailed;
    ASSERT_TRUE(RowsOfSummary(steptest::SummaryJson(s), "", &r, &error)) << error;
    ASSERT_TRUE(FileRun(db, r, kNow, &known, &error)) << error;
    EXPECT_FALSE(known);
}

// Rows of a made-up run whose files hold a real summary with its id and tag.
RunRecord WithSummary(RunRecord r) {
    steptest::RunSummary s = PlainSummary();
    s.runId = r.runId;
    s.tag = r.tag;
    r.summaryJson = steptest::SummaryJson(s);
    return r;
}

// What positioner-steptest uses: its run filed, an earlier one found for
// the comparison, the folder of its files.
TEST(Filing, RunFiledOnceAndFoundAgainForComparison) {
    TempDir dir{"history_filing"};
    const std::string db = dir / "sub/history.sqlite";
    std::string error, against;
    steptest::RunSummary summary, expected;
    bool known = true;
    const RunRecord asFound = WithSummary(SyntheticRun("FV-101", 0, 1));
    const RunRecord routine = WithSummary(SyntheticRun("FV-101", 2, 5));
    EXPECT_FALSE(EarlierFromHistory(db, "FV-101", "last", &summary, &against, &error));
    EXPECT_NE(error.find("no history at " + db), std::string::npos) << error;
    ASSERT_TRUE(FileRun(db, asFound, kNow, &known, &error)) << error;
    EXPECT_FALSE(known);
    ASSERT_TRUE(FileRun(db, asFound, kNow, &known, &error)) << error;
    EXPECT_TRUE(known);
    ASSERT_TRUE(FileRun(db, routine, kNow, &known, &error)) << error;
    ASSERT_TRUE(EarlierFromHistory(db, "FV-101", "as-found", &summary, &against, &error)) << error;
    ASSERT_TRUE(steptest::ReadSummaryJson(asFound.summaryJson, &expected, &error)) << error;
    EXPECT_EQ(steptest::FirstDifference(summary, expected), "");
    EXPECT_EQ(against, "run " + asFound.runId);
    ASSERT_TRUE(EarlierFromHistory(db, "FV-101", "last", &summary, &against, &error)) << error;
    ASSERT_TRUE(steptest::ReadSummaryJson(routine.summaryJson, &expected, &error)) << error;
    EXPECT_EQ(steptest::FirstDifference(summary, expected), "");
    ASSERT_TRUE(EarlierFromHistory(db, "", routine.runId, &summary, &against, &error)) << error;
    EXPECT_EQ(against, "run " + routine.runId);
    EXPECT_FALSE(EarlierFromHistory(db, "FV-999", "last", &summary, &against, &error));
    EXPECT_NE(error.find("FV-999"), std::string::npos);
    EXPECT_FALSE(EarlierFromHistory(db, "", "as-found", &summary, &against, &error));
    EXPECT_NE(error.find("--tag"), std::string::npos);
}

// A run filed as it ended, from its typed summary: how it ended, its
// steps, which of them could be measured.
struct Made {
    const char* name;
    const char* label;        // "as-found", "routine"
    steptest::Outcome outcome;
    int steps;                // of the plain run's steps, the first ones
    bool measured;            // its steps could be judged
    bool invalid = false;     // marked invalid afterwards
};

std::string IdOf(int n) { return history::testing::RunIdFor(7000 + n); }

void FileMade(const std::string& db, const std::vector<Made>& runs) {
    int n = 0;
    for (const Made& m : runs) {
        steptest::RunSummary s = PlainSummary();
        s.runId = IdOf(n);
        s.tag = "FV-101";
        s.label = std::string(m.label) == "as-found" ? steptest::RunLabel::AsFound : steptest::RunLabel::Routine;
        s.outcome = m.outcome;
        s.started.utcSeconds += 86400LL * n;  // a day apart, oldest first
        s.steps.resize(static_cast<std::size_t>(m.steps));
        for (steptest::SummaryStep& st : s.steps) st.measured = m.measured;
        bool known = false;
        std::string error;
        ASSERT_TRUE(SaveToHistory(db, s, steptest::SummaryJson(s), {}, "test", &known, &error)) << m.name << error;
        if (m.invalid) {
            HistoryStore store;
            ASSERT_TRUE(store.Open(db, &error, "x")) << error;
            ASSERT_TRUE(store.InvalidateRun(s.runId, "ann", kNow, "botched", &error)) << error;
        }
        ++n;
    }
}

// The comparison's baseline is the last *completed* run with at least one
// measured step: as-found for "as-found", any label for "last". A run that
// failed, was cut, holds no step or no measured step is passed over; one
// marked invalid too; a run named by its id that may not be compared with
// is refused, saying why.
TEST(Filing, ComparisonBaselineIsTheLastCompletedRunWithAMeasuredStep) {
    using steptest::Outcome;
    TempDir dir{"history_baseline"};
    const std::string db = dir / "history.sqlite";
    ASSERT_NO_FATAL_FAILURE(FileMade(db, {
        {"good as-found", "as-found", Outcome::Completed, 2, true},         // 0: the as-found baseline
        {"good routine", "routine", Outcome::Completed, 2, true},           // 1: the last baseline
        {"failed, no steps", "as-found", Outcome::LineFailed, 0, false},    // 2: the README's run, no device
        {"cut", "as-found", Outcome::Interrupted, 2, true},                 // 3
        {"not measured", "as-found", Outcome::Completed, 2, false},         // 4
        {"empty", "as-found", Outcome::Completed, 0, true},                 // 5
        {"failed routine", "routine", Outcome::LineFailed, 2, true},        // 6
        {"invalid", "as-found", Outcome::Completed, 2, true, true},         // 7
    }));
    struct Case {
        const char* which;
        int found;            // the run taken; -1: refused
        const char* says;     // in the refusal
    } cases[] = {
        {"as-found", 0, ""},
        {"last", 1, ""},
        {"0000", -1, "more than one run starts with 0000"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    const std::string byId[] = {IdOf(0), IdOf(1), IdOf(2), IdOf(3), IdOf(4), IdOf(5), IdOf(6)};
    const char* why[] = {"", "", "ended line_failed", "ended interrupted", "has no measured step", "has no steps",
                         "ended line_failed"};
    for (int i = 0; i < 7; ++i) all.push_back({byId[i].c_str(), *why[i] ? -1 : i, why[i]});
    int checked = 0;
    for (const Case& c : all) {
        SCOPED_TRACE(c.which);
        steptest::RunSummary s;
        std::string against, error;
        const bool ok = EarlierFromHistory(db, "FV-101", c.which, &s, &against, &error);
        if (c.found >= 0) {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(against, "run " + IdOf(c.found));
            EXPECT_EQ(s.runId, IdOf(c.found));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            if (c.which == byId[2] || c.which == byId[3] || c.which == byId[4] || c.which == byId[5]) {
                EXPECT_NE(error.find("only a completed run with a measured step or ramp is compared with"),
                          std::string::npos)
                    << error;
            }
        }
        ++checked;
    }
    EXPECT_EQ(checked, 10);
}

// None qualifies: said plainly, with what the history holds instead.
TEST(Filing, NoRunToCompareWithIsSaidWithWhatTheHistoryHolds) {
    using steptest::Outcome;
    TempDir dir{"history_baseline"};
    const std::string db = dir / "history.sqlite";
    ASSERT_NO_FATAL_FAILURE(FileMade(db, {
        {"failed, no steps", "as-found", Outcome::LineFailed, 0, false},
        {"cut", "as-found", Outcome::Interrupted, 2, true},
        {"not measured", "as-found", Outcome::Completed, 2, false},
        {"routine", "routine", Outcome::Completed, 2, true},
    }));
    steptest::RunSummary s;
    std::string against, error;
    ASSERT_FALSE(EarlierFromHistory(db, "FV-101", "as-found", &s, &against, &error));
    EXPECT_EQ(error, "FV-101 has no completed as-found run with a measured step or ramp to compare with in " + db + " (run " +
                         IdOf(2).substr(0, 8) + " has no measured step; run " + IdOf(1).substr(0, 8) +
                         " ended interrupted; run " + IdOf(0).substr(0, 8) + " ended line_failed)");
    // "last" takes the routine run; a valve with no runs at all is said so.
    ASSERT_TRUE(EarlierFromHistory(db, "FV-101", "last", &s, &against, &error)) << error;
    EXPECT_EQ(against, "run " + IdOf(3));
    ASSERT_FALSE(EarlierFromHistory(db, "FV-7", "as-found", &s, &against, &error));
    EXPECT_EQ(error, "no valid as-found run of FV-7 in " + db);
}

TEST(Filing, OnlyACompletedRunWithAMeasuredStepMayBeComparedWith) {
    using steptest::Outcome;
    struct Case {
        Outcome outcome;
        int steps;
        int measured;
        const char* says;
    } cases[] = {
        {Outcome::Completed, 3, 3, ""},
        {Outcome::Completed, 3, 1, ""},
        {Outcome::Completed, 3, 0, "has no measured step"},
        {Outcome::Completed, 0, 0, "has no steps"},
        {Outcome::LineFailed, 3, 3, "ended line_failed"},
        {Outcome::Interrupted, 3, 3, "ended interrupted"},
        {Outcome::InProgress, 3, 3, "is still in progress"},
    };
    // A ramp-only run counts by its ramp's figures.
    steptest::RunSummary ramp;
    ramp.ramp.emplace();
    EXPECT_EQ(NotComparable(ramp), "has no measured step or ramp figure");
    ramp.ramp->linearityPct.value = 0.4;
    EXPECT_EQ(NotComparable(ramp), "");
    for (const Case& c : cases) {
        steptest::RunSummary s;
        s.outcome = c.outcome;
        s.steps.resize(static_cast<std::size_t>(c.steps));
        for (int i = 0; i < c.steps; ++i) s.steps[static_cast<std::size_t>(i)].measured = i < c.measured;
        EXPECT_EQ(NotComparable(s), c.says) << steptest::OutcomeName(c.outcome) << " " << c.steps << "/" << c.measured;
    }
}

// An address with a scheme other than PostgreSQL's is no file name: refused
// in words, nothing made.
TEST(Filing, AnAddressAsTheHistoryIsRefusedInWords) {
    TempDir dir{"history_address"};
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    steptest::RunSummary s = PlainSummary();
    s.tag = "FV-101";
    bool known = false;
    std::string error, against;
    const std::string address = "mysql:///history?host=/run/db";
    EXPECT_TRUE(HistoryProblem(address).Refused());
    EXPECT_EQ(HistoryProblem(address).why, address +
                                           ": a history at an address (mysql://) is not supported; a PostgreSQL "
                                           "address (postgresql://..., service=NAME) or a path to a SQLite file is");
    EXPECT_FALSE(SaveToHistory(address, s, steptest::SummaryJson(s), {}, "test", &known, &error));
    EXPECT_EQ(error, HistoryProblem(address).why);
    EXPECT_FALSE(EarlierFromHistory(address, "FV-101", "last", &s, &against, &error));
    EXPECT_EQ(error, HistoryProblem(address).why);
    EXPECT_EQ(dir.Entries(), 0u);
    std::filesystem::current_path(here);
}

}  // namespace
}  // namespace filing

namespace filing {
namespace {

// check holds each run's typed figures against the summary it was stored
// with: every replay fixture agrees with itself, and a figure changed in
// the row alone (a flipped byte, an edit) is named by its run and field.
TEST(Check, TypedFiguresAreHeldAgainstTheStoredSummary) {
    TempDir dir{"history_check"};
    const std::string db = dir / "history.sqlite";
    std::vector<std::string> ids;
    for (const char* name : {"plain", "echo", "chunked", "drops", "lost", "interrupted", "ramp", "deadband"}) {
        RunRecord r;
        std::string error;
        ASSERT_TRUE(RowsOfSummary(Fixture(name, "summary.json"), Fixture(name, "samples.csv"), &r, &error)) << error;
        if (r.tag.empty()) r.tag = "FV-101";
        bool known = false;
        ASSERT_TRUE(FileRun(db, r, kNow, &known, &error)) << name << ": " << error;
        ids.push_back(r.runId);
    }
    HistoryStore store;
    std::string error;
    ASSERT_TRUE(store.Open(db, &error, "x")) << error;
    auto faults = CheckHistory(store, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_TRUE(faults.empty()) << faults.front();

    const auto plain = store.ReadRun(ids[0], true, &error);
    ASSERT_TRUE(plain && !plain->steps.empty() && plain->steps[0].t86Ms) << error;
    const std::string key = "(SELECT id FROM runs WHERE run_id = '" + ids[0] + "')";
    struct Case {
        const char* change;
        const char* said;
    } cases[] = {
        {"UPDATE steps SET t86_ms = 635 WHERE idx = 1 AND run = ", "step 1 t86_ms is 635 in its row"},
        {"UPDATE steps SET point_pct = point_pct + 1 WHERE idx = 1 AND run = ", "step 1 point_pct"},
        {"UPDATE runs SET outcome = 'interrupted' WHERE id = ", "outcome is interrupted in its row, completed in its summary"},
        {"UPDATE runs SET started_utc = '2020-01-01T00:00:00Z' WHERE id = ", "started_utc"},
        {"UPDATE runs SET sample_count = sample_count + 1 WHERE id = ", "sample_count"},
        {"UPDATE run_files SET summary_json = substr(summary_json, 2) WHERE run = ", "its stored summary cannot be read"},
    };
    for (const Case& c : cases) {
        QSqlQuery q(store.Database());
        ASSERT_TRUE(q.exec("SAVEPOINT flip"));
        ASSERT_TRUE(q.exec(QString::fromStdString(c.change + key))) << c.change;
        faults = CheckHistory(store, &error);
        std::string all;
        for (const auto& f : faults) all += f + "\n";
        EXPECT_NE(all.find("run " + ids[0] + ": " + c.said), std::string::npos) << c.change << "\n" << all;
        for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(all.find(ids[i]), std::string::npos) << all;
        ASSERT_TRUE(q.exec("ROLLBACK TO flip"));
        ASSERT_TRUE(q.exec("RELEASE flip"));
    }
    EXPECT_TRUE(CheckHistory(store, &error).empty());
}

}  // namespace
}  // namespace filing
