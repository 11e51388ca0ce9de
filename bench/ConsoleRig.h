// The console as the benchmark and the soak run it: the real main window and
// settings dialog (offscreen), port 1 wired to a simulator's pseudo-terminal,
// error boxes counted instead of shown; plus the process figures they report.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include "ConsoleWindows.h"

class QApplication;
class QProcess;
class SimulatorProcess;
class TForm1;
namespace rtu { class PollingEngine; }

namespace bench {

// Sets QT_QPA_PLATFORM=offscreen unless the caller chose a platform. Call
// before the QApplication is built.
void UseOffscreenUnlessSet();

// Counts error boxes for the lifetime of the object.
class ErrorCounter {
public:
    int Count() const { return static_cast<int>(recorder_.errors.size()); }
    const QStringList& Messages() const { return recorder_.errors; }

private:
    ErrorRecorder recorder_;
};

class ConsoleRig {
public:
    ConsoleRig();  // builds and shows the forms; the port stays closed
    ~ConsoleRig();

    // 串口设置 -> baud rate item -> 确定, with port 1 naming `device`.
    // Returns false (the reason in *why) when the port did not open.
    bool OpenPort(const QString& device, int baud, QString* why = nullptr);

    // Ticks or unticks 自动发送 as the operator does.
    void SetAutoSend(bool on);

    TForm1& Form() { return *windows_.form; }
    rtu::PollingEngine& Engine();

private:
    ConsoleWindows windows_;
};

// Processes events (sleeping while there are none) until done() holds or
// timeoutMs passes; returns done(). Adds no wake-ups of its own beyond one
// timer for the deadline.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
// Processes events for ms milliseconds.
void RunEventsFor(int ms);

// CPU time (user + system) of this process so far, in seconds.
double ProcessCpuSeconds();
// CPU time of the calling thread so far, in seconds.
double ThreadCpuSeconds();
// Peak resident set of this process (ru_maxrss), in KiB.
long PeakRssKiB();
// Current resident set (VmRSS of /proc/self/status), in KiB; -1 if unknown.
long CurrentRssKiB();
// CPU time of another process so far, in seconds (from /proc/<pid>/schedstat,
// nanosecond resolution; /proc/<pid>/stat as a fallback); -1 if unknown.
double OtherProcessCpuSeconds(long long pid);

// Monotonic seconds.
double NowSeconds();

// The simulator to run: --sim PATH if given, else the one built with this tree.
QString SimulatorProgram(const QString& fromCommandLine);

// The simulator's answer count, read when its stats file changes (it is
// rewritten at most every 100 ms), with the time the change was seen; the
// old count (or -1) when nothing changes within timeoutMs.
struct AnswerCount {
    long long answers;
    double at;
};
AnswerCount NextAnswerCount(const SimulatorProcess& sim, int timeoutMs);

// mbpoll at its fastest poll period reading the status block (four registers
// from 0, station 1) on device; throws std::runtime_error when it does not
// start. StopProcess ends it (TERM, then KILL).
void StartMbpoll(QProcess& mbpoll, const QString& program, int baud, const QString& device);
void StopProcess(QProcess& process);

}  // namespace bench
