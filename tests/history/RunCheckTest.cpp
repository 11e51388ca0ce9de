// What may enter a history: a tag, a run id, a day, a run's fields; each
// refusal names the field, and a refused run stores nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "HistoryStore.h"
#include "HistoryTime.h"
#include "RunCheck.h"
#include "SyntheticRun.h"
#include "TempFiles.h"

namespace history {
namespace {

TEST(Tag, OneRuleForATag) {
    struct Case {
        std::string tag;
        const char* refused;  // empty: a tag
    } cases[] = {
        {"FV-101", ""},
        {"调节阀-7", ""},
        {"O'Brien; DROP TABLE runs", ""},
        {std::string(200, 'x'), ""},
        {std::string(100, '\xe9') , "not UTF-8"},
        {"", "empty"},
        {std::string(201, 'x'), "201 characters, at most 200"},
        {"FV\n9", "control character"},
        {"FV\x1b[2J", "control character"},
        {"FV\x7f", "control character"},
        {"FV\xc2\x9b" "2J", "control character"},  // C1 CSI
        {"FV\xc3", "not UTF-8"},
    };
    for (const Case& c : cases) {
        const std::string why = TagProblem(c.tag);
        if (!*c.refused) EXPECT_EQ(why, "") << c.tag;
        else EXPECT_NE(why.find(c.refused), std::string::npos) << why;
        EXPECT_EQ(why.find('\x1b'), std::string::npos) << why;
    }
    // 200 Chinese characters are 600 bytes and still a tag.
    std::string chinese;
    for (int i = 0; i < 200; ++i) chinese += "阀";
    EXPECT_EQ(TagProblem(chinese), "");
    EXPECT_NE(TagProblem(chinese + "阀"), "");
}

TEST(Printable, ControlCharactersAndBrokenUtf8ShownAsQuestionMarks) {
    EXPECT_EQ(Printable("ab\x1b]0;x\x07" "cd"), "ab?]0;x?cd");
    EXPECT_EQ(Printable("调节阀\xc2\x9b" "2J"), "调节阀?2J");
    EXPECT_EQ(Printable("\xff\xfe ok"), "?? ok");
}

TEST(Day, OnlyDaysThatExist) {
    for (const char* day : {"2026-03-14", "2028-02-29", "2026-03-14T09:00:00Z"}) EXPECT_EQ(DayProblem(day), "") << day;
    for (const char* day : {"2026-02-31", "2026-02-29", "2026-13-01", "2026-3-14", "2026-03-14T25:00:00Z", "yesterday",
                            "2026-03-14x"})
        EXPECT_NE(DayProblem(day), "") << day;
    std::string utc;
    int offset = 0;
    EXPECT_FALSE(ParseStartTime("2026-02-31 10:00:00 +0100", &utc, &offset));
}

TEST(Run, EachImpossibleFieldIsNamed) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* named;
        std::function<void(RunRecord&)> damage;
    } cases[] = {
        {"run_id", [](RunRecord& r) { r.runId = "x\x1b[2J"; }},
        {"tag", [](RunRecord& r) { r.tag = "FV\n9"; }},
        {"started_utc", [](RunRecord& r) { r.startedUtc = "2026-02-31T08:00:00Z"; }},
        {"utc_offset_min", [](RunRecord& r) { r.utcOffsetMin = 10000; }},
        {"label", [](RunRecord& r) { r.label = "as found"; }},
        {"outcome", [](RunRecord& r) { r.outcome = "done"; }},
        {"verdict", [](RunRecord& r) { r.verdict = "ok"; }},
        {"duration_s", [](RunRecord& r) { r.durationS = -1; }},
        {"sample_count", [](RunRecord& r) { r.sampleCount = -1; }},
        {"files", [](RunRecord& r) { r.summaryJson.clear(); }},
        {"step 2 idx", [](RunRecord& r) { r.steps[1].index = 7; }},
        {"step 1 t63_ms: 1e+308", [](RunRecord& r) { r.steps[0].t63Ms = 1e308; }},
        {"step 2 t86_ms: -5", [](RunRecord& r) { r.steps[1].t86Ms = -5; }},
        {"step 2 t98_ms", [&inf](RunRecord& r) { r.steps[1].t98Ms = inf; }},
        {"step 2 dead_time_ms", [](RunRecord& r) { r.steps[1].deadTimeMs = NAN; }},
        {"step 1 settling_ms", [](RunRecord& r) { r.steps[0].settlingMs = 98000; }},  // the run took 96.5 s
        {"step 3 step_pct: -37",
         [](RunRecord& r) {
             r.steps[2].fromPct = 50;
             r.steps[2].toPct = 60;
             r.steps[2].sizePct = -37;
         }},
        {"step 3 step_pct: 20", [](RunRecord& r) { r.steps[2].sizePct = 20; }},
        {"step 1 direction", [](RunRecord& r) { r.steps[0].direction = "down"; }},
        {"step 1 to_pct: 110", [](RunRecord& r) { r.steps[0].toPct = 110; }},
        {"step 1 overshoot_pct", [](RunRecord& r) { r.steps[0].overshootPct = -2; }},
        {"step 1 flagged", [](RunRecord& r) { r.steps[0].flagged = "t86_ms,colour"; }},
        {"dead band dead_band_pct", [](RunRecord& r) { r.deadBand.deadBandPct = 120; }},
        {"ramp linearity_pct", [](RunRecord& r) {
             r.ramp.present = true;
             r.ramp.linearityPct = -3;
         }},
    };
    TempDir dir{"history_check"};
    HistoryStore s;
    std::string error;
    ASSERT_TRUE(s.Open(dir / "h.sqlite", &error, "x")) << error;
    EXPECT_EQ(RunProblem(testing::SyntheticRun("FV-101", 1, 1, 5)), "");
    for (const Case& c : cases) {
        RunRecord r = testing::SyntheticRun("FV-101", 1, 1, 5);
        c.damage(r);
        const std::string why = RunProblem(r);
        EXPECT_NE(why.find(c.named), std::string::npos) << c.named << ": " << why;
        EXPECT_EQ(s.SaveRun(r, "2026-06-01T12:00:00Z", &error), HistoryStore::Saved::Failed) << c.named;
        EXPECT_EQ(error, why);
    }
    EXPECT_TRUE(s.Valves().empty());
    EXPECT_FALSE(s.HasRun(testing::RunIdFor(1)));
}

}  // namespace
}  // namespace history
