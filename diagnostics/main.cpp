// valve-diagnostics: the window of the field kit. Qt takes its own options
// first; the rest are the command-line programs' line options and the
// history's.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <string>
#include <vector>

#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"
#include "HelpDialogs.h"
#include "Languages.h"
#include "SaveToHistory.h"

namespace {

std::vector<std::string> Args(int argc, char* argv[]) { return {argv + 1, argv + argc}; }

}  // namespace

int main(int argc, char* argv[]) {
    // --help and --version need no display: answered before Qt starts. Any
    // other outcome waits until Qt has taken its own options (-platform ...).
    diagnostics::StartOptions o = diagnostics::ParseStartOptions(Args(argc, argv));
    if (o.action == diagnostics::StartOptions::Action::Help || o.action == diagnostics::StartOptions::Action::Version) {
        std::fputs(o.text.c_str(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics"));
    diagnostics::InstallTranslators(diagnostics::UiLanguages());
    QApplication::setApplicationDisplayName(QCoreApplication::translate("main", "Valve diagnostics"));
    QApplication::setDesktopFileName(QStringLiteral("example.zhikong_yibiao.ValveDiagnostics"));

    o = diagnostics::ParseStartOptions(Args(argc, argv));  // what Qt left
    switch (o.action) {
    case diagnostics::StartOptions::Action::Help:
    case diagnostics::StartOptions::Action::Version:
        std::fputs(o.text.c_str(), stdout);
        return 0;
    case diagnostics::StartOptions::Action::Error:
        std::fprintf(stderr, "%s: %s\n", diagnostics::kProgram, o.text.c_str());
        return 2;
    case diagnostics::StartOptions::Action::Run:
        break;
    }

    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("example.zhikong_yibiao.ValveDiagnostics")));
    diagnostics::DiagnosticsWindow window;
    diagnostics::ConnectHelpMenu(&window);
    window.UseHistory(filing::HistoryPath(o.db));
    window.PreselectRun(QString::fromStdString(o.tag), QString::fromStdString(o.label),
                        QString::fromStdString(o.operatorName));
    window.show();
    if (o.connectAtStart) window.ConnectTo(diagnostics::ConnectionFor(o));
    return app.exec();
}
