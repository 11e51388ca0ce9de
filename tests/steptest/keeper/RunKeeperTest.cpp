// The keeper of a run: the runs folder and its one naming rule, the modes
// of a run's folder and files, the lock a run in progress holds for its
// whole life, and the runs left in progress completed as cut only when no
// program holds them (in the runs folder, or elsewhere through its index).
// The run is a recorded line of the program played back (tests/steptest/
// replay), so that every file is a real run's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LineRecord.h"
#include "LineReplay.h"
#include "RunFolder.h"
#include "RunKeeper.h"
#include "StepOptions.h"
#include "SummaryJson.h"
#include "TempFiles.h"
#include "UnfinishedRuns.h"

namespace {

using namespace steptest;

const std::string kReplay = REPLAY_DIR;

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

RunSummary ReadSummary(const std::string& path) {
    RunSummary s;
    std::string why;
    EXPECT_TRUE(ReadSummaryJson(ReadWholeFile(path), &s, &why)) << path << ": " << why;
    return s;
}

// Whether another open file of the lock can take it: false while a
// program holds the run.
bool LockIsFree(const std::string& folder) {
    const int fd = ::open((folder + "/" + kInProgressFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

struct Recorded {
    LineRecord record;
    Options options;
};

Recorded Load(const std::string& name) {
    Recorded r;
    std::string why;
    EXPECT_TRUE(ParseLineRecord(ReadWholeFile(kReplay + "/" + name + "/line.rec"), &r.record, &why)) << why;
    const ParsedOptions parsed = ParseOptions(r.record.header.args);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    r.options = parsed.options;
    return r;
}

SessionPlan PlanFor(const Recorded& r, const std::string& folder, const std::string& root = {}) {
    SessionPlan plan;
    plan.plan = PlanOf(r.options, r.record.header.device);
    plan.folder = folder;
    plan.title = "positioner-steptest";
    plan.program = "positioner-steptest";
    plan.runsRoot = root;
    plan.who.stamp.runId = "3f2a9c4e-1d2b-4c5d-8e6f-7a8b9c0d1e2f";
    EXPECT_TRUE(ParseLocalText(r.record.header.context.started, &plan.who.stamp.started));
    plan.who.tag = "FV-101";
    return plan;
}

// Plays the recorded run through the keeper up to its first finished step
// (a run in progress), or to its end.
struct StepsSeen : RunObserver {
    std::size_t steps = 0;
    void OnStepFinished(std::size_t, const StepRecord&, const StepFigures&) override { ++steps; }
};

TEST(RunFolder, OneNameForEveryProgram) {
    const StartTime t{true, 1797359400, 60};  // 2026-12-15 18:30:00 UTC
    EXPECT_EQ(RunFolderName(t, "FV-101", "3f2a9c4e-1d2b-4c5d-8e6f-7a8b9c0d1e2f"), "20261215T183000Z_FV-101_3f2a9c");
    EXPECT_EQ(RunFolderName(t, "", "ABCDEF12-0000"), "20261215T183000Z_untagged_abcdef");
    EXPECT_LT(RunFolderName(t, "zz", "ffffff"), RunFolderName({true, 1797359401, 0}, "aa", "000000"));
    const std::pair<std::string, std::string> tags[] = {
        {"FV-101", "FV-101"},         {"", "untagged"},          {"..", "untagged"},
        {"a/b:c\\d", "a-b-c-d"},      {".hidden", "-hidden"},     {"阀 1", "----1"},
        {"x y*?<>|\"", "x-y------"},  {std::string(60, 'k'), std::string(40, 'k')},
    };
    for (const auto& [in, out] : tags) EXPECT_EQ(SafeTag(in), out) << in;
}

TEST(RunFolder, TheRunsFolderAndItsOneFallback) {
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        std::string root;
        bool fallback;
    };
    const std::string tmp = std::string(std::getenv("TMPDIR") && std::getenv("TMPDIR")[0] == '/'
                                            ? std::getenv("TMPDIR")
                                            : "/tmp") +
                            "/valve-console-" + std::to_string(::getuid()) + "/runs";
    const Case cases[] = {
        {"/data", "/home/u", "/data/valve-console/runs", false},
        {nullptr, "/home/u", "/home/u/.local/share/valve-console/runs", false},
        {"relative", "/home/u", "/home/u/.local/share/valve-console/runs", false},
        {nullptr, nullptr, tmp, true},
        {"", "", tmp, true},
    };
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string xdgWas = xdg ? xdg : "", homeWas = home ? home : "";
    for (const Case& c : cases) {
        c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        const RunsRoot root = FindRunsRoot();
        EXPECT_EQ(root.path, c.root);
        EXPECT_EQ(root.fallback, c.fallback) << c.root;
    }
    xdg ? ::setenv("XDG_DATA_HOME", xdgWas.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    home ? ::setenv("HOME", homeWas.c_str(), 1) : ::unsetenv("HOME");
}

TEST(RunFolder, FoldersAreTheRunsOwnAndNeverTakenOver) {
    TempDir dir("keeper");
    const std::string root = dir.path + "/data/valve-console/runs";
    EXPECT_TRUE(CheckWritable(root).empty());
    RunStamp stamp{"3f2a9c4e-1d2b-4c5d-8e6f-7a8b9c0d1e2f", {true, 1797359400, 0}, "bench"};
    KeptProblem problem;
    const std::string a = MakeRunFolder(root, "FV-101", stamp, &problem);
    EXPECT_EQ(a, root + "/20261215T183000Z_FV-101_3f2a9c");
    EXPECT_EQ(ModeOf(a), 0700u);
    EXPECT_EQ(ModeOf(root), 0700u);
    // The same run's name again: refused, the folder left as it is.
    EXPECT_TRUE(MakeRunFolder(root, "FV-101", stamp, &problem).empty());
    EXPECT_EQ(problem.kind, KeptProblem::Kind::NoFreeName);
    stamp.runId = "77aa0000-0000-4000-8000-000000000000";
    EXPECT_EQ(MakeRunFolder(root, "FV-101", stamp, &problem), root + "/20261215T183000Z_FV-101_77aa00");

    // A file where a folder should be: refused even for root.
    std::ofstream(dir.path + "/file") << "x";
    const std::string blocked = dir.path + "/file/runs";
    EXPECT_EQ(Describe(CheckWritable(blocked)), "cannot make " + blocked + ": Not a directory");
    EXPECT_TRUE(MakeRunFolder(blocked, "x", stamp, &problem).empty());
    EXPECT_EQ(Describe(problem), "cannot make " + blocked + ": Not a directory");
}

TEST(RunFolder, AFolderHoldingARunIsKnownAndClearedOfItsFilesOnly) {
    TempDir dir("keeper");
    EXPECT_FALSE(HoldsARun(dir.path));
    std::ofstream(dir / "notes.txt") << "mine";
    EXPECT_FALSE(HoldsARun(dir.path));
    for (const std::string& name : RunFileNames()) {
        std::ofstream(dir / name) << "x";
        EXPECT_TRUE(HoldsARun(dir.path)) << name;
        EXPECT_TRUE(ClearRun(dir.path).empty());
        EXPECT_FALSE(HoldsARun(dir.path)) << name;
    }
    EXPECT_EQ(ReadWholeFile(dir / "notes.txt"), "mine");
}

// A kept run: folder 0700, files 0600; the lock held from Start() to
// Finish() and then gone; the summary in progress until the end.
TEST(RunKeeper, ARunHoldsItsLockForItsWholeLifeAndItsFilesAreItsUsersOnly) {
    const Recorded r = Load("plain");
    TempDir dir("keeper");
    const std::string root = dir / "runs";
    KeptProblem problem;
    RunStamp stamp{"3f2a9c4e-1d2b-4c5d-8e6f-7a8b9c0d1e2f", {true, 1797359400, 0}, "bench"};
    const std::string folder = MakeRunFolder(root, "FV-101", stamp, &problem);
    ASSERT_FALSE(folder.empty());
    RunSession kept(PlanFor(r, folder, root), nullptr);
    ASSERT_EQ(kept.Open(r.record.header.context), "");
    EXPECT_TRUE(Exists(folder + "/" + kInProgressFile));
    EXPECT_FALSE(LockIsFree(folder));
    EXPECT_TRUE(RunIsHeld(folder));
    EXPECT_EQ(ReadSummary(folder + "/summary.json").outcome, Outcome::InProgress);
    // Another program's start finds it held and leaves it alone.
    EXPECT_TRUE(CompleteUnfinishedRuns(root).empty());
    EXPECT_EQ(ReadSummary(folder + "/summary.json").outcome, Outcome::InProgress);

    const ReplayResult replay = ReplayLine(r.record, kept.run());
    EXPECT_TRUE(replay.same) << replay.difference;
    EXPECT_TRUE(kept.Finish().empty());
    EXPECT_FALSE(Exists(folder + "/" + kInProgressFile));
    EXPECT_FALSE(RunIsHeld(folder));
    EXPECT_EQ(ReadSummary(folder + "/summary.json").outcome, Outcome::Completed);
    EXPECT_EQ(ModeOf(folder), 0700u);
    for (const char* name : {"samples.csv", "summary.json", "response.png"})
        EXPECT_EQ(ModeOf(folder + "/" + name), 0600u) << name;
    EXPECT_FALSE(Exists(root + "/" + kIndexFolder));  // a folder of the runs folder needs no index entry
    EXPECT_TRUE(CompleteUnfinishedRuns(root).empty());
}

// A run whose program ended under it: completed as cut at the next start,
// by whoever starts next, once; its lock file and index entry removed.
TEST(RunKeeper, ARunNoProgramHoldsIsCompletedAsCutOnce) {
    struct Case {
        const char* name;
        bool outside;  // kept in a folder outside the runs folder (--out)
    };
    for (const Case& c : {Case{"in the runs folder", false}, Case{"in --out", true}}) {
        SCOPED_TRACE(c.name);
        const Recorded r = Load("plain");
        TempDir dir("keeper");
        const std::string root = dir / "runs";
        ASSERT_EQ(MakeFolders(root, 0700), 0);
        const std::string folder = c.outside ? dir / "out" : root + "/20261215T183000Z_FV-101_3f2a9c";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        std::size_t steps = 0;
        {
            StepsSeen seen;
            RunSession kept(PlanFor(r, folder, root), &seen);
            ASSERT_EQ(kept.Open(r.record.header.context), "");
            if (c.outside) {
                const std::string entry = root + "/" + kIndexFolder + "/3f2a9c4e-1d2b-4c5d-8e6f-7a8b9c0d1e2f";
                EXPECT_EQ(std::filesystem::read_symlink(entry).string(), std::filesystem::canonical(folder).string());
            }
            ReplayLine(r.record, kept.run());
            steps = seen.steps;
            // Never finished: the program ended here.
        }
        ASSERT_GT(steps, 0u);
        EXPECT_TRUE(Exists(folder + "/" + kInProgressFile));
        EXPECT_TRUE(LockIsFree(folder));

        const std::vector<CompletedRun> runs = CompleteUnfinishedRuns(root);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].completed);
        EXPECT_EQ(runs[0].folder, c.outside ? std::filesystem::canonical(folder).string() : folder);
        const std::string csv = ReadWholeFile(folder + "/samples.csv");
        const std::size_t samples = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) - 1;
        EXPECT_EQ(runs[0].samples, samples);
        EXPECT_EQ(runs[0].samplesFile, CompletedRun::Samples::Read);
        const RunSummary s = ReadSummary(folder + "/summary.json");
        EXPECT_EQ(s.outcome, Outcome::LineFailed);
        EXPECT_EQ(s.failure, CutFailure("positioner-steptest", samples));
        EXPECT_EQ(s.failure.rfind("cut: positioner-steptest ended before the run did", 0), 0u) << s.failure;
        EXPECT_EQ(s.steps.size(), steps);
        EXPECT_EQ(s.line.samples, samples);
        EXPECT_TRUE(Exists(folder + "/response.png"));
        EXPECT_FALSE(Exists(folder + "/" + kInProgressFile));
        EXPECT_FALSE(Exists(root + "/" + kIndexFolder));  // an empty index is removed
        EXPECT_TRUE(CompleteUnfinishedRuns(root).empty());
    }
}

// The words of a cut run: the window is "the window", any other program
// by its name.
TEST(RunKeeper, TheCutSaysWhoEnded) {
    EXPECT_EQ(CutFailure("valve-diagnostics", 150),
              "cut: the window ended before the run did (completed at the next start from 150 samples)");
    EXPECT_EQ(CutFailure("positioner-steptest", 1),
              "cut: positioner-steptest ended before the run did (completed at the next start from 1 sample)");
}

}  // namespace
