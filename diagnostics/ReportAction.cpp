/*
 * Saves the run on show as a PDF report and opens it. A menu action and a button both lead to
 * Save, which does nothing until SetRun has stored a run. Save asks a replaceable chooser for the
 * path, lets WriteRunReport paint and write the file, remembers the folder in the settings and
 * hands the file to a replaceable opener. Errors travel as text, where an empty string means
 * success, and Save turns them into the sentence it emits.
 */
#include "ReportAction.h"

#include <QAction>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include <string>

#include "OutputFile.h"
#include "RenderFiles.h"
#include "ReportContent.h"

namespace diagnostics {

namespace {

const char* const kFolderKey = "report/folder";

// The window's File menu: the one it has, or one made first in its bar.
QMenu* FileMenu(QMainWindow* window) {
    QMenuBar* bar = window->menuBar();
    // The menu is known by its object name, not its title, so a translated title is still found.
    // The menu made below gets the same name, so a second call finds it.
    if (auto* menu = bar->findChild<QMenu*>(QStringLiteral("menuFile"))) return menu;
    auto* menu = new QMenu(ReportAction::tr("&File"), bar);
    menu->setObjectName(QStringLiteral("menuFile"));
    const QList<QAction*> actions = bar->actions();
    // A null "before" action makes insertMenu append, which covers a bar with no menus yet.
    bar->insertMenu(actions.isEmpty() ? nullptr : actions.first(), menu);
    return menu;
}

// The layout that holds `widget`, among the window's.
QBoxLayout* LayoutOf(QWidget* window, QWidget* widget) {
    // findChildren also goes down into nested layouts, while indexOf looks only at a layout's own
    // items, so the match is the layout that holds the widget directly.
    for (QBoxLayout* layout : window->findChildren<QBoxLayout*>())
        if (layout->indexOf(widget) >= 0) return layout;
    return nullptr;
}

}  // namespace

QString WriteRunReport(const QString& path, const RunView& run) {
    const cli::WholeFile file(QFile::encodeName(path).toStdString());
    // Checked before anything is painted, so a refused path costs no rendering.
    if (const std::string why = file.Check(); !why.empty()) return QString::fromStdString(why);
    // The page's words in the window's language (its translators are installed).
    const steptest::ReportContent content = steptest::BuildReport(run.summary, run.samples, run.rampCurve);
    std::string why;
    const std::string pdf = steptest::RenderReportPdf(content, &why);
    if (pdf.empty()) return QString::fromStdString(why);
    if (const int err = file.Write(pdf); err != 0) return QString::fromStdString(file.WriteError(err));
    return {};
}

QString SuggestedReportPath(const QString& runFolder, const QString& folder) {
    // cleanPath drops a trailing slash, which would otherwise leave fileName empty: "/data/run7/"
    // becomes "/data/run7", then "run7", and "run7.pdf" is offered.
    QString name = QFileInfo(QDir::cleanPath(runFolder)).fileName();
    if (runFolder.isEmpty() || name.isEmpty()) name = QStringLiteral("report");
    return QDir(folder).filePath(name + QStringLiteral(".pdf"));
}

ReportAction::ReportAction(QMainWindow* window, QPushButton* after) : QObject(window), window_(window) {
    action_ = new QAction(tr("Save &report..."), window);
    action_->setObjectName(QStringLiteral("actionSaveReport"));
    action_->setToolTip(tr("Save the run shown as a PDF report and open it"));
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    action_->setEnabled(false);
    FileMenu(window)->addAction(action_);
    window->addAction(action_);  // its shortcut whichever tab is shown
    connect(action_, &QAction::triggered, this, &ReportAction::Save);

    button_ = new QPushButton(tr("Save the &report..."));
    button_->setObjectName(QStringLiteral("saveReportButton"));
    button_->setAccessibleName(tr("Save the run as a PDF report and open it"));
    button_->setEnabled(false);
    if (QBoxLayout* layout = after ? LayoutOf(window, after) : nullptr) {
        // The button was made without a parent; inserting it into the layout gives it one, and
        // with that an owner.
        layout->insertWidget(layout->indexOf(after) + 1, button_);
        QWidget::setTabOrder(after, button_);
    } else {
        // Without a layout to join, the window owns the button and it stays hidden, so button() is
        // still valid and the action does the work.
        button_->setParent(window);
        button_->hide();
    }
    connect(button_, &QPushButton::clicked, this, &ReportAction::Save);

    chooser_ = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(window_, tr("Save the report"), suggested, tr("PDF documents (*.pdf)"));
    };
    opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void ReportAction::SetRun(const RunView& run, const QString& folder,
                          const std::optional<steptest::Comparison>& shown) {
    run_ = run;
    // Changes only the copy just stored in run_. Without a comparison passed in, the one in the
    // summary stays.
    if (shown) run_->summary.comparison = shown;
    folder_ = folder;
    action_->setEnabled(true);
    button_->setEnabled(true);
}

void ReportAction::Clear() {
    run_.reset();
    folder_.clear();
    action_->setEnabled(false);
    button_->setEnabled(false);
}

QString ReportAction::StartFolder() const {
    const QString last = QSettings().value(kFolderKey).toString();
    // The remembered folder may have been removed or renamed since, so it is used only if it still
    // exists.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

void ReportAction::Save() {
    // Save is a public slot and can be called while the action and button are disabled.
    if (!run_) return;
    const QString path = chooser_(SuggestedReportPath(folder_, StartFolder()));
    if (path.isEmpty()) return;
    if (const QString why = WriteRunReport(path, *run_); !why.isEmpty()) {
        emit said(tr("The report was not saved: %1.").arg(why));
        return;
    }
    // Reached only after a successful write, so a cancelled or failed save leaves the remembered
    // folder as it was.
    QSettings().setValue(kFolderKey, QFileInfo(path).absolutePath());
    const bool opened = opener_(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    emit said(opened ? tr("Report saved as %1.").arg(path)
                     : tr("Report saved as %1; no PDF viewer could be opened for it.").arg(path));
}

}  // namespace diagnostics
