// Earlier runs in the window: a kept run folder or a run from the history
// opened into the Results tab (said to be an earlier run, with its folder or
// history id, date, tag and label), the run shown last brought back at the
// next start, and comparisons: one chosen in the Tests panel before a run is
// written into the run's summary as positioner-steptest's --compare writes
// it; one chosen afterwards for the run shown is for viewing only (nothing
// kept or filed is rewritten). Every history query runs on the history's
// thread.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "EarlierRunFiles.h"
#include "Limits.h"
#include "ResultsView.h"

class QMainWindow;

namespace Ui {
class DiagnosticsWindow;
}

namespace diagnostics {

class HistoryThread;

class EarlierRuns : public QObject {
    Q_OBJECT
public:
    // The QSettings keys of the run shown last and of the Tests panel's choice.
    static constexpr const char* kShownFolderKey = "results/shown_folder";
    static constexpr const char* kShownHistoryKey = "results/shown_history_run";
    static constexpr const char* kChoiceKey = "test/compare";
    static constexpr const char* kChoiceFolderKey = "test/compare_folder";

    // historyAddress: where the history is (asked each time it is needed).
    // fit: the window fits the figures table to the tab.
    EarlierRuns(QMainWindow* window, Ui::DiagnosticsWindow* ui, std::function<std::string()> historyAddress,
                std::function<void()> fit);
    ~EarlierRuns() override;

    // The run shown last (kept in QSettings) shown again; a folder gone
    // since is said quietly.
    void RestoreLast();

    // The run just made in the window (its summary as kept, with the
    // comparison chosen before it when there was one), drawn by the window
    // with the failed limits marked; limits: what it was held against.
    void ShowMadeRun(const RunView& view, const std::string& folder, const std::vector<steptest::Limit>& limits);

    // The run the Results tab shows, when any; whether it is an earlier one.
    const std::optional<EarlierRunData>& Shown() const { return shown_; }
    bool ShowingEarlier() const { return shownEarlier_; }
    // The comparison the Results tab shows: the run's own, or one chosen
    // for viewing.
    const std::optional<steptest::Comparison>& ShownComparison() const { return comparison_; }
    // Whether the comparison shown was chosen afterwards (not in the summary).
    bool ComparisonForViewing() const { return forViewing_; }

    // What the Results tab says of the run it shows, and of the last refusal.
    QLabel* shownLabel() const { return shownLabel_; }
    QLabel* noticeLabel() const { return noticeLabel_; }
    QTableWidget* comparisonTable() const { return comparisonTable_; }
    QLabel* comparisonLabel() const { return comparisonLabel_; }
    QComboBox* choiceCombo() const { return choiceCombo_; }
    // History jobs asked and not yet answered.
    int HistoryPending() const;

    // The Tests panel's choice is held while a test runs.
    void SetTestRunning(bool on);

    // The Tests panel's choice (also set by the combo and its folder dialog).
    void SetChoice(const CompareChoice& choice);
    CompareChoice Choice() const { return choice_; }

    // Before a run: true when the comparison chosen is read and may be
    // compared with (TakeRunAmend() then gives what completes the run's
    // summary); false while the history is asked (again() is called with
    // the answer: empty, or why the test cannot start) or when refused
    // (*refusal says why).
    bool PrepareRun(const QString& tag, std::function<void(const QString&)> again, QString* refusal);
    std::function<void(steptest::RunSummary&)> TakeRunAmend();

public slots:
    // "Open run...": a folder dialog starting in the runs folder.
    void AskOpenFolder();
    void OpenFolder(const QString& folder);
    void OpenHistoryRun(const QString& runId);
    // "Compare with...": a menu of a folder, the valve's last as-found,
    // a history run by id, none.
    void AskCompare();
    void CompareWithFolder(const QString& folder);
    void CompareWithLastAsFound();
    void CompareWithHistoryRun(const QString& runId);
    void ClearComparison();

signals:
    // The Results tab shows another run or comparison.
    void changed();

private:
    void Install();
    HistoryThread& History();
    // The run read from the history on its thread, then(run) with it; a
    // refusal is said in the notice line.
    void ReadFromHistory(const QString& runId, std::function<void(const EarlierRunData&)> then);
    void Show(const EarlierRunData& run, bool earlier);
    void ShowComparisonOf(const std::optional<steptest::Comparison>& c, bool forViewing);
    // The figures of the run shown again: its failed limits (a run just
    // made) and its worse figures marked.
    void RedrawFigures();
    void Notice(const QString& text);
    QString OpenRefusal(OpenProblem problem, const QString& where, const std::string& detail) const;
    QString ComparisonRefusal(NotComparableKind kind, const QString& which) const;
    // Compares the run shown with `earlier`, for viewing.
    void CompareShownWith(const EarlierRunData& earlier);
    QString Describe(const EarlierRunData& run, bool earlier) const;
    void Remember() const;
    void OnChoiceActivated(int index);
    void ShowChoiceFolder();

    QMainWindow* window_;
    Ui::DiagnosticsWindow* ui_;
    std::function<std::string()> historyAddress_;
    std::function<void()> fit_;
    std::unique_ptr<HistoryThread> history_;

    std::optional<EarlierRunData> shown_;
    bool shownEarlier_ = false;
    std::vector<steptest::Limit> limits_;  // the run just made was held against them
    std::optional<steptest::Comparison> comparison_;
    bool forViewing_ = false;

    CompareChoice choice_;
    // The earlier run read for the next run, and for which choice and tag.
    std::optional<EarlierRunData> prepared_;
    QString preparedFor_;
    bool asking_ = false;

    QPointer<QLabel> shownLabel_;
    QPointer<QLabel> noticeLabel_;
    QPointer<QWidget> comparisonBox_;
    QPointer<QLabel> comparisonLabel_;
    QPointer<QTableWidget> comparisonTable_;
    QPointer<QComboBox> choiceCombo_;
    QPointer<QPushButton> openButton_;
    QPointer<QPushButton> compareButton_;
};

}  // namespace diagnostics
