// Sampling rate of positioner-steptest against the simulated positioner,
// through the relay that gives each request its line time, at 19200 and
// 2400 baud; beside it mbpoll polling the same four registers as fast as it
// may (-l 10) through the same relay. Prints a table; not a test.
//
//   steptest-bench [--quick] [--skip-mbpoll] [--mbpoll PATH] [--sim PATH]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "ConsoleRig.h"
#include "LineRelay.h"
#include "SimulatorProcess.h"

namespace {

// One table row. ok starts false and is set only after a measurement has got through, so an
// exception at any point leaves a failed row with its text in error.
struct Figures {
    bool ok = false;
    QString error;
    double perSecond = 0;
    double medianPerSecond = 0;  // from the median interval between samples
    double limit = 0;
    // Turnaround percentiles in milliseconds; -1 stands for a value that was not reported.
    double p50 = -1, p99 = -1;
    // Only MeasureSteptest fills these two; in the mbpoll row they keep their zeros.
    long long timeouts = 0, crcFailures = 0;
};

// The status exchanges a line allows: request, 3.5 characters, answer,
// 3.5 characters (1750 us above 19200 baud).
double LineLimit(int baud) {
    // Ten bits on the wire for each character: about 520.8 us at 19200 baud, 4166.7 us at 2400.
    const double charUs = 10.0 * 1e6 / baud;
    const double silenceUs = baud > 19200 ? 1750.0 : 3.5 * charUs;
    // 8 request bytes and 13 answer bytes (address, function, byte count, four registers, CRC). At
    // 19200 baud that is 21 x 520.8 + 2 x 1822.9 = 14583 us, or 68.6 exchanges per second; at 2400
    // it is 8.57.
    return 1e6 / ((8 + 13) * charUs + 2 * silenceUs);
}

// Runs the real program as a child process and takes the figures from the summary it writes. The
// simulator must be up before the relay, which needs its pty path, and the relay before the
// program, which opens the relay's pty. Leaving the try block tears them down in reverse order.
Figures MeasureSteptest(const QString& simProgram, int baud, const QStringList& steps) {
    Figures f;
    try {
        SimulatorProcess sim(simProgram);
        sim.Start({"--baud", QString::number(baud), "--rate", "20", "--position", "500"});
        bench::LineRelayProcess relay;
        relay.Start(sim.PtyPath(), baud);
        // Both folders are deleted at the end of the try block, so the summary has to be read
        // inside it.
        QTemporaryDir out, data;
        QProcess run;
        // The runs folder (and the index of runs kept elsewhere) in a
        // folder of its own, not the user's.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Standard output carries the table, so the child's own output is kept out of it; its
        // errors still show.
        run.setStandardOutputFile(QProcess::nullDevice());
        run.start(POSITIONER_STEPTEST, {"--device", relay.PtyPath(), "--baud", QString::number(baud), "--steps",
                                        steps.join(','), "--settle", "500", "--out", out.path()});
        if (!run.waitForStarted(5000)) throw std::runtime_error("cannot start positioner-steptest");
        if (!run.waitForFinished(300000)) {
            run.kill();
            throw std::runtime_error("positioner-steptest did not finish");
        }
        if (run.exitCode() != 0) throw std::runtime_error("positioner-steptest ended with " + std::to_string(run.exitCode()));
        QFile file(out.filePath("summary.json"));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no summary.json");
        const QJsonObject line = QJsonDocument::fromJson(file.readAll()).object()["line"].toObject();
        f.perSecond = line["samples_per_s"].toDouble();
        // Milliseconds per sample turned into samples per second: 16 ms gives 62.5. A missing
        // interval reads as 1e9 ms, which yields a rate near zero instead of a division by zero.
        f.medianPerSecond = 1000.0 / line["sample_interval_p50_ms"].toDouble(1e9);
        f.limit = line["line_limit_per_s"].toDouble();
        f.p50 = line["turnaround_p50_ms"].toDouble(-1);
        f.p99 = line["turnaround_p99_ms"].toDouble(-1);
        f.timeouts = line["timeouts"].toInteger();
        f.crcFailures = line["crc_failures"].toInteger();
        f.ok = f.perSecond > 0;
    } catch (const std::exception& e) {
        f.error = e.what();
    }
    return f;
}

// mbpoll's rate is counted from outside: the simulator's answer count is read twice and the
// difference divided by the time between the two readings.
Figures MeasureMbpoll(const QString& simProgram, const QString& mbpollPath, int baud, int seconds) {
    Figures f;
    f.limit = LineLimit(baud);
    try {
        SimulatorProcess sim(simProgram);
        sim.Start({"--baud", QString::number(baud)});
        bench::LineRelayProcess relay;
        relay.Start(sim.PtyPath(), baud);
        QProcess mbpoll;
        bench::StartMbpoll(mbpoll, mbpollPath, baud, relay.PtyPath());
        // Leaves mbpoll's start-up out of the measured interval.
        bench::RunEventsFor(1000);
        const bench::AnswerCount a = bench::NextAnswerCount(sim, 2000);
        bench::RunEventsFor(seconds * 1000);
        const bench::AnswerCount b = bench::NextAnswerCount(sim, 2000);
        bench::StopProcess(mbpoll);
        // A negative count means that none was obtained. The second comparison also catches a
        // failed second reading and a count that stood still, so the division below has real
        // progress to work on.
        if (a.answers < 0 || b.answers <= a.answers) throw std::runtime_error("mbpoll got no answers");
        f.perSecond = static_cast<double>(b.answers - a.answers) / (b.at - a.at);
        const QJsonObject stats = sim.FinalStats();
        // The simulator's turnaround includes the time the relay holds back each request, so that
        // is taken off to leave the master's own share.
        const double hold = bench::RequestHoldMs(baud);
        f.p50 = stats["turnaround_p50_us"].toDouble() / 1000.0 - hold;
        f.p99 = stats["turnaround_p99_us"].toDouble() / 1000.0 - hold;
        f.ok = true;
    } catch (const std::exception& e) {
        f.error = e.what();
    }
    return f;
}

void Print(const char* who, int baud, const Figures& f) {
    if (!f.ok) {
        std::printf("| %-19s | %5d | failed: %s |\n", who, baud, f.error.toLocal8Bit().constData());
        return;
    }
    // The dash stays for mbpoll, which has no median interval.
    char median[48] = "-";
    if (f.medianPerSecond > 0)
        std::snprintf(median, sizeof median, "%.2f (%.3f)", f.medianPerSecond, f.medianPerSecond / f.limit);
    std::printf("| %-19s | %5d | %7.2f | %7.2f | %5.3f | %s | %6.2f / %6.2f | %lld / %lld |\n", who, baud,
                f.perSecond, f.limit, f.perSecond / f.limit, median, f.p50, f.p99, f.timeouts, f.crcFailures);
}

}  // namespace

int main(int argc, char* argv[]) {
    int relayStatus = 0;
    // Must come before the Qt application and the parser: when this executable is started as the
    // relay, its arguments are not options the parser knows, and it would exit on them.
    if (bench::MaybeRunLineRelay(argc, argv, &relayStatus)) return relayStatus;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Samples per second of positioner-steptest against the line's limit, beside mbpoll.");
    parser.addHelpOption();
    const QCommandLineOption quick("quick", "Shorter runs (one step pair, 5 s of mbpoll).");
    const QCommandLineOption skipMbpoll("skip-mbpoll", "Do not run mbpoll.");
    const QCommandLineOption mbpollPath("mbpoll", "mbpoll to use (default: from PATH).", "path");
    const QCommandLineOption simulator("sim", "positioner-sim to use.", "path");
    parser.addOptions({quick, skipMbpoll, mbpollPath, simulator});
    parser.process(app);

    const QString sim = bench::SimulatorProgram(parser.value(simulator));
    const QString mbpoll = parser.isSet(mbpollPath) ? parser.value(mbpollPath) : QStringLiteral("mbpoll");
    // Accepts a name found on PATH or an existing file; otherwise the mbpoll rows are left out and
    // the rest still runs.
    const bool haveMbpoll = !parser.isSet(skipMbpoll) &&
                            (!QStandardPaths::findExecutable(mbpoll).isEmpty() || QFile::exists(mbpoll));
    const QStringList steps = parser.isSet(quick) ? QStringList{"+5", "-5"} : QStringList{"+1", "-1", "+5", "-5", "+10", "-10"};
    const int mbpollSeconds = parser.isSet(quick) ? 5 : 20;

    std::printf("| master | baud | samples/s (run) | line limit/s | ratio | from the median interval (ratio) | "
                "turnaround p50 / p99 (ms) | timeouts / CRC |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    // Each measurement starts its own simulator and relay, so no counters carry over between rows.
    for (int baud : {19200, 2400}) {
        Print("positioner-steptest", baud, MeasureSteptest(sim, baud, steps));
        if (haveMbpoll) Print("mbpoll -l 10", baud, MeasureMbpoll(sim, mbpoll, baud, mbpollSeconds));
        std::fflush(stdout);
    }
    if (!haveMbpoll) std::printf("(mbpoll not run)\n");
    // A failed measurement shows only in its row; the exit status stays 0.
    return 0;
}
