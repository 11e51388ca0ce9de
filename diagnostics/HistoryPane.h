// The History tab: the valves of the history with their last run, a valve's
// runs (corrections shown with their reasons), a figure's trend over the
// valve's valid runs with its maintenance events, and the changes a
// history allows (an event added, a run moved to another valve or marked
// invalid, each with who, when and why; nothing is deleted).
//
// Every query and change is a job on the history's thread (HistoryThread):
// each job opens the store, does its work and closes it there, so the
// window's thread never holds a database connection and a slow history
// never freezes the window. The lists already shown stay usable while a job
// is out; an answer to a question that was asked again since is dropped.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HistoryThread.h"
#include "HistoryTypes.h"
#include "TrendPlot.h"

namespace Ui {
class HistoryPane;
}

class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QLabel;

namespace diagnostics {

struct HistoryConnectionLog;

// The trend chart on a widget, painted by the history's own trend painter
// (the same drawing as positioner-history's PNG).
class TrendView : public QWidget {
    Q_OBJECT
public:
    explicit TrendView(QWidget* parent = nullptr);
    void SetChart(history::TrendChart chart);
    void SetMessage(const QString& text);  // instead of a chart: "loading…", "no valve chosen"
    const history::TrendChart& chart() const { return chart_; }
    const QString& message() const { return message_; }
    // Room for the value axis's name written along it.
    QSize sizeHint() const override { return {640, 260}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    history::TrendChart chart_;
    QString message_;
};

// What the history answered for the list of valves.
struct HistoryValveRow {
    history::Valve valve;
    int runs = 0;
    int invalidRuns = 0;
    std::optional<history::RunListRow> last;  // the latest valid run (else the latest)
};

struct HistoryOverview {
    enum class State { Ready, Missing, Refused };
    State state = State::Ready;
    std::string error;  // Refused: why, in the store's words
    std::vector<HistoryValveRow> valves;
};

// A valve's runs with the corrections that made them what they are now.
struct HistoryRunRow {
    history::RunListRow run;
    std::vector<history::Correction> corrections;
};

struct HistoryValveRuns {
    std::string error;
    std::vector<HistoryRunRow> runs;
};

struct HistoryTrend {
    std::string error;
    std::vector<history::TrendPoint> points;
};

class HistoryPane : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPane(QWidget* parent = nullptr);
    ~HistoryPane() override;

    // The history's address (filing::HistoryPath's answer); a new address
    // is read at the next refresh.
    void SetAddress(const std::string& address);
    const std::string& Address() const { return address_; }
    // Who adds an event or corrects a run: the window's operator, when it
    // has one; the user's login name otherwise.
    void SetOperatorSource(std::function<QString()> who) { who_ = std::move(who); }
    QString Who() const;

    // The valves shown (filtered), the chosen valve, its runs as listed.
    QStringList shownTags() const;
    QString chosenTag() const;
    QString chosenRunId() const;
    // The chosen run as its dialogs name it: "2026-03-14 09:30 on FV-101, as found (run id)".
    QString ChosenRunText() const;
    bool ChooseValve(const QString& tag);
    bool ChooseRun(const QString& runId);
    bool ChooseFigure(const QString& key);
    QString chosenFigure() const;
    // What the history answered last, as shown.
    const HistoryOverview& overview() const { return overview_; }
    const HistoryValveRuns& valveRuns() const { return runs_; }
    const HistoryTrend& trend() const { return trend_; }
    TrendView* trendView() const;
    // The line above the lists: loading, a missing or refused history, what
    // a change did.
    QString statusText() const;
    // Jobs asked of the history and not yet answered.
    int Pending() const { return history_ ? history_->Pending() : 0; }
    // The threads each job's connection lived on (tests: never the window's).
    std::vector<QThread*> ConnectionThreads() const;

    // The changes, each checked first: false with *refusal (and nothing
    // asked of the history) when a field is wrong. The pane is refreshed
    // when the history has answered.
    bool AddEvent(const QString& day, const QString& what, const QString& note, QString* refusal);
    bool MoveChosenRun(const QString& toTag, const QString& why, QString* refusal);
    bool InvalidateChosenRun(const QString& why, QString* refusal);

    // Each field's check, in the window's words (empty: fine).
    static QString DayRefusal(const QString& day);
    static QString TagRefusal(const QString& tag);
    static QString ReasonRefusal(const QString& why);
    // A figure's name as the window shows it.
    static QString FigureName(const std::string& key);
    // A run's label, verdict and correction as the window shows them.
    static QString LabelText(const std::string& label);
    static QString VerdictText(const std::string& verdict, const std::string& outcome);
    static QString CorrectionText(const history::Correction& c);
    // The dialog of Add event..., Move to valve... or Mark invalid..., while open.
    QDialog* dialog() const { return dialog_.data(); }

public slots:
    // Reads the history again: the valves, then the chosen valve's runs and
    // trend. Called when the tab is shown and when a run was filed.
    void Refresh();

signals:
    void compareWithRun(QString runId);
    void openRun(QString runId);
    // Every answer asked for so far is in (tests).
    void settled();

protected:
    void showEvent(QShowEvent* event) override;
    void connectNotify(const QMetaMethod& signal) override;

private:
    void LoadValves();
    void LoadValve();
    void LoadTrend();
    void ShowOverview();
    void ShowRuns();
    void ShowTrend();
    void ApplyFilter();
    void UpdateButtons();
    void SayStatus();
    QDialog* MakeDialog(const QString& name, const QString& title, QFormLayout** form, QLabel** refusal,
                        QDialogButtonBox** buttons);
    void AskEvent();
    void AskMove();
    void AskInvalidate();
    template <class Result>
    void Ask(std::function<Result(const std::string&)> work, std::function<void(Result)> done);

    std::unique_ptr<Ui::HistoryPane> ui_;
    std::string address_;
    std::unique_ptr<HistoryThread> history_;
    std::function<QString()> who_;
    HistoryOverview overview_;
    bool loaded_ = false;
    HistoryValveRuns runs_;
    HistoryTrend trend_;
    QString runsTag_;   // the valve runs_ are of
    QString trendKey_;  // the tag and figure trend_ is of
    unsigned valvesAsked_ = 0, runsAsked_ = 0, trendAsked_ = 0;
    int loading_ = 0;
    QString said_;  // what the last change did, or why it failed
    QPointer<QDialog> dialog_;
    std::shared_ptr<HistoryConnectionLog> threads_;
};

}  // namespace diagnostics
