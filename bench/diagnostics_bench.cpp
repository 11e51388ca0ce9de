// valve-diagnostics against the simulated positioner through the relay that
// gives each request its line time (19200 baud):
//   - CPU of the window while it live-charts at the line's speed (the valve
//     moving, the chart at 60 s), split into the line's thread and the rest
//     (painting, the event loop), with samples per second;
//   - CPU while connected to nothing (idle).
// Five runs each, medians. Prints a table; not a test.
//
//   diagnostics-bench [--runs N] [--seconds S]     (QT_QPA_PLATFORM=offscreen or a display)
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"
#include "LineRelay.h"
#include "SimulatorProcess.h"
#include "ui_DiagnosticsWindow.h"

namespace {

constexpr int kBaud = 19200;

double ProcessCpuS() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThisThreadCpuS() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Lets the event loop run for ms, as it would for a user at the window: no polling of
// our own (QTest::qWait wakes every few milliseconds and would be counted).
void Idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

struct Live {
    double cpuPct = 0, linePct = 0, restPct = 0, samplesPerS = 0, repaintsPerS = 0, idlePct = 0;
};

// One run: live for `seconds` with the valve moving every 2 s, then idle.
Live MeasureLive(const QString& sim, int seconds) {
    Live r;
    SimulatorProcess valve(sim);
    valve.Start({"--baud", QString::number(kBaud), "--position", "500", "--rate", "20"});
    bench::LineRelayProcess relay;
    relay.Start(valve.PtyPath(), kBaud);
    diagnostics::DiagnosticsWindow w;
    w.resize(1100, 780);
    w.show();
    const auto o = diagnostics::ParseStartOptions({"--device", relay.PtyPath().toStdString()});
    w.ConnectTo(diagnostics::ConnectionFor(o));
    if (!WaitFor([&] { return w.ui()->moveButton->isEnabled(); }, 5000)) return r;
    w.RequestMove(450);
    if (WaitFor([&] { return w.confirmDialog() != nullptr; }, 2000)) w.confirmDialog()->accept();
    QTest::qWait(1000);

    const std::size_t samples0 = w.ui()->chart->SampleCount();
    const quint64 paints0 = w.refreshes();
    const double cpu0 = ProcessCpuS(), gui0 = ThisThreadCpuS();
    QElapsedTimer clock;
    clock.start();
    int target = 550;
    while (clock.elapsed() < seconds * 1000) {
        Idle(2000);
        w.RequestMove(target);
        target = target == 550 ? 450 : 550;
    }
    const double wall = double(clock.elapsed()) / 1000.0;
    const double cpu = ProcessCpuS() - cpu0, gui = ThisThreadCpuS() - gui0;
    r.cpuPct = 100.0 * cpu / wall;
    r.restPct = 100.0 * gui / wall;
    r.linePct = r.cpuPct - r.restPct;
    // The chart keeps 10 minutes: what came in is what it holds more.
    r.samplesPerS = double(w.ui()->chart->SampleCount() - samples0) / wall;
    r.repaintsPerS = double(w.refreshes() - paints0) / wall;

    w.Disconnect();
    QTest::qWait(500);
    const double idle0 = ProcessCpuS();
    QElapsedTimer idle;
    idle.start();
    Idle(seconds * 1000);
    r.idlePct = 100.0 * (ProcessCpuS() - idle0) / (double(idle.elapsed()) / 1000.0);
    return r;
}

}  // namespace

int main(int argc, char* argv[]) {
    int relayStatus = 0;
    if (bench::MaybeRunLineRelay(argc, argv, &relayStatus)) return relayStatus;
    QTemporaryDir config, data;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics-bench"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption("runs", "Runs of each measurement (default 5).", "N", "5");
    const QCommandLineOption secondsOption("seconds", "Seconds live and idle per run (default 10).", "S", "10");
    parser.addOptions({runsOption, secondsOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int seconds = std::max(2, parser.value(secondsOption).toInt());
    const QString sim = QStringLiteral(POSITIONER_SIM_PATH);

    std::vector<double> cpu, line, rest, rate, paints, idle;
    for (int i = 0; i < runs; ++i) {
        const Live l = MeasureLive(sim, seconds);
        cpu.push_back(l.cpuPct);
        line.push_back(l.linePct);
        rest.push_back(l.restPct);
        rate.push_back(l.samplesPerS);
        paints.push_back(l.repaintsPerS);
        idle.push_back(l.idlePct);
    }
    std::printf("valve-diagnostics at %d baud through the pacing relay, %d runs of %d s, medians\n", kBaud, runs,
                seconds);
    std::printf("| live-charting CPU (%% of a core) | line thread | painting and events | samples/s | repaints/s | "
                "idle, disconnected CPU |\n|---|---|---|---|---|---|\n");
    std::printf("| %.2f | %.2f | %.2f | %.1f | %.1f | %.3f |\n", Median(cpu), Median(line), Median(rest), Median(rate),
                Median(paints), Median(idle));
    std::fflush(stdout);
    return 0;
}
