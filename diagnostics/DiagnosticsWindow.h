// The window: connection, the other-master warning, the live view and the
// setpoint. The line itself is served by a LineWorker thread; the window
// takes its batches with each repaint, at most 20 times a second.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <memory>

#include "ConfirmMoveDialog.h"
#include "FindWorker.h"
#include "LineWorker.h"
#include "Limits.h"
#include "StepOptions.h"
#include "TestSetup.h"
#include "TypedEntry.h"

namespace Ui {
class DiagnosticsWindow;
}

namespace diagnostics {

class ReportAction;
class WindowFiling;
class HistoryPane;
class EarlierRuns;

class DiagnosticsWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 50;  // at most 20 repaints a second
    static constexpr int kValuesMs = 250;  // the Now panel's texts at most 4 times a second

    explicit DiagnosticsWindow(QWidget* parent = nullptr);
    ~DiagnosticsWindow() override;

    // Fills the connection fields and connects (the command line's start).
    void ConnectTo(const Connection& connection);
    // How long to listen for another master before polling (tests shorten it).
    void SetListenTime(Micros us) { listenUs_ = us; }

    Ui::DiagnosticsWindow* ui() const { return ui_.get(); }
    // The folder of the last test started, empty before.
    const QString& runFolder() const { return runFolder_; }
    LineWorker& worker() { return worker_; }
    // The question before the first move, while it is open.
    ConfirmMoveDialog* confirmDialog() const;
    // The enlarged plots, while open.
    QDialog* plotsDialog() const { return plotsDialog_.data(); }
    // Writes the plots as PNG at their own size through the link-refusing
    // writer; empty, or why not.
    QString WritePlotsPng(const QString& path) const;
    // "Save report...", for the run the Results tab shows.
    ReportAction* report() const { return report_; }
    // Repaints of the live view so far (benchmarks, tests).
    quint64 refreshes() const { return refreshes_; }
    bool testRunning() const { return testRunning_; }
    // Setpoint writes handed to the line so far (tests: nothing written).
    quint64 writesAsked() const { return writesAsked_; }
    // The travel limits in force, tenths of a percent.
    int Lowest() const { return lowest_; }
    int Highest() const { return highest_; }
    // Whether the Now panel's values are live (false: greyed and marked).
    bool valuesLive() const { return live_; }

    // The history a tagged run is filed in (filing::HistoryPath: --db,
    // else $VALVE_HISTORY_DB, else the default), its valves completing the
    // tag field.
    void UseHistory(const std::string& address);
    WindowFiling& filing() const { return *filing_; }
    // The Tests panel's valve tag, kind of run (its key: "as found") and
    // operator, as the command line gives them; empty ones are left.
    void PreselectRun(const QString& tag, const QString& kindKey, const QString& operatorName);
    // The history the window reads and files in.
    std::string HistoryAddress() const;
    // The History tab.
    HistoryPane* historyPane() const { return historyPane_; }

    // A refused entry in the window's words; `typed` is the field's text.
    static QString SayRefusal(const EntryRefusal& refusal, const QString& typed);

    // Earlier runs in the Results tab and the comparisons.
    EarlierRuns* earlierRuns() const { return earlier_; }


public slots:
    void Connect();
    void Disconnect();
    // Asks for a move to `setpoint` (tenths of a percent): within the travel
    // limits, after the one confirmation of the connection.
    void RequestMove(int setpoint);
    // F5: the test as the Tests panel sets it up, after its checks (the
    // step test's options, the limits file, the travel limits, the data
    // folder) and the one confirmation of the connection.
    void RunTest();
    // Esc: the test ends and the valve is sent back.
    void StopTest();
    // A run from the history into the Results tab, and the run shown
    // compared with a run from the history (for viewing).
    void OpenHistoryRun(const QString& runId);
    void CompareWithHistoryRun(const QString& runId);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FillPorts();
    void SelectDevice(const QString& device);
    QString SelectedDevice() const;
    bool FieldsToConnection(Connection* c, QString* why) const;
    void ShowConnection(const Connection& c);
    void SetConnected(bool on);
    void SetPolling(bool on);
    // The travel limits: committed by Enter in their fields, kept per
    // device and station.
    void CommitLimit(EntryField field, int tenths);
    void ApplyLimits();
    bool LimitsEdited() const;
    void UpdateSetpointProblem();
    void UpdateLimitsNote();
    void ShowRefusal(const EntryRefusal& refusal);
    QString LimitsKey(const Connection& c) const;
    void LoadLimitsFor(const Connection& c);
    void SaveLimits() const;
    // Move: the setpoint field's text as it stands.
    void MoveToField();
    void UpdateMoveEnabled();
    // The Now panel: values live, or greyed and marked with why not.
    void SetLive(bool live, const QString& why = {});
    void ClearValues();
    void RefuseTest(const QString& text);
    void SetUpResults();
    void EnlargePlots();
    void FitFiguresTable();
    void SavePlots();
    void SaveSettings() const;
    void LoadSettings();

    void OnOpened();
    void OnOpenFailed(const QString& text);
    void OnForeignMaster(const QString& frame);
    void OnPollingStarted();
    void OnDataReady();
    void TakeBatch();
    void OnSetpointResult(int setpoint, bool confirmed, const QString& why);
    void OnStationSilence(const QString& why);
    void OnLineLost(const QString& why);
    void Refresh();
    void ShowValues();
    // The setpoint field and slider at `setpoint`, without writing it.
    void ShowSetpointInFields(int setpoint);
    TestForm FormFromFields() const;
    void FieldsFromForm(const TestForm& form);
    void SayTest(const QString& text);
    void SaveTestSettings(const TestForm& form) const;
    void LoadTestSettings();
    void BeginTest(const steptest::Options& options, const TestForm& form, const std::vector<steptest::Limit>& limits);
    void SetTestRunning(bool on);
    void OnTestStarted(const QString& folder);
    void ShowTestStatus(const TestStatus& status);
    void OnTestEnded();
    void ShowResults(const TestEnd& end);
    // A tagged run filed in the history as it ended, off the window's thread.
    void FileInHistory(const TestEnd& end);

    std::unique_ptr<Ui::DiagnosticsWindow> ui_;
    LineWorker worker_;
    Connection connection_;
    Micros listenUs_ = 1000000;
    bool connected_ = false;
    bool polling_ = false;
    bool moveConfirmed_ = false;
    bool testRunning_ = false;
    bool closeAfterTest_ = false;
    bool stopAsked_ = false;       // Stop was pressed for the test under way
    double rampSeconds_ = 0;       // the ramp's own time, after the steps
    QElapsedTimer testClock_;      // since the test was started
    QString runFolder_;
    QPointer<ConfirmMoveDialog> confirm_;
    int lowest_ = 0, highest_ = 1000;  // the travel limits in force
    QString limitsNote_;               // what Connect said about them
    quint64 writesAsked_ = 0;
    std::vector<steptest::Limit> testLimits_;  // what the last test is held against
    QPointer<QDialog> plotsDialog_;
    ReportAction* report_ = nullptr;
    bool live_ = false;
    WindowFiling* filing_ = nullptr;  // a child of the window
    bool historyChecking_ = false;    // the history is being looked at before a run
    bool historyChecked_ = false;     // ... and will take the run about to start
    bool closeAfterFiling_ = false;
    EarlierRuns* earlier_ = nullptr;

    // The newest values, shown by Refresh().
    LiveBatch latest_;
    bool haveSample_ = false;
    LiveSample last_;
    QElapsedTimer sinceRefresh_;
    QTimer refreshTimer_;
    QElapsedTimer sinceValues_;
    QTimer valuesTimer_;
    quint64 refreshes_ = 0;

    // Find: the line settings and station searched on the selected port
    // while not connected; what answered fills the fields for Connect.
public:
    // The search's timeouts (tests shorten or lengthen them).
    void SetFindSettings(const steptest::FindSettings& settings) { findSettings_ = settings; }
    bool findRunning() const { return findRunning_; }
    // The progress and its Cancel button, while a search runs.
    QProgressDialog* findDialog() const { return findDialog_.data(); }

public slots:
    // Ctrl+F: searches the selected port (not while connected or testing).
    void Find();

private:
    void SetUpFind();
    void UpdateFindEnabled();
    void OnFindProgress(double fraction, const QStringList& lines);
    void OnFindEnded();

    HistoryPane* historyPane_ = nullptr;

    FindWorker finder_;
    steptest::FindSettings findSettings_;
    bool findRunning_ = false;
    QString findDevice_;
    QPointer<QProgressDialog> findDialog_;
    QPointer<QProgressBar> findBar_;
};

}  // namespace diagnostics
