// positioner-steptest: the options, the line opened, the run (TestRun) or
// the search (FindPositioner) driven by the POSIX loop (LineLoop) with its
// lines on the terminal (ProgressLines), then the record of the run, its
// files and the exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterNotes.h"
#include "BroadcastCheck.h"
#include "CommandLine.h"
#include "FindPositioner.h"
#include "LineLoop.h"
#include "LineOptions.h"
#include "LineRecord.h"
#include "LineSetup.h"
#include "ProgressLines.h"
#include "TestRun.h"
#include "OutputFile.h"
#include "SerialLine.h"
#include "StepOptions.h"
#include "Compare.h"
#include "EarlierRun.h"
#include "Limits.h"
#include "LimitsFile.h"
#include "RampAnalysis.h"
#include "ReportContent.h"
#include "RenderFiles.h"
#include "RunStamp.h"
#include "RunSummary.h"
#include "SamplesCsv.h"
#include "SaveToHistory.h"
#include "StopSignals.h"
#include "SummaryJson.h"
#include "SummaryText.h"
#include "Version.h"

namespace {

using steptest::Micros;

using steptest::kProgram;
constexpr int kExitLimitFailed = 1;
constexpr int kExitUsage = cli::kExitUsage;
constexpr int kExitLineFailed = 3;
constexpr int kExitInterrupted = 130;

int Usage(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return kExitUsage;
}

}  // namespace

// --find: the search instead of a test, stopped by Ctrl+C like the test.
// The exit status.
int Find(const std::string& device, int fd, const steptest::Options& o, cli::StopSignals& stop, bool pseudoTerminal) {
    steptest::FindSettings s;
    s.echo = o.echo;
    if (o.timeoutUs > 0) s.broadcastTimeoutUs = s.addressTimeoutUs = o.timeoutUs;
    steptest::FindPositioner finder(s, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    steptest::LineRecorder noRecord;
    steptest::SignalStops stops(stop);
    steptest::RunOnLine(finder, fd, device, stops, noRecord, [](Micros) {});
    const steptest::FindResult& r = finder.result();
    if (!r.error.empty()) {
        std::fprintf(stderr, "%s: the line failed %s\n", kProgram, r.error.c_str());
        return kExitLineFailed;
    }
    if (!r.found) {
        std::fprintf(stderr, "%s: %s\n", kProgram, steptest::DescribeNothingFound(r).c_str());
        return r.stopped.empty() ? kExitLineFailed : kExitInterrupted;
    }
    std::uint64_t echoes = 0;
    for (const auto& t : r.tried) echoes += t.echoes;
    std::printf("found: %s\n", steptest::DescribeFound(r).c_str());
    if (pseudoTerminal && !steptest::PseudoTerminalParityNote(r).empty())
        std::printf("%s\n", steptest::PseudoTerminalParityNote(r).c_str());
    if (echoes > 0) std::printf("%s\n", steptest::EchoNotice().c_str());
    std::printf("use: %s\n", steptest::CommandLineFor(r, device).c_str());
    return 0;
}

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const steptest::ParsedOptions parsed = steptest::ParseOptions(args);
    if (!parsed.ok) return Usage(parsed.error);
    steptest::Options o = parsed.options;
    if (o.help) {
        std::fputs(steptest::UsageText().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s\n", steptest::VersionText().c_str());
        return 0;
    }

    std::vector<steptest::Limit> limits;
    if (!o.limitsFile.empty()) {
        std::string why;
        if (!steptest::ReadLimitsFile(o.limitsFile, &limits, &why)) return Usage(why);
        if (!o.sequence.deadBandTest && steptest::NeedsDeadBandSearch(limits))
            return Usage(o.limitsFile + ": a dead_band limit needs --dead-band-test");
    }

    // The earlier run is read before the valve moves: a missing, foreign or
    // newer folder is bad usage.
    std::optional<steptest::RunSummary> earlier;
    if (!o.compareDir.empty()) {
        steptest::RunSummary e;
        std::string why;
        if (!steptest::OpenEarlierRun(o.compareDir, &e, &why)) return Usage("--compare: " + why);
        earlier = std::move(e);
    }
    std::string earlierName = o.compareDir;
    const std::string historyDb = filing::HistoryPath(o.db);
    if (!o.db.empty() || !o.tag.empty() || !o.compareRun.empty())
        if (const std::string why = filing::HistoryProblem(historyDb); !why.empty()) return Usage(why);
    if (!o.compareRun.empty()) {
        steptest::RunSummary e;
        std::string why;
        if (!filing::EarlierFromHistory(historyDb, o.tag, o.compareRun, &e, &earlierName, &why))
            return Usage("--compare-run " + o.compareRun + ": " + why);
        earlier = std::move(e);
    }

    // A filed run without --out keeps its files in the runs folder, named
    // by its start, so they exist whatever becomes of the history.
    const steptest::RunStamp stamp = steptest::StampRun();
    if (!o.tag.empty() && o.outDir.empty()) {
        std::string why;
        o.outDir = filing::FiledRunFolder(stamp.started, o.tag, stamp.runId, &why);
        if (o.outDir.empty()) return Usage(why);
    }

    // Every file of the run is checked before the run: a link, a device or a
    // FIFO planted in the folder is refused, not followed.
    std::FILE* csv = nullptr;
    const cli::WholeFile summaryFile(o.outDir + "/summary.json");
    const cli::WholeFile plotFile(o.outDir + "/response.png");
    const cli::WholeFile reportFile(o.reportFile);
    const cli::WholeFile reportPngFile(o.outDir + "/report.png");
    if (!o.reportFile.empty()) {
        if (const std::string why = reportFile.Check(); !why.empty()) return Usage(why);
    }
    if (!o.outDir.empty()) {
        std::string why = cli::MakeFolder(o.outDir);
        if (why.empty()) why = summaryFile.Check();
        if (why.empty()) why = plotFile.Check();
        if (why.empty() && !o.reportFile.empty()) why = reportPngFile.Check();
        if (!why.empty()) return Usage(why);
        csv = cli::OpenStreamedFile(o.outDir + "/samples.csv", &why);
        if (!csv) return Usage(why);
        std::fputs(steptest::SamplesCsvHeader().c_str(), csv);
    }

    // The 3.5-character gap is 1.8 ms at 19200 baud: wake-ups to the
    // microsecond, not the default 50 us of timer slack.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);

    // Signals arrive through a descriptor; SIGPIPE is of no use here.
    cli::StopSignals stop;
    if (const int e = stop.Open()) {
        std::fprintf(stderr, "%s: cannot take stop signals: %s\n", kProgram, serial::ErrorText(e).c_str());
        if (csv) std::fclose(csv);
        return kExitLineFailed;
    }
    signal(SIGPIPE, SIG_IGN);

    const std::string device = steptest::DeviceOf(o);
    serial::OpenedLine line;
    if (const std::string why = serial::OpenLine(device, o.line, serial::LineUse::Talk, &line); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        if (csv) std::fclose(csv);
        return kExitLineFailed;
    }
    const serial::Fd& fd = line.fd;
    // A USB adapter's latency timer is reported.
    steptest::RunContext context;
    context.started = steptest::LocalText(stamp.started);
    context.computer = stamp.computer;
    context.note = o.note;
    steptest::DescribeLine(line, device, &context);
    const steptest::AdapterFacts& adapter = context.adapter;
    if (const std::string warning = steptest::LatencyWarning(adapter); !warning.empty())
        std::fprintf(stderr, "%s: warning: %s\n", kProgram, warning.c_str());

    if (o.find) {
        const int rc = Find(device, fd.get(), o, stop, context.pseudoTerminal);
        if (csv) std::fclose(csv);
        return rc;
    }

    // Station 0 moves every positioner on the line: who answers it is asked
    // before anything is written.
    if (o.address == 0) {
        steptest::BroadcastCheck check(steptest::BroadcastSettingsOf(steptest::PlanOf(o, device)));
        steptest::LineRecorder none;
        steptest::SignalStops stops(stop);
        steptest::RunOnLine(check, fd.get(), device, stops, none, [](Micros) {});
        const steptest::BroadcastVerdict v = steptest::JudgeBroadcast(check.findings(), device, o.line.Describe());
        std::fprintf(stderr, "%s: %s%s\n", kProgram, v.proceed ? "warning: " : "", v.text.c_str());
        if (!v.proceed) {
            if (csv) std::fclose(csv);
            return v.exitStatus;
        }
    }

    steptest::LineRecorder record;
    if (!o.recordLine.empty()) {
        std::FILE* f = std::fopen(o.recordLine.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, o.recordLine.c_str(),
                         serial::ErrorText(errno).c_str());
            if (csv) std::fclose(csv);
            return kExitUsage;
        }
        steptest::LineRecordHeader h;
        h.context = context;
        h.device = device;
        // The record's and the output's own paths say nothing about the run.
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--record-line" || a == "--out") ++i;
            else if (a.rfind("--record-line=", 0) != 0 && a.rfind("--out=", 0) != 0) h.args.push_back(a);
        }
        record.Start(f, h);
    }
    // The run, with its lines on the terminal and its samples in the file.
    struct Observer : steptest::ProgressLines {
        using ProgressLines::ProgressLines;
        std::FILE* csv = nullptr;
        Micros lastFlush = 0;
        void OnSample(const steptest::Sample& s) override {
            if (csv) std::fputs(steptest::SamplesCsvLine(s).c_str(), csv);
        }
    };
    Observer observer(stdout, isatty(STDOUT_FILENO) == 1);
    steptest::TestRun run(steptest::PlanOf(o, device), &observer);
    observer.Watch(run);
    observer.csv = csv;
    steptest::SignalStops stops(stop);
    steptest::RunOnLine(run, fd.get(), device, stops, record, [&observer, csv](Micros now) {
        observer.Turn(now);
        if (csv && now - observer.lastFlush > 1000000) {
            std::fflush(csv);
            observer.lastFlush = now;
        }
    });
    if (const std::string why = record.Close(); !why.empty())
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.recordLine.c_str(), why.c_str());
    line.Release();
    line.fd.reset();

    // The record of the run, the limits held against it, the comparison.
    const steptest::RunResult res = steptest::ResultOf(run, context);
    steptest::RunSummary summary = steptest::RecordRun(res, {stamp, o.note, o.tag, o.label, o.operatorName}, limits);
    if (earlier) {
        summary.comparison = steptest::Compare(*earlier, summary, o.compareTolerance);
        summary.comparison->against = earlierName;
    }

    std::fputs(steptest::SummaryTable(summary, adapter.latencyTimerCommand).c_str(), stdout);
    if (summary.ramp) std::fputs(steptest::RampTable(*summary.ramp).c_str(), stdout);
    if (summary.comparison) std::fputs(steptest::ComparisonTable(*summary.comparison).c_str(), stdout);
    std::fflush(stdout);

    const std::string summaryText = steptest::SummaryJson(summary);
    bool filesOk = true;
    if (csv) filesOk = std::fclose(csv) == 0;
    if (!o.outDir.empty()) {
        if (!filesOk) std::fprintf(stderr, "%s: cannot write %s/samples.csv\n", kProgram, o.outDir.c_str());
        if (const int e = summaryFile.Write(summaryText))
            std::fprintf(stderr, "%s: %s\n", kProgram, summaryFile.WriteError(e).c_str());
        std::string why;
        const std::string png = steptest::RenderResponsePng(
            run.sequence().samples(), summary.steps,
            steptest::PlotTitle("positioner-steptest", device, summary.format, o.address), &why);
        if (png.empty()) std::fprintf(stderr, "%s: response.png: %s\n", kProgram, why.c_str());
        else if (const int e = plotFile.Write(png))
            std::fprintf(stderr, "%s: response.png: %s\n", kProgram, plotFile.WriteError(e).c_str());
    }

    if (!o.reportFile.empty()) {
        const steptest::ReportContent page = steptest::BuildReport(
            summary, run.sequence().samples(), res.ramp ? res.ramp->points : std::vector<steptest::RampPoint>{});
        std::string why;
        const std::string pdf = steptest::RenderReportPdf(page, &why);
        if (pdf.empty()) std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.reportFile.c_str(), why.c_str());
        else if (const int e = reportFile.Write(pdf))
            std::fprintf(stderr, "%s: %s\n", kProgram, reportFile.WriteError(e).c_str());
        if (!o.outDir.empty()) {
            const std::string png = steptest::RenderReportPng(page, 150, &why);
            if (png.empty()) std::fprintf(stderr, "%s: report.png: %s\n", kProgram, why.c_str());
            else if (const int e = reportPngFile.Write(png))
                std::fprintf(stderr, "%s: %s\n", kProgram, reportPngFile.WriteError(e).c_str());
        }
    }

    // The run filed as it ended (finished, stopped or cut), from memory: the
    // summary as its file was written and the samples the run took.
    bool savedOk = true;
    if (!o.tag.empty()) {
        bool known = false;
        std::string why;
        if (!filing::SaveToHistory(historyDb, summary, summaryText, run.AllSamples(), steptest::kProgram, &known,
                                   &why)) {
            savedOk = false;
            std::fprintf(stderr, "%s: the run was not saved in the history %s: %s (its files are in %s)\n", kProgram,
                         historyDb.c_str(), why.c_str(), o.outDir.c_str());
        } else {
            std::printf("%s run %s of %s in the history %s\n", known ? "already stored:" : "saved:",
                        summary.runId.c_str(), o.tag.c_str(), historyDb.c_str());
            std::fflush(stdout);
        }
    }

    switch (run.outcome()) {
    case steptest::Outcome::LineFailed:
        std::fprintf(stderr, "%s: the line failed: %s\n", kProgram, run.failure().c_str());
        return kExitLineFailed;
    case steptest::Outcome::Interrupted:
        std::fprintf(stderr, "%s: %s\n", kProgram, run.failure().c_str());
        return kExitInterrupted;
    case steptest::Outcome::Completed:
    case steptest::Outcome::InProgress:  // not a run's outcome once it has ended
        break;
    }
    if (steptest::VerdictOf(summary) == steptest::Verdict::Fail) {
        std::fprintf(stderr, "%s: %zu limit(s) not passed (failed, or the figure not measured)\n", kProgram,
                     summary.limits->failures.size());
        return kExitLimitFailed;
    }
    return savedOk ? 0 : kExitLimitFailed;
}
