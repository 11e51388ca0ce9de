// Pictures of the console's windows for the documentation, taken from the
// real forms while they poll a simulated positioner:
//
//   console-pictures OUTPUT_DIR [SIMULATOR]
//
// writes OUTPUT_DIR/main-window.png (the main window, port 1 open on the
// simulator, the setpoint at 35.0 % and the position arrived there, the
// signal-loss alarm set), settings-dialog.png (串口设置 at its defaults) and
// splash.png (the splash screen with this computer's name). Run it on a
// display (scripts/pictures.sh runs it under Xvfb). Exit status 1 when the
// simulator does not start or the console never shows its answers.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QSysInfo>
#include <QWidget>

#include <cstdio>
#include <exception>
#include <functional>

#include "Console.h"
#include "ConsoleWindows.h"
#include "SimulatorProcess.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit8.h"
#include "VaComm.h"
#include "VrSlider.h"

namespace {

constexpr int kSetpoint = 350;  // 35.0 %

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Shows the window, lets it paint, and writes what it shows.
bool Save(QWidget& window, const QString& path) {
    window.show();
    WaitFor([] { return false; }, 300);  // a few paints
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "console-pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    PrepareApplication(app);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: console-pictures OUTPUT_DIR [SIMULATOR]\n");
        return 2;
    }
    const QDir out(args[1]);
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "console-pictures: cannot make %s\n", qPrintable(out.path()));
        return 1;
    }
    ErrorRecorder errors;

    // The splash screen, as the console shows it while it starts.
    {
        Ttitle splash;
        splash.Label5()->setText(QSysInfo::machineHostName().left(99));
        splash.Label5()->adjustSize();
        if (!Save(splash, out.filePath("splash.png"))) return 1;
    }

    SimulatorProcess simulator(args.size() == 3 ? args[2] : SimulatorProcess::DefaultProgram());
    try {
        simulator.Start({"--signal-loss"});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "console-pictures: %s\n", e.what());
        return 1;
    }

    ConsoleWindows console;
    TForm1& form = *console.form;
    form.show();
    // The settings dialog at its defaults, before the port is opened.
    if (!Save(*console.dialog, out.filePath("settings-dialog.png"))) return 1;
    console.dialog->hide();

    if (!console.OpenPort(simulator.PtyPath(), 19200)) {
        std::fprintf(stderr, "console-pictures: the console did not open %s\n", qPrintable(simulator.PtyPath()));
        return 1;
    }
    form.findChild<TVrSlider*>("VrSlider1")->setPosition(kSetpoint);
    auto* feedback = form.findChild<TVrSlider*>("VrSlider2");
    auto* received = form.findChild<QLabel*>("Label13");
    const bool shown = WaitFor([&] { return feedback->position() == kSetpoint && received->text().toInt() >= 30; },
                               30000);
    if (!shown) {
        std::fprintf(stderr, "console-pictures: no answers shown (position %d, received %s)\n", feedback->position(),
                     qPrintable(received->text()));
        return 1;
    }
    if (!Save(form, out.filePath("main-window.png"))) return 1;
    form.VaComm1->Close();
    if (!errors.errors.isEmpty()) {
        std::fprintf(stderr, "console-pictures: the console showed: %s\n", qPrintable(errors.errors.join("; ")));
        return 1;
    }
    return 0;
}
