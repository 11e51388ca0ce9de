// positioner-steptest: the options, the line opened, the run (TestRun)
// kept from its start by the run's keeper (RunSession) and driven by the
// POSIX loop (LineLoop) with its lines on the terminal (ProgressLines), or
// the search (FindCommand); then the record of the run, its report, its
// filing in the history and the exit status (ExitStatus).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "AdapterNotes.h"
#include "BroadcastCheck.h"
#include "ComparedRun.h"
#include "Compare.h"
#include "ExitStatus.h"
#include "FindCommand.h"
#include "Limits.h"
#include "LimitsFile.h"
#include "LineLoop.h"
#include "LineRecord.h"
#include "LineSetup.h"
#include "OwedRuns.h"
#include "ProgressLines.h"
#include "RenderFiles.h"
#include "ReportFiles.h"
#include "RunKeeper.h"
#include "RunOutputs.h"
#include "RunStamp.h"
#include "SaveToHistory.h"
#include "SerialLine.h"
#include "StepOptions.h"
#include "StopSignals.h"
#include "SummaryJson.h"
#include "SummaryText.h"
#include "UnfinishedRuns.h"
#include "Version.h"

namespace {

using namespace steptest;

// Returns the status instead of exiting, so that main can write "return Usage(why)" and its locals
// are still destroyed in the normal way.
int Usage(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return kExitUsage;
}

void Warn(const std::string& what) { std::fprintf(stderr, "%s: warning: %s\n", kProgram, what.c_str()); }

// The runs every program left in progress and no program holds, completed
// as cut before this run begins.
void CompleteLeftRuns(const std::string& root) {
    if (root.empty()) return;
    for (const CompletedRun& r : CompleteUnfinishedRuns(root)) {
        if (r.completed)
            std::fprintf(stderr, "%s: the run in %s was left in progress: completed as cut from its %zu samples\n",
                         kProgram, r.folder.c_str(), r.samples);
        else
            Warn("the run in " + r.folder + " was left in progress and could not be completed: " +
                 (r.problem ? Describe(*r.problem) : std::string()));
    }
}

// --record-line FILE: started, or why not. The record's and the output's
// own paths say nothing about the run.
std::string StartRecord(const Options& o, const std::vector<std::string>& args, const RunContext& context,
                        const std::string& device, LineRecorder* record) {
    if (o.recordLine.empty()) return {};
    std::FILE* f = std::fopen(o.recordLine.c_str(), "w");
    if (!f) return "cannot write " + o.recordLine + ": " + serial::ErrorText(errno);
    LineRecordHeader h;
    h.context = context;
    h.device = device;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--record-line" || a == "--out") ++i;
        else if (a.rfind("--record-line=", 0) != 0 && a.rfind("--out=", 0) != 0) h.args.push_back(a);
    }
    record->Start(f, h);
    return {};
}

// --tag: the run filed in the history as it ended (finished, stopped or
// cut), from memory: the summary as its file was written, the samples the
// run took. When it cannot be, the run is owed to the history: its folder
// says so, for `positioner-history sync`. False when it was not filed.
bool File(const std::string& db, const RunSession& session, const Options& o, const std::string& folder,
          const std::string& runsRoot) {
    const RunSummary& summary = session.summary();
    const filing::Filing f = filing::FileOrOwe(db, summary, session.SummaryText(), session.run().AllSamples(),
                                               kProgram, folder, runsRoot);
    if (f.Filed()) {
        std::printf("%s run %s of %s in the history %s\n",
                    f.result == filing::Filing::Result::AlreadyStored ? "already stored:" : "saved:",
                    summary.runId.c_str(), o.tag.c_str(), db.c_str());
        std::fflush(stdout);
        return true;
    }
    std::string where;
    if (f.result == filing::Filing::Result::Owed)
        where = "its files are kept in " + folder + ", owed to that history: file it later with " +
                filing::SyncCommand(db, f);
    else if (folder.empty())
        where = "the run is kept in no folder";
    else
        where = "its files are in " + folder + ", but they could not be marked as owed to the history (" +
                f.markerProblem + "): file them later with positioner-history import " + folder + " --db " + db;
    std::fprintf(stderr, "%s: the run was not saved in the history %s: %s; %s\n", kProgram, db.c_str(), f.why.c_str(),
                 where.c_str());
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.ok) return Usage(parsed.error);
    const Options o = parsed.options;
    if (o.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s\n", VersionText().c_str());
        return 0;
    }

    // Everything is read and looked at before the line is opened; nothing
    // is written until it is.
    std::vector<Limit> limits;
    if (!o.limitsFile.empty()) {
        std::string why;
        if (!ReadLimitsFile(o.limitsFile, &limits, &why)) return Usage(why);
        if (!o.sequence.deadBandTest && NeedsDeadBandSearch(limits))
            return Usage(o.limitsFile + ": a dead_band limit needs --dead-band-test");
    }
    // A history that cannot be used is refused before the line opens; one
    // that cannot be reached only warns: the run is owed to it.
    const std::string historyDb = filing::HistoryPath(o.db);
    filing::HistoryState historyState;
    if (!o.db.empty() || !o.tag.empty() || !o.compareRun.empty()) {
        historyState = filing::HistoryProblem(historyDb);
        if (historyState.Refused()) return Usage(historyState.why);
    }
    ComparedRun earlier;
    if (const std::string why = ReadComparedRun(o, historyDb, &earlier); !why.empty()) return Usage(why);
    if (const std::string why = CheckOutputs(o); !why.empty()) return Usage(why);

    // The 3.5-character gap is 1.8 ms at 19200 baud: wake-ups to the
    // microsecond, not the default 50 us of timer slack.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    // Signals arrive through a descriptor; SIGPIPE is of no use here.
    cli::StopSignals stop;
    if (const int e = stop.Open()) {
        std::fprintf(stderr, "%s: cannot take stop signals: %s\n", kProgram, serial::ErrorText(e).c_str());
        return kExitLineFailed;
    }
    signal(SIGPIPE, SIG_IGN);

    const std::string device = DeviceOf(o);
    serial::OpenedLine line;
    if (const std::string why = serial::OpenLine(device, o.line, serial::LineUse::Talk, &line); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return kExitLineFailed;
    }
    const RunStamp stamp = StampRun();
    RunContext context;
    DescribeLine(line, device, &context);
    if (const std::string warning = LatencyWarning(context.adapter); !warning.empty()) Warn(warning);
    if (o.find) return RunFind(device, line.fd.get(), o, stop, context.pseudoTerminal);

    // Station 0 moves every positioner on the line: who answers it is asked
    // before anything is written.
    if (o.address == 0) {
        BroadcastCheck check(BroadcastSettingsOf(PlanOf(o, device)));
        LineRecorder none;
        SignalStops stops(stop);
        RunOnLine(check, line.fd.get(), device, stops, none, [](Micros) {});
        const BroadcastVerdict v = JudgeBroadcast(check.findings(), device, o.line.Describe());
        std::fprintf(stderr, "%s: %s%s\n", kProgram, v.proceed ? "warning: " : "", v.text.c_str());
        if (!v.proceed) return v.exitStatus;
    }

    // The run's folder, before the valve moves.
    const KeptFolder kept = PrepareRunFolder(o, stamp);
    if (!kept.error.empty()) return Usage(kept.error);
    for (const std::string& w : kept.warnings) Warn(w);
    if (!o.tag.empty() && historyState.Unreachable()) {
        // Its folder is all that will keep the run until it is filed.
        if (kept.folder.empty())
            return Usage(historyState.why + "; and the run could be kept in no folder: nothing would keep it");
        Warn(historyState.why + ": the run goes ahead; it is kept in " + kept.folder +
             " and owed to that history, to be filed later with positioner-history sync");
    }
    CompleteLeftRuns(kept.runsRoot);
    LineRecorder record;
    if (const std::string why = StartRecord(o, args, context, device, &record); !why.empty()) return Usage(why);

    ProgressLines observer(stdout, isatty(STDOUT_FILENO) == 1);
    SessionPlan plan;
    plan.plan = PlanOf(o, device);
    plan.who = {stamp, o.note, o.tag, o.label, o.operatorName};
    plan.limits = limits;
    plan.folder = kept.folder;
    plan.title = PlotTitle(kProgram, device, o.line.Describe(), o.address);
    plan.program = kProgram;
    plan.runsRoot = kept.runsRoot;
    RunSession session(plan, &observer);
    observer.Watch(session.run());
    if (const KeptProblems p = session.Start(context); !p.empty()) return Usage(Describe(p));
    if (o.outDir.empty() && !kept.folder.empty()) std::printf("run kept in %s\n", kept.folder.c_str());

    // The run, with its lines on the terminal and its samples in the file.
    SignalStops stops(stop);
    RunOnLine(session.run(), line.fd.get(), device, stops, record, [&observer, &session](Micros now) {
        observer.Turn(now);
        session.Turn(now);
    });
    if (const std::string why = record.Close(); !why.empty())
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.recordLine.c_str(), why.c_str());
    line.Release();
    line.fd.reset();

    // The record of the run with the comparison, its files completed.
    const KeptProblems notKept = session.Finish([&earlier, &o](RunSummary& s) {
        if (!earlier.summary) return;
        s.comparison = Compare(*earlier.summary, s, o.compareTolerance);
        s.comparison->against = earlier.name;
    });
    const RunSummary& summary = session.summary();
    std::fputs(SummaryTable(summary, context.adapter.latencyTimerCommand).c_str(), stdout);
    if (summary.ramp) std::fputs(RampTable(*summary.ramp).c_str(), stdout);
    if (summary.comparison) std::fputs(ComparisonTable(*summary.comparison).c_str(), stdout);
    std::fflush(stdout);
    std::vector<std::string> notWritten;
    for (const KeptProblem& p : notKept) notWritten.push_back(Describe(p));
    if (!o.reportFile.empty())
        for (const std::string& p :
             WriteReport(o.reportFile, kept.folder, summary, session.run().sequence().samples(), session.RampCurve()))
            notWritten.push_back(p);
    for (const std::string& p : notWritten) std::fprintf(stderr, "%s: not written: %s\n", kProgram, p.c_str());

    RunEnd end;
    end.outcome = session.run().outcome();
    end.limitFailed = VerdictOf(summary) == Verdict::Fail;
    end.notWritten = !notWritten.empty();
    if (!o.tag.empty()) end.notFiled = !File(historyDb, session, o, kept.folder, kept.runsRoot);

    switch (end.outcome) {
    case Outcome::LineFailed:
        std::fprintf(stderr, "%s: the line failed: %s\n", kProgram, session.run().failure().c_str());
        break;
    case Outcome::Interrupted:
        std::fprintf(stderr, "%s: %s\n", kProgram, session.run().failure().c_str());
        break;
    case Outcome::Completed:
    case Outcome::InProgress:  // not a run's outcome once it has ended
        if (end.limitFailed)
            std::fprintf(stderr, "%s: %zu limit(s) not passed (failed, or the figure not measured)\n", kProgram,
                         summary.limits->failures.size());
        break;
    }
    return ExitStatusOf(end);
}
