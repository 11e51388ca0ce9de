// The window: connection, the other-master warning, the live view and the
// setpoint. The line itself is served by a LineWorker thread; the window
// takes its batches when told, and repaints at most about 30 times a second.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "ConfirmMoveDialog.h"
#include "LineWorker.h"

namespace Ui {
class DiagnosticsWindow;
}

namespace diagnostics {

class DiagnosticsWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 33;  // at most ~30 repaints a second

    explicit DiagnosticsWindow(QWidget* parent = nullptr);
    ~DiagnosticsWindow() override;

    // Fills the connection fields and connects (the command line's start).
    void ConnectTo(const Connection& connection);
    // How long to listen for another master before polling (tests shorten it).
    void SetListenTime(Micros us) { listenUs_ = us; }

    Ui::DiagnosticsWindow* ui() const { return ui_.get(); }
    LineWorker& worker() { return worker_; }
    // The question before the first move, while it is open.
    ConfirmMoveDialog* confirmDialog() const;
    // Repaints of the live view so far (benchmarks, tests).
    quint64 refreshes() const { return refreshes_; }

public slots:
    void Connect();
    void Disconnect();
    // Asks for a move to `setpoint` (tenths of a percent): within the travel
    // limits, after the one confirmation of the connection.
    void RequestMove(int setpoint);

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
    void TravelLimitsChanged();
    int Lowest() const;
    int Highest() const;
    void SaveSettings() const;
    void LoadSettings();

    void OnOpened();
    void OnOpenFailed(const QString& text);
    void OnForeignMaster(const QString& frame);
    void OnPollingStarted();
    void OnDataReady();
    void OnSetpointResult(int setpoint, bool confirmed, const QString& why);
    void OnStationSilence(const QString& why);
    void OnLineLost(const QString& why);
    void Refresh();

    std::unique_ptr<Ui::DiagnosticsWindow> ui_;
    LineWorker worker_;
    Connection connection_;
    Micros listenUs_ = 1000000;
    bool connected_ = false;
    bool polling_ = false;
    bool moveConfirmed_ = false;  // the valve may move on this connection
    QPointer<ConfirmMoveDialog> confirm_;

    // The newest values, shown by Refresh().
    LiveBatch latest_;
    bool haveSample_ = false;
    LiveSample last_;
    QElapsedTimer sinceRefresh_;
    QTimer refreshTimer_;
    quint64 refreshes_ = 0;
};

}  // namespace diagnostics
