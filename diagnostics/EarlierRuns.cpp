/*
 * Puts kept runs and comparisons into the window: it adds menu entries, a row and a comparison
 * table to the Results tab, and a choice to the Tests panel. A run read from a folder or the
 * history ends in Show(), one just made in ShowMadeRun(). Both set shown_ first, then pass the
 * run's own comparison to ShowComparisonOf(), which redraws the figures with their marks and emits
 * changed(). Folders are read at once, while history reads are jobs given to a HistoryThread whose
 * answers come back to callbacks here. For a coming run, PrepareRun() must succeed before
 * TakeRunAmend() hands out the function that writes the comparison into its summary.
 */
#include "EarlierRuns.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <vector>

#include "ComboKeys.h"
#include "FailureMarks.h"
#include "HistoryThread.h"
#include "RenderFiles.h"
#include "RunPlots.h"
#include "RunStore.h"
#include "ui_DiagnosticsWindow.h"

namespace diagnostics {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The switch has no default: None and a value outside the enum both leave it and get "no label".
QString LabelWords(steptest::RunLabel label) {
    switch (label) {
    case steptest::RunLabel::AsFound: return EarlierRuns::tr("as found");
    case steptest::RunLabel::AsLeft: return EarlierRuns::tr("as left");
    case steptest::RunLabel::Routine: return EarlierRuns::tr("routine");
    case steptest::RunLabel::None: break;
    }
    return EarlierRuns::tr("no label");
}

// What a history job hands back to its callback, by value, so that the two share nothing. The
// last-as-found lookups fill only the detail on failure and leave problem at None, so their
// refusals are worded from detail alone.
struct HistoryAnswer {
    bool ok = false;
    EarlierRunData run;
    OpenProblem problem = OpenProblem::None;
    std::string detail;
};

}  // namespace

// Install() has to come first, because SetChoice() works on the combo it makes. The choice read
// from the settings then goes through SetChoice() like any other, which also writes it back.
EarlierRuns::EarlierRuns(QMainWindow* window, Ui::DiagnosticsWindow* ui, std::function<std::string()> historyAddress,
                         std::function<void()> fit)
    : QObject(window), window_(window), ui_(ui), historyAddress_(std::move(historyAddress)), fit_(std::move(fit)) {
    Install();
    QSettings s;
    CompareChoice c;
    c.kind = ChoiceOfKey(s.value(QLatin1String(kChoiceKey), QStringLiteral("none")).toString().toStdString());
    c.folder = s.value(QLatin1String(kChoiceFolderKey)).toString().toStdString();
    // A folder choice without its folder could not be read before a run, so it falls back to no
    // comparison.
    if (c.kind == CompareChoice::Kind::Folder && c.folder.empty()) c.kind = CompareChoice::Kind::None;
    SetChoice(c);
}

// Defined here and not in the header, where HistoryThread is only declared: the unique_ptr needs
// the whole type to delete it.
EarlierRuns::~EarlierRuns() = default;

// Builds the widgets once, from the constructor. The other methods use them without checking, so
// they can run only after this.
void EarlierRuns::Install() {
    // File > Open run..., Compare with...
    QMenu* file = window_->findChild<QMenu*>(QStringLiteral("menuFile"));
    if (!file) {
        // (Alt+F is the port list's Refresh.)
        file = new QMenu(tr("R&uns"), window_->menuBar());
        file->setObjectName(QStringLiteral("menuFile"));
        const QList<QAction*> menus = window_->menuBar()->actions();
        // Inserting before a null action appends, so an empty menu bar works too.
        window_->menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.first(), file);
    }
    QAction* open = file->addAction(tr("&Open run..."), this, &EarlierRuns::AskOpenFolder);
    open->setObjectName(QStringLiteral("actionOpenRun"));
    open->setShortcut(QKeySequence::Open);
    QAction* compare = file->addAction(tr("&Compare with..."), this, &EarlierRuns::AskCompare);
    compare->setObjectName(QStringLiteral("actionCompareWith"));

    // The Results tab: which run it shows, with its two buttons, above the
    // verdict; what was refused under them.
    auto* row = new QHBoxLayout;
    shownLabel_ = new QLabel(tr("No run shown yet."), ui_->resultsTab);
    shownLabel_->setObjectName(QStringLiteral("shownRunLabel"));
    shownLabel_->setAccessibleName(tr("The run shown"));
    shownLabel_->setWordWrap(true);
    shownLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    openButton_ = new QPushButton(tr("&Open run..."), ui_->resultsTab);
    openButton_->setObjectName(QStringLiteral("openRunButton"));
    openButton_->setToolTip(tr("Show a kept run's results: a run folder, or a run from the history"));
    openButton_->setAccessibleName(tr("Open an earlier run"));
    compareButton_ = new QPushButton(tr("Compare &with..."), ui_->resultsTab);
    compareButton_->setObjectName(QStringLiteral("compareWithButton"));
    compareButton_->setToolTip(tr("Set an earlier run beside the run shown, for viewing: nothing kept is changed"));
    compareButton_->setAccessibleName(tr("Compare the run shown with an earlier run"));
    // Stays off until Show() or ShowMadeRun() has set a run, as there is nothing to compare before
    // that.
    compareButton_->setEnabled(false);
    row->addWidget(shownLabel_, 1);
    row->addWidget(openButton_);
    row->addWidget(compareButton_);
    noticeLabel_ = new QLabel(ui_->resultsTab);
    noticeLabel_->setObjectName(QStringLiteral("earlierNoticeLabel"));
    noticeLabel_->setWordWrap(true);
    noticeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    noticeLabel_->hide();
    // Index 0 puts the row above what the layout already holds, and index 1 then puts the notice
    // right under it; the order of these two calls matters.
    ui_->resultsLayout->insertLayout(0, row);
    ui_->resultsLayout->insertWidget(1, noticeLabel_);
    connect(openButton_, &QPushButton::clicked, this, [this] {
        // The menu lives on the stack, which is enough because exec() returns only when it has
        // closed.
        QMenu menu;
        menu.addAction(tr("A run &folder..."), this, &EarlierRuns::AskOpenFolder);
        menu.addAction(tr("A run from the &history, by its id..."), this, [this] {
            bool ok = false;
            const QString id = QInputDialog::getText(window_, tr("Open a run from the history"),
                                                     tr("Run id (or its first characters):"), QLineEdit::Normal, {}, &ok);
            if (ok && !id.trimmed().isEmpty()) OpenHistoryRun(id.trimmed());
        });
        menu.exec(openButton_->mapToGlobal(QPoint(0, openButton_->height())));
    });
    connect(compareButton_, &QPushButton::clicked, this, &EarlierRuns::AskCompare);

    // The comparison between the figures and the plots.
    comparisonBox_ = new QWidget;
    comparisonBox_->setObjectName(QStringLiteral("comparisonBox"));
    auto* box = new QVBoxLayout(comparisonBox_);
    box->setContentsMargins(0, 0, 0, 0);
    comparisonLabel_ = new QLabel(comparisonBox_);
    comparisonLabel_->setObjectName(QStringLiteral("comparisonLabel"));
    comparisonLabel_->setWordWrap(true);
    comparisonLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    comparisonTable_ = new QTableWidget(comparisonBox_);
    comparisonTable_->setObjectName(QStringLiteral("comparisonTable"));
    comparisonTable_->setAccessibleName(tr("The figures beside the earlier run's"));
    comparisonTable_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    box->addWidget(comparisonLabel_);
    box->addWidget(comparisonTable_, 1);
    ui_->resultsSplitter->insertWidget(1, comparisonBox_);
    // The index counts the box just inserted, so this has to follow insertWidget().
    ui_->resultsSplitter->setStretchFactor(1, 1);
    comparisonBox_->hide();

    // The Tests panel: what the next run is compared with.
    choiceCombo_ = new QComboBox(ui_->recordBox);
    choiceCombo_->setObjectName(QStringLiteral("compareCombo"));
    choiceCombo_->setAccessibleName(tr("Compare the run with"));
    // The second argument is the key that is matched and turned into a kind; the text is only
    // shown. That lets ShowChoiceFolder() change the folder entry's text freely.
    choiceCombo_->addItem(tr("none"), QStringLiteral("none"));
    choiceCombo_->addItem(tr("the valve's last as-found run"), QStringLiteral("as-found"));
    choiceCombo_->addItem(tr("a run folder..."), QStringLiteral("folder"));
    choiceCombo_->setToolTip(tr("Written into the run's summary, as the command-line program writes its comparison"));
    auto* choiceLabel = new QLabel(tr("Comp&are with:"), ui_->recordBox);
    choiceLabel->setObjectName(QStringLiteral("compareLabel"));
    choiceLabel->setBuddy(choiceCombo_);
    // Under the kind of run: the rows below it move down by one.
    QGridLayout* grid = ui_->recordGrid;
    // Starts at the last row, so if kindCombo is not in this grid nothing counts as below it and
    // the new row goes at the end.
    int kindRow = grid->rowCount() - 1, r = 0, c = 0, rs = 0, cs = 0;
    if (const int i = grid->indexOf(ui_->kindCombo); i >= 0) {
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        kindRow = r;
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> below;
    // Runs from the last item down, because takeAt() moves the later items one index forward. With
    // kindCombo in row 2, items in rows 3 and 4 are lifted out here and put back in rows 4 and 5,
    // which frees row 3. Items that start in row 2 or above stay, even if they span further down.
    for (int i = grid->count() - 1; i >= 0; --i) {
        grid->getItemPosition(i, &r, &c, &rs, &cs);
        if (r > kindRow) below.push_back({grid->takeAt(i), r, c, rs, cs});
    }
    // The items were collected last to first, so going through them in reverse puts them back in
    // the order they had in the layout.
    for (auto it = below.rbegin(); it != below.rend(); ++it)
        grid->addItem(it->item, it->row + 1, it->column, it->rows, it->columns);
    grid->addWidget(choiceLabel, kindRow + 1, 0);
    grid->addWidget(choiceCombo_, kindRow + 1, 1);
    // activated comes only from the user's own choice, not from code that sets the index, so
    // SetChoice() selecting an entry does not come back here. It also comes when the same entry is
    // picked again, which lets the user choose another folder.
    connect(choiceCombo_, &QComboBox::activated, this, &EarlierRuns::OnChoiceActivated);
}

// Makes the thread at the first question. The reference holds only until the next call, which may
// replace the object; callers therefore copy the address out of it for their job. If the address
// changes while one answer is pending, the old thread is kept, and the first call with none
// pending makes the new one.
HistoryThread& EarlierRuns::History() {
    const std::string address = historyAddress_();
    // A history moved since is used from the next question on that finds
    // none pending (their answers come back first).
    if (!history_ || (history_->Address() != address && history_->Pending() == 0))
        history_ = std::make_unique<HistoryThread>(address);
    return *history_;
}

int EarlierRuns::HistoryPending() const { return history_ ? history_->Pending() : 0; }

// An empty text hides the line in the tab but leaves the status bar's last message as it is.
void EarlierRuns::Notice(const QString& text) {
    noticeLabel_->setText(text);
    noticeLabel_->setVisible(!text.isEmpty());
    if (!text.isEmpty()) window_->statusBar()->showMessage(text);
}

// Words a refusal for the notice line; None gives an empty text, which Notice() would take as
// nothing to say. The arg() with two arguments fills both places in one pass, so a "%2" inside a
// path is not taken for a place to fill.
QString EarlierRuns::OpenRefusal(OpenProblem problem, const QString& where, const std::string& detail) const {
    const QString d = Q(detail);
    switch (problem) {
    case OpenProblem::Missing: return tr("Not opened: %1 is not there (%2).").arg(where, d);
    case OpenProblem::NotAFolder: return tr("Not opened: %1 is not a folder.").arg(where);
    case OpenProblem::NoRun: return tr("Not opened: %1 holds no run (no summary.json).").arg(where);
    case OpenProblem::Unreadable: return tr("Not opened: the summary in %1 cannot be read (%2).").arg(where, d);
    case OpenProblem::Damaged: return tr("Not opened: the summary in %1 is damaged (%2).").arg(where, d);
    case OpenProblem::Newer:
        return tr("Not opened: the summary in %1 was written by a newer program (%2).").arg(where, d);
    case OpenProblem::NoHistory: return tr("Not opened: the history cannot be read (%1).").arg(d);
    case OpenProblem::NotInHistory: return tr("Not opened: %1 (%2).").arg(where, d);
    case OpenProblem::None: break;
    }
    return {};
}

// Each kind names its own reason before the same rule. Comparable gives an empty text, so callers
// test for it first.
QString EarlierRuns::ComparisonRefusal(NotComparableKind kind, const QString& which) const {
    switch (kind) {
    case NotComparableKind::InProgress:
        return tr("Not compared: %1 is still in progress; only a completed run with a measured step or ramp is "
                  "compared with.").arg(which);
    case NotComparableKind::Stopped:
        return tr("Not compared: %1 was stopped before its end; only a completed run with a measured step or ramp "
                  "is compared with.").arg(which);
    case NotComparableKind::Cut:
        return tr("Not compared: %1 was cut (the line failed); only a completed run with a measured step or ramp "
                  "is compared with.").arg(which);
    case NotComparableKind::NothingMeasured:
        return tr("Not compared: %1 measured nothing; only a completed run with a measured step or ramp is "
                  "compared with.").arg(which);
    case NotComparableKind::Comparable: break;
    }
    return {};
}

QString EarlierRuns::Describe(const EarlierRunData& run, bool earlier) const {
    const steptest::RunSummary& s = run.summary;
    // An empty history id is what marks a run as read from a folder; CompareShownWith() tells them
    // apart the same way.
    const QString where = run.historyId.empty() ? tr("from the folder %1").arg(Q(run.folder))
                                                : tr("from the history, run %1").arg(Q(run.historyId));
    const QString tag = s.tag.empty() ? tr("no tag") : tr("tag %1").arg(Q(s.tag));
    const QString started = Q(steptest::LocalText(s.started));
    QString text = earlier ? tr("An earlier run, not the one just made: %1; started %2; %3; %4.")
                                 .arg(where, started, tag, LabelWords(s.label))
                           : tr("The run just made: %1; started %2; %3; %4.").arg(where, started, tag, LabelWords(s.label));
    // held is tested before the outcome, since a run being made now may have the in-progress
    // outcome too. Only without held does that outcome mean the run was left unfinished.
    if (run.held) text += QLatin1Char(' ') + tr("It is still in progress: a program is making it now.");
    else if (s.outcome == steptest::Outcome::InProgress)
        text += QLatin1Char(' ') + tr("It was left in progress: it is not finished.");
    if (earlier && s.ramp)
        text += QLatin1Char(' ') + tr("Its signature loop is drawn only when the run is made: the ramp's figures are in "
                                      "the table.");
    if (!run.samplesProblem.empty())
        text += QLatin1Char(' ') + tr("Its samples could not be read (%1): no plots.").arg(Q(run.samplesProblem));
    return text;
}

// Puts a run read back on the whole Results tab. shown_ is set and limits_ emptied before
// ShowComparisonOf(), because the redraw it starts reads both; limits left from a run made earlier
// would otherwise be marked on this one.
void EarlierRuns::Show(const EarlierRunData& run, bool earlier) {
    const steptest::RunSummary& s = run.summary;
    shown_ = run;
    shownEarlier_ = earlier;
    limits_.clear();  // not known of a run read back: its verdict says what failed
    ShowFigures(ui_->figuresTable, s);
    ui_->verdictLabel->setToolTip({});
    ui_->verdictLabel->setText(VerdictText(s));
    RunView view;
    // A copy, so dropping the ramp from it below leaves shown_ with its ramp, which the figures
    // and later comparisons still use.
    view.summary = s;
    view.samples = run.samples;
    view.title = steptest::PlotTitle(steptest::LocalText(s.started), s.device, s.format, s.address);
    // The ramp's points (the signature loop) are not kept with a run: a run
    // read back shows its response and the ramp's figures in the table, no
    // loop that would look empty.
    view.summary.ramp.reset();
    if (view.samples.empty()) ui_->runPlots->Clear();
    else ui_->runPlots->SetRun(view);
    // Without samples there are no plots, so there is nothing to enlarge or save.
    ui_->enlargeButton->setEnabled(!view.samples.empty());
    ui_->savePlotsButton->setEnabled(!view.samples.empty());
    shownLabel_->setText(Describe(run, earlier));
    ui_->runFolderLabel->setText(run.folder.empty() ? QString() : tr("Run kept in %1.").arg(Q(run.folder)));
    compareButton_->setEnabled(true);
    Notice({});
    ShowComparisonOf(s.comparison, false);
    Remember();
}

// Takes over a run whose plots and figures the window draws itself; only the label, the comparison
// and the marks are done here. The run gets a folder and no history id, so RestoreLast() finds it
// by its folder at the next start and shows it as an earlier one.
void EarlierRuns::ShowMadeRun(const RunView& view, const std::string& folder,
                              const std::vector<steptest::Limit>& limits) {
    // Before ShowComparisonOf(), whose redraw marks the figures that failed these limits.
    limits_ = limits;
    EarlierRunData run;
    run.summary = view.summary;
    run.samples = view.samples;
    run.folder = folder;
    shown_ = run;
    shownEarlier_ = false;
    shownLabel_->setText(Describe(run, false));
    compareButton_->setEnabled(true);
    Notice({});
    ShowComparisonOf(view.summary.comparison, false);
    Remember();
}

// The one place where the comparison shown changes. comparison_ is set before RedrawFigures(),
// which marks from it; the fit comes after the marks, as they can change the column widths; and
// changed() goes out last, when the accessors already give the new state.
void EarlierRuns::ShowComparisonOf(const std::optional<steptest::Comparison>& c, bool forViewing) {
    comparison_ = c;
    // Without a comparison there is nothing chosen for viewing, so the flag is true only together
    // with one.
    forViewing_ = forViewing && c.has_value();
    if (!c) {
        comparisonBox_->hide();
        comparisonTable_->setRowCount(0);
    } else {
        QString head = ComparisonHeadline(*c);
        head += QLatin1Char(' ') + (forViewing ? tr("(for viewing: not in the run's summary)")
                                               : tr("(kept in the run's summary)"));
        comparisonLabel_->setText(head);
        ShowComparison(comparisonTable_, *c);
        comparisonBox_->show();
    }
    RedrawFigures();
    if (fit_) fit_();
    emit changed();
}

// Fills the table anew before marking, so the marks fit the run, limits and comparison held now.
// The columns are resized only if at least one of the two kinds of marks was set.
void EarlierRuns::RedrawFigures() {
    if (!shown_) return;
    QTableWidget* t = ui_->figuresTable;
    ShowFigures(t, shown_->summary);
    int marked = limits_.empty() ? 0 : MarkFailures(t, shown_->summary, limits_);
    if (comparison_) marked += MarkWorse(t, *comparison_);
    if (marked > 0) t->resizeColumnsToContents();
}

// Writes both keys each time, the unused one as empty. Otherwise the folder of a former run would
// stay and RestoreLast(), which looks at the folder first, would show that run in place of one
// from the history.
void EarlierRuns::Remember() const {
    if (!shown_) return;
    QSettings s;
    s.setValue(QLatin1String(kShownFolderKey), Q(shown_->folder));
    s.setValue(QLatin1String(kShownHistoryKey), Q(shown_->historyId));
}

// A folder is read at once and shown without changing tabs. A history run goes through
// OpenHistoryRun(), so it appears later, brings the Results tab to the front and may be refused in
// the notice line. With neither key set nothing happens.
void EarlierRuns::RestoreLast() {
    QSettings s;
    const QString folder = s.value(QLatin1String(kShownFolderKey)).toString();
    const QString runId = s.value(QLatin1String(kShownHistoryKey)).toString();
    if (!folder.isEmpty()) {
        EarlierRunData run;
        OpenProblem problem = OpenProblem::None;
        std::string detail;
        if (ReadRunFolder(folder.toStdString(), &run, &problem, &detail)) {
            Show(run, true);
        } else {
            // Gone since, or no longer a run: said quietly, nothing else.
            shownLabel_->setText(tr("The run shown last time (%1) is no longer there.").arg(folder));
        }
    } else if (!runId.isEmpty()) {
        OpenHistoryRun(runId);
    }
}

void EarlierRuns::AskOpenFolder() {
    QString start = RunsRoot().empty() ? QDir::homePath() : Q(RunsRoot());
    // The runs folder may not have been made yet; the dialog then starts in the home folder.
    if (!QFileInfo(start).isDir()) start = QDir::homePath();
    const QString folder = QFileDialog::getExistingDirectory(window_, tr("Open a kept run"), start);
    if (!folder.isEmpty()) OpenFolder(folder);
}

// A refused folder only sets the notice: the run shown before stays, with its comparison.
void EarlierRuns::OpenFolder(const QString& folder) {
    EarlierRunData run;
    OpenProblem problem = OpenProblem::None;
    std::string detail;
    if (!ReadRunFolder(folder.toStdString(), &run, &problem, &detail)) {
        Notice(OpenRefusal(problem, folder, detail));
        return;
    }
    Show(run, true);
    ui_->tabs->setCurrentWidget(ui_->resultsTab);
}

// Returns at once; the answer comes later. The "Reading run" notice stays until then, so what is
// passed as `then` has to replace or clear it, as Show() and CompareShownWith() do.
void EarlierRuns::ReadFromHistory(const QString& runId, std::function<void(const EarlierRunData&)> then) {
    const std::string id = runId.toStdString();
    HistoryThread& h = History();
    const std::string address = h.Address();
    Notice(tr("Reading run %1 from the history...").arg(runId));
    h.Ask<HistoryAnswer>(
        this,
        [address, id] {
            HistoryAnswer a;
            a.ok = ReadHistoryRun(address, id, &a.run, &a.problem, &a.detail);
            return a;
        },
        [this, runId, then = std::move(then)](HistoryAnswer a) {
            if (!a.ok) {
                Notice(OpenRefusal(a.problem, tr("run %1").arg(runId), a.detail));
                return;
            }
            then(a.run);
        });
}

void EarlierRuns::OpenHistoryRun(const QString& runId) {
    // The tab changes only when the run has arrived, so a refused id leaves the user where they
    // were.
    ReadFromHistory(runId, [this](const EarlierRunData& run) {
        Show(run, true);
        ui_->tabs->setCurrentWidget(ui_->resultsTab);
    });
}

void EarlierRuns::AskCompare() {
    if (!shown_) {
        Notice(tr("Not compared: no run is shown; open one or make one first."));
        return;
    }
    QMenu menu;
    menu.addAction(tr("A run &folder..."), this, [this] {
        QString start = Q(RunsRoot());
        if (!QFileInfo(start).isDir()) start = QDir::homePath();
        const QString folder = QFileDialog::getExistingDirectory(window_, tr("Compare with a kept run"), start);
        if (!folder.isEmpty()) CompareWithFolder(folder);
    });
    menu.addAction(tr("The valve's last &as-found run (history)"), this, &EarlierRuns::CompareWithLastAsFound);
    menu.addAction(tr("A run from the &history, by its id..."), this, [this] {
        bool ok = false;
        const QString id = QInputDialog::getText(window_, tr("Compare with a run from the history"),
                                                 tr("Run id (or its first characters):"), QLineEdit::Normal, {}, &ok);
        if (ok && !id.trimmed().isEmpty()) CompareWithHistoryRun(id.trimmed());
    });
    QAction* none = menu.addAction(tr("&No comparison"), this, &EarlierRuns::ClearComparison);
    // Offered only while a comparison is shown.
    none->setEnabled(comparison_.has_value());
    // The command is also in the menu, where it can be used while another tab hides the button;
    // the menu then opens in the middle of the window.
    const QPoint at = compareButton_->isVisible() ? compareButton_->mapToGlobal(QPoint(0, compareButton_->height()))
                                                  : window_->mapToGlobal(window_->rect().center());
    menu.exec(at);
}

// Compares with the run shown when this is called. After a history question that may be another
// run than the one shown when it was asked.
void EarlierRuns::CompareShownWith(const EarlierRunData& earlier) {
    if (!shown_) return;
    const QString which = earlier.historyId.empty() ? Q(earlier.folder) : tr("run %1").arg(Q(earlier.historyId));
    if (const NotComparableKind k = WhyNotComparable(earlier); k != NotComparableKind::Comparable) {
        Notice(ComparisonRefusal(k, which));
        return;
    }
    // Compared by id, so the same run is recognised whether it came from a folder or the history.
    // Two empty ids do not count as the same run.
    if (!earlier.summary.runId.empty() && earlier.summary.runId == shown_->summary.runId) {
        Notice(tr("Not compared: %1 is the run shown.").arg(which));
        return;
    }
    Notice({});
    ShowComparisonOf(CompareWith(earlier, shown_->summary), true);
}

void EarlierRuns::CompareWithFolder(const QString& folder) {
    EarlierRunData run;
    OpenProblem problem = OpenProblem::None;
    std::string detail;
    if (!ReadRunFolder(folder.toStdString(), &run, &problem, &detail)) {
        Notice(OpenRefusal(problem, folder, detail));
        return;
    }
    CompareShownWith(run);
}

void EarlierRuns::CompareWithHistoryRun(const QString& runId) {
    // Asked here already, so that no history question is made for nothing; CompareShownWith()
    // looks again when the answer comes.
    if (!shown_) {
        Notice(tr("Not compared: no run is shown; open one or make one first."));
        return;
    }
    ReadFromHistory(runId, [this](const EarlierRunData& run) { CompareShownWith(run); });
}

void EarlierRuns::CompareWithLastAsFound() {
    if (!shown_) {
        Notice(tr("Not compared: no run is shown; open one or make one first."));
        return;
    }
    // The valve is the one named in the Tests panel, not the one whose run is shown.
    const std::string tag = ui_->tagEdit->text().trimmed().toStdString();
    if (tag.empty()) {
        Notice(tr("Not compared: the valve's last as-found run needs the valve's tag in the Tests panel."));
        return;
    }
    HistoryThread& h = History();
    const std::string address = h.Address();
    Notice(tr("Looking for the last as-found run of %1 in the history...").arg(Q(tag)));
    h.Ask<HistoryAnswer>(
        this,
        [address, tag] {
            HistoryAnswer a;
            a.ok = ReadLastAsFound(address, tag, &a.run, &a.detail);
            return a;
        },
        [this](HistoryAnswer a) {
            if (!a.ok) {
                // This lookup gives no OpenProblem, only the detail, so OpenRefusal() is not used
                // here.
                Notice(tr("Not compared: %1.").arg(Q(a.detail)));
                return;
            }
            CompareShownWith(a.run);
        });
}

void EarlierRuns::ClearComparison() {
    if (!shown_) return;
    // The run's own comparison, when its summary has one.
    ShowComparisonOf(shown_->summary.comparison, false);
}

// The Tests panel's choice.

void EarlierRuns::SetTestRunning(bool on) { choiceCombo_->setEnabled(!on); }

// The only place that sets choice_, so the combo, its folder text and the settings stay in step
// with it. A run prepared for the former choice is dropped and has to be read again.
void EarlierRuns::SetChoice(const CompareChoice& choice) {
    choice_ = choice;
    prepared_.reset();
    SelectKey(choiceCombo_, QLatin1String(ChoiceKey(choice.kind)));
    ShowChoiceFolder();
    QSettings s;
    s.setValue(QLatin1String(kChoiceKey), QLatin1String(ChoiceKey(choice.kind)));
    s.setValue(QLatin1String(kChoiceFolderKey), Q(choice.folder));
}

// Finds the entry by its key, as its text changes: for /runs/A12 it reads "the folder A12", with
// the full path as its tooltip. With another kind chosen the general text comes back.
void EarlierRuns::ShowChoiceFolder() {
    const int i = choiceCombo_->findData(QStringLiteral("folder"));
    if (choice_.kind == CompareChoice::Kind::Folder && !choice_.folder.empty()) {
        choiceCombo_->setItemText(i, tr("the folder %1").arg(QFileInfo(Q(choice_.folder)).fileName()));
        choiceCombo_->setItemData(i, Q(choice_.folder), Qt::ToolTipRole);
    } else {
        choiceCombo_->setItemText(i, tr("a run folder..."));
        choiceCombo_->setItemData(i, QVariant(), Qt::ToolTipRole);
    }
}

void EarlierRuns::OnChoiceActivated(int index) {
    const std::string key = choiceCombo_->itemData(index).toString().toStdString();
    CompareChoice c;
    c.kind = ChoiceOfKey(key);
    if (c.kind == CompareChoice::Kind::Folder) {
        QString start = choice_.folder.empty() ? Q(RunsRoot()) : Q(choice_.folder);
        if (!QFileInfo(start).isDir()) start = QDir::homePath();
        const QString folder = QFileDialog::getExistingDirectory(window_, tr("Compare the run with"), start);
        if (folder.isEmpty()) {
            // The combo already shows the folder entry when the dialog is cancelled; setting the
            // old choice again selects the entry that was there before.
            SetChoice(choice_);  // as it was
            return;
        }
        c.folder = folder.toStdString();
    }
    // For the kinds without a folder c.folder is empty here, so the folder chosen earlier is
    // forgotten, also in the settings.
    SetChoice(c);
}

// Returns true when the run may start. False with a text in *refusal is a refusal; false with an
// empty one means the history is being asked. For the last as-found run it takes two calls: the
// first asks and returns false, the answer fills prepared_ and calls again(), and a second call
// with the same choice and tag finds it and returns true.
bool EarlierRuns::PrepareRun(const QString& tag, std::function<void(const QString&)> again, QString* refusal) {
    refusal->clear();
    // Names what prepared_ was read for. For the as-found kind with no folder and the tag T1 it is
    // the kind's key followed by "||T1", so another tag or choice does not match.
    const QString key = QLatin1String(ChoiceKey(choice_.kind)) + QLatin1Char('|') + Q(choice_.folder) +
                        QLatin1Char('|') + tag;
    switch (choice_.kind) {
    case CompareChoice::Kind::None:
        // Drops a run prepared but not taken, so that TakeRunAmend() gives an empty function and
        // the summary gets no comparison.
        prepared_.reset();
        preparedFor_ = key;
        return true;
    case CompareChoice::Kind::Folder: {
        EarlierRunData run;
        OpenProblem problem = OpenProblem::None;
        std::string detail;
        const QString folder = Q(choice_.folder);
        // Read anew before each run and not taken from prepared_, since the folder may have
        // changed in between.
        if (!ReadRunFolder(choice_.folder, &run, &problem, &detail)) {
            *refusal = tr("The test cannot start: the run to compare with was not read. %1")
                           .arg(OpenRefusal(problem, folder, detail));
            return false;
        }
        if (const NotComparableKind k = WhyNotComparable(run); k != NotComparableKind::Comparable) {
            *refusal = tr("The test cannot start: %1").arg(ComparisonRefusal(k, folder));
            return false;
        }
        prepared_ = run;
        preparedFor_ = key;
        return true;
    }
    case CompareChoice::Kind::LastAsFound: break;
    }
    if (prepared_ && preparedFor_ == key) return true;
    if (tag.trimmed().isEmpty()) {
        *refusal = tr("The test cannot start: the comparison with the valve's last as-found run needs the valve's tag.");
        return false;
    }
    // One question at a time: a further call while it is open returns false with no refusal, and
    // its again() is not kept. The first call's again() gets the answer.
    if (asking_) return false;
    asking_ = true;
    const std::string address = History().Address();
    const std::string t = tag.trimmed().toStdString();
    Notice(tr("Looking for the last as-found run of %1 in the history...").arg(tag));
    History().Ask<HistoryAnswer>(
        this,
        [address, t] {
            HistoryAnswer a;
            a.ok = ReadLastAsFound(address, t, &a.run, &a.detail);
            return a;
        },
        [this, key, again](HistoryAnswer a) {
            // Cleared before again() is called, so that again() can call PrepareRun() and ask
            // anew.
            asking_ = false;
            Notice({});
            if (!a.ok) {
                if (again) again(tr("The test cannot start: no run to compare with: %1.").arg(Q(a.detail)));
                return;
            }
            prepared_ = a.run;
            preparedFor_ = key;
            if (again) again(QString());
        });
    return false;
}

// Gives the prepared run out once: a second call without a new PrepareRun() gets an empty
// function, so callers have to test it before calling.
std::function<void(steptest::RunSummary&)> EarlierRuns::TakeRunAmend() {
    if (!prepared_) return {};
    EarlierRunData earlier = std::move(*prepared_);
    // Moving the value out leaves the optional set, so it is reset to say that nothing is
    // prepared.
    prepared_.reset();
    earlier.samples.clear();  // the summary is all a comparison takes
    // As positioner-steptest --compare completes its run's summary.
    return [earlier](steptest::RunSummary& s) { s.comparison = CompareWith(earlier, s); };
}

}  // namespace diagnostics
