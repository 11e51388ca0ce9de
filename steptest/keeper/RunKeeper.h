// A run kept from its start in its run folder, the same for the command
// line and the window: the step test's own run (TestRun) whose samples
// stream to samples.csv as they come, whose summary.json says "in progress"
// from the first moment and again after each step with the steps so far
// (each time written whole and synced with its folder), and is completed,
// with response.png, when the run ends: finished, stopped or cut by a lost
// line.
//
// While it runs the folder holds "in-progress", a file this run keeps
// locked (flock) for its whole life: a run that no program holds any more
// is one to complete as cut (UnfinishedRuns.h); a run another program is
// making is never touched. A folder outside the runs folder is also listed
// in the runs folder's index of runs in progress, so that the next start of
// either program finds it.
//
// No line and no clock: a driver (a line's loop, or a replay of a recorded
// line) runs run() and calls Turn() each turn and Close() at the end.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "KeptFiles.h"
#include "Limits.h"
#include "RunStamp.h"
#include "RunSummary.h"
#include "TestRun.h"

namespace steptest {

struct SessionPlan {
    RunPlan plan;
    RunIdentity who;
    std::vector<Limit> limits;
    std::string folder;     // the run's folder, made and empty (MakeRunFolder, or --out); empty: kept nowhere
    std::string title;      // response.png's title
    std::string program;    // who keeps the run ("valve-diagnostics"), said when it is completed as cut
    std::string runsRoot;   // the runs folder, for the index of a folder elsewhere; empty: none
};

// How samples.csv reaches the disk: flushed once a second while the run
// goes, and at the end of every step.
constexpr Micros kSamplesFlushUs = 1000000;

class RunSession : private RunObserver {
public:
    // observer: hears everything the run tells, once it has been kept.
    RunSession(const SessionPlan& plan, RunObserver* observer);
    ~RunSession() override;
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Takes the run's lock, opens samples.csv and writes the summary in
    // progress. Empty, or why not (then nothing may run). context: what the
    // line knows (adapter, pseudo-terminal); the start and the computer are
    // the stamp's.
    KeptProblems Start(const RunContext& context);
    // Start() in words.
    std::string Open(const RunContext& context) { return Describe(Start(context)); }

    TestRun& run() { return run_; }
    const TestRun& run() const { return run_; }
    const std::string& folder() const { return plan_.folder; }

    // Each turn of the driver's loop: samples.csv is flushed once a second.
    void Turn(Micros now);

    // After the loop: the summary completed (`amend` adds what the driver
    // knows of it, such as a comparison, before it is written) and
    // response.png drawn, then the lock given up. Empty, or what could not
    // be written.
    KeptProblems Finish(const std::function<void(RunSummary&)>& amend = {});
    // Finish() in words (one line each).
    std::string Close() { return Describe(Finish()); }

    // The record as it stands: in progress until Close(), then complete.
    const RunSummary& summary() const { return summary_; }
    // summary.json's text as Finish() made it (also when kept nowhere).
    const std::string& SummaryText() const { return summaryText_; }
    // The ramp's points (the signature loop), when a ramp ran.
    std::vector<RampPoint> RampCurve() const;

private:
    void OnSample(const Sample& s) override;
    void OnStepStarted(std::size_t index, const StepRecord& step) override;
    void OnStepFinished(std::size_t index, const StepRecord& step, const StepFigures& figures) override;
    void OnPhase(Micros now, const RunProgress& progress) override;
    void OnEcho() override;
    void OnLineLost(Micros now, const std::string& why) override;
    void OnFinished(Micros now, bool returned) override;

    // The summary in progress, with the steps finished so far, written whole.
    void WriteInProgress();
    void Problem(const KeptProblem& what);
    bool TakeLock();
    void GiveUpLock();
    std::string IndexEntry() const;

    SessionPlan plan_;
    RunObserver* observer_;
    RunObserver none_;
    TestRun run_;
    RunContext context_;
    RunSummary summary_;
    std::string summaryText_;
    std::FILE* csv_ = nullptr;
    int csvFailed_ = 0;  // the errno value of a failed write, 0 while none
    Micros lastFlush_ = 0;
    std::size_t finishedSteps_ = 0;
    int lock_ = -1;
    std::string index_;  // the index entry made for this run, or empty
    KeptProblems problems_;
};

// The lock file of a run in progress, in its folder.
constexpr const char* kInProgressFile = "in-progress";
// The runs folder's index of runs in progress kept elsewhere: one link a
// run, named by its run id, to its folder.
constexpr const char* kIndexFolder = ".in-progress";

}  // namespace steptest
