/*
 * Opens the manual and the About box, and ties both to the main window's menu actions.
 * ConnectHelpMenu() must be called once the window's actions exist; after that each trigger makes
 * a fresh dialog with the window as its parent.
 */
#include "HelpDialogs.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace diagnostics {

namespace {

class ManualDialog : public QDialog {
public:
    explicit ManualDialog(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("manualDialog"));
        setWindowTitle(QCoreApplication::translate("Help", "Valve diagnostics manual"));
        auto* layout = new QVBoxLayout(this);
        auto* browser = new QTextBrowser(this);
        browser->setObjectName(QStringLiteral("manualBrowser"));
        browser->setOpenExternalLinks(true);
        // Relative names in the manual, such as a picture's, are looked up here, since
        // setMarkdown() gives the browser no source to resolve them against.
        browser->setSearchPaths({QStringLiteral(":/manual")});
        QFile f(QStringLiteral(":/manual/valve-diagnostics.md"));
        if (f.open(QIODevice::ReadOnly))
            browser->setMarkdown(QString::fromUtf8(f.readAll()));
        else
            browser->setPlainText(QCoreApplication::translate("Help", "The manual is missing from this program."));
        layout->addWidget(browser);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
        // The Close button has the reject role, so it is rejected() that arrives, not accepted().
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        resize(820, 640);
    }
};

}  // namespace

void ShowManual(QWidget* parent) {
    auto* d = new ManualDialog(parent);
    // show() returns at once, so no caller is left to delete the dialog; it deletes itself when
    // closed.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
}

void ShowAbout(QWidget* parent) {
    QMessageBox::about(parent, QCoreApplication::translate("Help", "About valve diagnostics"),
                       QCoreApplication::translate("Help", "<p><b>valve-diagnostics</b> %1 (valve-console)</p>"
                                   "<p>The test window of the field kit for the smart valve positioner: "
                                   "the live valve, the step test and its results.</p>"
                                   "<p>Copyright 2026 Zhikong Yibiao. All rights reserved. Proprietary "
                                   "software: no part of it may be copied, changed or passed on without "
                                   "the written permission of Zhikong Yibiao.</p>")
                           .arg(QStringLiteral(VALVE_CONSOLE_VERSION)));
}

void ConnectHelpMenu(QMainWindow* window) {
    // Found by object name at any depth; a window without the action is left as it is. The window
    // is also the connection's context, so the captured pointer is not used after it is gone.
    if (auto* a = window->findChild<QAction*>(QStringLiteral("actionManual")))
        QObject::connect(a, &QAction::triggered, window, [window] { ShowManual(window); });
    if (auto* a = window->findChild<QAction*>(QStringLiteral("actionAbout")))
        QObject::connect(a, &QAction::triggered, window, [window] { ShowAbout(window); });
}

}  // namespace diagnostics
