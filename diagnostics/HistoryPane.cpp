/*
 * Shows a history of test runs as a list of valves, the chosen valve's runs and the trend of one
 * figure, and files the user's changes to it. Reads and changes are jobs that Ask() hands to a
 * HistoryThread; each opens its own store there, and its answer comes back to fill the widgets.
 * Choosing a valve starts two jobs, one for runs and one for the trend, and a counter for each
 * kind of load drops outdated answers. A change ends in Refresh(), which reloads the valves and
 * then the chosen valve. Rows are identified by the tag or run id in their user data, not by the
 * text shown.
 */
#include "HistoryPane.h"

#include <QComboBox>
#include <QCompleter>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPainter>
#include <QPushButton>
#include <QSqlDriver>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "HistoryStore.h"
#include "RunCheck.h"
#include "ui_HistoryPane.h"

namespace diagnostics {

// The threads that opened a store, with repeats, since each open adds an entry. Jobs share
// ownership of it, so it lives on when the pane goes while a job still runs. The mutex is needed
// because jobs add to it while ConnectionThreads() reads it from elsewhere.
struct HistoryConnectionLog {
    std::mutex lock;
    std::vector<QThread*> seen;
    void Saw(QThread* t) {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(t);
    }
};

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The kinds of maintenance offered, kept by these words and shown translated.
const char* const kEventKinds[] = {
    QT_TRANSLATE_NOOP("diagnostics::HistoryPane", "repacked"),
    QT_TRANSLATE_NOOP("diagnostics::HistoryPane", "positioner replaced"),
    QT_TRANSLATE_NOOP("diagnostics::HistoryPane", "positioner calibrated"),
    QT_TRANSLATE_NOOP("diagnostics::HistoryPane", "actuator serviced"),
    QT_TRANSLATE_NOOP("diagnostics::HistoryPane", "valve trim replaced"),
};

// Looks the word up when it is shown, in the context under which QT_TRANSLATE_NOOP registered it;
// under another context the lookup would miss and the English word would appear.
QString Translated(const char* text) { return QCoreApplication::translate("diagnostics::HistoryPane", text); }

// Such as 2026-03-14T09:05:00Z: in UTC, so a change's time does not depend on the computer's time
// zone.
std::string NowUtc() {
    return S(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
}
// The same moment without dashes and colons, such as 20260314T090500Z. OpenStore() makes a new one
// for each open.
std::string BackupStamp() {
    return S(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ")));
}

// USER first, then the password database's name for the real user id, then words such as "uid
// 1000", so that a process with neither still leaves something to identify it by.
QString LoginName() {
    if (const char* user = std::getenv("USER"); user && *user) return QString::fromLocal8Bit(user);
    if (const passwd* pw = ::getpwuid(::getuid())) return QString::fromLocal8Bit(pw->pw_name);
    return QStringLiteral("uid %1").arg(::getuid());
}

// A history given as a path that is not there (an address with a scheme is
// never taken for a missing file).
bool Missing(const std::string& address) {
    if (address.find("://") != std::string::npos) return false;
    struct stat st {};
    // lstat() looks at the link itself, so a link whose target is gone counts as present. Errors
    // other than ENOENT, such as a directory that may not be read, are not "missing" either and
    // are left to be shown as a refusal.
    return ::lstat(address.c_str(), &st) != 0 && errno == ENOENT;
}

// The store opened in the job that uses it, on the history's thread.
bool OpenStore(history::HistoryStore& store, const std::string& address, history::HistoryStore::Access access,
               std::string* error, const std::shared_ptr<HistoryConnectionLog>& threads) {
    // On failure the reason is in *error and no thread is recorded.
    if (!store.Open(address, error, BackupStamp(), history::HistoryStore::Migrations(), access)) return false;
    if (QSqlDriver* driver = store.Database().driver()) threads->Saw(driver->thread());
    return true;
}

// A run's start as the window shows it: the computer's local time.
QString ShownTime(const std::string& utc) {
    // 2026-03-14T09:05:00Z is shown as 2026-03-14 17:05 on a computer at UTC+8. Text that does not
    // parse as a time is shown as it was stored, through Printable(), rather than as an empty
    // cell.
    QDateTime t = QDateTime::fromString(Q(utc), Qt::ISODate);
    if (!t.isValid()) return Q(history::Printable(utc));
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

// ---------------------------------------------------------------------------

TrendView::TrendView(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background before a paint, so paintEvent() has to cover the whole
    // widget: the message branch fills it, and PaintTrend() is given the full rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(360, 140);
}

void TrendView::SetChart(history::TrendChart chart) {
    chart_ = std::move(chart);
    // A message takes precedence in paintEvent(), so the chart would stay hidden behind an old
    // one.
    message_.clear();
    update();
}

void TrendView::SetMessage(const QString& text) {
    // The last chart is kept underneath; an empty text would bring it back.
    message_ = text;
    update();
}

void TrendView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!message_.isEmpty()) {
        p.fillRect(rect(), palette().base());
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, message_);
        return;
    }
    history::PaintTrend(p, QRectF(rect()), chart_);
}

// ---------------------------------------------------------------------------

HistoryPane::HistoryPane(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::HistoryPane>()), threads_(std::make_shared<HistoryConnectionLog>()) {
    ui_->setupUi(this);
    ui_->paneSplitter->setStretchFactor(0, 2);
    ui_->paneSplitter->setStretchFactor(1, 3);
    ui_->listsSplitter->setStretchFactor(0, 1);
    ui_->listsSplitter->setStretchFactor(1, 1);
    for (QTreeWidget* tree : {ui_->valvesTree, ui_->runsTree}) {
        tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        tree->header()->setStretchLastSection(true);
        tree->setSelectionMode(QAbstractItemView::SingleSelection);
        tree->setTextElideMode(Qt::ElideRight);
    }
    // The description takes the room left, shortened with its whole text
    // in the tooltip, so that the verdict and the count stay in view.
    ui_->valvesTree->header()->setStretchLastSection(false);
    // Takes column 1 out of the ResizeToContents that the loop above set for the whole header.
    ui_->valvesTree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (const history::FigureInfo& f : history::Figures())
        ui_->figureCombo->addItem(FigureName(f.key), QString::fromLatin1(f.key));
    // The connections are made further down, so filling the combo box and choosing the default
    // figure do not call LoadTrend().
    ChooseFigure(QStringLiteral("dead_band_pct"));
    ui_->trendView->SetMessage(tr("Choose a valve to see its trend."));

    connect(ui_->filterEdit, &QLineEdit::textChanged, this, &HistoryPane::ApplyFilter);
    // Also fires when the current item goes away; LoadValve() then finds no tag and returns.
    connect(ui_->valvesTree, &QTreeWidget::currentItemChanged, this, [this] { LoadValve(); });
    connect(ui_->runsTree, &QTreeWidget::currentItemChanged, this, &HistoryPane::UpdateButtons);
    connect(ui_->figureCombo, &QComboBox::currentIndexChanged, this, [this] { LoadTrend(); });
    connect(ui_->openButton, &QPushButton::clicked, this, [this] {
        if (!chosenRunId().isEmpty()) emit openRun(chosenRunId());
    });
    connect(ui_->compareButton, &QPushButton::clicked, this, [this] {
        if (!chosenRunId().isEmpty()) emit compareWithRun(chosenRunId());
    });
    // Activating a row does what Open does but does not pass through the button, so its enabled
    // state is not consulted; with nobody connected the signal has no effect.
    connect(ui_->runsTree, &QTreeWidget::itemActivated, this, [this] {
        if (!chosenRunId().isEmpty()) emit openRun(chosenRunId());
    });
    connect(ui_->addEventButton, &QPushButton::clicked, this, &HistoryPane::AskEvent);
    connect(ui_->moveButton, &QPushButton::clicked, this, &HistoryPane::AskMove);
    connect(ui_->invalidateButton, &QPushButton::clicked, this, &HistoryPane::AskInvalidate);
    UpdateButtons();
    SayStatus();
}

// Defined here because unique_ptr needs the complete Ui::HistoryPane to delete it, and that type
// comes from ui_HistoryPane.h.
HistoryPane::~HistoryPane() = default;

void HistoryPane::SetAddress(const std::string& address) {
    // The same address is skipped only when its thread exists already; Ask() and Refresh() rely on
    // this when they pass address_ itself to have the thread made.
    if (history_ && address == address_) return;
    address_ = address;
    history_ = std::make_unique<HistoryThread>(address_);
    loading_ = 0;
    loaded_ = false;
    // A hidden pane loads nothing now; showEvent() does it when the pane appears.
    if (isVisible()) Refresh();
}

// who_ may be unset or may give only blanks; both fall back to the login name, so that a change
// does not go in without a name.
QString HistoryPane::Who() const {
    const QString who = who_ ? who_().trimmed() : QString();
    return who.isEmpty() ? LoginName() : who;
}

template <class Result>
void HistoryPane::Ask(std::function<Result(const std::string&)> work, std::function<void(Result)> done) {
    // The thread is made on first use. work runs there and must keep to its own copies and the
    // address it is given; done gets the result back and may touch the pane and its widgets.
    if (!history_) SetAddress(address_);
    ++loading_;
    SayStatus();
    const std::string address = address_;
    history_->Ask<Result>(
        this, [work = std::move(work), address]() { return work(address); },
        [this, done = std::move(done)](Result r) {
            // Counted down before done(), which may ask for more, and tested for zero after it, so
            // settled() waits for the whole chain. For a change: 1 falls to 0, Refresh() raises it
            // to 1; the valves' answer brings it to 0, LoadValve() raises it to 2 for runs and
            // trend; settled() follows the second of those.
            --loading_;
            done(std::move(r));
            SayStatus();
            if (loading_ == 0) emit settled();
        });
}

void HistoryPane::connectNotify(const QMetaMethod& signal) {
    QWidget::connectNotify(signal);
    // UpdateButtons() enables Open and Compare by isSignalConnected(), so a new listener can
    // change them. Queued, it runs from the pane's own event loop and not inside the connect()
    // call.
    if (signal == QMetaMethod::fromSignal(&HistoryPane::openRun) ||
        signal == QMetaMethod::fromSignal(&HistoryPane::compareWithRun))
        QMetaObject::invokeMethod(this, &HistoryPane::UpdateButtons, Qt::QueuedConnection);
}

void HistoryPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing reads again, so runs filed while the pane was hidden turn up.
    Refresh();
}

void HistoryPane::Refresh() {
    if (!history_) SetAddress(address_);
    LoadValves();
}

// ---------------------------------------------------------------------------
// The valves.

void HistoryPane::LoadValves() {
    // Numbers this request. If a newer one is made before the answer arrives, say 4 after 3,
    // answer 3 is dropped, and an old list cannot overwrite a newer one.
    const unsigned asked = ++valvesAsked_;
    // A local copy of the shared pointer lets the job capture the log without capturing the pane,
    // which belongs to another thread.
    auto threads = threads_;
    Ask<HistoryOverview>(
        [threads](const std::string& address) {
            HistoryOverview o;
            history::HistoryStore store;
            std::string error;
            if (!OpenStore(store, address, history::HistoryStore::Access::Read, &error, threads)) {
                // Asked only after the open has failed. A path that does not exist yet is the
                // ordinary state before the first run is filed, so it gets a different message
                // from a history that is there but cannot be opened.
                o.state = Missing(address) ? HistoryOverview::State::Missing : HistoryOverview::State::Refused;
                o.error = error;
                return o;
            }
            const auto valves = store.Valves(&error);
            if (!error.empty()) {
                o.state = HistoryOverview::State::Refused;
                o.error = error;
                return o;
            }
            const auto counts = store.RunCounts(valves);
            for (std::size_t i = 0; i < valves.size(); ++i) {
                HistoryValveRow row;
                row.valve = valves[i];
                // Counts are matched to valves by position; a valve beyond the end of the counts
                // keeps its row's defaults.
                if (i < counts.size()) row.runs = counts[i].first, row.invalidRuns = counts[i].second;
                const auto runs = store.Runs(valves[i].tag, &error);
                // Runs come oldest first, so walking backwards finds the newest valid one: with
                // valid A, valid B and invalid C it is B.
                for (auto r = runs.rbegin(); r != runs.rend(); ++r)
                    if (!r->invalid) {
                        row.last = *r;
                        break;
                    }
                // A valve whose runs are all invalid shows the newest of them rather than "none".
                if (!row.last && !runs.empty()) row.last = runs.back();
                o.valves.push_back(std::move(row));
            }
            // The rows gathered so far are kept and still listed; the state makes the status line
            // give the error.
            if (!error.empty()) {
                o.state = HistoryOverview::State::Refused;
                o.error = error;
            }
            return o;
        },
        [this, asked](HistoryOverview o) {
            if (asked != valvesAsked_) return;
            overview_ = std::move(o);
            loaded_ = true;
            ShowOverview();
        });
}

QString HistoryPane::LabelText(const std::string& label) {
    if (label == "as-found") return tr("as found");
    if (label == "as-left") return tr("as left");
    if (label == "routine") return tr("routine");
    // A label outside the three known ones is shown as stored.
    return Q(history::Printable(label));
}

QString HistoryPane::VerdictText(const std::string& verdict, const std::string& outcome) {
    // How the run ended comes before its verdict: an interrupted run reads "stopped" even if a
    // verdict of "passed" is stored with it. An empty outcome is treated like "completed" and lets
    // the verdict speak.
    if (outcome == "interrupted") return tr("stopped");
    if (outcome == "line_failed") return tr("line failed");
    if (outcome != "completed" && !outcome.empty()) return Q(history::Printable(outcome));
    if (verdict == "passed") return tr("passed");
    if (verdict == "failed") return tr("failed");
    if (verdict.empty()) return tr("no limits");
    return Q(history::Printable(verdict));
}

void HistoryPane::ShowOverview() {
    // Read before clear(), which takes the current item away.
    const QString chosen = chosenTag();
    {
        // clear() and setCurrentItem() would otherwise fire currentItemChanged and start loads
        // halfway through the rebuild; the one load needed is started by hand below.
        QSignalBlocker quiet(ui_->valvesTree);
        ui_->valvesTree->clear();
        for (const HistoryValveRow& v : overview_.valves) {
            auto* item = new QTreeWidgetItem(ui_->valvesTree);
            item->setText(0, Q(history::Printable(v.valve.tag)));
            // The tag as stored, since Printable() may change the text shown; comparisons and
            // requests to the store use this one.
            item->setData(0, Qt::UserRole, Q(v.valve.tag));
            item->setText(1, Q(history::Printable(v.valve.description)));
            item->setToolTip(1, item->text(1));
            if (v.last) {
                item->setText(2, ShownTime(v.last->startedUtc));
                item->setText(3, VerdictText(v.last->verdict, v.last->outcome));
                if (v.last->verdict == "failed") item->setForeground(3, QColor(180, 0, 0));
            } else {
                item->setText(2, tr("none"));
            }
            item->setText(4, v.invalidRuns ? tr("%1 (%2 invalid)").arg(v.runs).arg(v.invalidRuns)
                                           : QString::number(v.runs));
            item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        }
        // New items start out visible, so the filter is applied again before chosenTag() is asked
        // below, where a hidden valve counts as not chosen.
        ApplyFilter();
        // Stays null when the valve is no longer in the list; setCurrentItem() then leaves no
        // valve current.
        QTreeWidgetItem* again = nullptr;
        for (int i = 0; i < ui_->valvesTree->topLevelItemCount(); ++i)
            if (ui_->valvesTree->topLevelItem(i)->data(0, Qt::UserRole).toString() == chosen)
                again = ui_->valvesTree->topLevelItem(i);
        // No valve is taken for chosen that the user did not choose.
        ui_->valvesTree->setCurrentItem(again);
    }
    if (!chosen.isEmpty() && chosenTag() == chosen) {
        LoadValve();
    } else {
        // The data and the keys that name it are dropped together. With the keys empty, the next
        // valve chosen counts as a new one, even if it is the same as before, and its panes start
        // from "Loading…".
        runs_ = {};
        trend_ = {};
        runsTag_.clear();
        trendKey_.clear();
        ui_->runsTree->clear();
        ui_->runsLabel->setText(tr("R&uns:"));
        ui_->trendView->SetMessage(tr("Choose a valve to see its trend."));
        UpdateButtons();
    }
}

void HistoryPane::ApplyFilter() {
    // Looks in the tag and the description, ignoring case: "fv-1" shows FV-101. Blank text shows
    // the whole list.
    const QString typed = ui_->filterEdit->text().trimmed();
    for (int i = 0; i < ui_->valvesTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui_->valvesTree->topLevelItem(i);
        const bool shown = typed.isEmpty() || item->text(0).contains(typed, Qt::CaseInsensitive) ||
                           item->text(1).contains(typed, Qt::CaseInsensitive);
        item->setHidden(!shown);
    }
}

QStringList HistoryPane::shownTags() const {
    QStringList tags;
    for (int i = 0; i < ui_->valvesTree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui_->valvesTree->topLevelItem(i);
        // The stored tags in the order of the list, without those the filter hides.
        if (!item->isHidden()) tags << item->data(0, Qt::UserRole).toString();
    }
    return tags;
}

QString HistoryPane::chosenTag() const {
    const QTreeWidgetItem* item = ui_->valvesTree->currentItem();
    // A current valve that the filter hides counts as no choice: LoadValve() does nothing for it
    // and AddEvent() refuses.
    return item && !item->isHidden() ? item->data(0, Qt::UserRole).toString() : QString();
}

// True says that the valve is now current, not that its runs are there: a change of current item
// starts LoadValve(), and settled() tells when the answers are in. A hidden valve is not chosen.
bool HistoryPane::ChooseValve(const QString& tag) {
    for (int i = 0; i < ui_->valvesTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui_->valvesTree->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() == tag && !item->isHidden()) {
            ui_->valvesTree->setCurrentItem(item);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// A valve's runs and trend.

void HistoryPane::LoadValve() {
    const QString tag = chosenTag();
    if (tag.isEmpty()) return;
    // When the same valve is read again, its old lines stay until the answer comes, so the list
    // does not blink and ShowRuns() can find the chosen run again.
    if (tag != runsTag_) {
        // Another valve's lines are not left standing for this one's.
        ui_->runsTree->clear();
        runs_ = {};
        ui_->trendView->SetMessage(tr("Loading…"));
    }
    ui_->runsLabel->setText(tr("R&uns of %1:").arg(Q(history::Printable(S(tag)))));
    // As with valvesAsked_: clicking quickly through several valves leaves only the last one's
    // answer in use.
    const unsigned asked = ++runsAsked_;
    const std::string t = S(tag);
    auto threads = threads_;
    Ask<HistoryValveRuns>(
        [t, threads](const std::string& address) {
            HistoryValveRuns out;
            history::HistoryStore store;
            if (!OpenStore(store, address, history::HistoryStore::Access::Read, &out.error, threads)) return out;
            const auto runs = store.Runs(t, &out.error);
            if (!out.error.empty()) return out;
            std::map<std::string, std::vector<history::Correction>> corrections;
            // Fetched in one call and grouped by run id, so each run below finds its corrections
            // by a lookup instead of a query of its own. An error from this call does not discard
            // the runs; both are returned.
            for (history::Correction& c : store.Corrections("", &out.error)) corrections[c.runId].push_back(c);
            for (const history::RunListRow& r : runs) {
                HistoryRunRow row;
                row.run = r;
                if (auto c = corrections.find(r.runId); c != corrections.end()) row.corrections = c->second;
                out.runs.push_back(std::move(row));
            }
            return out;
        },
        [this, asked, tag](HistoryValveRuns r) {
            if (asked != runsAsked_) return;
            runs_ = std::move(r);
            // Set only now, with the runs it belongs to; LoadValve() compares against it to decide
            // whether the lines on show are another valve's.
            runsTag_ = tag;
            ShowRuns();
        });
    // The trend is a separate job with its own counter, so changing the figure later does not read
    // the runs again.
    LoadTrend();
}

QString HistoryPane::CorrectionText(const history::Correction& c) {
    if (c.kind == "move")
        return tr("moved from %1: %2").arg(Q(history::Printable(c.fromTag)), Q(history::Printable(c.why)));
    if (c.kind == "invalidate") return tr("invalid: %1").arg(Q(history::Printable(c.why)));
    // A kind this window does not know is still shown, as "kind: reason".
    return Q(history::Printable(c.kind + ": " + c.why));
}

void HistoryPane::ShowRuns() {
    // Taken before the list is cleared, to choose the same run again afterwards.
    const QString chosen = chosenRunId();
    // Holds to the end of the function, so no currentItemChanged reaches UpdateButtons(); that is
    // why it is called by hand at the end.
    QSignalBlocker quiet(ui_->runsTree);
    ui_->runsTree->clear();
    QTreeWidgetItem* again = nullptr;
    // The newest first.
    for (auto it = runs_.runs.rbegin(); it != runs_.runs.rend(); ++it) {
        const history::RunListRow& r = it->run;
        auto* item = new QTreeWidgetItem(ui_->runsTree);
        item->setData(0, Qt::UserRole, Q(r.runId));
        item->setText(0, ShownTime(r.startedUtc));
        item->setText(1, LabelText(r.label));
        item->setText(2, VerdictText(r.verdict, r.outcome));
        item->setText(3, Q(history::Printable(r.operatorName)));
        QStringList said, tips;
        for (const history::Correction& c : it->corrections) {
            // A move into this valve is said; a move that took it away would not list it here.
            said << CorrectionText(c);
            tips << tr("%1 by %2 at %3 UTC")
                        .arg(CorrectionText(c), Q(history::Printable(c.who)), Q(history::Printable(c.atUtc)));
        }
        // A run flagged invalid without a correction that says so still shows the reason for its
        // grey line.
        if (r.invalid && said.isEmpty()) said << tr("invalid");
        item->setText(4, said.join(QStringLiteral("; ")));
        const QString tip = tr("run %1, started %2 UTC").arg(Q(history::Printable(r.runId)), Q(r.startedUtc));
        for (int col = 0; col < 5; ++col)
            item->setToolTip(col, tips.isEmpty() ? tip : tip + QLatin1Char('\n') + tips.join(QLatin1Char('\n')));
        if (r.invalid) {
            for (int col = 0; col < 5; ++col) {
                item->setForeground(col, palette().color(QPalette::Disabled, QPalette::Text));
                QFont f = item->font(col);
                f.setItalic(true);
                item->setFont(col, f);
            }
        }
        // An invalid run keeps its grey: its "failed" no longer counts as an alarm.
        if (r.verdict == "failed" && !r.invalid) item->setForeground(2, QColor(180, 0, 0));
        if (Q(r.runId) == chosen) again = item;
    }
    // Null when the chosen run is not in the new list, for instance after it was moved away; then
    // no run is chosen.
    ui_->runsTree->setCurrentItem(again);
    UpdateButtons();
}

QString HistoryPane::chosenRunId() const {
    const QTreeWidgetItem* item = ui_->runsTree->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

QString HistoryPane::ChosenRunText() const {
    const QTreeWidgetItem* item = ui_->runsTree->currentItem();
    if (!item) return {};
    // Gives the dialogs something like "2026-03-14 17:05 on FV-101, as found (run id)". The four
    // texts are put in by one arg() call, so a "%1" inside a tag is not taken for a placeholder.
    return tr("%1 on %2, %3 (%4)")
        .arg(item->text(0), Q(history::Printable(S(chosenTag()))), item->text(1), chosenRunId());
}

// Finds only runs already in the list. Right after another valve is chosen the list is empty until
// the answer comes, so wait for settled() first.
bool HistoryPane::ChooseRun(const QString& runId) {
    for (int i = 0; i < ui_->runsTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui_->runsTree->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() == runId) {
            ui_->runsTree->setCurrentItem(item);
            return true;
        }
    }
    return false;
}

QString HistoryPane::FigureName(const std::string& key) {
    // The table is built once and holds the untranslated words; tr() at the return gives the
    // language in force at that call. The "ramp." prefix keeps figures apart that go by the same
    // key otherwise, such as dead_band_pct and ramp.dead_band_pct.
    static const std::pair<const char*, const char*> names[] = {
        {"dead_time_ms", QT_TR_NOOP("Dead time")},
        {"t63_ms", QT_TR_NOOP("T63")},
        {"t86_ms", QT_TR_NOOP("T86")},
        {"t98_ms", QT_TR_NOOP("T98")},
        {"overshoot_pct", QT_TR_NOOP("Overshoot")},
        {"travel_gain", QT_TR_NOOP("Travel gain (steps)")},
        {"settling_ms", QT_TR_NOOP("Settling time")},
        {"dead_band_pct", QT_TR_NOOP("Dead band (search)")},
        {"hysteresis_dead_band_pct", QT_TR_NOOP("Hysteresis + dead band (ramp)")},
        {"ramp.dead_band_pct", QT_TR_NOOP("Dead band (ramp)")},
        {"linearity_pct", QT_TR_NOOP("Linearity (ramp)")},
        {"ramp.travel_gain", QT_TR_NOOP("Travel gain (ramp)")},
        {"resolution_pct", QT_TR_NOOP("Resolution (ramp)")},
    };
    for (const auto& [k, name] : names)
        if (key == k) return tr(name);
    // A key without a name here is shown as itself.
    return Q(key);
}

bool HistoryPane::ChooseFigure(const QString& key) {
    // Looked up by key, which does not change with the language. A new index makes the combo box
    // call LoadTrend().
    const int i = ui_->figureCombo->findData(key);
    if (i < 0) return false;
    ui_->figureCombo->setCurrentIndex(i);
    return true;
}

QString HistoryPane::chosenFigure() const { return ui_->figureCombo->currentData().toString(); }

TrendView* HistoryPane::trendView() const { return ui_->trendView; }

void HistoryPane::LoadTrend() {
    const QString tag = chosenTag();
    const QString key = chosenFigure();
    const history::FigureInfo* figure = history::FindFigure(S(key));
    if (tag.isEmpty() || !figure) return;
    // Valve and figure together name a trend, such as "FV-101", a line break, "t63_ms". When both
    // are unchanged the old chart stays on show during the reload.
    const QString which = tag + QLatin1Char('\n') + key;
    if (which != trendKey_) ui_->trendView->SetMessage(tr("Loading…"));
    // Changing the valve or the figure makes earlier trend requests outdated; their answers are
    // dropped below.
    const unsigned asked = ++trendAsked_;
    const std::string t = S(tag);
    auto threads = threads_;
    // The job captures figure as a pointer, so what FindFigure() returns has to stay valid until
    // the job has run.
    Ask<HistoryTrend>(
        [t, figure, threads](const std::string& address) {
            HistoryTrend out;
            history::HistoryStore store;
            if (!OpenStore(store, address, history::HistoryStore::Access::Read, &out.error, threads)) return out;
            out.points = store.Trend(t, *figure, std::nullopt, std::nullopt, &out.error);
            return out;
        },
        [this, asked, which](HistoryTrend r) {
            if (asked != trendAsked_) return;
            trend_ = std::move(r);
            trendKey_ = which;
            ShowTrend();
        });
}

void HistoryPane::ShowTrend() {
    if (!trend_.error.empty()) {
        ui_->trendView->SetMessage(tr("The trend could not be read: %1").arg(Q(trend_.error)));
        return;
    }
    // Title and name come from the present choice, not from the answer; the check against
    // trendAsked_ is what makes the two belong together.
    const std::string key = S(chosenFigure());
    const history::FigureInfo* figure = history::FindFigure(key);
    history::TrendChart chart;
    chart.title = S(chosenTag()) + "   " + S(FigureName(key));
    chart.figure = S(FigureName(key));
    chart.unit = figure ? figure->unit : "";
    chart.points = trend_.points;
    // The kinds of maintenance this window offers are kept in English and
    // shown in the window's language ("repacked (Li Wei)").
    for (history::TrendPoint& p : chart.points) {
        for (const char* kind : kEventKinds) {
            const std::string k = kind;
            // The kind must be the whole event or be followed by a space. "repacked" has 8
            // characters: in "repacked (name)" position 8 is a space and the word is translated,
            // while "repackedly" is left alone.
            if (p.event.compare(0, k.size(), k) == 0 && (p.event.size() == k.size() || p.event[k.size()] == ' '))
                p.event = S(Translated(kind)) + p.event.substr(k.size());
        }
        // Comes after the translation, which has to compare with the stored words.
        p.event = history::Printable(p.event);
    }
    // The chart takes its words as plain strings, so they are translated here, where the pane's
    // tr() is at hand.
    chart.words.noRuns = S(tr("no valid runs"));
    chart.words.asFound = S(tr("as found"));
    chart.words.asLeft = S(tr("as left"));
    chart.words.routine = S(tr("routine"));
    chart.words.maintenance = S(tr("maintenance"));
    ui_->trendView->SetChart(std::move(chart));
}

// ---------------------------------------------------------------------------
// The status line and the buttons.

void HistoryPane::UpdateButtons() {
    // Moving and invalidating need a run, adding an event only a valve. Whatever changes the
    // choice with signals blocked has to call this itself.
    const bool run = !chosenRunId().isEmpty();
    for (QPushButton* b : {ui_->moveButton, ui_->invalidateButton}) b->setEnabled(run);
    // Open and Compare with only where a part of the window takes the run.
    ui_->openButton->setEnabled(run && isSignalConnected(QMetaMethod::fromSignal(&HistoryPane::openRun)));
    ui_->compareButton->setEnabled(run && isSignalConnected(QMetaMethod::fromSignal(&HistoryPane::compareWithRun)));
    ui_->addEventButton->setEnabled(!chosenTag().isEmpty());
}

void HistoryPane::SayStatus() {
    QString text;
    const QString where = Q(history::Printable(address_));
    // Nothing is said of the overview before the first answer for this address; SetAddress()
    // clears the flag again.
    if (loaded_) {
        switch (overview_.state) {
        case HistoryOverview::State::Missing:
            text = tr("No history yet at %1: runs are filed here when they have a tag.").arg(where);
            break;
        case HistoryOverview::State::Refused:
            text = tr("The history cannot be read: %1").arg(Q(history::Printable(overview_.error)));
            break;
        case HistoryOverview::State::Ready: {
            int runs = 0;
            for (const HistoryValveRow& v : overview_.valves) runs += v.runs;
            // The path goes in last: arg() replaces one placeholder after another, and a "%2" in a
            // path put in earlier would be filled with the number of runs.
            text = tr("Valves: %1, runs: %2, in the history at %3.")
                       .arg(overview_.valves.size())
                       .arg(runs)
                       .arg(where);
            break;
        }
        }
    }
    if (!runs_.error.empty()) text += QLatin1Char(' ') + tr("The runs could not be read: %1").arg(Q(runs_.error));
    // Replaces the summary and the runs' error while jobs are under way; the result of the last
    // change, added next, stays readable through the reload that follows it.
    if (loading_ > 0) text = tr("Loading the history at %1…").arg(where);
    if (!said_.isEmpty()) text += QLatin1Char('\n') + said_;
    ui_->statusLabel->setText(text);
}

QString HistoryPane::statusText() const { return ui_->statusLabel->text(); }

std::vector<QThread*> HistoryPane::ConnectionThreads() const {
    // Returns a copy made under the lock, because a job may add an entry at the same moment.
    std::lock_guard<std::mutex> hold(threads_->lock);
    return threads_->seen;
}

// ---------------------------------------------------------------------------
// The changes.

QString HistoryPane::DayRefusal(const QString& day) {
    // Like the two checks after it, returns an empty text when the entry will do. They run before
    // a job is made, so the dialog can stay open and say what is wrong.
    if (day.trimmed().isEmpty()) return tr("Give the day of the event (2026-03-14).");
    // DayProblem() is given the trimmed text, the same form that AddEvent() files.
    if (!history::DayProblem(S(day.trimmed())).empty())
        return tr("\"%1\" is not a day: give it as 2026-03-14.").arg(day);
    return {};
}

QString HistoryPane::TagRefusal(const QString& tag) {
    if (tag.trimmed().isEmpty()) return tr("Give the tag of the valve the run was made on.");
    if (!history::TagProblem(S(tag.trimmed())).empty())
        return tr("\"%1\" cannot be a tag: up to 200 characters without control characters.").arg(tag);
    return {};
}

QString HistoryPane::ReasonRefusal(const QString& why) {
    if (why.trimmed().isEmpty()) return tr("Say why: the reason is kept with the correction.");
    return {};
}

// False means nothing was asked of the store, with the reason in *refusal if the caller gave one.
// True means only that the job was handed over; whether the store took the event is told later in
// the status line.
bool HistoryPane::AddEvent(const QString& day, const QString& what, const QString& note, QString* refusal) {
    QString why = chosenTag().isEmpty() ? tr("Choose a valve first.") : DayRefusal(day);
    if (why.isEmpty() && what.trimmed().isEmpty()) why = tr("Say what was done.");
    if (!why.isEmpty()) {
        if (refusal) *refusal = why;
        return false;
    }
    history::MaintenanceEvent e;
    e.tag = S(chosenTag());
    e.onDate = S(day.trimmed());
    e.what = S(what.trimmed());
    e.byWhom = S(Who());
    e.note = S(note.trimmed());
    auto threads = threads_;
    // The time is taken when the user asks, not when the job gets its turn behind others.
    const std::string now = NowUtc();
    Ask<std::string>(
        [e, now, threads](const std::string& address) mutable {
            history::HistoryStore store;
            std::string error;
            // A failed open and a failed write both end in error; an empty text is success.
            if (OpenStore(store, address, history::HistoryStore::Access::Write, &error, threads))
                store.AddEvent(&e, now, &error);
            return error;
        },
        [this, e](std::string error) {
            said_ = error.empty() ? tr("Event added to %1: %2 %3.")
                                        .arg(Q(history::Printable(e.tag)), Q(e.onDate), Q(history::Printable(e.what)))
                                  : tr("The event was not added: %1").arg(Q(error));
            // Reads again after a failure too, so the lists show what the history really holds.
            // said_ is set first and survives the reload.
            Refresh();
        });
    return true;
}

bool HistoryPane::MoveChosenRun(const QString& toTag, const QString& why, QString* refusal) {
    const QString id = chosenRunId();
    QString problem = id.isEmpty() ? tr("Choose a run first.") : TagRefusal(toTag);
    // Compared trimmed, as it will be filed: " FV-101 " is still the valve the run already has.
    if (problem.isEmpty() && toTag.trimmed() == chosenTag()) problem = tr("The run is %1's already.").arg(toTag);
    if (problem.isEmpty()) problem = ReasonRefusal(why);
    if (!problem.isEmpty()) {
        if (refusal) *refusal = problem;
        return false;
    }
    // Plain copies, so that the job works from what was chosen at this moment even if the choice
    // in the list changes before it runs.
    const std::string run = S(id), to = S(toTag.trimmed()), who = S(Who()), reason = S(why.trimmed());
    auto threads = threads_;
    const std::string now = NowUtc();
    Ask<std::string>(
        [=](const std::string& address) {
            history::HistoryStore store;
            std::string error;
            if (OpenStore(store, address, history::HistoryStore::Access::Write, &error, threads))
                store.MoveRun(run, to, who, now, reason, &error);
            return error;
        },
        [this, run, to](std::string error) {
            // The first 8 characters of the id are enough for the message; the run's tooltip has
            // it in full.
            said_ = error.empty() ? tr("Run %1 is %2's now.").arg(Q(run.substr(0, 8)), Q(history::Printable(to)))
                                  : tr("The run was not moved: %1").arg(Q(error));
            Refresh();
        });
    return true;
}

// Nothing is deleted: after the reload the run is still listed, greyed and in italics with its
// reason. Refusals and the return value work as in AddEvent().
bool HistoryPane::InvalidateChosenRun(const QString& why, QString* refusal) {
    const QString id = chosenRunId();
    QString problem = id.isEmpty() ? tr("Choose a run first.") : ReasonRefusal(why);
    if (!problem.isEmpty()) {
        if (refusal) *refusal = problem;
        return false;
    }
    const std::string run = S(id), who = S(Who()), reason = S(why.trimmed());
    auto threads = threads_;
    const std::string now = NowUtc();
    Ask<std::string>(
        [=](const std::string& address) {
            history::HistoryStore store;
            std::string error;
            if (OpenStore(store, address, history::HistoryStore::Access::Write, &error, threads))
                store.InvalidateRun(run, who, now, reason, &error);
            return error;
        },
        [this, run](std::string error) {
            said_ = error.empty() ? tr("Run %1 is marked invalid: it stays in the history, out of the trends.")
                                        .arg(Q(run.substr(0, 8)))
                                  : tr("The run was not marked invalid: %1").arg(Q(error));
            Refresh();
        });
    return true;
}

// ---------------------------------------------------------------------------
// The dialogs: each keeps what was typed and says what is wrong until the
// entry can be made.

QDialog* HistoryPane::MakeDialog(const QString& name, const QString& title, QFormLayout** form, QLabel** refusal,
                                 QDialogButtonBox** buttons) {
    // Only one of these dialogs is open at a time.
    if (dialog_) dialog_->close();
    auto* d = new QDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(name);
    d->setWindowTitle(title);
    // Blocks the pane's window, so the user cannot choose another valve or run while the dialog
    // names this one.
    d->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(d);
    *form = new QFormLayout;
    layout->addLayout(*form);
    *refusal = new QLabel(d);
    (*refusal)->setObjectName(QStringLiteral("refusalLabel"));
    (*refusal)->setWordWrap(true);
    (*refusal)->setStyleSheet(QStringLiteral("color: #b00000"));
    (*refusal)->hide();
    layout->addWidget(*refusal);
    *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    // Only Cancel is connected here. Each caller connects accepted() itself, because OK must not
    // close the dialog until the entry has been taken.
    connect(*buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    layout->addWidget(*buttons);
    d->setMinimumWidth(460);
    dialog_ = d;
    return d;
}

namespace {

// An empty reason hides the label again, so it takes no room in the layout.
void Refuse(QLabel* label, const QString& why) {
    label->setText(why);
    label->setVisible(!why.isEmpty());
}

}  // namespace

void HistoryPane::AskEvent() {
    QFormLayout* form = nullptr;
    QLabel* refusal = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QDialog* d = MakeDialog(QStringLiteral("eventDialog"),
                            tr("Maintenance on %1").arg(Q(history::Printable(S(chosenTag())))), &form, &refusal,
                            &buttons);
    // Today in the ISO form that DayRefusal() asks for, so the entry can be accepted unchanged.
    auto* day = new QLineEdit(QDate::currentDate().toString(Qt::ISODate), d);
    day->setObjectName(QStringLiteral("dayEdit"));
    auto* kind = new QComboBox(d);
    kind->setObjectName(QStringLiteral("kindCombo"));
    kind->setEditable(true);
    // Shows the translated word and carries the English one, which is what gets stored and what
    // ShowTrend() recognises.
    for (const char* k : kEventKinds) kind->addItem(Translated(k), QString::fromLatin1(k));
    auto* note = new QLineEdit(d);
    note->setObjectName(QStringLiteral("noteEdit"));
    form->addRow(tr("&Day:"), day);
    form->addRow(tr("&What was done:"), kind);
    form->addRow(tr("&Note:"), note);
    form->addRow(tr("By:"), new QLabel(Who(), d));
    // The dialog is the connection's context and owns the captured widgets, so none of them is
    // used after it is deleted.
    connect(buttons, &QDialogButtonBox::accepted, d, [this, d, day, kind, note, refusal] {
        // An offered kind is kept by its own words; a typed one as typed.
        const int i = kind->findText(kind->currentText());
        // Goes by the text and not by the current index, which in an editable combo box can still
        // point to an item chosen before the user typed something else.
        const QString what = i >= 0 ? kind->itemData(i).toString() : kind->currentText();
        QString why;
        // A refusal leaves the dialog open with what was typed.
        if (AddEvent(day->text(), what, note->text(), &why)) d->accept();
        else Refuse(refusal, why);
    });
    // open() does not wait for the user, so the entry is made in the lambda above and not after
    // this line.
    d->open();
}

void HistoryPane::AskMove() {
    QFormLayout* form = nullptr;
    QLabel* refusal = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QDialog* d = MakeDialog(QStringLiteral("moveDialog"), tr("Move the run to another valve"), &form, &refusal,
                            &buttons);
    auto* tag = new QLineEdit(d);
    tag->setObjectName(QStringLiteral("tagEdit"));
    QStringList tags;
    // Offers the valves of the last overview, including those the filter hides. It is only a help
    // for typing: a tag that is not among them is accepted if TagRefusal() has no objection.
    for (const HistoryValveRow& v : overview_.valves) tags << Q(v.valve.tag);
    auto* completer = new QCompleter(tags, tag);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    tag->setCompleter(completer);
    auto* why = new QLineEdit(d);
    why->setObjectName(QStringLiteral("reasonEdit"));
    why->setPlaceholderText(tr("required: why the run belongs to that valve"));
    form->addRow(tr("Run:"), new QLabel(ChosenRunText(), d));
    form->addRow(tr("&To valve:"), tag);
    form->addRow(tr("&Reason:"), why);
    connect(buttons, &QDialogButtonBox::accepted, d, [this, d, tag, why, refusal] {
        QString problem;
        // The run is looked up again at this point: MoveChosenRun() takes the one current in the
        // list when OK is pressed.
        if (MoveChosenRun(tag->text(), why->text(), &problem)) d->accept();
        else Refuse(refusal, problem);
    });
    d->open();
}

void HistoryPane::AskInvalidate() {
    QFormLayout* form = nullptr;
    QLabel* refusal = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QDialog* d = MakeDialog(QStringLiteral("invalidateDialog"), tr("Mark the run invalid"), &form, &refusal,
                            &buttons);
    auto* why = new QLineEdit(d);
    why->setObjectName(QStringLiteral("reasonEdit"));
    why->setPlaceholderText(tr("required: what was wrong with the run"));
    form->addRow(tr("Run:"), new QLabel(ChosenRunText(), d));
    // Told before the user confirms, because the run will stay visible in the list afterwards.
    form->addRow(new QLabel(tr("The run is kept in the history and left out of the trends."), d));
    form->addRow(tr("&Reason:"), why);
    connect(buttons, &QDialogButtonBox::accepted, d, [this, d, why, refusal] {
        QString problem;
        // A blank reason is refused here and the dialog stays open; an error from the store comes
        // later, in the status line, when the dialog has closed.
        if (InvalidateChosenRun(why->text(), &problem)) d->accept();
        else Refuse(refusal, problem);
    });
    d->open();
}

}  // namespace diagnostics
