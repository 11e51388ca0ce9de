/*
 * Keeps a run on disk while it is made. The session stands between the test run and the driver's
 * observer: samples go to the stream and finished steps into a rewritten summary before the
 * observer hears of them, and the other events pass straight through. Start comes first, Turn
 * during the loop and Finish after it; write failures on the way are gathered and handed back at
 * the end, not thrown into the run. A lock held on an open descriptor marks the run as alive from
 * Start until Finish or destruction.
 */
#include "RunKeeper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "OutputFile.h"
#include "RenderFiles.h"
#include "RunFolder.h"
#include "SamplesCsv.h"
#include "SummaryJson.h"

namespace steptest {

// Members are initialised in the order they are declared, so plan_ is already the session's own
// copy when run_ is built from it. A null observer is replaced by none_, so the callbacks need no
// check.
RunSession::RunSession(const SessionPlan& plan, RunObserver* observer)
    : plan_(plan), observer_(observer ? observer : &none_), run_(plan_.plan, this) {}

RunSession::~RunSession() {
    if (csv_) std::fclose(csv_);
    // Not finished: the lock file stays, for the next start to complete the
    // run as cut.
    if (lock_ >= 0) ::close(lock_);
}

bool RunSession::TakeLock() {
    // Made under another name, locked, then renamed into place: whoever
    // sees the lock file finds it held.
    const std::string marker = plan_.folder + "/" + kInProgressFile;
    std::string name = plan_.folder + "/.in-progress.XXXXXX";
    // Close-on-exec from the first moment: a child started meanwhile (the
    // window starts programs) never holds the lock.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        Problem({KeptProblem::Kind::CannotCreate, marker, errno, {}});
        return false;
    }
    // From here the first error is kept in err and skips the steps after it, so the rename happens
    // only for a file that is locked, fully written and given its mode.
    int err = ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
    const std::string text = (plan_.program.empty() ? std::string("a program") : plan_.program) + "\n";
    if (!err && ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) err = errno ? errno : EIO;
    if (!err && ::fchmod(fd, kRunFileMode) != 0) err = errno;
    if (!err && ::rename(name.c_str(), marker.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(name.c_str());
        ::close(fd);
        Problem({KeptProblem::Kind::CannotWrite, marker, err, {}});
        return false;
    }
    // The descriptor must stay open: the flock lasts only as long as it does, and the rename does
    // not disturb it.
    lock_ = fd;

    // A folder outside the runs folder is listed in its index.
    if (!plan_.runsRoot.empty() && !plan_.who.stamp.runId.empty()) {
        const std::string root = ResolvedPath(plan_.runsRoot);
        const std::string folder = ResolvedPath(plan_.folder);
        // Both paths are resolved first, so a link to the runs folder does not make a folder look
        // foreign. With root "/r", "/r/run1" needs no entry, while "/r/sub/run1" has the parent
        // "/r/sub" and gets one.
        if (folder.substr(0, folder.rfind('/')) != root) {
            const std::string index = plan_.runsRoot + "/" + kIndexFolder;
            const std::string entry = index + "/" + plan_.who.stamp.runId;
            // The index is removed when it empties: made again (a few
            // times, should another program remove it in between).
            for (int attempt = 0; attempt < 3 && index_.empty(); ++attempt) {
                if (MakeFolders(index, kRunFolderMode) != 0) break;
                // ENOENT means the index folder vanished after it was made, and the loop tries
                // again. Any other failure leaves index_ empty and is not reported: the run goes
                // on without an entry.
                if (::symlink(folder.c_str(), entry.c_str()) == 0) index_ = entry;
                else if (errno != ENOENT) break;
            }
        }
    }
    return true;
}

void RunSession::GiveUpLock() {
    // Makes a second call harmless. The marker is unlinked while the lock is still held, so no one
    // finds it in the folder unlocked and takes the run for one that was cut.
    if (lock_ < 0) return;
    ::unlink((plan_.folder + "/" + kInProgressFile).c_str());
    // rmdir refuses a folder that still has entries, so the links of other runs keep the index in
    // place.
    if (!index_.empty()) {
        ::unlink(index_.c_str());
        ::rmdir(index_.substr(0, index_.rfind('/')).c_str());  // when it is empty
    }
    index_.clear();
    ::close(lock_);
    lock_ = -1;
}

KeptProblems RunSession::Start(const RunContext& context) {
    context_ = context;
    context_.started = LocalText(plan_.who.stamp.started);
    context_.computer = plan_.who.stamp.computer;
    context_.note = plan_.who.note;
    if (plan_.folder.empty()) return {};
    std::string why;
    const std::string samples = plan_.folder + "/samples.csv";
    csv_ = cli::OpenStreamedFile(samples, kRunFileMode, &why);
    if (!csv_) {
        // Saved before lstat, which may overwrite it.
        const int error = errno;
        struct stat st {};
        const bool planted = ::lstat(samples.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        return {{planted ? KeptProblem::Kind::NotRegular : KeptProblem::Kind::CannotWrite, samples,
                 planted ? 0 : error, {}}};
    }
    if (std::fputs(SamplesCsvHeader().c_str(), csv_) < 0 || std::fflush(csv_) != 0)
        return {{KeptProblem::Kind::CannotWrite, samples, errno, {}}};
    // TakeLock has put its reason in problems_ before it returns false.
    if (!TakeLock()) return problems_;
    WriteInProgress();
    if (!problems_.empty()) {
        KeptProblems out = problems_;
        GiveUpLock();
        return out;
    }
    return {};
}

// Builds the record from the run as it stands and cuts it back to the finished steps. A failed
// write is noted in problems_: Start refuses the run for it, while later in the run it waits for
// Finish.
void RunSession::WriteInProgress() {
    RunResult res = ResultOf(run_, context_);
    res.outcome = Outcome::InProgress;
    res.failure.clear();
    // The steps that have ended; the one under way is not yet a record.
    const std::size_t n = std::min(finishedSteps_, res.steps.size());
    // Steps, figures and reasons are cut to the same count so that they stay matched by index:
    // with two steps finished and a third under way, two of each remain. notMeasured may be
    // shorter, and the min keeps resize from padding it.
    res.steps.resize(n);
    res.figures.resize(n);
    res.notMeasured.resize(std::min(n, res.notMeasured.size()));
    res.durationUs = res.samples.empty() ? 0 : res.samples.back().t;
    // No limits are passed while the run goes; Finish passes the plan's.
    summary_ = RecordRun(res, plan_.who, {});
    if (plan_.folder.empty()) return;
    const std::string path = plan_.folder + "/summary.json";
    const cli::WholeFile file(path, kRunFileMode, true);
    if (const int e = file.Write(SummaryJson(summary_))) Problem(WriteProblem(path, e));
}

void RunSession::Problem(const KeptProblem& what) {
    // The same failure can come back after each step; it is listed once, with the errno value of
    // its first time.
    for (const KeptProblem& p : problems_)
        if (p.kind == what.kind && p.path == what.path) return;
    problems_.push_back(what);
}

void RunSession::Turn(Micros now) {
    // With the last flush at 5000000, a turn at 5999999 does nothing and one at 6000000 flushes.
    if (csv_ && now - lastFlush_ >= kSamplesFlushUs) {
        if (std::fflush(csv_) != 0) csvFailed_ = errno ? errno : EIO;
        lastFlush_ = now;
    }
}

KeptProblems RunSession::Finish(const std::function<void(RunSummary&)>& amend) {
    const std::string samples = plan_.folder + "/samples.csv";
    if (csv_) {
        // fclose writes out what is still buffered, so a full disk may show only here. The pointer
        // is cleared afterwards so that the destructor does not close the stream again.
        if (std::fclose(csv_) != 0) csvFailed_ = errno ? errno : EIO;
        csv_ = nullptr;
    }
    if (csvFailed_) Problem({KeptProblem::Kind::CannotWrite, samples, csvFailed_, {}});
    summary_ = RecordRun(ResultOf(run_, context_), plan_.who, plan_.limits);
    // Runs before the text is made, so what it changes is in summary(), SummaryText() and the file
    // alike.
    if (amend) amend(summary_);
    summaryText_ = SummaryJson(summary_);
    if (plan_.folder.empty()) return problems_;
    const std::string summaryPath = plan_.folder + "/summary.json";
    const cli::WholeFile summaryFile(summaryPath, kRunFileMode, true);
    if (const int e = summaryFile.Write(summaryText_)) Problem(WriteProblem(summaryPath, e));
    std::string why;
    const std::string png = RenderResponsePng(run_.sequence().samples(), summary_.steps, plan_.title, &why);
    const std::string plotPath = plan_.folder + "/response.png";
    const cli::WholeFile plotFile(plotPath, kRunFileMode, false);
    // An empty picture means that drawing failed, with the reason in why; nothing is then written
    // to response.png.
    if (png.empty()) Problem({KeptProblem::Kind::NotDrawn, plotPath, 0, why});
    else if (const int e = plotFile.Write(png)) Problem(WriteProblem(plotPath, e));
    // The summary says how the run ended (or, when it could not be
    // written, the run stays one to complete at the next start).
    bool summaryWritten = true;
    for (const KeptProblem& p : problems_)
        if (p.path == summaryPath) summaryWritten = false;
    if (summaryWritten) GiveUpLock();
    else if (lock_ >= 0) {
        ::close(lock_);
        // Closing without removing the marker leaves a folder that HoldsARun sees and RunIsHeld
        // reports as free. The -1 keeps the destructor from closing the descriptor twice.
        lock_ = -1;
    }
    return problems_;
}

std::vector<RampPoint> RunSession::RampCurve() const {
    const auto ramp = run_.Ramp();
    return ramp ? ramp->points : std::vector<RampPoint>{};
}

void RunSession::OnSample(const Sample& s) {
    // A failed write does not stop the run: the errno value is kept, and Finish reports it.
    if (csv_ && std::fputs(SamplesCsvLine(s).c_str(), csv_) < 0) csvFailed_ = errno ? errno : EIO;
    observer_->OnSample(s);
}

void RunSession::OnStepStarted(std::size_t index, const StepRecord& step) { observer_->OnStepStarted(index, step); }

void RunSession::OnStepFinished(std::size_t index, const StepRecord& step, const StepFigures& figures) {
    // Set before WriteInProgress, which cuts the record to this count: after the step with index 0
    // it keeps one step.
    finishedSteps_ = index + 1;
    // What the samples so far are worth is on the disk before the next step.
    if (csv_ && std::fflush(csv_) != 0) csvFailed_ = errno ? errno : EIO;
    // Comes after the flush, so the summary does not name a step as finished while its samples
    // still sit in the stream's buffer.
    WriteInProgress();
    observer_->OnStepFinished(index, step, figures);
}

void RunSession::OnPhase(Micros now, const RunProgress& progress) { observer_->OnPhase(now, progress); }
void RunSession::OnEcho() { observer_->OnEcho(); }
void RunSession::OnLineLost(Micros now, const std::string& why) { observer_->OnLineLost(now, why); }
void RunSession::OnFinished(Micros now, bool returned) { observer_->OnFinished(now, returned); }

}  // namespace steptest
