/*
 * Creates a process-wide QGuiApplication on first need and cuts Qt's messages down to the critical
 * and fatal ones.
 */
#include "OffscreenGui.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <memory>

namespace steptest {

namespace {

void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

void EnsureGuiApplication() {
    if (QCoreApplication::instance()) return;
    qInstallMessageHandler(QuietQt);
    // QGuiApplication keeps references to argc and argv, so both must live as long as it does,
    // hence static.
    static int argc = 3;
    static char arg0[] = "positioner-steptest";
    static char arg1[] = "-platform";
    static char arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    static std::unique_ptr<QGuiApplication> app(new QGuiApplication(argc, argv));
}

}  // namespace steptest
