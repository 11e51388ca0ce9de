/*
 * Keeps a test run on disk while it goes on. The session sits between the run and the caller's
 * observer: samples go to samples.csv and summary.json is rewritten as in progress after each
 * step, before the observer is told. Samples are kept only between Open and Close. A write error
 * during the run does not stop it; Close writes the final summary and the plot and returns the
 * problems gathered.
 */
#include "RunSession.h"

#include "OutputFile.h"
#include "RenderFiles.h"
#include "SamplesCsv.h"
#include "SummaryJson.h"

namespace diagnostics {

// A null observer is replaced by none_, so the callbacks below forward without a check.
RunSession::RunSession(const SessionPlan& plan, steptest::RunObserver* observer)
    : plan_(plan), observer_(observer ? observer : &none_), run_(plan_.plan, this) {}

RunSession::~RunSession() {
    // Close sets csv_ to null, so this closes the file only when Close has not done it.
    if (csv_) std::fclose(csv_);
}

std::string RunSession::Open(const steptest::RunContext& context) {
    context_ = context;
    context_.started = steptest::LocalText(plan_.who.stamp.started);
    context_.computer = plan_.who.stamp.computer;
    context_.note = plan_.who.note;
    std::string why;
    csv_ = cli::OpenStreamedFile(plan_.folder + "/samples.csv", &why);
    if (!csv_) return why;
    // Flushed at once, so a header that cannot be written out is an error of Open and not of some
    // later flush.
    if (std::fputs(steptest::SamplesCsvHeader().c_str(), csv_) < 0 || std::fflush(csv_) != 0)
        return "cannot write " + plan_.folder + "/samples.csv";
    WriteInProgress();
    if (!problems_.empty()) return problems_.front();
    return {};
}

void RunSession::WriteInProgress() {
    steptest::RunResult res = steptest::ResultOf(run_, context_);
    res.outcome = steptest::Outcome::InProgress;
    res.failure.clear();
    // The steps that have ended; the one under way is not yet a record.
    const std::size_t n = std::min(finishedSteps_, res.steps.size());
    res.steps.resize(n);
    res.figures.resize(n);
    res.notMeasured.resize(std::min(n, res.notMeasured.size()));
    res.durationUs = res.samples.empty() ? 0 : res.samples.back().t;
    summary_ = steptest::RecordRun(res, plan_.who, {});
    const cli::WholeFile file(plan_.folder + "/summary.json");
    if (const int e = file.Write(steptest::SummaryJson(summary_))) Problem(file.WriteError(e));
}

// The summary is rewritten after each step, so the same failure can come back many times; it is
// listed once.
void RunSession::Problem(const std::string& what) {
    for (const std::string& p : problems_)
        if (p == what) return;
    problems_.push_back(what);
}

void RunSession::Turn(Micros now) {
    // Times are in microseconds: however often this is called, it flushes at most once a second.
    if (csv_ && now - lastFlush_ >= 1000000) {
        if (std::fflush(csv_) != 0) csvFailed_ = true;
        lastFlush_ = now;
    }
}

std::string RunSession::Close() {
    if (csv_) {
        // fclose writes out what is still buffered, so its failure can mean lost samples just as a
        // failed fputs does.
        if (std::fclose(csv_) != 0) csvFailed_ = true;
        csv_ = nullptr;
    }
    if (csvFailed_) Problem("cannot write " + plan_.folder + "/samples.csv");
    summary_ = steptest::RecordRun(steptest::ResultOf(run_, context_), plan_.who, plan_.limits);
    const cli::WholeFile summaryFile(plan_.folder + "/summary.json");
    if (const int e = summaryFile.Write(steptest::SummaryJson(summary_))) Problem(summaryFile.WriteError(e));
    std::string why;
    // Drawn from the steps of the summary recorded above, so RecordRun has to come first.
    const std::string png = steptest::RenderResponsePng(run_.sequence().samples(), summary_.steps, plan_.title, &why);
    const cli::WholeFile plotFile(plan_.folder + "/response.png");
    if (png.empty()) Problem("response.png: " + why);
    else if (const int e = plotFile.Write(png)) Problem("response.png: " + plotFile.WriteError(e));
    std::string all;
    for (const std::string& p : problems_) all += (all.empty() ? "" : "\n") + p;
    return all;
}

std::vector<steptest::RampPoint> RunSession::RampCurve() const {
    const auto ramp = run_.Ramp();
    return ramp ? ramp->points : std::vector<steptest::RampPoint>{};
}

void RunSession::OnSample(const steptest::Sample& s) {
    if (csv_ && std::fputs(steptest::SamplesCsvLine(s).c_str(), csv_) < 0) csvFailed_ = true;
    observer_->OnSample(s);
}

void RunSession::OnStepStarted(std::size_t index, const steptest::StepRecord& step) {
    observer_->OnStepStarted(index, step);
}

void RunSession::OnStepFinished(std::size_t index, const steptest::StepRecord& step,
                                const steptest::StepFigures& figures) {
    // WriteInProgress cuts the steps to this count, so it is set first: after index 2 it is 3, and
    // a fourth step already begun is left out.
    finishedSteps_ = index + 1;
    // What the samples so far are worth is on the disk before the next step.
    if (csv_ && std::fflush(csv_) != 0) csvFailed_ = true;
    WriteInProgress();
    observer_->OnStepFinished(index, step, figures);
}

void RunSession::OnPhase(Micros now, const steptest::RunProgress& progress) { observer_->OnPhase(now, progress); }
void RunSession::OnEcho() { observer_->OnEcho(); }
void RunSession::OnLineLost(Micros now, const std::string& why) { observer_->OnLineLost(now, why); }
void RunSession::OnFinished(Micros now, bool returned) { observer_->OnFinished(now, returned); }

}  // namespace diagnostics
