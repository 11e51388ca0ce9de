/*
 * Runs the real console windows for measurement and supplies what surrounds them: event-driven
 * waits, CPU and memory figures from getrusage and /proc, and control of the simulator's
 * statistics and an mbpoll process. The waits run the Qt event loop, so the console keeps working
 * while a caller waits.
 */
#include "ConsoleRig.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "SimulatorProcess.h"
#include "Unit1.h"
#include "Unit2.h"
#include "VaComm.h"

namespace bench {

void UseOffscreenUnlessSet() {
    // A variable that is set but empty counts as unset and is overwritten.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

ConsoleRig::ConsoleRig() { windows_.form->show(); }

ConsoleRig::~ConsoleRig() = default;

rtu::PollingEngine& ConsoleRig::Engine() { return windows_.form->Engine(); }

bool ConsoleRig::OpenPort(const QString& device, int baud, QString* why) {
    // Checked ahead of the windows' own refusal only so that the caller gets a precise reason.
    if (TForm2::BaudrateItem(baud) < 0) {
        if (why) *why = QString("the settings dialog offers no %1 baud").arg(baud);
        return false;
    }
    if (!windows_.OpenPort(device, baud)) {
        if (why) *why = "the port did not open";
        return false;
    }
    return true;
}

void ConsoleRig::SetAutoSend(bool on) { windows_.SetAutoSend(on); }

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the wait below at the deadline when nothing else happens.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(timeoutMs);
    // The condition is tested again only after events are handled, so a change that raises no
    // event goes unnoticed until the next one or the deadline.
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void RunEventsFor(int ms) {
    QEventLoop loop;
    // A coarse timer may be off by 5 % of the interval, which is 500 ms in a 10 s run.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

double ThreadCpuSeconds() {
    rusage ru{};
    // Call it from the thread to be measured; taking it from the process figure leaves the other
    // threads' share.
    getrusage(RUSAGE_THREAD, &ru);
    const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

long PeakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux reports this in KiB already. It is a high-water mark, so it does not fall when memory
    // is released.
    return ru.ru_maxrss;
}

long CurrentRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label; the extraction passes over the padding and
            // stops before the unit.
            std::istringstream fields(line.substr(6));
            long kib = -1;
            fields >> kib;
            return kib;
        }
    }
    return -1;
}

double OtherProcessCpuSeconds(long long pid) {
    {
        std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
        unsigned long long runNs = 0;
        // The first number is time spent running, in nanoseconds: 1500000000 gives 1.5 s.
        if (schedstat >> runNs) return static_cast<double>(runNs) / 1e9;
    }
    // Fields 14 and 15 of /proc/<pid>/stat, after the parenthesised name.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name may itself contain spaces or parentheses, so the last closing one marks its end.
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string skip;
    // Text after the name starts at field 3, so eleven reads leave user and system time next. They
    // are in clock ticks: 150 and 50 at 100 ticks a second make 2.0 s.
    for (int field = 3; field <= 13; ++field) fields >> skip;
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double NowSeconds() {
    // The clock's starting point is arbitrary, so only differences between two readings mean
    // anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString SimulatorProgram(const QString& fromCommandLine) {
    if (!fromCommandLine.isEmpty()) return fromCommandLine;
#ifdef POSITIONER_SIM_PATH
    // The built-in path counts only while the file exists; the fallback beside the program's
    // directory is returned unchecked.
    if (QFile::exists(POSITIONER_SIM_PATH)) return POSITIONER_SIM_PATH;
#endif
    return QCoreApplication::applicationDirPath() + "/../sim/positioner-sim";
}

AnswerCount NextAnswerCount(const SimulatorProcess& sim, int timeoutMs) {
    // A missing count reads as -1, so its first appearance also counts as a change.
    const long long before = sim.Stats()["answers"].toInteger(-1);
    const double deadline = NowSeconds() + timeoutMs / 1000.0;
    for (;;) {
        const long long now = sim.Stats()["answers"].toInteger(-1);
        // Any difference ends the wait, so the count may have risen by more than one. The file is
        // read before the deadline is tested, which gives even a zero timeout one look.
        if (now != before || NowSeconds() > deadline) return {now, NowSeconds()};
        RunEventsFor(2);
    }
}

void StartMbpoll(QProcess& mbpoll, const QString& program, int baud, const QString& device) {
    mbpoll.setStandardOutputFile(QProcess::nullDevice());
    // mbpoll numbers registers from 1, so reference 1 is register 0.
    mbpoll.start(program, {"-m", "rtu", "-b", QString::number(baud), "-P", "none", "-a", "1", "-t", "4", "-r", "1",
                           "-c", "4", "-l", "10", device});
    if (!mbpoll.waitForStarted(5000))
        throw std::runtime_error("cannot start mbpoll: " + mbpoll.errorString().toStdString());
}

void StopProcess(QProcess& process) {
    process.terminate();
    // Each wait blocks without running the caller's event loop, for up to 4 s in all.
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

}  // namespace bench
