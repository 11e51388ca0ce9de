#include "ConsoleRig.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ErrorDisplay.h"
#include "Unit1.h"
#include "Unit2.h"
#include "VaComm.h"

namespace bench {

void UseOffscreenUnlessSet() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

ErrorCounter::ErrorCounter() {
    platform::SetErrorSink([this](const QString&, const QString& text) { messages_ << text; });
}

ErrorCounter::~ErrorCounter() { platform::SetErrorSink({}); }

ConsoleRig::ConsoleRig() : form_(std::make_unique<TForm1>()) {
    dialog_ = new TForm2(*form_->VaComm1, form_.get());
    form_->SetSettingsDialog(dialog_);
    form_->show();
}

ConsoleRig::~ConsoleRig() = default;

rtu::PollingEngine& ConsoleRig::Engine() { return form_->Engine(); }

bool ConsoleRig::OpenPort(const QString& device, int baud, QString* why) {
    form_->VaComm1->SetDeviceNaming([device](int) { return device; });
    // The dialog offers 2400, 4800, 9600 and 19200, in that order.
    int item = -1;
    switch (baud) {
        case 2400: item = 0; break;
        case 4800: item = 1; break;
        case 9600: item = 2; break;
        case 19200: item = 3; break;
        default: break;
    }
    if (item < 0) {
        if (why) *why = QString("the settings dialog offers no %1 baud").arg(baud);
        return false;
    }
    dialog_->show();
    const auto items = dialog_->findChild<QGroupBox*>("RadioGroup1")->findChildren<QRadioButton*>();
    items.at(item)->setChecked(true);
    dialog_->findChild<QPushButton*>("Button1")->click();
    if (!form_->VaComm1->Active()) {
        if (why) *why = "the port did not open";
        return false;
    }
    return true;
}

void ConsoleRig::SetAutoSend(bool on) { form_->findChild<QCheckBox*>("CheckBox1")->setChecked(on); }

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the wait below at the deadline when nothing else happens.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void RunEventsFor(int ms) {
    QEventLoop loop;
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
    getrusage(RUSAGE_THREAD, &ru);
    const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

long PeakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long CurrentRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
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
        if (schedstat >> runNs) return static_cast<double>(runNs) / 1e9;
    }
    // Fields 14 and 15 of /proc/<pid>/stat, after the parenthesised name.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string skip;
    for (int field = 3; field <= 13; ++field) fields >> skip;
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString SimulatorProgram(const QString& fromCommandLine) {
    if (!fromCommandLine.isEmpty()) return fromCommandLine;
#ifdef POSITIONER_SIM_PATH
    if (QFile::exists(POSITIONER_SIM_PATH)) return POSITIONER_SIM_PATH;
#endif
    return QCoreApplication::applicationDirPath() + "/../sim/positioner-sim";
}

}  // namespace bench
