#include "Console.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>
#include <QSysInfo>
#include <QThread>
#include <QWindow>

#include <memory>

#include "ConsoleWindows.h"
#include "ErrorDisplay.h"
#include "Fonts.h"
#include "Unit1.h"
#include "Unit8.h"
#include "ValveResources.h"

namespace {

// How long the splash screen stands alone before the forms are built.
constexpr unsigned long kSplashHoldMs = 1500;

// Waits (processing events) until the window is on screen, then paints it
// once, so that it shows during the hold that follows.
void PaintNow(QWidget& window) {
    const QDeadlineTimer deadline(1000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    window.repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString ComputerName() { return QSysInfo::machineHostName().left(99); }

}  // namespace

void PrepareApplication(QApplication& app) {
    app.setApplicationName("valve-console");
    platform::SetApplicationTitle(QStringLiteral("智能定位器modebus通讯演示系统"));
    app.setWindowIcon(QIcon(IconResource()));
    InstallFontSubstitutes();
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));  // button face
    palette.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
    app.setPalette(palette);
}

int RunConsole(QApplication& app, const std::function<void(TForm1&)>& wire) {
    platform::Guarded([&] {
        auto splash = std::make_unique<Ttitle>();
        splash->setObjectName("splash");
        splash->Label5()->setText(ComputerName());
        splash->Label5()->adjustSize();
        splash->show();
        PaintNow(*splash);
        QThread::msleep(kSplashHoldMs);  // no event is handled meanwhile

        ConsoleWindows windows;
        auto title = std::make_unique<Ttitle>();  // kept, never shown
        if (wire) wire(*windows.form);
        windows.form->show();

        splash->close();
        splash.reset();

        app.exec();
    });
    return 0;
}
