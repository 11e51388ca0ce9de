// valve-diagnostics: the window of the field kit. Qt takes its own options
// first; the rest are the command-line programs' line options.
#include <QApplication>

#include <cstdio>

#include "DiagnosticsOptions.h"
#include "DiagnosticsWindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("valve-console"));
    QApplication::setApplicationName(QStringLiteral("valve-diagnostics"));
    QApplication::setApplicationDisplayName(QObject::tr("Valve diagnostics"));
    QApplication::setDesktopFileName(QStringLiteral("valve-diagnostics"));

    std::vector<std::string> args;
    const QStringList qargs = QApplication::arguments();
    for (int i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());
    const diagnostics::StartOptions o = diagnostics::ParseStartOptions(args);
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

    diagnostics::DiagnosticsWindow window;
    window.show();
    if (o.connectAtStart) window.ConnectTo(diagnostics::ConnectionFor(o));
    return app.exec();
}
