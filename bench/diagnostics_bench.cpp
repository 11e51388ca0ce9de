// valve-diagnostics against the simulated positioner through the relay that
// gives each request its line time (19200 baud):
//   - CPU of the window while it live-charts at the line's speed (the valve
//     moving, the chart at 60 s), split into the GUI thread (painting, the
//     event loop) and the other threads (the line thread read apart; the
//     rest are Qt's painting helpers), with samples per second, set beside
//     positioner-steptest's CPU during its test at the same sample rate;
//   - CPU while connected to nothing (idle);
//   - samples per second during a step test (+5,-5,+5,-5 from 50 %, settle
//     500 ms) run by the window and by positioner-steptest with the same
//     arguments, alternately, each against a fresh simulator; each run's
//     figure is line.samples_per_s from its summary.json. With them the
//     window's CPU during the test (its line thread apart) and the command
//     line's.
// Five runs each, medians. Prints tables; not a test.
//
//   diagnostics-bench [--runs N] [--seconds S]     (QT_QPA_PLATFORM=offscreen or a display)
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"
#include "LineRelay.h"
#include "SimulatorProcess.h"
#include "SummaryJson.h"
#include "TestSetup.h"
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

double ChildrenCpuS() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The window's line thread is named so that its own CPU can be read here.
const QString kLineThreadName = QStringLiteral("valve-line");

// CPU time (s) of this process's thread called `name`, from the scheduler's
// own count; negative when there is none.
double NamedThreadCpuS(const QString& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || QString::fromLocal8Bit(comm.readAll()).trimmed() != name) continue;
        QFile stat(tasks.filePath(tid + "/schedstat"));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        bool ok = false;
        const double ns = QString::fromLatin1(stat.readAll()).split(' ').value(0).toDouble(&ok);
        return ok ? ns / 1e9 : -1;
    }
    return -1;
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
    double lineThreadPct = 0;  // the line thread alone (the rest of linePct: Qt's painting helpers)
};

// One run: live for `seconds` with the valve moving every 2 s, then idle.
Live MeasureLive(const QString& sim, int seconds) {
    Live r;
    SimulatorProcess valve(sim);
    valve.Start({"--baud", QString::number(kBaud), "--position", "500", "--rate", "20"});
    bench::LineRelayProcess relay;
    relay.Start(valve.PtyPath(), kBaud);
    diagnostics::DiagnosticsWindow w;
    w.worker().setObjectName(kLineThreadName);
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
    const double cpu0 = ProcessCpuS(), gui0 = ThisThreadCpuS(), line0 = NamedThreadCpuS(kLineThreadName);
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
    r.lineThreadPct = 100.0 * (NamedThreadCpuS(kLineThreadName) - line0) / wall;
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

// The step test both masters run, and the valve it runs on: a first-order
// valve with dead time, so that each step settles within a second or two.
const QStringList kTestValve = {"--baud", QString::number(kBaud), "--position", "500", "--rate", "0",
                                "--dead-time", "100", "--time-constant", "400"};

diagnostics::TestForm BenchTest() {
    diagnostics::TestForm f;
    f.sequence = "custom";
    f.customSteps = "+5,-5,+5,-5";
    f.startPct = 50.0;
    f.settleMs = 500;
    f.maxHoldMs = 10000;
    f.tag = "FV-BENCH";
    return f;
}

// The form on the Tests panel, as a user would fill it in.
void FillTestsPanel(Ui::DiagnosticsWindow* ui, const diagnostics::TestForm& f) {
    ui->sequenceCombo->setCurrentText(QString::fromStdString(f.sequence));
    ui->stepsEdit->setText(QString::fromStdString(f.customSteps));
    ui->pointsEdit->clear();
    ui->startSpin->setValue(f.startPct);
    ui->settleSpin->setValue(f.settleMs);
    ui->holdSpin->setValue(f.maxHoldMs);
    ui->deadBandCheck->setChecked(false);
    ui->rampCheck->setChecked(false);
    ui->limitsEdit->clear();
    ui->tagEdit->setText(QString::fromStdString(f.tag));
    ui->kindCombo->setCurrentText(QString::fromStdString(f.kind));
    // The travel limits typed and committed as a user does.
    ui->highestField->setText(QStringLiteral("100"));
    QTest::keyClick(ui->highestField, Qt::Key_Return);
    ui->lowestField->setText(QStringLiteral("0"));
    QTest::keyClick(ui->lowestField, Qt::Key_Return);
}

struct TestFigures {
    bool ok = false;
    QString error;
    double samplesPerS = 0, limitPerS = 0;
    double seconds = 0;             // from the start of the test to its end
    double cpuPct = 0;              // of the process, over the test
    double linePct = -1;            // of the window's line thread; negative: not found
};

// The run's summary.json: completed with every step, or why not.
steptest::RunSummary ReadRun(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no " + path.toStdString());
    steptest::RunSummary s;
    std::string why;
    if (!steptest::ReadSummaryJson(f.readAll().toStdString(), &s, &why)) throw std::runtime_error(why);
    if (s.outcome != steptest::Outcome::Completed) throw std::runtime_error("the run did not complete: " + s.failure);
    if (s.steps.size() != 4) throw std::runtime_error("the run has " + std::to_string(s.steps.size()) + " steps");
    return s;
}

// The test started with F5 in the window, confirmed, run to its end.
TestFigures WindowTest(const QString& sim) {
    TestFigures r;
    try {
        SimulatorProcess valve(sim);
        valve.Start(kTestValve);
        bench::LineRelayProcess relay;
        relay.Start(valve.PtyPath(), kBaud);
        diagnostics::DiagnosticsWindow w;
        w.worker().setObjectName(kLineThreadName);
        w.resize(1100, 780);
        w.show();
        FillTestsPanel(w.ui(), BenchTest());
        w.ConnectTo(diagnostics::ConnectionFor(
            diagnostics::ParseStartOptions({"--device", relay.PtyPath().toStdString()})));
        if (!WaitFor([&] { return w.ui()->moveButton->isEnabled(); }, 5000))
            throw std::runtime_error("the window did not start polling");
        w.RunTest();
        if (!WaitFor([&] { return w.confirmDialog() != nullptr; }, 2000))
            throw std::runtime_error("no question before the first move");
        // From the answer on, the test is the window's own: the bench waits
        // for its end without polling (queued after the window's own handling).
        QEventLoop loop;
        QObject::connect(&w.worker(), &diagnostics::LineWorker::testEnded, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        QObject::connect(&w.worker(), &diagnostics::LineWorker::lineLost, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        const double cpu0 = ProcessCpuS(), line0 = NamedThreadCpuS(kLineThreadName);
        QElapsedTimer clock;
        clock.start();
        w.confirmDialog()->accept();
        if (!w.testRunning()) throw std::runtime_error("the test did not start");
        loop.exec();
        r.seconds = double(clock.elapsed()) / 1000.0;
        const double cpu = ProcessCpuS() - cpu0, line1 = NamedThreadCpuS(kLineThreadName);
        if (w.testRunning()) throw std::runtime_error("the test did not end within 2 minutes");
        r.cpuPct = 100.0 * cpu / r.seconds;
        if (line0 >= 0 && line1 >= 0) r.linePct = 100.0 * (line1 - line0) / r.seconds;
        const steptest::RunSummary s = ReadRun(w.runFolder() + "/summary.json");
        r.samplesPerS = s.line.samplesPerS;
        r.limitPerS = s.line.lineLimitPerS;
        r.ok = r.samplesPerS > 0;
        w.Disconnect();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

// positioner-steptest with the arguments the Tests panel makes of the same test.
TestFigures CommandLineTest(const QString& sim) {
    TestFigures r;
    try {
        SimulatorProcess valve(sim);
        valve.Start(kTestValve);
        bench::LineRelayProcess relay;
        relay.Start(valve.PtyPath(), kBaud);
        diagnostics::Connection c;
        c.device = relay.PtyPath().toStdString();
        QStringList args;
        for (const std::string& a : diagnostics::TestArgs(BenchTest(), c)) args << QString::fromStdString(a);
        QTemporaryDir out;
        args << "--out" << out.path();
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.setStandardOutputFile(QProcess::nullDevice());
        // The simulator and the relay are still running: only the step test
        // ends (and is counted) in between.
        const double cpu0 = ChildrenCpuS();
        QElapsedTimer clock;
        clock.start();
        run.start(QStringLiteral(POSITIONER_STEPTEST_PATH), args);
        if (!run.waitForStarted(5000)) throw std::runtime_error("cannot start positioner-steptest");
        if (!run.waitForFinished(120000)) {
            run.kill();
            run.waitForFinished(5000);
            throw std::runtime_error("positioner-steptest did not finish");
        }
        r.seconds = double(clock.elapsed()) / 1000.0;
        r.cpuPct = 100.0 * (ChildrenCpuS() - cpu0) / r.seconds;
        if (run.exitCode() != 0)
            throw std::runtime_error("positioner-steptest ended with " + std::to_string(run.exitCode()));
        const steptest::RunSummary s = ReadRun(out.filePath("summary.json"));
        r.samplesPerS = s.line.samplesPerS;
        r.limitPerS = s.line.lineLimitPerS;
        r.ok = r.samplesPerS > 0;
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

struct TestSeries {
    std::vector<double> rate, limit, seconds, cpu, line;
    QStringList each, errors;

    void Add(const TestFigures& f) {
        if (!f.ok) {
            errors << f.error;
            each << QStringLiteral("failed");
            return;
        }
        rate.push_back(f.samplesPerS);
        limit.push_back(f.limitPerS);
        seconds.push_back(f.seconds);
        cpu.push_back(f.cpuPct);
        if (f.linePct >= 0) line.push_back(f.linePct);
        each << QString::number(f.samplesPerS, 'f', 2);
    }
};

void PrintTestRow(const char* who, const TestSeries& t) {
    if (t.rate.empty()) {
        std::printf("| %s | failed: %s |\n", who, t.errors.join("; ").toLocal8Bit().constData());
        return;
    }
    const double rate = Median(t.rate), limit = Median(t.limit);
    char line[32] = "-";
    if (!t.line.empty()) std::snprintf(line, sizeof line, "%.2f", Median(t.line));
    std::printf("| %s | %s | %.2f | %.2f | %.3f | %.1f | %.2f | %s |\n", who, t.each.join(", ").toLocal8Bit().constData(),
                rate, limit, rate / limit, Median(t.seconds), Median(t.cpu), line);
    for (const QString& e : t.errors) std::printf("  (%s: a run failed: %s)\n", who, e.toLocal8Bit().constData());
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

    std::vector<double> cpu, line, rest, rate, paints, idle, lineThread;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < runs; ++i) {
        const Live l = MeasureLive(sim, seconds);
        cpu.push_back(l.cpuPct);
        line.push_back(l.linePct);
        lineThread.push_back(l.lineThreadPct);
        rest.push_back(l.restPct);
        rate.push_back(l.samplesPerS);
        paints.push_back(l.repaintsPerS);
        idle.push_back(l.idlePct);
    }
    std::printf("valve-diagnostics at %d baud through the pacing relay, %d runs of %d s, medians\n", kBaud, runs,
                seconds);
    std::printf("| live-charting CPU (%% of a core) | other threads | of them the line thread | painting and events "
                "| samples/s | repaints/s | idle, disconnected CPU |\n|---|---|---|---|---|---|---|\n");
    std::printf("| %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.3f |\n", Median(cpu), Median(line), Median(lineThread),
                Median(rest), Median(rate), Median(paints), Median(idle));
    std::fflush(stdout);

    // The same step test by the window and by the command line, one after the other.
    TestSeries window, commandLine;
    for (int i = 0; i < runs; ++i) {
        window.Add(WindowTest(sim));
        commandLine.Add(CommandLineTest(sim));
    }
    std::printf("\nstep test +5,-5,+5,-5 from 50 %%, settle 500 ms, against positioner-sim --rate 0 --dead-time 100 "
                "--time-constant 400 at %d baud through the pacing relay; %d runs each, alternating, medians\n",
                kBaud, runs);
    std::printf("| master | samples/s, each run | samples/s | line limit/s | ratio to the line | test (s) | "
                "CPU during the test (%% of a core) | line thread |\n|---|---|---|---|---|---|---|---|\n");
    PrintTestRow("valve-diagnostics", window);
    PrintTestRow("positioner-steptest", commandLine);
    if (!window.rate.empty() && !commandLine.rate.empty()) {
        std::printf("window / command line: %.3f (bar >= 0.95); live-charting CPU beside it: %.2f %%, other threads "
                    "%.2f %% (the line thread %.2f %%)\n",
                    Median(window.rate) / Median(commandLine.rate), Median(cpu), Median(line), Median(lineThread));
        // Live charting against the command line's test at the same sample
        // rate: a ratio that holds on any machine.
        const double steptestCpu = Median(commandLine.cpu);
        std::printf("live-charting CPU / positioner-steptest's CPU during its test: %.2f %% / %.2f %% = %.2fx "
                    "(target <= 3x; samples/s %.1f live, %.1f in the test)\n",
                    Median(cpu), steptestCpu, steptestCpu > 0 ? Median(cpu) / steptestCpu : 0.0, Median(rate),
                    Median(commandLine.rate));
    }
    std::printf("bench time: %.0f s\n", double(total.elapsed()) / 1000.0);
    std::fflush(stdout);
    return window.errors.isEmpty() && commandLine.errors.isEmpty() ? 0 : 1;
}
