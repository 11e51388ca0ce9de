// Runs left in progress completed at the window's next start: a run folder
// whose summary still says "in_progress" is closed as cut, from the steps it
// recorded and the samples it kept (its cut last line left out); completed
// runs, folders that are no run's and damaged summaries are left byte for
// byte, and a second start changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Limits.h"
#include "RunRecovery.h"
#include "RunStore.h"
#include "RunSummary.h"
#include "SamplesCsv.h"
#include "SummaryJson.h"
#include "TempFiles.h"

namespace {

using namespace steptest;
using diagnostics::CompleteUnfinishedRuns;

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Every file under root with its bytes; links by their target.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = e.path().string();
        if (e.is_symlink()) files[path] = "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_regular_file()) files[path] = ReadWholeFile(path);
        else files[path] = "(folder)";
    }
    return files;
}

// The summary as the window writes it after two steps: its identity, the
// line, the two steps; still in progress.
RunSummary InProgress() {
    RunSummary s;
    s.programVersion = "2.1";
    s.runId = "3f2a9c4e-1d2b-4c5d-8e6f-7a8b9c0d1e2f";
    s.started = {true, 1797359400, 60};
    s.computer = "bench-pc";
    s.tag = "FV-101";
    s.label = RunLabel::AsFound;
    s.device = "/dev/ttyUSB0";
    s.format = "19200 8N1";
    s.address = 3;
    s.outcome = Outcome::InProgress;
    s.durationS = 2.5;  // when the second step ended
    s.originalPositionPct = 42.3;
    s.returnWanted = true;
    s.line.lineLimitPerS = 68.55;
    StepRecord up, down;
    up.window = {1000000, 2000000, 500, 520};
    down.window = {2000000, 2500000, 520, 500};
    up.point = down.point = 500;
    up.settled = down.settled = true;
    StepFigures a;
    a.moved = true;
    a.stepPct = 2;
    a.initialPct = 50;
    a.finalPct = 51.9;
    a.changePct = 1.9;
    a.gain = 0.95;
    a.dead = {60, 20, false};
    a.t63 = {140, 20, false};
    a.t86 = {220, 20, false};
    a.t98 = {380, 20, false};
    a.samples = 50;
    StepFigures b = a;
    b.stepPct = -2;
    b.initialPct = 51.9;
    b.finalPct = 50.1;
    b.changePct = -1.8;
    b.t98.ms = NAN;
    b.reason = "left before 98 %";
    SummariseSteps(s, {up, down}, {a, b});
    return s;
}

// A sample every 20 ms from 10 ms on: 150 whole lines (the last at
// 2990 ms, at 51.2 %), alarms in some, and a last line cut short.
constexpr std::size_t kSamples = 150;
std::string SamplesText(std::vector<Sample>* written = nullptr) {
    std::string text = SamplesCsvHeader();
    for (std::size_t i = 0; i < kSamples; ++i) {
        Sample x;
        x.t = 10000 + static_cast<Micros>(i) * 20000;
        x.setpoint = i == 0 ? -1 : 500;
        x.position = i + 1 == kSamples ? 512 : static_cast<int>(423 + i % 90);
        x.signalLoss = i == 7 || i == 8 || i == 100;
        x.pressureLow = i == 50 || i == 149;
        text += SamplesCsvLine(x);
        if (written) written->push_back(x);
    }
    return text + "3010.000,500,51";
}

struct Root {
    TempDir dir{"diagnostics_recovery"};
    std::string going, done, other, damaged, linked;
    Root() {
        going = dir / "20261215T183000Z_FV-101_3f2a";
        done = dir / "20261214T090000Z_FV-101_0001";
        other = dir / "notes";
        damaged = dir / "20261215T190000Z_FV-102_beef";
        linked = dir / "20261215T200000Z_FV-103_link";
        for (const std::string& d : {going, done, other, damaged}) std::filesystem::create_directory(d);
        WriteFile(going + "/summary.json", SummaryJson(InProgress()));
        WriteFile(going + "/samples.csv", SamplesText());
        // A run that ended, with files the recovery must not touch.
        RunSummary ended = InProgress();
        ended.outcome = Outcome::Completed;
        WriteFile(done + "/summary.json", SummaryJson(ended));
        WriteFile(done + "/samples.csv", SamplesText());
        WriteFile(other + "/summary.json", "{\"outcome\": \"in_progress\"}\n");
        WriteFile(other + "/readme.txt", "not a run\n");
        // A summary cut in the middle of its text.
        const std::string cut = SummaryJson(InProgress());
        WriteFile(damaged + "/summary.json", cut.substr(0, cut.size() / 2));
        WriteFile(damaged + "/samples.csv", SamplesText());
        WriteFile(dir / "summary.json", SummaryJson(InProgress()));  // a file in the root, no folder
        // A link to a run in progress elsewhere is not a folder of the root.
        std::filesystem::create_directory_symlink(going, linked);
    }
};

TEST(RunRecovery, ARunLeftInProgressIsCompletedAsCut) {
    Root root;
    const auto before = Snapshot(root.dir.path);
    const std::vector<diagnostics::CompletedRun> runs = CompleteUnfinishedRuns(root.dir.path);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].folder, root.going);
    EXPECT_EQ(runs[0].text,
              "Run 20261215T183000Z_FV-101_3f2a was left in progress: completed as cut from its 150 samples.");

    // What was recorded, with the end the samples give: nothing else.
    RunSummary want;
    std::string error;
    ASSERT_TRUE(ReadSummaryJson(SummaryJson(InProgress()), &want, &error)) << error;
    want.outcome = Outcome::LineFailed;
    want.failure = "cut: the window ended before the run did (completed at the next start from 150 samples)";
    want.durationS = 2.99;
    want.lastPositionPct = 51.2;
    want.line.samples = kSamples;
    want.line.samplesPerS = 50;
    want.line.sampleIntervalP50Ms = 20;
    want.line.ratioToLimit = 0.729;
    want.signalLossSamples = 3;
    want.pressureLowSamples = 2;
    RunSummary back;
    ASSERT_TRUE(ReadSummaryJson(ReadWholeFile(root.going + "/summary.json"), &back, &error)) << error;
    EXPECT_EQ(FirstDifference(want, back), "");
    ASSERT_EQ(back.steps.size(), 2u);
    EXPECT_DOUBLE_EQ(back.steps[0].t86.ms, 220);
    EXPECT_EQ(back.steps[1].reason, "left before 98 %");
    EXPECT_EQ(VerdictOf(back), Verdict::Incomplete);

    const std::string png = ReadWholeFile(root.going + "/response.png");
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(png.size(), 2000u);

    // Everything else as it was, byte for byte.
    auto after = Snapshot(root.dir.path);
    after.erase(root.going + "/summary.json");
    after.erase(root.going + "/response.png");
    auto unchanged = before;
    unchanged.erase(root.going + "/summary.json");
    EXPECT_EQ(after, unchanged);
    EXPECT_EQ(ReadWholeFile(root.going + "/samples.csv"), SamplesText());

    // The next start finds nothing to do.
    const auto completed = Snapshot(root.dir.path);
    EXPECT_TRUE(CompleteUnfinishedRuns(root.dir.path).empty());
    EXPECT_EQ(Snapshot(root.dir.path), completed);
}

// Without samples (none kept, or a file that is not samples.csv) the run is
// still closed, from what its summary recorded, and no plot is drawn.
TEST(RunRecovery, WithoutSamplesOnlyTheRecordedFiguresRemain) {
    struct Case {
        const char* samples;  // nullptr: no samples.csv
        const char* says;
    };
    const Case cases[] = {
        {nullptr, "completed as cut from its 0 samples; it has no samples.csv."},
        {"", "completed as cut from its 0 samples."},
        {"time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n1.000,,x,0,0\n2.000,,0,0,0\n",
         "completed as cut from its 0 samples; its samples.csv could not be read: line 2: position_tenths \"x\" is "
         "not a whole number of tenths."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples ? c.samples : "(none)");
        TempDir dir{"diagnostics_recovery"};
        const std::string run = dir / "20261215T183000Z_FV-101_3f2a";
        std::filesystem::create_directory(run);
        WriteFile(run + "/summary.json", SummaryJson(InProgress()));
        if (c.samples) WriteFile(run + "/samples.csv", c.samples);
        const auto runs = CompleteUnfinishedRuns(dir.path);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].text, std::string("Run 20261215T183000Z_FV-101_3f2a was left in progress: ") + c.says);
        RunSummary want, back;
        std::string error;
        ASSERT_TRUE(ReadSummaryJson(SummaryJson(InProgress()), &want, &error)) << error;
        want.outcome = Outcome::LineFailed;
        want.failure = "cut: the window ended before the run did (completed at the next start from 0 samples)";
        ASSERT_TRUE(ReadSummaryJson(ReadWholeFile(run + "/summary.json"), &back, &error)) << error;
        EXPECT_EQ(FirstDifference(want, back), "");
        EXPECT_FALSE(std::filesystem::exists(run + "/response.png"));
    }
}

// A run folder that cannot be written is reported and left as it was.
TEST(RunRecovery, AFolderThatCannotBeWrittenIsReportedAndLeft) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes in any folder";
    Root root;
    ASSERT_EQ(::chmod(root.going.c_str(), 0500), 0);
    const auto before = Snapshot(root.dir.path);
    const auto runs = CompleteUnfinishedRuns(root.dir.path);
    ::chmod(root.going.c_str(), 0700);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].folder, root.going);
    EXPECT_EQ(runs[0].text.rfind("Run 20261215T183000Z_FV-101_3f2a was left in progress and could not be completed: "
                                 "cannot create " + root.going + "/summary.json: ",
                                 0),
              0u)
        << runs[0].text;
    EXPECT_EQ(runs[0].text.find('\n'), std::string::npos);
    EXPECT_EQ(Snapshot(root.dir.path), before);
}

TEST(RunRecovery, ARootThatIsMissingHasNothingToComplete) {
    EXPECT_TRUE(CompleteUnfinishedRuns("/nonexistent/valve-console/runs").empty());
}

}  // namespace

namespace {

// The window names its run folders by the keeper's one rule, the command
// line's: <UTC start>_<tag>_<first 6 hex of the run id>, 0700.
TEST(RunStore, TheWindowsRunFolderHasTheCommandLinesName) {
    TempDir dir{"diagnostics_recovery"};
    const std::string root = dir / "runs";
    const steptest::RunStamp stamp{"3f2a9c4e-1d2b-4c5d-8e6f-7a8b9c0d1e2f", {true, 1797359400, 60}, "bench"};
    std::string why;
    const std::string folder = diagnostics::MakeRunFolder(root, "FV 101", stamp, &why);
    EXPECT_EQ(folder, root + "/20261215T183000Z_FV-101_3f2a9c") << why;
    EXPECT_EQ(folder, root + "/" + steptest::RunFolderName(stamp.started, "FV 101", stamp.runId));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(diagnostics::MakeRunFolder(root, "", {"abcdef12-0000", {true, 1797359400, 0}, ""}, &why),
              root + "/20261215T183000Z_untagged_abcdef");
}

}  // namespace
