// exchange-bench: how fast and how cheaply the console polls the positioner,
// against what its tick rule allows and against mbpoll polling the same
// simulated positioner. Prints figures and PASS/MISS against the targets;
// the exit status only reports whether the runs themselves worked.
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Console.h"
#include "ConsoleRig.h"
#include "LineRelay.h"
#include "PollingEngine.h"
#include "SimulatorProcess.h"

namespace {

using bench::NowSeconds;

struct Settings {
    int exchanges19200 = 300;
    int exchanges2400 = 100;
    int idleSeconds = 30;
    int mbpollSeconds = 20;
    bool skipMbpoll = false;
    bool relay = true;  // give the masters' requests their line time
    QString simulator;
    QString mbpoll = "mbpoll";
};

// What the design allows at a baud rate (8N1, 10 bits a character). A chained
// request leaves from within a 50 ms tick; its answer is applied on the
// second tick after the answer's last byte. With L the line time of one
// exchange (request, the simulator's 3.5-character turnaround, answer), an
// exchange therefore takes (floor(L / 50 ms) + 2) * 50 ms. The console
// alternates a status read (13-byte answer) and a setpoint (8-byte echo).
struct Ideal {
    double statusMs;
    double setpointMs;
    double perSecond;
};

Ideal IdealFor(int baud) {
    const double charMs = 10.0 * 1000.0 / baud;
    const auto exchangeMs = [charMs](int answerBytes) {
        const double lineMs = (8 + 3.5 + answerBytes) * charMs;
        return (std::floor(lineMs / 50.0) + 2.0) * 50.0;
    };
    Ideal ideal{exchangeMs(13), exchangeMs(8), 0.0};
    ideal.perSecond = 2.0 * 1000.0 / (ideal.statusMs + ideal.setpointMs);
    return ideal;
}

double Ms(const QJsonObject& stats, const char* key) { return stats[key].toDouble(-1000) / 1000.0; }

struct Run {
    QString peer;  // "console" or "mbpoll"
    int baud = 0;
    bool ok = false;
    QString error;
    long long exchanges = 0;   // counted in the measuring window
    double seconds = 0;        // length of the measuring window
    double perSecond = 0;
    double cpuPer1000 = 0;     // CPU seconds of the peer per 1000 exchanges
    double guiPer1000 = -1;    // of which the console's GUI thread
    double p50Ms = -1, p99Ms = -1;
    long long answers = 0;     // the simulator's total
    long long received = -1;   // the console's total (console only)
    long long badRequests = 0; // requests the simulator could not take (bad CRC, malformed)
};

// The simulated positioner at one baud rate, reached through the relay when
// the run gives requests their line time.
struct Positioner {
    SimulatorProcess sim;
    bench::LineRelayProcess relay;
    QString masterPath;  // what the master under test opens

    Positioner(const Settings& s, int baud) : sim(bench::SimulatorProgram(s.simulator)) {
        sim.Start({"--baud", QString::number(baud)});
        if (s.relay) relay.Start(sim.PtyPath(), baud);
        masterPath = s.relay ? relay.PtyPath() : sim.PtyPath();
    }
};

// What the simulator saw of a run; the relay's hold is taken off its turnaround.
void TakeSimulatorFigures(Run& run, const QJsonObject& stats, const Settings& s) {
    const double hold = s.relay ? bench::RequestHoldMs(run.baud) : 0.0;
    run.p50Ms = Ms(stats, "turnaround_p50_us") - hold;
    run.p99Ms = Ms(stats, "turnaround_p99_us") - hold;
    run.answers = stats["answers"].toInteger();
    run.badRequests = stats["bad_crc"].toInteger() + stats["malformed"].toInteger();
}

// The console against the simulator at one baud rate, for n exchanges after
// the first answer.
Run MeasureConsole(const Settings& s, int baud, int n) {
    Run run;
    run.peer = "console";
    run.baud = baud;
    try {
        Positioner positioner(s, baud);
        bench::ConsoleRig rig;
        QString why;
        if (!rig.OpenPort(positioner.masterPath, baud, &why))
            throw std::runtime_error(why.toStdString());
        rtu::PollingEngine& engine = rig.Engine();
        if (!bench::WaitUntil([&] { return engine.RecvCount >= 1; }, 5000))
            throw std::runtime_error("no answer within 5 s");

        const std::uint32_t first = engine.RecvCount;
        const double t0 = NowSeconds();
        const double cpu0 = bench::ProcessCpuSeconds();
        const double gui0 = bench::ThreadCpuSeconds();
        const int budgetMs = static_cast<int>(n / (0.5 * IdealFor(baud).perSecond) * 1000) + 10000;
        const bool done = bench::WaitUntil([&] { return engine.RecvCount >= first + static_cast<std::uint32_t>(n); }, budgetMs);
        const double cpu1 = bench::ProcessCpuSeconds();
        const double gui1 = bench::ThreadCpuSeconds();
        const double t1 = NowSeconds();
        if (!done) throw std::runtime_error("only " + std::to_string(engine.RecvCount - first) + " exchanges in " + std::to_string(budgetMs / 1000) + " s");

        run.exchanges = engine.RecvCount - first;
        run.seconds = t1 - t0;
        run.perSecond = run.exchanges / run.seconds;
        run.cpuPer1000 = (cpu1 - cpu0) / run.exchanges * 1000.0;
        run.guiPer1000 = (gui1 - gui0) / run.exchanges * 1000.0;

        // Stop polling; the answer in flight still arrives and is counted.
        rig.SetAutoSend(false);
        bench::RunEventsFor(700);
        TakeSimulatorFigures(run, positioner.sim.FinalStats(), s);
        run.received = engine.RecvCount;
        run.ok = true;
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    return run;
}

// mbpoll (its fastest poll period) reading the same four registers.
Run MeasureMbpoll(const Settings& s, int baud, int seconds) {
    Run run;
    run.peer = "mbpoll";
    run.baud = baud;
    try {
        Positioner positioner(s, baud);
        SimulatorProcess& sim = positioner.sim;
        QProcess mbpoll;
        bench::StartMbpoll(mbpoll, s.mbpoll, baud, positioner.masterPath);

        // Warm up for a second, then measure between two changes of the counts.
        bench::RunEventsFor(1000);
        const bench::AnswerCount a = bench::NextAnswerCount(sim, 2000);
        bench::RunEventsFor(seconds * 1000);
        const bench::AnswerCount b = bench::NextAnswerCount(sim, 2000);
        const double cpu = bench::OtherProcessCpuSeconds(mbpoll.processId());
        const bool alive = mbpoll.state() == QProcess::Running;
        bench::StopProcess(mbpoll);
        const QJsonObject stats = sim.FinalStats();
        if (!alive) throw std::runtime_error("mbpoll ended early: " + QString::fromLocal8Bit(mbpoll.readAllStandardError()).trimmed().toStdString());
        if (a.answers < 0 || b.answers <= a.answers) throw std::runtime_error("mbpoll got no answers");
        if (cpu < 0) throw std::runtime_error("cannot read mbpoll's CPU time");

        run.exchanges = b.answers - a.answers;
        run.seconds = b.at - a.at;
        run.perSecond = run.exchanges / run.seconds;
        TakeSimulatorFigures(run, stats, s);
        // Its whole life (start-up included) over everything it was answered.
        run.cpuPer1000 = cpu / static_cast<double>(run.answers) * 1000.0;
        run.ok = true;
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    return run;
}

// CPU share of one core while the port is closed and auto mode is on.
struct IdleRun {
    double percent = -1;
    double seconds = 0;
    int errorBoxes = 0;
};

IdleRun MeasureIdle(int seconds) {
    IdleRun idle;
    bench::ConsoleRig rig;
    rig.SetAutoSend(true);
    bench::RunEventsFor(1000);  // let start-up work settle
    const double t0 = NowSeconds();
    const double cpu0 = bench::ProcessCpuSeconds();
    bench::RunEventsFor(seconds * 1000);
    const double cpu1 = bench::ProcessCpuSeconds();
    idle.seconds = NowSeconds() - t0;
    idle.percent = (cpu1 - cpu0) / idle.seconds * 100.0;
    return idle;
}

const char* Verdict(bool ok) { return ok ? "PASS" : "MISS"; }

// Targets: console CPU per exchange against mbpoll's at each baud rate,
// idle CPU and peak memory.
double AllowedCpuRatio(int baud) { return baud >= 19200 ? 5.0 : 2.0; }
constexpr double kIdleTargetPercent = 0.25;
constexpr double kPeakRssTargetMiB = 41.0;

void PrintRun(const Run& r, const std::optional<Ideal>& ideal) {
    if (!r.ok) {
        std::printf("  %-7s %6d  FAILED: %s\n", qPrintable(r.peer), r.baud, qPrintable(r.error));
        return;
    }
    std::printf("  %-7s %6d  %7lld %7.2f %8.3f", qPrintable(r.peer), r.baud, r.exchanges, r.seconds, r.perSecond);
    if (ideal) std::printf(" %7.3f %6.3f", ideal->perSecond, r.perSecond / ideal->perSecond);
    else std::printf(" %7s %6s", "-", "-");
    std::printf(" %9.3f %8.1f %8.1f\n", r.cpuPer1000, r.p50Ms, r.p99Ms);
}

// The command line; nullopt (after a message) when it cannot be used.
std::optional<Settings> ParseSettings(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Exchange rate, turnaround, CPU and memory of the console against positioner-sim, "
                                     "and of mbpoll for comparison.");
    parser.addHelpOption();
    const QCommandLineOption exchanges("exchanges", "Exchanges measured at 19200 baud (default 300).", "n");
    const QCommandLineOption exchanges2400("exchanges-2400", "Exchanges measured at 2400 baud (default 100, or a third of --exchanges).", "n");
    const QCommandLineOption idleSeconds("idle-seconds", "Length of the idle measurement (default 30).", "s");
    const QCommandLineOption mbpollSeconds("mbpoll-seconds", "Length of each mbpoll measurement (default 20).", "s");
    const QCommandLineOption skipMbpoll("skip-mbpoll", "Do not run mbpoll.");
    const QCommandLineOption quick("quick", "60/20 exchanges, 5 s idle, 5 s per mbpoll run (under a minute).");
    const QCommandLineOption noRelay("no-relay", "Connect the masters to the simulator's pty directly: their "
                                                 "requests then take no line time.");
    const QCommandLineOption simulator("sim", "positioner-sim to use.", "path");
    const QCommandLineOption mbpollPath("mbpoll", "mbpoll to use (default: from PATH).", "path");
    parser.addOptions({exchanges, exchanges2400, idleSeconds, mbpollSeconds, skipMbpoll, quick, noRelay, simulator,
                       mbpollPath});
    parser.process(app);

    Settings s;
    if (parser.isSet(quick)) {
        s.exchanges19200 = 60;
        s.exchanges2400 = 20;
        s.idleSeconds = 5;
        s.mbpollSeconds = 5;
    }
    const auto positive = [&](const QCommandLineOption& o, int& into) {
        if (!parser.isSet(o)) return true;
        bool ok = false;
        const int v = parser.value(o).toInt(&ok);
        if (!ok || v <= 0) {
            std::fprintf(stderr, "exchange-bench: --%s needs a positive number\n", qPrintable(o.names().first()));
            return false;
        }
        into = v;
        return true;
    };
    if (!positive(exchanges, s.exchanges19200)) return std::nullopt;
    if (parser.isSet(exchanges) && !parser.isSet(exchanges2400)) s.exchanges2400 = std::max(1, (s.exchanges19200 + 2) / 3);
    if (!positive(exchanges2400, s.exchanges2400) || !positive(idleSeconds, s.idleSeconds) ||
        !positive(mbpollSeconds, s.mbpollSeconds))
        return std::nullopt;
    s.skipMbpoll = parser.isSet(skipMbpoll);
    s.relay = !parser.isSet(noRelay);
    s.simulator = parser.value(simulator);
    if (parser.isSet(mbpollPath)) s.mbpoll = parser.value(mbpollPath);
    if (!s.skipMbpoll && QStandardPaths::findExecutable(s.mbpoll).isEmpty() && !QFile::exists(s.mbpoll)) {
        std::fprintf(stderr, "exchange-bench: %s not found; install mbpoll or pass --skip-mbpoll\n", qPrintable(s.mbpoll));
        return std::nullopt;
    }
    return s;
}

void PrintHeader(const QApplication& app, const Settings& s) {
    std::printf("exchange-bench  %s  %s, %d CPUs, load %s\n", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)),
                qPrintable(QSysInfo::prettyProductName()), static_cast<int>(std::thread::hardware_concurrency()),
                qPrintable(QString::fromLocal8Bit([] {
                    QFile f("/proc/loadavg");
                    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray("?");
                }())));
    std::printf("command:");
    for (const QString& a : app.arguments()) std::printf(" %s", qPrintable(a));
    if (s.relay)
        std::printf("\nrequests take their line time (10 bits a character) through the relay; p50/p99 are the "
                    "simulator's\nturnaround figures less the 7 character times the relay holds a request's first byte\n\n");
    else
        std::printf("\n--no-relay: requests reach the simulator at once; the ideal assumes they take their line time\n\n");
    std::fflush(stdout);
}

// Everything one invocation measures.
struct Results {
    std::vector<std::pair<int, int>> rates;  // baud, exchanges
    std::vector<Run> console, peer;          // peer: mbpoll at the same rates, unless skipped
    IdleRun idle;
    long peakRssKiB = 0;
};

Results MeasureAll(const Settings& s) {
    Results r;
    r.rates = {{19200, s.exchanges19200}, {2400, s.exchanges2400}};
    for (const auto& [baud, n] : r.rates) {
        std::printf("console at %d baud, %d exchanges ...\n", baud, n);
        std::fflush(stdout);
        r.console.push_back(MeasureConsole(s, baud, n));
    }
    std::printf("idle, port closed, auto mode on, %d s ...\n", s.idleSeconds);
    std::fflush(stdout);
    r.idle = MeasureIdle(s.idleSeconds);
    r.peakRssKiB = bench::PeakRssKiB();
    if (!s.skipMbpoll) {
        for (const auto& rate : r.rates) {
            std::printf("mbpoll at %d baud, %d s ...\n", rate.first, s.mbpollSeconds);
            std::fflush(stdout);
            r.peer.push_back(MeasureMbpoll(s, rate.first, s.mbpollSeconds));
        }
    }
    return r;
}

void PrintFigures(const Results& r, const bench::ErrorCounter& errors) {
    std::printf("\n  %-7s %6s  %7s %7s %8s %7s %6s %9s %8s %8s\n", "peer", "baud", "exch", "s", "exch/s", "ideal",
                "ratio", "CPUs/1000", "p50 ms", "p99 ms");
    for (std::size_t i = 0; i < r.rates.size(); ++i) {
        PrintRun(r.console[i], IdealFor(r.rates[i].first));
        if (i < r.peer.size()) PrintRun(r.peer[i], std::nullopt);
        if (i < r.peer.size() && r.console[i].ok && r.peer[i].ok)
            std::printf("  %-7s %6d  exch/s console/mbpoll %.3f, CPU per exchange console/mbpoll %.2f\n", "ratio",
                        r.rates[i].first, r.console[i].perSecond / r.peer[i].perSecond,
                        r.console[i].cpuPer1000 / r.peer[i].cpuPer1000);
    }
    for (const auto& [baud, _] : r.rates) {
        const Ideal ideal = IdealFor(baud);
        std::printf("  ideal at %d: status exchange %.0f ms, setpoint exchange %.0f ms -> %.3f exch/s\n", baud,
                    ideal.statusMs, ideal.setpointMs, ideal.perSecond);
    }
    for (const Run& c : r.console)
        if (c.ok)
            std::printf("  console at %d: %lld answers sent by the simulator, %lld counted by the console, "
                        "%lld requests unusable for the simulator\n",
                        c.baud, c.answers, c.received, c.badRequests);
    for (const Run& p : r.peer)
        if (p.ok)
            std::printf("  mbpoll at %d: %lld answers sent by the simulator, %lld requests unusable for the simulator\n",
                        p.baud, p.answers, p.badRequests);
    std::printf("  idle CPU: %.3f %% of one core over %.1f s\n", r.idle.percent, r.idle.seconds);
    for (const Run& c : r.console)
        if (c.ok)
            std::printf("  console CPU per exchange at %d: %.3f ms, of which GUI thread %.3f ms; the timers alone "
                        "(idle figure) account for %.3f ms\n",
                        c.baud, c.cpuPer1000, c.guiPer1000, r.idle.percent / 100.0 / c.perSecond * 1000.0);
    std::printf("  peak RSS of the console: %.1f MiB\n", r.peakRssKiB / 1024.0);
    std::printf("  error boxes: %d%s%s\n", errors.Count(), errors.Count() ? ", first: " : "",
                errors.Count() ? qPrintable(errors.Messages().first()) : "");
}

// Prints PASS/MISS per target; returns whether every run worked.
bool PrintTargets(const Results& r, bool skipMbpoll) {
    std::printf("\ntargets\n");
    bool allRan = true;
    for (const Run& c : r.console) {
        allRan = allRan && c.ok;
        const double ratio = c.ok ? c.perSecond / IdealFor(c.baud).perSecond : 0;
        std::printf("  %s  measured/ideal at %d >= 0.95: %.3f\n", Verdict(c.ok && ratio >= 0.95), c.baud, ratio);
    }
    const Run& fast = r.console[0];
    std::printf("  %s  answer-to-next-request p99 at 19200 < 100 ms: %.1f ms\n",
                Verdict(fast.ok && fast.p99Ms >= 0 && fast.p99Ms < 100), fast.p99Ms);
    std::printf("  %s  idle CPU <= %.2f %% of one core: %.3f %%\n",
                Verdict(r.idle.percent >= 0 && r.idle.percent <= kIdleTargetPercent), kIdleTargetPercent, r.idle.percent);
    std::printf("  %s  peak RSS <= %.0f MiB: %.1f MiB\n", Verdict(r.peakRssKiB / 1024.0 <= kPeakRssTargetMiB),
                kPeakRssTargetMiB, r.peakRssKiB / 1024.0);
    for (std::size_t i = 0; i < r.peer.size(); ++i) {
        allRan = allRan && r.peer[i].ok;
        const int baud = r.rates[i].first;
        const bool both = r.console[i].ok && r.peer[i].ok;
        const double x = both ? r.console[i].cpuPer1000 / r.peer[i].cpuPer1000 : 0;
        std::printf("  %s  console CPU per exchange within %.0fx mbpoll's at %d: %.2fx\n",
                    Verdict(both && x <= AllowedCpuRatio(baud)), AllowedCpuRatio(baud), baud, x);
    }
    if (skipMbpoll) std::printf("  ----  console CPU per exchange against mbpoll's: not measured (--skip-mbpoll)\n");
    return allRan;
}

}  // namespace

int main(int argc, char* argv[]) {
    int relayStatus = 0;
    if (bench::MaybeRunLineRelay(argc, argv, &relayStatus)) return relayStatus;
    bench::UseOffscreenUnlessSet();
    QApplication app(argc, argv);
    PrepareApplication(app);

    const std::optional<Settings> settings = ParseSettings(app);
    if (!settings) return 2;
    PrintHeader(app, *settings);

    bench::ErrorCounter errors;
    const Results results = MeasureAll(*settings);
    PrintFigures(results, errors);
    return PrintTargets(results, settings->skipMbpoll) ? 0 : 1;
}
