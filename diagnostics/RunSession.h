// A test of the window, kept from its start in its run folder: the step
// test's own run (TestRun) whose samples stream to samples.csv as they come,
// whose summary.json says "in progress" from the first moment and again
// after each step with the steps so far, and is completed, with
// response.png, when the run ends: finished, stopped or cut by a lost line.
// The files are those of positioner-steptest --out, made by the same code.
//
// No line and no clock: a driver (the window's line thread through the step
// test's loop, or a replay of a recorded line) runs run() and calls Turn()
// each turn and Close() at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Limits.h"
#include "RunStamp.h"
#include "RunSummary.h"
#include "TestRun.h"

namespace diagnostics {

using steptest::Micros;

struct SessionPlan {
    steptest::RunPlan plan;
    steptest::RunIdentity who;
    std::vector<steptest::Limit> limits;
    std::string folder;  // an empty run folder (MakeRunFolder)
    std::string title;   // response.png's title
};

class RunSession : private steptest::RunObserver {
public:
    // observer: hears everything the run tells, once it has been kept.
    RunSession(const SessionPlan& plan, steptest::RunObserver* observer);
    ~RunSession() override;
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Opens samples.csv and writes the summary in progress. Empty, or why
    // not (then nothing may run). context: what the line knows (adapter,
    // pseudo-terminal); the start and the computer are the stamp's.
    std::string Open(const steptest::RunContext& context);

    steptest::TestRun& run() { return run_; }
    const std::string& folder() const { return plan_.folder; }

    // Each turn of the driver's loop: samples.csv is flushed once a second.
    void Turn(Micros now);

    // After the loop: the summary completed and response.png drawn. Empty,
    // or what could not be written (one line each).
    std::string Close();

    // The record as it stands: in progress until Close(), then complete.
    const steptest::RunSummary& summary() const { return summary_; }
    // The ramp's points (the signature loop), when a ramp ran.
    std::vector<steptest::RampPoint> RampCurve() const;

private:
    void OnSample(const steptest::Sample& s) override;
    void OnStepStarted(std::size_t index, const steptest::StepRecord& step) override;
    void OnStepFinished(std::size_t index, const steptest::StepRecord& step,
                        const steptest::StepFigures& figures) override;
    void OnPhase(Micros now, const steptest::RunProgress& progress) override;
    void OnEcho() override;
    void OnLineLost(Micros now, const std::string& why) override;
    void OnFinished(Micros now, bool returned) override;

    // The summary in progress, with the steps finished so far, written whole.
    void WriteInProgress();
    void Problem(const std::string& what);

    SessionPlan plan_;
    steptest::RunObserver* observer_;
    steptest::RunObserver none_;
    steptest::TestRun run_;
    steptest::RunContext context_;
    steptest::RunSummary summary_;
    std::FILE* csv_ = nullptr;
    bool csvFailed_ = false;
    Micros lastFlush_ = 0;
    std::size_t finishedSteps_ = 0;
    std::vector<std::string> problems_;
};

}  // namespace diagnostics
