// The bundle carries a history into another exactly (and a second import
// adds nothing); a damaged bundle changes nothing; the spreadsheet export
// keeps formulas from running.
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

#include <string>

#include "Exchange.h"
#include "HistoryStore.h"
#include "SyntheticRun.h"
#include "TempFiles.h"

namespace history {
namespace {

using testing::SyntheticRun;
// A fixed filing time passed to the store in place of the clock's, so what the tests store does
// not depend on when they run.
constexpr const char* kNow = "2026-06-01T12:00:00Z";

// Fills a store with the history most tests here start from: runs 0 to 2 under FV-101, 3 to 5
// under a valve with a non-ASCII tag, then one move, one invalidation, one event and one valve
// description. The counts expected below (6 runs, 3 valves, 1 event, 2 corrections) follow from
// it, so a change here must be carried into them. It returns void because ASSERT_ macros need
// that.
void Fill(HistoryStore& s) {
    std::string error;
    for (int n = 0; n < 6; ++n) {
        // Only run 0 carries samples, 50 of them; they are enough to prove that samples travel,
        // and keep the other runs small.
        RunRecord r = SyntheticRun(n < 3 ? "FV-101" : "调节阀-7", n, n, n == 0 ? 50 : 0);
        if (n == 1) {
            // Run 1 holds the awkward values: a figure that is absent rather than zero, text with
            // quotes and a semicolon, and a note a spreadsheet would take for a formula. The CSV
            // and JSON tests look for exactly these.
            r.steps[0].t86Ms.reset();
            r.steps[0].reason = "no \"movement\"; none";
            r.note = "=HYPERLINK(\"http://x\")";
        }
        ASSERT_EQ(s.SaveRun(r, kNow, &error), HistoryStore::Saved::Stored) << error;
    }
    // The move creates the third valve, FV-102, which no run was saved under. Runs 2 and 3 must
    // already be stored when they are corrected.
    ASSERT_TRUE(s.MoveRun(testing::RunIdFor(2), "FV-102", "ann", "2026-06-02T00:00:00Z", "mistyped", &error)) << error;
    ASSERT_TRUE(s.InvalidateRun(testing::RunIdFor(3), "bob", "2026-06-03T00:00:00Z", "air off", &error)) << error;
    // The apostrophe would end an SQL string if the text were pasted into a statement, so this
    // event also shows that it is stored as a value.
    MaintenanceEvent e{0, "FV-101", "2026-01-02", "repacked", "ann", "O'Brien's packing; 2 rings", ""};
    ASSERT_TRUE(s.AddEvent(&e, kNow, &error)) << error;
    ASSERT_TRUE(s.UpdateValve({"FV-101", "feed valve", "Plant 2", "U-300", ""}, &error)) << error;
}

// Compares whole exports as text: if b, filled only from a's bundle, exports the same text as a,
// nothing the bundle carries was lost or altered on the way. Single figures are then checked so
// that a failure is easier to place.
TEST(Bundle, RoundTripIsExactAndASecondImportAddsNothing) {
    TempDir dir{"history_bundle"};
    HistoryStore a, b;
    std::string error;
    ASSERT_TRUE(a.Open(dir / "a.sqlite", &error, "x")) << error;
    ASSERT_TRUE(b.Open(dir / "b.sqlite", &error, "x")) << error;
    Fill(a);
    nlohmann::json first, second;
    ASSERT_TRUE(ExportBundle(a, "", &first, &error)) << error;
    // Written out and parsed again, so that the import sees what a file would give it and not the
    // object still in memory.
    const nlohmann::json fromFile = nlohmann::json::parse(first.dump(1));
    ImportCounts n;
    ASSERT_TRUE(ImportBundle(b, fromFile, &n, &error)) << error;
    EXPECT_EQ(n.runs, 6);
    EXPECT_EQ(n.valves, 3);
    EXPECT_EQ(n.events, 1);
    EXPECT_EQ(n.corrections, 2);
    ASSERT_TRUE(ExportBundle(b, "", &second, &error)) << error;
    EXPECT_EQ(first.dump(1), second.dump(1));
    const auto run = b.ReadRun(testing::RunIdFor(0), true, &error);
    ASSERT_TRUE(run);
    // The expected samples are made afresh with the arguments Fill used for run 0, so the check
    // does not rest on the export being right.
    EXPECT_EQ(run->samplesCsv, SyntheticRun("FV-101", 0, 0, 50).samplesCsv);

    ASSERT_TRUE(ImportBundle(b, fromFile, &n, &error)) << error;
    // The same n held 6, 3, 1 and 2 after the first import, so a sum of 0 also shows that each
    // import counts from zero. Runs already present are counted in runsKnown instead.
    EXPECT_EQ(n.runs + n.valves + n.events + n.corrections, 0);
    EXPECT_EQ(n.runsKnown, 6);
    ASSERT_TRUE(ExportBundle(b, "", &second, &error));
    EXPECT_EQ(first.dump(1), second.dump(1));

    // One valve's part: its runs, those moved away from it, the valves they name.
    nlohmann::json one;
    ASSERT_TRUE(ExportBundle(a, "FV-101", &one, &error)) << error;
    // Runs 0, 1 and 2: run 2 now belongs to FV-102 but was filed under FV-101, so it stays in this
    // part. That is why FV-102 is the second valve, and the move the only correction; the
    // invalidation is of run 3, another valve's.
    EXPECT_EQ(one["runs"].size(), 3u);
    EXPECT_EQ(one["valves"].size(), 2u);
    EXPECT_EQ(one["corrections"].size(), 1u);
}

// Corrections made after a first exchange travel with the next bundle and
// take effect where it is imported: the run is invalid there too, the
// moved run is the other valve's, in the list, the counts and the trend.
TEST(Bundle, CorrectionsBringTheirEffect) {
    TempDir dir{"history_bundle"};
    HistoryStore a, c;
    std::string error;
    ASSERT_TRUE(a.Open(dir / "a.sqlite", &error, "x")) << error;
    ASSERT_TRUE(c.Open(dir / "c.sqlite", &error, "x")) << error;
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(a.SaveRun(SyntheticRun("FV-101", n, n), kNow, &error), HistoryStore::Saved::Stored) << error;
    nlohmann::json first, second;
    ImportCounts counts;
    ASSERT_TRUE(ExportBundle(a, "", &first, &error)) << error;
    ASSERT_TRUE(ImportBundle(c, first, &counts, &error)) << error;
    // Both corrections are made in a after c has all three runs, so c can learn of them only
    // through the second bundle, whose runs it already knows.
    ASSERT_TRUE(a.InvalidateRun(testing::RunIdFor(0), "bob", "2026-06-03T00:00:00Z", "air off", &error)) << error;
    ASSERT_TRUE(a.MoveRun(testing::RunIdFor(1), "FV-302", "ann", "2026-06-04T00:00:00Z", "mistyped", &error)) << error;
    ASSERT_TRUE(ExportBundle(a, "", &second, &error)) << error;
    ASSERT_TRUE(ImportBundle(c, second, &counts, &error)) << error;
    EXPECT_EQ(counts.corrections, 2);
    EXPECT_EQ(counts.runsKnown, 3);
    // The same expectations hold for the store where the corrections were made and for the one
    // that only imported them.
    for (HistoryStore* s : {&a, &c}) {
        const auto runs = s->Runs("FV-101", &error);
        // Run 0 stays in the list, marked invalid, and run 2 follows it; run 1 has gone to FV-302.
        ASSERT_EQ(runs.size(), 2u) << s->Path();
        EXPECT_TRUE(runs[0].invalid);
        EXPECT_FALSE(runs[1].invalid);
        ASSERT_EQ(s->Runs("FV-302", &error).size(), 1u);
        const auto trend = s->Trend("FV-101", *FindFigure("t86_ms"), std::nullopt, std::nullopt, &error);
        // A trend leaves out invalid runs, so of FV-101's two runs only run 2 gives a point.
        ASSERT_EQ(trend.size(), 1u);
        EXPECT_EQ(trend[0].runId, testing::RunIdFor(2));
        EXPECT_EQ(s->Trend("FV-302", *FindFigure("t86_ms"), std::nullopt, std::nullopt, &error).size(), 1u);
        const auto valves = s->Valves(&error);
        ASSERT_EQ(valves.size(), 2u);
        const auto n = s->RunCounts(valves);
        // The counts come in the order of the valves passed in, each as a pair of all runs and
        // invalid ones.
        EXPECT_EQ(n[0], std::make_pair(2, 1));  // FV-101: two runs, one invalid
        EXPECT_EQ(n[1], std::make_pair(1, 0));  // FV-302
        // An empty id means that none was found: run 0 is the as-found one, and an invalid run is
        // passed over.
        EXPECT_EQ(s->LatestRun("FV-101", "as-found", &error), "") << s->Path();
        const auto moved = s->ReadRun(testing::RunIdFor(1), false, &error);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->tag, "FV-302");
    }
    nlohmann::json again;
    ASSERT_TRUE(ExportBundle(c, "", &again, &error)) << error;
    EXPECT_EQ(second.dump(1), again.dump(1));
    // A run moved back and forth: the latest move names its valve.
    ASSERT_TRUE(a.MoveRun(testing::RunIdFor(1), "FV-101", "ann", "2026-06-05T00:00:00Z", "it was", &error)) << error;
    ASSERT_TRUE(a.MoveRun(testing::RunIdFor(1), "FV-302", "ann", "2026-06-06T00:00:00Z", "it was not", &error))
        << error;
    ASSERT_TRUE(ExportBundle(a, "", &second, &error)) << error;
    ASSERT_TRUE(ImportBundle(c, second, &counts, &error)) << error;
    // The bundle now carries four corrections, of which c already has two; only the new ones are
    // counted.
    EXPECT_EQ(counts.corrections, 2);
    // The tag is the same as before this import, so the check would fail if the move back to
    // FV-101 were the last one applied.
    EXPECT_EQ(c.ReadRun(testing::RunIdFor(1), false, &error)->tag, "FV-302");
}

// A bundle of version 1 kept a run's validity in its row and its valve as
// moved: imported now, its corrections say both.
TEST(Bundle, VersionOneBundleImportsWithTheEffectOfItsCorrections) {
    TempDir dir{"history_bundle"};
    HistoryStore a, b;
    std::string error;
    ASSERT_TRUE(a.Open(dir / "a.sqlite", &error, "x")) << error;
    ASSERT_TRUE(b.Open(dir / "b.sqlite", &error, "x")) << error;
    Fill(a);
    nlohmann::json bundle;
    ASSERT_TRUE(ExportBundle(a, "", &bundle, &error)) << error;
    // An export of today is turned into the older form by hand: the version is lowered, each run
    // gets an invalid field, and the moved run's row names its new valve. The corrections stay in
    // the bundle as they are.
    bundle["schema_version"] = 1;
    for (auto& r : bundle["runs"]) {
        r["invalid"] = r["run_id"] == testing::RunIdFor(3) ? 1 : 0;
        if (r["run_id"] == testing::RunIdFor(2)) r["tag"] = "FV-102";  // version 1 moved the row
    }
    ImportCounts n;
    ASSERT_TRUE(ImportBundle(b, bundle, &n, &error)) << error;
    EXPECT_EQ(n.runs, 6);
    EXPECT_EQ(b.ReadRun(testing::RunIdFor(2), false, &error)->tag, "FV-102");
    EXPECT_TRUE(b.ReadRun(testing::RunIdFor(3), false, &error)->invalid);
    // Run 4 belongs to the same valve as the invalid run 3, so invalidity must not spread beyond
    // the run it names.
    EXPECT_FALSE(b.ReadRun(testing::RunIdFor(4), false, &error)->invalid);
}

// One store takes all the bad bundles in turn, so anything a refused import left behind would show
// in the checks after it.
TEST(Bundle, DamagedOrNewerBundleChangesNothing) {
    TempDir dir{"history_bundle"};
    HistoryStore a, b;
    std::string error;
    ASSERT_TRUE(a.Open(dir / "a.sqlite", &error, "x")) << error;
    ASSERT_TRUE(b.Open(dir / "b.sqlite", &error, "x")) << error;
    Fill(a);
    nlohmann::json good;
    ASSERT_TRUE(ExportBundle(a, "", &good, &error));

    auto broken = good;
    broken["runs"][4]["steps"][0]["direction"] = "sideways";  // refused by the schema, late in the import
    auto foreignColumn = good;
    // The key of a field would become a column name in SQL, where it cannot be bound as a value;
    // an unknown one has to be refused.
    foreignColumn["runs"][1]["colour; DROP TABLE runs"] = 1;
    auto newer = good;
    newer["schema_version"] = 99;
    auto lost = good;
    // A correction must name a run that exists; this one is in neither the bundle nor the store.
    lost["corrections"][0]["run_id"] = "no-such-run";
    for (const auto* bad : {&broken, &foreignColumn, &newer, &lost}) {
        ImportCounts n;
        EXPECT_FALSE(ImportBundle(b, *bad, &n, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(b.Valves().empty()) << error;
    }
    ImportCounts n;
    EXPECT_FALSE(ImportBundle(b, nlohmann::json::parse(R"({"valves": []})"), &n, &error));
    EXPECT_NE(error.find("not a bundle"), std::string::npos);
    EXPECT_FALSE(ImportBundle(b, newer, &n, &error));
    // The refusal has to state the version found, here 99, so that the user can tell a newer
    // bundle from a damaged one.
    EXPECT_NE(error.find("99"), std::string::npos);
}

// A bundle's row with a value that is not of its field's type, counts that
// do not agree, a figure a run cannot have: refused naming the run and the
// field, and nothing of the bundle is stored.
TEST(Bundle, DamagedRowsAreRefusedByTheirFieldAndNothingIsStored) {
    TempDir dir{"history_bundle"};
    HistoryStore a;
    std::string error;
    ASSERT_TRUE(a.Open(dir / "a.sqlite", &error, "x")) << error;
    Fill(a);
    nlohmann::json good;
    ASSERT_TRUE(ExportBundle(a, "", &good, &error)) << error;
    using Json = nlohmann::json;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below can capture nothing; each changes only
        // the copy it is given.
        void (*damage)(Json& b);
        // Steps are named from 1 in refusals but indexed from 0 in the JSON: damage to steps[0] is
        // reported as step 1. Likewise, erasing index 7 removes the last of eight steps, and the
        // count of 8 no longer agrees with the seven left.
        const char* named;  // in the refusal
    } cases[] = {
        {"text for a figure", [](Json& b) { b["runs"][2]["steps"][3]["t86_ms"] = "fast"; }, "t86_ms: \"fast\" where a number belongs"},
        {"text for a count", [](Json& b) { b["runs"][2]["sample_count"] = "many"; }, "sample_count"},
        {"a number for text", [](Json& b) { b["runs"][2]["operator"] = 7; }, "operator: 7 where text belongs"},
        {"a step count that does not agree", [](Json& b) { b["runs"][2]["step_count"] = 9; }, "step_count: 9"},
        {"a step missing", [](Json& b) { b["runs"][2]["steps"].erase(7); }, "step_count: 8"},
        {"no files", [](Json& b) { b["runs"][2]["files"] = nullptr; }, "files: null"},
        {"T63 of 1e308", [](Json& b) { b["runs"][2]["steps"][0]["t63_ms"] = 1e308; }, "step 1 t63_ms: 1e+308"},
        {"T86 of -5", [](Json& b) { b["runs"][2]["steps"][1]["t86_ms"] = -5.0; }, "step 2 t86_ms: -5"},
        {"a -37 % step from 50 to 60",
         [](Json& b) {
             // From 50 to 60 is a step of +10, so -37 contradicts the two positions beside it; the
             // refusal comes from comparing the three fields.
             b["runs"][2]["steps"][2]["from_pct"] = 50.0;
             b["runs"][2]["steps"][2]["to_pct"] = 60.0;
             b["runs"][2]["steps"][2]["step_pct"] = -37.0;
         },
         "step 3 step_pct: -37"},
        {"a position past the travel", [](Json& b) { b["runs"][2]["steps"][0]["point_pct"] = 130.0; }, "point_pct: 130"},
        {"a negative dead band", [](Json& b) { b["runs"][2]["db_dead_band_pct"] = -0.5; }, "dead_band_pct: -0.5"},
        {"a time that is not one", [](Json& b) { b["runs"][2]["started_utc"] = "yesterday"; }, "started_utc"},
        {"a label", [](Json& b) { b["runs"][2]["label"] = "as found"; }, "label"},
        {"a tag with a terminal escape", [](Json& b) { b["valves"][0]["tag"] = "FV\x1b]0;x\x07"; }, "control character"},
        {"a run id with a terminal escape", [](Json& b) { b["runs"][2]["run_id"] = "ab\x1b[2Jcd"; }, "is not a run id"},
        {"an event on a day that does not exist", [](Json& b) { b["events"][0]["on_date"] = "2026-02-31"; }, "on_date"},
        {"a correction of no kind", [](Json& b) { b["corrections"][0]["kind"] = "delete"; }, "kind"},
    };
    for (const Case& c : cases) {
        HistoryStore b;
        // The index in the file name gives every case a new, empty database, b-0.sqlite onwards.
        // The subtraction works only because c is a reference into cases; a copy would not lie in
        // the array.
        const std::string path = dir / (std::string("b-") + std::to_string(&c - cases) + ".sqlite");
        ASSERT_TRUE(b.Open(path, &error, "x")) << error;
        Json bad = good;
        c.damage(bad);
        ImportCounts n;
        // Cleared so that the text searched below can come only from this refusal.
        error.clear();
        EXPECT_FALSE(ImportBundle(b, bad, &n, &error)) << c.what;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("the bundle is damaged"), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(b.Valves().empty()) << c.what;
        QSqlQuery q(b.Database());
        // Counts cannot be negative, so a sum of 0 means that all four tables are empty; the
        // valves were checked just before.
        ASSERT_TRUE(q.exec("SELECT (SELECT count(*) FROM runs) + (SELECT count(*) FROM steps) +"
                           " (SELECT count(*) FROM events) + (SELECT count(*) FROM corrections)") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 0) << c.what;
        // The undamaged bundle goes in whole after the refusal.
        ASSERT_TRUE(ImportBundle(b, good, &n, &error)) << c.what << ": " << error;
        // All six runs count as new, which shows that the refused import left neither rows nor an
        // unfinished transaction in the way.
        EXPECT_EQ(n.runs, 6);
    }
}

// A cell starting with =, +, -, @ or a tab gets an apostrophe in front, so a spreadsheet reads it
// as text. Quoting comes after that: for =\"x\",y the apostrophe stands inside the outer quotes
// and the inner quotes are doubled.
TEST(Spreadsheet, FormulaCellsAreNeutralised) {
    struct Case {
        const char* text;
        const char* cell;
    } cases[] = {
        {"plain", "plain"},
        {"=1+1", "'=1+1"},
        {"+SUM(A1)", "'+SUM(A1)"},
        {"-2+3", "'-2+3"},
        {"@cmd", "'@cmd"},
        {"\t=x", "'\t=x"},
        {"a,b", "\"a,b\""},
        {"=\"x\",y", "\"'=\"\"x\"\",y\""},
        {"调节阀", "调节阀"},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvText(c.text), c.cell) << c.text;
}

TEST(Spreadsheet, OneLinePerStepWithTheRunsFigures) {
    TempDir dir{"history_csv"};
    HistoryStore a;
    std::string error;
    ASSERT_TRUE(a.Open(dir / "a.sqlite", &error, "x")) << error;
    Fill(a);
    std::string csv;
    ASSERT_TRUE(ExportCsv(a, "FV-101", &csv, &error)) << error;
    std::size_t lines = 0;
    for (char c : csv) lines += c == '\n';
    // That is 17 lines, at eight steps a run. Counting newlines works because no text in Fill
    // contains one, which a quoted cell could.
    EXPECT_EQ(lines, 1u + 2 * 8);  // the header, two runs (the third moved away)
    // Run 1's note contains quotes, so it appears both with the apostrophe and with its quotes
    // doubled.
    EXPECT_NE(csv.find("'=HYPERLINK(\"\"http://x\"\")"), std::string::npos);
    EXPECT_EQ(csv.find(",=HYPERLINK"), std::string::npos);
    EXPECT_NE(csv.find("\"no \"\"movement\"\"; none\""), std::string::npos);
    nlohmann::json j;
    ASSERT_TRUE(ExportJson(a, "FV-101", &j, &error)) << error;
    // Two runs here, where the bundle of the same valve has three: this export gives the valve's
    // present runs and leaves out the one moved away.
    EXPECT_EQ(j["runs"].size(), 2u);
    EXPECT_EQ(j["description"], "feed valve");
    // Run 1's T86 was removed in Fill; it must come out as null and not as 0, which would read as
    // a measured time.
    EXPECT_TRUE(j["runs"][1]["steps"][0]["t86_ms"].is_null());
    EXPECT_EQ(j["runs"][0]["steps"][0]["t86_ms"], 700.0);
    EXPECT_EQ(j["events"][0]["what"], "repacked");
}

}  // namespace
}  // namespace history
