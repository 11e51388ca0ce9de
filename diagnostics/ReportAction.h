// "Save report...": the run the Results tab shows as the step test's PDF
// report (the same pages as positioner-steptest --report, made by the same
// painter, in the window's language), written where the user chooses
// through the link-refusing writer and then opened in the desktop's PDF
// viewer. The action sits in the File menu and beside the results' other
// buttons; both are enabled while the tab shows a run.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "Compare.h"
#include "ResultsView.h"

class QAction;
class QMainWindow;
class QPushButton;

namespace diagnostics {

// Writes the report of `run` as PDF at `path`, whole or not at all (a link,
// a device or a folder there is refused, nothing half-written is left).
// Empty, or why it was not written.
QString WriteRunReport(const QString& path, const RunView& run);

// The file name offered: the run's folder name with .pdf ("report.pdf"
// without a folder) in `folder`.
QString SuggestedReportPath(const QString& runFolder, const QString& folder);

class ReportAction : public QObject {
    Q_OBJECT
public:
    // How the path is chosen from the one suggested (empty: cancelled); the
    // window's is a save-file dialog.
    using Chooser = std::function<QString(const QString& suggested)>;
    // How a written report is shown; the window's is QDesktopServices::openUrl.
    using Opener = std::function<bool(const QUrl& url)>;

    // Adds the action to the window's File menu (made first in the menu bar
    // when it has none) and a button after `after` in its layout.
    ReportAction(QMainWindow* window, QPushButton* after);

    QAction* action() const { return action_; }
    QPushButton* button() const { return button_; }

    // The run shown, the folder it is kept in, and the comparison shown with
    // it (none: the one its summary holds, if any).
    void SetRun(const RunView& run, const QString& folder,
                const std::optional<steptest::Comparison>& shown = std::nullopt);
    void Clear();
    bool HasRun() const { return run_.has_value(); }
    // The run as the report shows it (with the comparison shown).
    const std::optional<RunView>& Run() const { return run_; }

    void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    void SetOpener(Opener opener) { opener_ = std::move(opener); }

    // Where the next dialog starts: the last folder a report went to, else
    // the user's documents.
    QString StartFolder() const;

public slots:
    // Asks where, writes, opens; says the outcome (said).
    void Save();

signals:
    // One sentence for the status bar and the results' folder line.
    void said(const QString& text);

private:
    QMainWindow* window_;
    QAction* action_ = nullptr;
    QPushButton* button_ = nullptr;
    std::optional<RunView> run_;
    QString folder_;
    Chooser chooser_;
    Opener opener_;
};

}  // namespace diagnostics
