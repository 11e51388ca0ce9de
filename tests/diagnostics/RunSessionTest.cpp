// The window's test, fed the recorded lines of the step test's program: the
// same run writes what the program wrote and leaves the same files (the
// samples byte for byte, the summary equal but for the run's identity), and
// its summary says "in progress" on the disk after every step until the end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "LineRecord.h"
#include "LineReplay.h"
#include "RunSession.h"
#include "StepOptions.h"
#include "SummaryJson.h"
#include "TempFiles.h"

namespace {

using diagnostics::RunSession;
using diagnostics::SessionPlan;

const std::string kReplay = REPLAY_DIR;

steptest::RunSummary ReadSummary(const std::string& path) {
    steptest::RunSummary s;
    std::string why;
    EXPECT_TRUE(steptest::ReadSummaryJson(ReadWholeFile(path), &s, &why)) << path << ": " << why;
    return s;
}

struct Recorded {
    steptest::LineRecord record;
    steptest::Options options;
};

Recorded Load(const std::string& name) {
    Recorded r;
    std::string why;
    EXPECT_TRUE(steptest::ParseLineRecord(ReadWholeFile(kReplay + "/" + name + "/line.rec"), &r.record, &why)) << why;
    const steptest::ParsedOptions parsed = steptest::ParseOptions(r.record.header.args);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    r.options = parsed.options;
    return r;
}

SessionPlan PlanFor(const Recorded& r, const std::string& folder) {
    SessionPlan plan;
    plan.plan = steptest::PlanOf(r.options, r.record.header.device);
    plan.folder = folder;
    plan.title = "valve-diagnostics";
    plan.who.stamp.runId = "00000000-0000-4000-8000-000000000000";
    EXPECT_TRUE(steptest::ParseLocalText(r.record.header.context.started, &plan.who.stamp.started));
    plan.who.stamp.computer = r.record.header.context.computer;
    plan.who.note = r.options.note;
    plan.who.tag = "FV-101";
    plan.who.label = steptest::RunLabel::AsFound;
    return plan;
}

// Looks at the files each time a step ends: the summary on the disk is in
// progress, with the steps ended so far.
struct StepWatcher : steptest::RunObserver {
    std::string folder;
    std::vector<std::string> problems;
    std::size_t steps = 0;
    void OnStepFinished(std::size_t index, const steptest::StepRecord&, const steptest::StepFigures&) override {
        const steptest::RunSummary s = ReadSummary(folder + "/summary.json");
        if (s.outcome != steptest::Outcome::InProgress) problems.push_back("not in progress after a step");
        if (s.steps.size() != index + 1) problems.push_back("steps on the disk: " + std::to_string(s.steps.size()));
        if (s.tag != "FV-101" || s.label != steptest::RunLabel::AsFound) problems.push_back("tag or label lost");
        ++steps;
    }
};

class WindowReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowReplay, TheWindowsRunWritesAndMeasuresAsTheProgramDid) {
    const std::string dir = kReplay + "/" + GetParam();
    const Recorded r = Load(GetParam());
    TempDir folder("run_session");
    StepWatcher watcher;
    watcher.folder = folder.path;
    RunSession kept(PlanFor(r, folder.path), &watcher);
    ASSERT_EQ(kept.Open(r.record.header.context), "");
    {
        // From the first moment: a summary in progress, no steps yet.
        const steptest::RunSummary s = ReadSummary(folder / "summary.json");
        EXPECT_EQ(s.outcome, steptest::Outcome::InProgress);
        EXPECT_TRUE(s.steps.empty());
        EXPECT_EQ(s.runId, "00000000-0000-4000-8000-000000000000");
    }
    const steptest::ReplayResult replay = steptest::ReplayLine(r.record, kept.run());
    EXPECT_TRUE(replay.same) << replay.difference;
    EXPECT_EQ(kept.Close(), "");
    EXPECT_TRUE(watcher.problems.empty()) << watcher.problems.front();

    EXPECT_EQ(ReadWholeFile(folder / "samples.csv"), ReadWholeFile(dir + "/samples.csv"));
    const steptest::RunSummary written = ReadSummary(folder / "summary.json");
    steptest::RunSummary recorded = ReadSummary(dir + "/summary.json");
    EXPECT_EQ(written.steps.size(), watcher.steps);
    EXPECT_NE(written.outcome, steptest::Outcome::InProgress);
    // The run's identity is the window's; everything measured is the program's.
    recorded.schema = written.schema;
    recorded.programVersion = written.programVersion;
    recorded.runId = written.runId;
    recorded.tag = written.tag;
    recorded.label = written.label;
    if (ReadSummary(dir + "/summary.json").schema == 1) recorded.returnWanted = written.returnWanted;
    EXPECT_EQ(steptest::FirstDifference(recorded, written), "");
    if (ReadSummary(dir + "/summary.json").schema == steptest::kSummarySchema) {
        EXPECT_EQ(ReadWholeFile(folder / "summary.json"), steptest::SummaryJson(recorded));
    }
    struct stat st {};
    EXPECT_EQ(::stat((folder / "response.png").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 1000);
}

INSTANTIATE_TEST_SUITE_P(Records, WindowReplay,
                         ::testing::Values("plain", "echo", "chunked", "drops", "lost", "interrupted", "ramp",
                                           "deadband"));

TEST(RunSession, AFolderThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    const Recorded r = Load("plain");
    TempDir root("run_session");
    RunSession kept(PlanFor(r, root / "missing"), nullptr);
    const std::string why = kept.Open(r.record.header.context);
    EXPECT_NE(why.find("samples.csv"), std::string::npos) << why;
}

}  // namespace
