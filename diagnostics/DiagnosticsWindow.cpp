/*
 * Runs the main window for a valve positioner: it connects over a serial line, charts the answers,
 * writes setpoints, runs step tests and shows and files their results. The fields become a
 * Connection that worker_ opens; its signals reach the On... slots, which set connected_,
 * polling_, haveSample_, live_ and testRunning_, and those flags decide which controls are
 * enabled. TakeBatch collects samples and Refresh paints them at a limited rate. A setpoint write
 * or a test needs polling and a confirmation given once per connection. Positions, setpoints and
 * travel limits are whole tenths of a percent.
 */
#include "DiagnosticsWindow.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QColor>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QStatusBar>
#include <QFileDialog>
#include <QSettings>
#include <QSignalBlocker>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTime>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "CommandLine.h"
#include "ConfirmMoveDialog.h"
#include "EarlierRuns.h"
#include "FailureMarks.h"
#include "HistoryPane.h"
#include "SaveToHistory.h"
#include "ResultsView.h"
#include "ReportAction.h"
#include "OutputFile.h"
#include "ComboKeys.h"
#include "RunRecovery.h"
#include "RunSession.h"
#include "RunStore.h"
#include "RunStamp.h"
#include "SaveToHistory.h"
#include "LimitsFile.h"
#include "RenderFiles.h"
#include "Limits.h"
#include "StepOptions.h"
#include "SerialPorts.h"
#include "RunCheck.h"
#include "SaveToHistory.h"
#include "WindowFiling.h"
#include "ui_DiagnosticsWindow.h"

namespace diagnostics {

namespace {

// Seconds of chart shown, in the order of windowCombo's items: index 2 is 60 s. The settings keep
// the seconds and not the index, so LoadSettings looks the value up here, and a length that is not
// in the list leaves the combo as it is.
constexpr int kWindowSeconds[] = {10, 30, 60, 120, 300, 600};
// TakeBatch drops the oldest rows from the top beyond this number, so a busy second master cannot
// make the list grow without end.
constexpr int kMaxForeignRows = 500;

// Tenths of a percent as text: 425 gives "42.5 %", and a deviation of -13 gives "-1.3 %".
QString Percent(int tenths) { return QString::number(tenths / 10.0, 'f', 1) + QStringLiteral(" %"); }

// These words are also the parity combo's keys and what SaveSettings writes, so changing one here
// means changing it there too. None leaves the switch and shares the last return.
const char* ParityWord(serial::Parity p) {
    switch (p) {
    case serial::Parity::Odd: return "odd";
    case serial::Parity::Even: return "even";
    case serial::Parity::None: break;
    }
    return "none";
}

}  // namespace

// The order matters. The fields are filled before their signals are connected, so filling them
// cannot ask for a move or store limits; what those signals would have done is then done once by
// hand (the chart's window, ApplyLimits, enableTestFields). earlier_ is made before RestoreLast
// uses it, and the worker's signals are connected before anything can open a line.
DiagnosticsWindow::DiagnosticsWindow(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::DiagnosticsWindow>()) {
    ui_->setupUi(this);
    ui_->foreignBox->hide();
    // The figures above the plots: a third of the height, up to the user.
    ui_->resultsSplitter->setStretchFactor(0, 1);
    ui_->resultsSplitter->setStretchFactor(1, 2);
    ui_->resultsSplitter->setSizes({230, 460});
    historyPane_ = new HistoryPane(ui_->tabs);
    historyPane_->setObjectName(QStringLiteral("historyPane"));
    // filing_ does not exist yet, so HistoryAddress answers with the default path here; UseHistory
    // below gives the pane its address again once filing_ is made.
    historyPane_->SetAddress(HistoryAddress());
    ui_->tabs->addTab(historyPane_, tr("History"));
    // Corrections and events are made in the operator's name.
    historyPane_->SetOperatorSource([this] { return ui_->operatorEdit->text(); });
    FillPorts();
    ui_->baudCombo->setCurrentText(QStringLiteral("19200"));
    ui_->stationEdit->setText(QStringLiteral("1"));
    ui_->signalLossLamp->setActive(false);
    ui_->pressureLowLamp->setActive(false);
    LoadSettings();
    LoadTestSettings();
    ui_->operatorEdit->setText(QSettings().value(QStringLiteral("test/operator")).toString());
    UseHistory(filing::HistoryPath({}));

    // FillPorts empties the combo, so the device is remembered by its path and selected again
    // afterwards, even when the new list no longer has it.
    connect(ui_->refreshButton, &QPushButton::clicked, this, [this] {
        const QString device = SelectedDevice();
        FillPorts();
        SelectDevice(device);
    });
    connect(ui_->connectButton, &QPushButton::clicked, this, &DiagnosticsWindow::Connect);
    connect(ui_->actionConnect, &QAction::triggered, this, &DiagnosticsWindow::Connect);
    connect(ui_->disconnectButton, &QPushButton::clicked, this, &DiagnosticsWindow::Disconnect);
    connect(ui_->actionDisconnect, &QAction::triggered, this, &DiagnosticsWindow::Disconnect);
    connect(ui_->actionQuit, &QAction::triggered, this, &QWidget::close);
    // The button and the menu entry share this. The phase is asked again at the click, because the
    // worker may have moved on since the choice was offered. The words set here stay, as
    // OnPollingStarted leaves the label alone while the box of foreign frames is shown.
    const auto pollAnyway = [this] {
        if (worker_.phase() != LineWorker::Phase::ForeignMaster) return;
        ui_->lineStatusLabel->setText(tr("Polling although another master was heard: you chose to."));
        worker_.AllowPolling();
    };
    connect(ui_->pollAnywayButton, &QPushButton::clicked, this, pollAnyway);
    connect(ui_->actionPollAnyway, &QAction::triggered, this, pollAnyway);
    // The setpoint and the travel limits: what is typed stays as typed; Enter
    // or Move hands on the number shown, or says why it cannot.
    ui_->setpointField->SetField(EntryField::Setpoint);
    ui_->lowestField->SetField(EntryField::Lowest);
    ui_->highestField->SetField(EntryField::Highest);
    connect(ui_->moveButton, &QPushButton::clicked, this, &DiagnosticsWindow::MoveToField);
    connect(ui_->actionMove, &QAction::triggered, this, &DiagnosticsWindow::MoveToField);
    // Enter in the field moves; leaving it does not.
    connect(ui_->setpointField, &PercentField::committed, this, [this] { MoveToField(); });
    connect(ui_->setpointField, &PercentField::refused, this, &DiagnosticsWindow::ShowRefusal);
    connect(ui_->setpointField, &PercentField::entryChanged, this, &DiagnosticsWindow::UpdateSetpointProblem);
    // The slider: the field follows the handle; a write where it is let go
    // or a keyboard step.
    connect(ui_->setpointSlider, &QSlider::sliderMoved, this, [this](int v) { ui_->setpointField->ShowTenths(v); });
    // Every change of the slider's value asks for a move, so code that only wants to show a number
    // must block the slider's signals first, as ShowSetpointInFields and ApplyLimits do.
    connect(ui_->setpointSlider, &QSlider::valueChanged, this, [this](int v) {
        ui_->setpointField->ShowTenths(v);
        RequestMove(v);
    });
    // One set of connections serves both limits: the field itself tells through field() which
    // limit a committed number is for.
    for (PercentField* f : {ui_->lowestField, ui_->highestField}) {
        connect(f, &PercentField::committed, this, [this, f](int v) { CommitLimit(f->field(), v); });
        connect(f, &PercentField::refused, this, &DiagnosticsWindow::ShowRefusal);
        connect(f, &PercentField::entryChanged, this, &DiagnosticsWindow::UpdateLimitsNote);
    }
    // The combos' items by their untranslated keys, in the form's order.
    SetKeys(ui_->parityCombo, {QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")});
    SetKeys(ui_->sequenceCombo, {QStringLiteral("small"), QStringLiteral("standard"), QStringLiteral("large"),
                                 QStringLiteral("custom")});
    SetKeys(ui_->kindCombo, {QStringLiteral("routine"), QStringLiteral("as found"), QStringLiteral("as left")});
    connect(ui_->windowCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < int(std::size(kWindowSeconds))) ui_->chart->SetWindowSeconds(kWindowSeconds[i]);
    });
    // LoadSettings chose the combo's item before the signal above was connected, so the chart is
    // told here. With no item selected the index is -1, which max turns into the first length.
    ui_->chart->SetWindowSeconds(kWindowSeconds[std::max(0, ui_->windowCombo->currentIndex())]);
    connect(ui_->yAxisCombo, &QComboBox::currentIndexChanged, this,
            [this](int i) { ui_->chart->SetFollow(i == 1); });
    ApplyLimits();
    ClearValues();
    SetLive(false, tr("Not connected: no values read."));
    ui_->staleLabel->hide();

    // Ctrl+Tab and Ctrl+Shift+Tab move between the panels wherever the
    // focus is.
    const auto step = [this](int by) {
        // n is added before the remainder is taken, because C++ keeps the sign of a negative one:
        // with 3 tabs, one step back from tab 0 gives (0 - 1 + 3) % 3 = 2, the last tab.
        const int n = ui_->tabs->count();
        ui_->tabs->setCurrentIndex((ui_->tabs->currentIndex() + by + n) % n);
    };
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    next->setContext(Qt::WindowShortcut);
    connect(next, &QShortcut::activated, this, [step] { step(1); });
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    previous->setContext(Qt::WindowShortcut);
    connect(previous, &QShortcut::activated, this, [step] { step(-1); });
    // Shift+Tab can reach Qt as Key_Backtab or as Key_Tab with Shift, depending on the platform,
    // so the way back is bound to both.
    auto* previous2 = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
    previous2->setContext(Qt::WindowShortcut);
    connect(previous2, &QShortcut::activated, this, [step] { step(-1); });

    // The Tests panel.
    const auto enableTestFields = [this] {
        // Each field is greyed from the state of the others alone: steps can be typed only for the
        // "custom" key, a start only while the list of points is blank. That makes the lambda fit
        // for any of the signals below, and for the one call by hand that sets the first state.
        ui_->stepsEdit->setEnabled(KeyOf(ui_->sequenceCombo) == QLatin1String("custom"));
        ui_->startSpin->setEnabled(ui_->pointsEdit->text().trimmed().isEmpty());
        ui_->deadBandMaxSpin->setEnabled(ui_->deadBandCheck->isChecked());
        for (QWidget* w : {static_cast<QWidget*>(ui_->rampLoSpin), static_cast<QWidget*>(ui_->rampHiSpin),
                           static_cast<QWidget*>(ui_->rampRateSpin)})
            w->setEnabled(ui_->rampCheck->isChecked());
    };
    connect(ui_->sequenceCombo, &QComboBox::currentIndexChanged, this, enableTestFields);
    connect(ui_->pointsEdit, &QLineEdit::textChanged, this, enableTestFields);
    connect(ui_->deadBandCheck, &QCheckBox::toggled, this, enableTestFields);
    connect(ui_->rampCheck, &QCheckBox::toggled, this, enableTestFields);
    enableTestFields();
    connect(ui_->limitsBrowseButton, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, tr("Limits file"), ui_->limitsEdit->text());
        if (!file.isEmpty()) ui_->limitsEdit->setText(file);
    });
    connect(ui_->runButton, &QPushButton::clicked, this, &DiagnosticsWindow::RunTest);
    connect(ui_->actionRun, &QAction::triggered, this, &DiagnosticsWindow::RunTest);
    connect(ui_->stopButton, &QPushButton::clicked, this, &DiagnosticsWindow::StopTest);
    connect(ui_->actionStop, &QAction::triggered, this, [this] {
        // Esc: the test stops, or the search is cancelled.
        if (findRunning_) {
            if (findDialog_) findDialog_->cancel();
            else finder_.Cancel();
            return;
        }
        StopTest();
    });
    SetUpResults();
    earlier_ = new EarlierRuns(
        this, ui_.get(), [this] { return HistoryAddress(); }, [this] { FitFiguresTable(); });
    // The report is of the run the Results tab shows, with the comparison
    // shown beside it.
    connect(earlier_, &EarlierRuns::changed, this, [this] {
        const std::optional<EarlierRunData>& shown = earlier_->Shown();
        // With no run shown the report loses its run too, so it cannot be made of one that has
        // left the tab.
        if (!shown) {
            report_->Clear();
            return;
        }
        RunView view;
        if (ui_->runPlots->HasRun() && ui_->runPlots->View().summary.runId == shown->summary.runId)
            view = ui_->runPlots->View();  // the run just made: its ramp's points too
        else {
            view.samples = shown->samples;
            view.title = steptest::PlotTitle(steptest::LocalText(shown->summary.started), shown->summary.device,
                                             shown->summary.format, shown->summary.address);
        }
        view.summary = shown->summary;
        report_->SetRun(view, QString::fromStdString(shown->folder),
                        earlier_->ComparisonForViewing() ? earlier_->ShownComparison() : std::nullopt);
    });
    // The History tab's runs opened and compared with in the Results tab.
    connect(historyPane_, &HistoryPane::openRun, this, [this](const QString& runId) {
        OpenHistoryRun(runId);
        ui_->tabs->setCurrentWidget(ui_->resultsTab);
    });
    connect(historyPane_, &HistoryPane::compareWithRun, this, [this](const QString& runId) {
        CompareWithHistoryRun(runId);
        ui_->tabs->setCurrentWidget(ui_->resultsTab);
    });

    connect(&worker_, &LineWorker::opened, this, &DiagnosticsWindow::OnOpened);
    connect(&worker_, &LineWorker::openFailed, this, &DiagnosticsWindow::OnOpenFailed);
    connect(&worker_, &LineWorker::foreignMaster, this, &DiagnosticsWindow::OnForeignMaster);
    connect(&worker_, &LineWorker::pollingStarted, this, &DiagnosticsWindow::OnPollingStarted);
    connect(&worker_, &LineWorker::dataReady, this, &DiagnosticsWindow::OnDataReady);
    connect(&worker_, &LineWorker::setpointResult, this, &DiagnosticsWindow::OnSetpointResult);
    connect(&worker_, &LineWorker::stationSilence, this, &DiagnosticsWindow::OnStationSilence);
    connect(&worker_, &LineWorker::lineLost, this, &DiagnosticsWindow::OnLineLost);
    connect(&worker_, &LineWorker::testStarted, this, &DiagnosticsWindow::OnTestStarted);
    connect(&worker_, &LineWorker::testEnded, this, &DiagnosticsWindow::OnTestEnded);
    // Sets the first enabled state of the panel through the same path that the end of a run takes.
    SetTestRunning(false);

    // This timer runs only when OnDataReady held a batch back, so the last samples before a pause
    // are still painted.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        TakeBatch();
        Refresh();
    });
    valuesTimer_.setSingleShot(true);
    connect(&valuesTimer_, &QTimer::timeout, this, &DiagnosticsWindow::ShowValues);
    // Started here because elapsed() of a QElapsedTimer that was never started is undefined, and
    // OnDataReady asks it at the first sample.
    sinceRefresh_.start();
    SetUpFind();

    // A run the window (or the computer) left in progress is closed as cut
    // before anything else is run.
    QStringList completed;
    for (const CompletedRun& r : CompleteUnfinishedRuns(RunsRoot())) completed << QString::fromStdString(r.text);
    if (!completed.isEmpty()) {
        ui_->runStatusLabel->setText(completed.join(QLatin1Char('\n')));
        statusBar()->showMessage(completed.join(QLatin1Char(' ')));
    }
    // The run shown last, as it is now that those are completed.
    earlier_->RestoreLast();
}

// Until UseHistory has made filing_, the default path stands in, so callers need no null check of
// their own.
std::string DiagnosticsWindow::HistoryAddress() const { return filing_ ? filing_->Address() : filing::HistoryPath({}); }

// Closed in the body, while ui_ and the other members that the worker's slots use still exist.
DiagnosticsWindow::~DiagnosticsWindow() { worker_.Close(); }

ConfirmMoveDialog* DiagnosticsWindow::confirmDialog() const { return confirm_.data(); }

// Each item shows a label and carries the device path as its data; SelectDevice and SelectedDevice
// work by that path. The clear also drops a device that SelectDevice had added, which is why a
// caller who wants to keep the selection must put it back.
void DiagnosticsWindow::FillPorts() {
    ui_->portCombo->clear();
    for (const PortEntry& p : ListPorts()) {
        ui_->portCombo->addItem(QString::fromStdString(p.label), QString::fromStdString(p.device));
        if (!p.present) {
            // Still there to choose (a device may be plugged in later), but
            // greyed and said: nothing answers there now.
            const int i = ui_->portCombo->count() - 1;
            ui_->portCombo->setItemData(i, QColor(Qt::gray), Qt::ForegroundRole);
            ui_->portCombo->setItemData(i, tr("No serial port stands behind this device now."), Qt::ToolTipRole);
        }
    }
}

// A path that is not listed, such as /dev/ttyUSB7 from the settings, is added under its own name
// and selected, so a saved or named device is kept even when ListPorts does not report it.
void DiagnosticsWindow::SelectDevice(const QString& device) {
    int i = ui_->portCombo->findData(device);
    if (i < 0) {
        ui_->portCombo->addItem(device, device);
        i = ui_->portCombo->count() - 1;
    }
    ui_->portCombo->setCurrentIndex(i);
}

// Once something is typed, the combo's text and its current item can differ. Only while the text
// still equals the item's label is the item's path returned; otherwise the trimmed text is itself
// the path. An empty text gives an empty path, which FieldsToConnection and Find refuse.
QString DiagnosticsWindow::SelectedDevice() const {
    const QString typed = ui_->portCombo->currentText().trimmed();
    const int i = ui_->portCombo->currentIndex();
    if (i >= 0 && ui_->portCombo->itemText(i) == typed) return ui_->portCombo->itemData(i).toString();
    return typed;  // a path typed in
}

// On false the reason is in why and c may be partly filled, so c is to be used only after true.
// Connect therefore works on a local Connection and copies it to connection_ when the fields have
// passed.
bool DiagnosticsWindow::FieldsToConnection(Connection* c, QString* why) const {
    c->device = SelectedDevice().toStdString();
    if (c->device.empty()) {
        *why = tr("Choose a port or type a device path.");
        return false;
    }
    c->format.baud = ui_->baudCombo->currentText().toInt();
    const QString parity = KeyOf(ui_->parityCombo);
    c->format.parity = parity == QLatin1String("odd")    ? serial::Parity::Odd
                       : parity == QLatin1String("even") ? serial::Parity::Even
                                                         : serial::Parity::None;
    c->format.stopBits = ui_->stopBitsCombo->currentText().toInt();
    if (!cli::ParseStation(ui_->stationEdit->text().toStdString(), &c->station)) {
        *why = tr("The station is not a number: decimal, $1A, 0x1A or x1A.");
        return false;
    }
    return true;
}

void DiagnosticsWindow::ShowConnection(const Connection& c) {
    SelectDevice(QString::fromStdString(c.device));
    ui_->baudCombo->setCurrentText(QString::number(c.format.baud));
    SelectKey(ui_->parityCombo, QString::fromLatin1(ParityWord(c.format.parity)));
    ui_->stopBitsCombo->setCurrentText(QString::number(c.format.stopBits));
    ui_->stationEdit->setText(QString::number(c.station));
}

// Goes by way of the fields, so the window shows what it connects to and the same checks apply as
// to a click on Connect.
void DiagnosticsWindow::ConnectTo(const Connection& connection) {
    ShowConnection(connection);
    Connect();
}

// What the last connection left is reset before the worker opens the new one, since its signals
// fill the same labels, list and chart. With moveConfirmed_ false the first move asks again, and
// with haveSample_ false the move controls stay off until a sample arrives. connected_ is true
// from here on, while the port is still being opened; the outcome comes later through OnOpened or
// OnOpenFailed.
void DiagnosticsWindow::Connect() {
    if (connected_) return;
    Connection c;
    QString why;
    if (!FieldsToConnection(&c, &why)) {
        ui_->lineStatusLabel->setText(why);
        return;
    }
    connection_ = c;
    // What was said about the last connection goes with it.
    statusBar()->clearMessage();
    ui_->writeResultLabel->clear();
    ui_->runStatusLabel->clear();
    ui_->runProgress->reset();
    // Must come before SaveSettings, which writes the limits in force: the other way round, the
    // previous valve's limits would be stored as the last ones used.
    LoadLimitsFor(c);
    SaveSettings();
    moveConfirmed_ = false;
    haveSample_ = false;
    latest_ = LiveBatch{};
    ui_->chart->Clear();
    ui_->foreignList->clear();
    ui_->foreignBox->hide();
    ClearValues();
    SetLive(false, tr("Nothing read yet from this connection."));
    SetConnected(true);
    ui_->lineStatusLabel->setText(tr("Opening %1...").arg(QString::fromStdString(c.device)));
    worker_.Open(c, listenUs_);
}

// An open confirmation is rejected first, so that its handler reports the cancelled move or test
// and no question about a closed line is left standing. The values stay on view, marked with the
// time they stopped being live.
void DiagnosticsWindow::Disconnect() {
    if (!connected_) return;
    if (confirm_) confirm_->reject();
    worker_.Close();
    SetPolling(false);
    SetConnected(false);
    ui_->foreignBox->hide();
    SetLive(false, tr("Not live: disconnected at %1. These are the last values read.")
                       .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    ui_->lineStatusLabel->setText(tr("Disconnected."));
}

// The line's fields are locked while connected, so they go on showing the connection in use. The
// two ways to poll anyway are only switched off here; OnForeignMaster alone switches them on, once
// there is something to decide.
void DiagnosticsWindow::SetConnected(bool on) {
    connected_ = on;
    for (QWidget* w : {static_cast<QWidget*>(ui_->portCombo), static_cast<QWidget*>(ui_->refreshButton),
                       static_cast<QWidget*>(ui_->baudCombo), static_cast<QWidget*>(ui_->parityCombo),
                       static_cast<QWidget*>(ui_->stopBitsCombo), static_cast<QWidget*>(ui_->stationEdit),
                       static_cast<QWidget*>(ui_->connectButton)})
        w->setEnabled(!on);
    ui_->actionConnect->setEnabled(!on);
    ui_->disconnectButton->setEnabled(on);
    ui_->actionDisconnect->setEnabled(on);
    if (!on) {
        ui_->pollAnywayButton->setEnabled(false);
        ui_->actionPollAnyway->setEnabled(false);
    }
    UpdateFindEnabled();
}

// The Run action needs polling and no test under way. SetTestRunning applies the same condition,
// so the two may be called in either order.
void DiagnosticsWindow::SetPolling(bool on) {
    polling_ = on;
    UpdateMoveEnabled();
    ui_->actionRun->setEnabled(on && !testRunning_);
}

void DiagnosticsWindow::UpdateMoveEnabled() {
    // Nothing moves before the station has answered: until then the fields
    // do not know where the valve is.
    const bool on = polling_ && haveSample_;
    ui_->moveButton->setEnabled(on);
    ui_->actionMove->setEnabled(on);
    ui_->setpointSlider->setEnabled(on);
}

// The path by which a number from the field or the slider becomes a write. The first move on a
// connection only opens the dialog and returns; when it is accepted, the handler sets
// moveConfirmed_ and calls this again, so every guard is applied anew to limits or a line that
// changed meanwhile. With limits of 100 and 900, a request for 950 is answered with "95.0 % is
// outside the travel limits (10.0 % to 90.0 %)", and both ends themselves are allowed.
void DiagnosticsWindow::RequestMove(int setpoint) {
    if (!polling_ || !haveSample_) return;
    // While a limit is being edited, the screen shows a number that is not in force, so it is not
    // clear which range the move should be held to; nothing is written until that is settled.
    if (LimitsEdited()) {
        ui_->writeResultLabel->setText(
            tr("Not written: a travel limit is being edited; Enter applies it, Esc puts it back."));
        return;
    }
    if (setpoint < Lowest() || setpoint > Highest()) {
        ui_->writeResultLabel->setText(tr("%1 is outside the travel limits (%2 to %3): not written.")
                                           .arg(Percent(setpoint), Percent(Lowest()), Percent(Highest())));
        return;
    }
    // Looked at before confirm_: when the dialog's handler calls back in here, the dialog is only
    // due for deletion and confirm_ may still point to it, so the other order would drop the move
    // just accepted.
    if (moveConfirmed_) {
        ui_->writeResultLabel->setText(tr("Writing %1...").arg(Percent(setpoint)));
        ++writesAsked_;
        worker_.WriteSetpoint(setpoint, Lowest(), Highest());
        return;
    }
    if (confirm_) return;  // already asking
    confirm_ = new ConfirmMoveDialog(Lowest(), Highest(), tr("to %1").arg(Percent(setpoint)), this);
    confirm_->setAttribute(Qt::WA_DeleteOnClose);
    // The setpoint is captured by value, so the number asked about is the one written, whatever
    // the field shows by then. polling_ is asked again because the line can be lost while the
    // question stands.
    connect(confirm_, &QDialog::finished, this, [this, setpoint](int result) {
        if (result != QDialog::Accepted || !polling_) {
            ui_->writeResultLabel->setText(tr("Not moved: cancelled."));
            return;
        }
        moveConfirmed_ = true;
        RequestMove(setpoint);
    });
    confirm_->open();
}

// Reads the Tests panel as it stands and judges nothing; RunTest does that. Combos give their
// untranslated keys, and typed text is trimmed, so a tag of blanks counts as no tag and its run is
// not filed.
TestForm DiagnosticsWindow::FormFromFields() const {
    TestForm f;
    f.sequence = KeyOf(ui_->sequenceCombo).toStdString();
    f.customSteps = ui_->stepsEdit->text().trimmed().toStdString();
    f.startPct = ui_->startSpin->value();
    f.points = ui_->pointsEdit->text().trimmed().toStdString();
    f.settleMs = static_cast<int>(ui_->settleSpin->value());
    f.maxHoldMs = static_cast<int>(ui_->holdSpin->value());
    f.deadBand = ui_->deadBandCheck->isChecked();
    f.deadBandMaxPct = ui_->deadBandMaxSpin->value();
    f.ramp = ui_->rampCheck->isChecked();
    f.rampLoPct = ui_->rampLoSpin->value();
    f.rampHiPct = ui_->rampHiSpin->value();
    f.rampRatePctPerS = ui_->rampRateSpin->value();
    f.limitsFile = ui_->limitsEdit->text().trimmed().toStdString();
    f.tag = ui_->tagEdit->text().trimmed().toStdString();
    f.kind = KeyOf(ui_->kindCombo).toStdString();
    return f;
}

void DiagnosticsWindow::FieldsFromForm(const TestForm& f) {
    SelectKey(ui_->sequenceCombo, QString::fromStdString(f.sequence));
    ui_->stepsEdit->setText(QString::fromStdString(f.customSteps));
    ui_->startSpin->setValue(f.startPct);
    ui_->pointsEdit->setText(QString::fromStdString(f.points));
    ui_->settleSpin->setValue(f.settleMs);
    ui_->holdSpin->setValue(f.maxHoldMs);
    ui_->deadBandCheck->setChecked(f.deadBand);
    ui_->deadBandMaxSpin->setValue(f.deadBandMaxPct);
    ui_->rampCheck->setChecked(f.ramp);
    ui_->rampLoSpin->setValue(f.rampLoPct);
    ui_->rampHiSpin->setValue(f.rampHiPct);
    ui_->rampRateSpin->setValue(f.rampRatePctPerS);
    ui_->limitsEdit->setText(QString::fromStdString(f.limitsFile));
    ui_->tagEdit->setText(QString::fromStdString(f.tag));
    SelectKey(ui_->kindCombo, QString::fromStdString(f.kind));
}

// Also brings the Tests panel forward, so a caller that wants another tab in front must choose it
// afterwards, as ShowResults does.
void DiagnosticsWindow::SayTest(const QString& text) {
    ui_->runStatusLabel->setText(text);
    ui_->tabs->setCurrentWidget(ui_->testsTab);
}

// Starts a test, or goes as far as it can and returns. After an answer it had to wait for (the
// earlier run, the history check, the confirmation) it is called again from the top. Each pass
// reads the form and repeats the checks, because fields, limits and line may have changed
// meanwhile; historyChecked_ and moveConfirmed_ keep an answered question from being put twice.
void DiagnosticsWindow::RunTest() {
    if (testRunning_) return;
    if (!polling_) {
        RefuseTest(tr("Connect to the station first: the test runs on the connection."));
        return;
    }
    // A number still being typed is not in lowest_ or highest_, so the travel check further down
    // would hold the test to other limits than those on the screen.
    if (LimitsEdited()) {
        RefuseTest(tr("The test cannot start: a travel limit is being edited; Enter applies it, Esc puts it back."));
        return;
    }
    const TestForm form = FormFromFields();
    // The form is turned into arguments and read by the step test's own parser, so the window
    // keeps no second set of rules for what a valid test is.
    const steptest::ParsedOptions parsed = steptest::ParseOptions(TestArgs(form, connection_));
    if (!parsed.ok) {
        RefuseTest(tr("The test cannot start: %1").arg(QString::fromStdString(FormWords(parsed.error))));
        return;
    }
    std::vector<steptest::Limit> limits;
    if (!form.limitsFile.empty()) {
        std::string why;
        if (!steptest::ReadLimitsFile(form.limitsFile, &limits, &why)) {
            RefuseTest(tr("The test cannot start: %1").arg(QString::fromStdString(why)));
            return;
        }
        // A dead_band limit can be judged only if the search is run, so the mismatch is refused
        // now and not discovered after the valve has moved.
        if (!parsed.options.sequence.deadBandTest && steptest::NeedsDeadBandSearch(limits)) {
            RefuseTest(tr("The test cannot start: the limits file has a dead_band limit; tick the dead-band search."));
            return;
        }
    }
    // The whole range that the sequence and the ramp will visit is held against the travel limits
    // before the start, so a test is not begun that would have to leave them at a later step.
    const SetpointRange range = PlannedRange(parsed.options.sequence, parsed.options.ramp);
    if (const std::string why = CheckTravel(range, Lowest(), Highest()); !why.empty()) {
        RefuseTest(tr("The test cannot start: %1.").arg(QString::fromStdString(why)));
        return;
    }
    if (const std::string why = CheckWritable(RunsRoot()); !why.empty()) {
        RefuseTest(tr("The test cannot start: its run could not be saved (%1).").arg(QString::fromStdString(why)));
        return;
    }
    if (!form.tag.empty()) {
        if (const std::string why = history::TagProblem(form.tag); !why.empty()) {
            RefuseTest(tr("The test cannot start: Valve tag: %1.").arg(QString::fromStdString(why)));
            return;
        }
    }
    // The run compared with is read before anything moves.
    QString notCompared;
    // The answer to PrepareRun when it could not decide at once: no reason means that RunTest may
    // start over, a reason is shown as a refusal.
    const auto again = [this](const QString& why) {
        if (why.isEmpty()) RunTest();
        else RefuseTest(why);
    };
    // False with a reason in notCompared is a refusal. False without one leaves the panel as it is
    // and relies on the callback above to carry on.
    if (!earlier_->PrepareRun(QString::fromStdString(form.tag), again, &notCompared)) {
        if (!notCompared.isEmpty()) RefuseTest(notCompared);
        return;
    }
    if (!form.tag.empty()) {
        // The history it is filed in is looked at before anything moves.
        if (!historyChecked_) {
            // A second press of Run while the history is being looked at does nothing; the pending
            // answer calls RunTest itself.
            if (historyChecking_) return;
            historyChecking_ = true;
            SayTest(tr("Looking at the history (%1) before the test...").arg(filing_->AddressText()));
            filing_->Check(this, [this](const QString& problem, const QString& warning) {
                historyChecking_ = false;
                if (!problem.isEmpty()) {
                    RefuseTest(problem);
                    return;
                }
                if (!warning.isEmpty()) {
                    // Said before anything moves, and kept in the status bar.
                    SayTest(warning);
                    statusBar()->showMessage(warning);
                }
                // The mark is good for one start only. If the call below opened the confirmation,
                // it has to last until that is answered, and the dialog's handler clears it; in
                // other cases it is cleared here, so the next test looks at the history again.
                historyChecked_ = true;
                RunTest();
                if (!confirm_) historyChecked_ = false;  // started, or refused
            });
            return;
        }
    }
    // Stored once the form has passed the checks, so a test cancelled in the confirmation still
    // leaves its fields for next time.
    SaveTestSettings(form);
    // The confirmation is shared with RequestMove: after a confirmed move on this connection a
    // test starts without asking, and accepting the test lets later moves through as well.
    if (!moveConfirmed_) {
        if (confirm_) return;
        confirm_ = new ConfirmMoveDialog(
            Lowest(), Highest(),
            tr("for the step test, between %1 and %2").arg(Percent(range.lowest), Percent(range.highest)), this);
        confirm_->setAttribute(Qt::WA_DeleteOnClose);
        connect(confirm_, &QDialog::finished, this, [this](int result) {
            if (result != QDialog::Accepted || !polling_) {
                historyChecked_ = false;
                SayTest(tr("Not started: cancelled."));
                return;
            }
            moveConfirmed_ = true;
            // historyChecked_ is still true during this call, which takes it past the history
            // check; it is cleared only after the call returns.
            RunTest();
            historyChecked_ = false;
        });
        confirm_->open();
        return;
    }
    BeginTest(parsed.options, form, limits);
}

void DiagnosticsWindow::OnOpened() {
    ui_->lineStatusLabel->setText(tr("Connected to %1 at %2, station %3: listening for another master first...")
                                      .arg(QString::fromStdString(connection_.device),
                                           QString::fromStdString(connection_.format.Describe()))
                                      .arg(connection_.station));
}

// Connect had already marked the window connected, so a port that does not open is undone here. No
// value was read, which is why the text differs from that of a lost line.
void DiagnosticsWindow::OnOpenFailed(const QString& text) {
    worker_.Close();
    SetPolling(false);
    SetConnected(false);
    ui_->foreignBox->hide();
    SetLive(false, tr("Not connected: no values read."));
    ui_->lineStatusLabel->setText(text);
}

// Only offers the choice: polling_ is left as it is. A yes goes to the worker through pollAnyway,
// and its pollingStarted signal then leads to OnPollingStarted.
void DiagnosticsWindow::OnForeignMaster(const QString& frame) {
    ui_->foreignBox->show();
    ui_->pollAnywayButton->setEnabled(true);
    ui_->actionPollAnyway->setEnabled(true);
    ui_->lineStatusLabel->setText(
        tr("Another master is on the line (%1): not polling until you decide.").arg(frame));
}

// Also called by OnStationSilence when the station answers again, so it has to be harmless while
// polling is already on. isHidden is asked and not isVisible, because the box counts as not
// visible whenever a parent of it is not shown, although nobody has hidden it.
void DiagnosticsWindow::OnPollingStarted() {
    ui_->pollAnywayButton->setEnabled(false);
    ui_->actionPollAnyway->setEnabled(false);
    SetPolling(true);
    if (ui_->foreignBox->isHidden())
        ui_->lineStatusLabel->setText(tr("Connected to %1 at %2: polling station %3.")
                                          .arg(QString::fromStdString(connection_.device),
                                               QString::fromStdString(connection_.format.Describe()))
                                          .arg(connection_.station));
}

// When the interval has passed, the batch is taken at once. Otherwise the timer is set for what is
// left of it, and only if it is not running yet, so a stream of signals cannot keep pushing the
// repaint back.
void DiagnosticsWindow::OnDataReady() {
    // Taken and painted together, at most once per kRefreshMs: the line
    // thread gathers the samples meanwhile and tells the window once.
    const qint64 since = sinceRefresh_.elapsed();
    if (since >= kRefreshMs) {
        TakeBatch();
        Refresh();
    } else if (!refreshTimer_.isActive()) {
        refreshTimer_.start(int(kRefreshMs - since));
    }
}

// Order matters for the first sample: the fields are given the valve's position while haveSample_
// is still false, and only then are the move controls enabled, so nobody can send a number left
// over from before. During a test the fields are left alone.
void DiagnosticsWindow::TakeBatch() {
    LiveBatch batch = worker_.Take();
    if (!batch.samples.empty()) {
        // The setpoint fields start where the valve is.
        if (!haveSample_ && !testRunning_) ShowSetpointInFields(batch.samples.front().position);
        ui_->chart->Append(batch.samples);
        // Set before SetLive below, because SetLive(true) shows the values from last_ at once.
        last_ = batch.samples.back();
        if (!haveSample_) {
            haveSample_ = true;
            UpdateMoveEnabled();
        }
        if (!live_ && connected_) SetLive(true);
    }
    // Each step marked where it began, numbered as the test counts it.
    const std::size_t firstStep = batch.test ? batch.test->stepsStarted - batch.stepStarts.size() : 0;
    // stepsStarted already counts the steps of this batch: with 5 started and 2 of them in the
    // batch, firstStep is 3 and the marks read 4 and 5.
    for (std::size_t i = 0; i < batch.stepStarts.size(); ++i)
        ui_->chart->AddMark(batch.stepStarts[i], QString::number(firstStep + i + 1));
    // Depends on testRunning_, so OnTestEnded takes the last batch before it clears that flag.
    if (batch.test && testRunning_) ShowTestStatus(*batch.test);
    if (!batch.foreignFrames.empty()) {
        for (const QString& line : batch.foreignFrames) ui_->foreignList->addItem(line);
        while (ui_->foreignList->count() > kMaxForeignRows) delete ui_->foreignList->takeItem(0);
        ui_->foreignList->scrollToBottom();
    }
    // The samples have gone to the chart and to last_; of the rest only the counters and the time
    // are kept for ShowValues and later use.
    latest_.counters = batch.counters;
    latest_.now = batch.now;
}

// The timer is stopped first, so that a repaint made directly is not followed by the one that was
// waiting. The chart ticks on each call, while the figures beside it may be put off by
// valuesTimer_.
void DiagnosticsWindow::Refresh() {
    refreshTimer_.stop();
    sinceRefresh_.restart();
    if (ui_->chart->Tick()) ++refreshes_;
    // The figures beside the chart change their text at most every
    // kValuesMs: a label's new text costs a layout pass and a repaint of its
    // own.
    if (sinceValues_.isValid() && sinceValues_.elapsed() < kValuesMs) {
        if (!valuesTimer_.isActive()) valuesTimer_.start(int(kValuesMs - sinceValues_.elapsed()));
        return;
    }
    ShowValues();
}

// Figures from the station need both a sample and a live line. When not live, position, setpoint
// and deviation keep their last text, the rate turns to "-" and the counters are still brought up
// to date. A negative setpoint means there is none to show. Deviation is setpoint minus position:
// 500 against 487 gives "1.3 %".
void DiagnosticsWindow::ShowValues() {
    valuesTimer_.stop();
    sinceValues_.restart();
    const auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text) label->setText(text);
    };
    const auto& c = latest_.counters;
    if (haveSample_ && live_) {
        set(ui_->positionValue, Percent(last_.position));
        set(ui_->setpointValue, last_.setpoint >= 0 ? Percent(last_.setpoint) : QStringLiteral("-"));
        set(ui_->deviationValue, last_.setpoint >= 0 ? Percent(last_.setpoint - last_.position) : QStringLiteral("-"));
        const auto lamp = [](AlarmLamp* l, bool on) {
            const AlarmLamp::State state = on ? AlarmLamp::State::On : AlarmLamp::State::Off;
            if (l->state() != state) l->SetState(state);
        };
        lamp(ui_->signalLossLamp, last_.signalLoss);
        lamp(ui_->pressureLowLamp, last_.pressureLow);
    }
    set(ui_->rateValue, live_ ? QString::number(ui_->chart->SamplesPerSecond(), 'f', 1) : QStringLiteral("-"));
    set(ui_->answersValue, QString::number(c.answers));
    set(ui_->timeoutsValue, QString::number(c.timeouts));
    set(ui_->crcValue, QString::number(c.crcFailures));
    set(ui_->echoesValue, QString::number(c.echoes));
}

// The fields follow a confirmed write only. After one that was not confirmed they are left alone,
// so the number can be sent again.
void DiagnosticsWindow::OnSetpointResult(int setpoint, bool confirmed, const QString& why) {
    if (confirmed) {
        ui_->writeResultLabel->setText(tr("%1 written: confirmed by the station.").arg(Percent(setpoint)));
        ShowSetpointInFields(setpoint);
    }
    else
        ui_->writeResultLabel->setText(tr("%1 not confirmed: %2.").arg(Percent(setpoint), why));
}

// The slider's signals are blocked because a changed value calls RequestMove: merely showing the
// setpoint would otherwise send it to the valve again.
void DiagnosticsWindow::ShowSetpointInFields(int setpoint) {
    const QSignalBlocker a(ui_->setpointSlider);
    ui_->setpointSlider->setValue(setpoint);
    // What the technician is typing is not replaced.
    PercentField* f = ui_->setpointField;
    // Typed text gives way only when it reads as the very number being shown; then replacing it
    // loses nothing and the field no longer counts as being edited by hand.
    const Entry typed = f->Read();
    if (!f->isModified() || (typed.ok && typed.tenths == setpoint)) f->ShowTenths(setpoint);
}

// An empty reason means that the station answers again. The values do not become live here but in
// TakeBatch, with the next sample. During the silence polling_ and connected_ stay as they are,
// since the line is still open.
void DiagnosticsWindow::OnStationSilence(const QString& why) {
    if (why.isEmpty()) {
        OnPollingStarted();
        return;
    }
    ui_->lineStatusLabel->setText(why);
    SetLive(false, tr("Not live: no answer from the station since %1. These are the last values read.")
                       .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
}

// Ends in the same state as Disconnect, but begun by the worker. The line's fields keep their
// contents, so pressing Connect tries the same device again.
void DiagnosticsWindow::OnLineLost(const QString& why) {
    worker_.Close();
    if (confirm_) confirm_->reject();
    SetPolling(false);
    SetConnected(false);
    ui_->foreignBox->hide();
    SetLive(false, tr("Not live: the line was lost at %1. These are the last values read.")
                       .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    ui_->lineStatusLabel->setText(tr("%1. Connect again when it is back.").arg(why));
}

// Writes connection_ and not the fields: it holds what passed the checks in Connect, while the
// fields might hold something half typed. Callers must therefore have a connection, as Connect and
// closeEvent make sure.
void DiagnosticsWindow::SaveSettings() const {
    QSettings s;
    s.setValue(QStringLiteral("line/device"), QString::fromStdString(connection_.device));
    s.setValue(QStringLiteral("line/baud"), connection_.format.baud);
    s.setValue(QStringLiteral("line/parity"), QString::fromLatin1(ParityWord(connection_.format.parity)));
    s.setValue(QStringLiteral("line/stopbits"), connection_.format.stopBits);
    s.setValue(QStringLiteral("line/station"), connection_.station);
    s.setValue(QStringLiteral("chart/window"), ui_->chart->WindowSeconds());
    s.setValue(QStringLiteral("travel/lowest"), Lowest());
    s.setValue(QStringLiteral("travel/highest"), Highest());
}

void DiagnosticsWindow::LoadSettings() {
    QSettings s;
    // Without a saved device the other line settings are not looked at, and the constructor's
    // 19200 baud and station 1 stand.
    if (s.contains(QStringLiteral("line/device"))) {
        Connection c;
        c.device = s.value(QStringLiteral("line/device")).toString().toStdString();
        c.format.baud = s.value(QStringLiteral("line/baud"), 19200).toInt();
        const QString parity = s.value(QStringLiteral("line/parity")).toString();
        c.format.parity = parity == QLatin1String("odd")    ? serial::Parity::Odd
                          : parity == QLatin1String("even") ? serial::Parity::Even
                                                            : serial::Parity::None;
        // Only 1 and 2 can come out: a stored 2 is kept, everything else becomes 1.
        c.format.stopBits = s.value(QStringLiteral("line/stopbits"), 1).toInt() == 2 ? 2 : 1;
        c.station = static_cast<std::uint8_t>(s.value(QStringLiteral("line/station"), 1).toUInt() & 0xFF);
        ShowConnection(c);
    }
    const int window = s.value(QStringLiteral("chart/window"), 60).toInt();
    for (int i = 0; i < int(std::size(kWindowSeconds)); ++i)
        if (kWindowSeconds[i] == window) ui_->windowCombo->setCurrentIndex(i);
    // The limits last in force; Connect takes the ones kept for the device.
    const int lowest = s.value(QStringLiteral("travel/lowest"), 0).toInt();
    const int highest = s.value(QStringLiteral("travel/highest"), 1000).toInt();
    // Taken as a pair or not at all, so lowest_ cannot end up above highest_: a stored 900 and 100
    // changes neither.
    if (lowest >= 0 && lowest <= highest && highest <= 1000) {
        lowest_ = lowest;
        highest_ = highest;
    }
}

// One wish to close can pass through here several times. During a test the first call stops it and
// refuses; OnTestEnded then calls close() again, which is refused once more while the run is being
// filed, until the filed signal closes for good. Only the call that finds neither under way stores
// the settings and shuts down the worker and the search.
void DiagnosticsWindow::closeEvent(QCloseEvent* event) {
    if (!testRunning_ && filing_->Filing() > 0) {
        // The run ended is filed whole first; the window closes after.
        closeAfterFiling_ = true;
        statusBar()->showMessage(tr("Closing: the run is being filed in the history first..."));
        event->ignore();
        return;
    }
    if (testRunning_) {
        // The test ends first: the valve sent back and the run saved; the
        // window closes when that is done.
        closeAfterTest_ = true;
        // StopTest puts its own words in the label, so the closing text is set after it. If the
        // test is already stopping, it returns at once and closeAfterTest_ alone is new.
        StopTest();
        ui_->runStatusLabel->setText(tr("Closing: the test is stopped, the valve sent back and the run saved first..."));
        event->ignore();
        return;
    }
    if (connected_) SaveSettings();
    else {
        // Without a connection, connection_ is not what is in use, so the saved line settings are
        // left untouched and only the chart's window and the limits are written.
        QSettings s;
        s.setValue(QStringLiteral("chart/window"), ui_->chart->WindowSeconds());
        s.setValue(QStringLiteral("travel/lowest"), Lowest());
        s.setValue(QStringLiteral("travel/highest"), Highest());
    }
    worker_.Close();
    finder_.Cancel();  // a search under way ends with the window
    event->accept();
}

}  // namespace diagnostics

namespace diagnostics {

void DiagnosticsWindow::SaveTestSettings(const TestForm& f) const {
    QSettings s;
    // The group also holds the operator's name, which is not part of TestForm: BeginTest writes it
    // on its own and the constructor reads it.
    s.beginGroup(QStringLiteral("test"));
    s.setValue(QStringLiteral("sequence"), QString::fromStdString(f.sequence));
    s.setValue(QStringLiteral("steps"), QString::fromStdString(f.customSteps));
    s.setValue(QStringLiteral("start"), f.startPct);
    s.setValue(QStringLiteral("points"), QString::fromStdString(f.points));
    s.setValue(QStringLiteral("settle_ms"), f.settleMs);
    s.setValue(QStringLiteral("max_hold_ms"), f.maxHoldMs);
    s.setValue(QStringLiteral("dead_band"), f.deadBand);
    s.setValue(QStringLiteral("dead_band_max"), f.deadBandMaxPct);
    s.setValue(QStringLiteral("ramp"), f.ramp);
    s.setValue(QStringLiteral("ramp_lo"), f.rampLoPct);
    s.setValue(QStringLiteral("ramp_hi"), f.rampHiPct);
    s.setValue(QStringLiteral("ramp_rate"), f.rampRatePctPerS);
    s.setValue(QStringLiteral("limits"), QString::fromStdString(f.limitsFile));
    s.setValue(QStringLiteral("tag"), QString::fromStdString(f.tag));
    s.setValue(QStringLiteral("kind"), QString::fromStdString(f.kind));
}

void DiagnosticsWindow::LoadTestSettings() {
    QSettings s;
    s.beginGroup(QStringLiteral("test"));
    TestForm f;  // the defaults: the standard sequence
    // The fallback is what a fresh TestForm holds, so the defaults live in one place. The names
    // must match those in SaveTestSettings, since a name that is not found quietly gives the
    // default.
    const auto text = [&s](const char* key, const std::string& fallback) {
        return s.value(QLatin1String(key), QString::fromStdString(fallback)).toString().toStdString();
    };
    f.sequence = text("sequence", f.sequence);
    f.customSteps = text("steps", f.customSteps);
    f.startPct = s.value(QStringLiteral("start"), f.startPct).toDouble();
    f.points = text("points", f.points);
    f.settleMs = s.value(QStringLiteral("settle_ms"), f.settleMs).toInt();
    f.maxHoldMs = s.value(QStringLiteral("max_hold_ms"), f.maxHoldMs).toInt();
    f.deadBand = s.value(QStringLiteral("dead_band"), f.deadBand).toBool();
    f.deadBandMaxPct = s.value(QStringLiteral("dead_band_max"), f.deadBandMaxPct).toDouble();
    f.ramp = s.value(QStringLiteral("ramp"), f.ramp).toBool();
    f.rampLoPct = s.value(QStringLiteral("ramp_lo"), f.rampLoPct).toDouble();
    f.rampHiPct = s.value(QStringLiteral("ramp_hi"), f.rampHiPct).toDouble();
    f.rampRatePctPerS = s.value(QStringLiteral("ramp_rate"), f.rampRatePctPerS).toDouble();
    f.limitsFile = text("limits", f.limitsFile);
    f.tag = text("tag", f.tag);
    f.kind = text("kind", f.kind);
    FieldsFromForm(f);
}

}  // namespace diagnostics

namespace diagnostics {

namespace {

// Routine stands unless ParseLabel sets another label; its result is not looked at, because a run
// is always given some label.
steptest::RunLabel LabelOf(const std::string& kind) {
    steptest::RunLabel label = steptest::RunLabel::Routine;
    steptest::ParseLabel(kind, steptest::LabelSpelling::Text, &label);
    return label;
}

// "1:05", "12 s"
QString Duration(double seconds) {
    // Rounded before the choice of form, so 59.6 reads "1:00" and not "60 s"; 65 reads "1:05", and
    // a negative time reads "0 s".
    const int s = std::max(0, static_cast<int>(std::lround(seconds)));
    if (s < 60) return DiagnosticsWindow::tr("%1 s").arg(s);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// The last stage of RunTest, reached when every check has passed. The flags, the clock and the
// progress bar are set before the worker is started, so its first signals find the window already
// in the running state.
void DiagnosticsWindow::BeginTest(const steptest::Options& options, const TestForm& form,
                                  const std::vector<steptest::Limit>& limits) {
    // The run's folder exists before anything moves: a run that cannot be
    // kept does not start.
    SessionPlan plan;
    // One stamp is taken and used for both the folder and the plan, so the two cannot differ by a
    // second.
    plan.who.stamp = steptest::StampRun();
    std::string why;
    plan.folder = MakeRunFolder(RunsRoot(), form.tag, plan.who.stamp, &why);
    if (plan.folder.empty()) {
        RefuseTest(tr("The test cannot start: its run could not be saved (%1).").arg(QString::fromStdString(why)));
        return;
    }
    plan.plan = steptest::PlanOf(options, connection_.device);
    plan.program = "valve-diagnostics";
    plan.who.tag = form.tag;
    plan.who.label = LabelOf(form.kind);
    plan.who.operatorName = ui_->operatorEdit->text().trimmed().toStdString();
    plan.who.note = ui_->noteEdit->text().trimmed().toStdString();
    QSettings().setValue(QStringLiteral("test/operator"), ui_->operatorEdit->text().trimmed());
    plan.limits = limits;
    // Kept past the start, because ShowResults marks the failed cells by the limits this run was
    // started with, not by what the limits file holds later.
    testLimits_ = limits;
    plan.title =
        steptest::PlotTitle("valve-diagnostics", connection_.device, connection_.format.Describe(), connection_.station);
    // The range is in tenths and the rate in percent per second, and the way is counted twice, out
    // and back: 400 to 600 at 2 %/s gives 2 * 200 / 10 / 2 = 20 s.
    rampSeconds_ = options.ramp ? 2.0 * (options.ramp->hi - options.ramp->lo) / 10.0 / options.ramp->ratePctPerS : 0;
    runFolder_ = QString::fromStdString(plan.folder);
    stopAsked_ = false;
    SetTestRunning(true);
    testClock_.start();
    // An empty list of points still means one start position. With 3 points, 4 steps and a ramp
    // the bar runs from 0 to 3 * 4 + 1 = 13.
    const std::size_t points = std::max<std::size_t>(1, options.sequence.points.size());
    ui_->runProgress->setRange(0, static_cast<int>(points * options.sequence.steps.size()) + (options.ramp ? 1 : 0));
    ui_->runProgress->setValue(0);
    SayTest(tr("Starting the test; its run is kept in %1.").arg(runFolder_));
    worker_.StartTest(plan, earlier_->TakeRunAmend());
}

// Run stays pressable without a connection, and RunTest then says why nothing starts, while the
// menu action is greyed instead. Everything else here depends on the flag, so a start and an end
// go through the same lines and cannot leave a control behind.
void DiagnosticsWindow::SetTestRunning(bool on) {
    testRunning_ = on;
    ui_->runButton->setEnabled(!on);
    ui_->actionRun->setEnabled(!on && polling_);
    ui_->stopButton->setEnabled(on);
    ui_->actionStop->setEnabled(on);
    // The test owns the valve and the line while it runs.
    // (The run's own box stays: it holds Stop and the progress.)
    for (QWidget* w : {static_cast<QWidget*>(ui_->sequenceBox), static_cast<QWidget*>(ui_->moreBox),
                       static_cast<QWidget*>(ui_->moveBox), static_cast<QWidget*>(ui_->tagEdit),
                       static_cast<QWidget*>(ui_->kindCombo), static_cast<QWidget*>(ui_->operatorEdit),
                       static_cast<QWidget*>(ui_->noteEdit), static_cast<QWidget*>(ui_->limitsEdit),
                       static_cast<QWidget*>(ui_->limitsBrowseButton)})
        w->setEnabled(!on);
    if (earlier_) earlier_->SetTestRunning(on);
    // Disconnecting is barred during a test, since it would cut the line before the valve is sent
    // back; Stop is the way out. Afterwards it depends on connected_, because the line may have
    // been lost in the meantime.
    ui_->disconnectButton->setEnabled(connected_ && !on);
    ui_->actionDisconnect->setEnabled(connected_ && !on);
    UpdateFindEnabled();
}

// Only asks: testRunning_ stays true until the worker reports the end and OnTestEnded runs.
// stopAsked_ drops a second request and lasts until BeginTest clears it.
void DiagnosticsWindow::StopTest() {
    if (!testRunning_ || stopAsked_) return;
    stopAsked_ = true;
    ui_->stopButton->setEnabled(false);
    ui_->actionStop->setEnabled(false);
    SayTest(tr("Stopping: the valve is sent back to where it was found..."));
    worker_.StopTest();
}

void DiagnosticsWindow::OnTestStarted(const QString& folder) {
    ui_->runFolderLabel->setText(tr("Run kept in %1 (in progress).").arg(folder));
}

void DiagnosticsWindow::ShowTestStatus(const TestStatus& t) {
    if (stopAsked_) return;  // the stop's own words stay
    QString text;
    if (t.steps > 0) {
        // Held between 1 and the number of steps, so the text reads "Step 1 of 12" even before the
        // first step has begun.
        const std::size_t at = std::min(t.steps, std::max<std::size_t>(t.stepsStarted, 1));
        text = tr("Step %1 of %2: %3").arg(at).arg(t.steps).arg(QString::fromStdString(t.phase));
    } else {
        text = QString::fromStdString(t.phase);
    }
    // Time left as far as the steps so far tell it; the ramp's own time is
    // known from its range and rate.
    const double elapsed = static_cast<double>(testClock_.elapsed()) / 1e3;
    // The mean time of the finished steps is applied to those left, and the ramp is added: 4 of 12
    // steps done in 80 s with a 20 s ramp gives 20 * 8 + 20 = 180 s, shown as "3:00". With no
    // finished step there is nothing to divide by, so the text says so instead.
    if (t.stepsFinished > 0 && t.stepsFinished < t.steps) {
        const double left = elapsed / static_cast<double>(t.stepsFinished) *
                                static_cast<double>(t.steps - t.stepsFinished) +
                            rampSeconds_;
        text += tr(" (about %1 left)").arg(Duration(left));
    } else if (t.steps > 0 && t.stepsFinished == 0) {
        text += tr(" (time left known after the first step)");
    }
    text += tr(", %1 so far").arg(Duration(elapsed));
    if (ui_->runStatusLabel->text() != text) {
        ui_->runStatusLabel->setText(text);
        // Seen from the live view too.
        statusBar()->showMessage(text);
    }
    ui_->runProgress->setValue(static_cast<int>(std::min<std::size_t>(t.stepsFinished, ui_->runProgress->maximum())));
}

// The last batch is taken while testRunning_ is still true, so its steps and status are shown as
// part of the test. Only then are the controls released, and the results are put up after that.
void DiagnosticsWindow::OnTestEnded() {
    const TestEnd end = worker_.TakeTestEnd();
    // The last samples and steps of the test first.
    TakeBatch();
    Refresh();
    SetTestRunning(false);
    if (!end.ran) {
        RefuseTest(tr("The test did not start: %1.").arg(QString::fromStdString(end.problems)));
        // The folder made for it holds nothing: it goes (rmdir leaves a
        // folder that holds anything).
        ::rmdir(runFolder_.toLocal8Bit().constData());
    } else {
        ShowResults(end);
        ui_->noteEdit->clear();  // a note is this run's
        // Must follow ShowResults, because the filing text is added to the status that it sets. A
        // run without a tag is not filed.
        if (!end.summary.tag.empty()) FileInHistory(end);
    }
    // Asks closeEvent again. If the filing begun just above is not done, the window waits for that
    // as well.
    if (closeAfterTest_) close();
}

// Does nothing when the address is the one in use, so questions already asked are kept. For a new
// address both history flags are cleared: an answer awaited from the old object will not come, and
// one already given was about the other history.
void DiagnosticsWindow::UseHistory(const std::string& address) {
    if (filing_ && filing_->Address() == address) return;
    delete filing_;  // what it was asked and has not answered is dropped with it
    historyChecking_ = historyChecked_ = false;
    filing_ = new WindowFiling(address, this);
    ui_->tagEdit->setCompleter(filing_->Completer());
    connect(filing_, &WindowFiling::filed, this, [this] {
        if (closeAfterFiling_) {
            close();
            return;
        }
        historyPane_->Refresh();
    });
    historyPane_->SetAddress(address);
    filing_->AskValves();
}

// An empty argument leaves its field as it is, so settings kept from last time show through where
// nothing was named.
void DiagnosticsWindow::PreselectRun(const QString& tag, const QString& kindKey, const QString& operatorName) {
    if (!tag.isEmpty()) ui_->tagEdit->setText(tag);
    if (!kindKey.isEmpty()) SelectKey(ui_->kindCombo, kindKey);
    if (!operatorName.isEmpty()) ui_->operatorEdit->setText(operatorName);
}

void DiagnosticsWindow::FileInHistory(const TestEnd& end) {
    // Said in the status bar, seen from every panel, and under the run's
    // end in the Tests panel.
    const QString status = ui_->runStatusLabel->text();
    const QString filing = WindowFiling::FilingText(filing_->AddressText());
    ui_->runStatusLabel->setText(status + QLatin1Char('\n') + filing);
    statusBar()->showMessage(filing);
    // The status and the folder are captured as they are now. The answer may come after another
    // test has begun or ended; runFolder_ then names the newer run, and the label is left to it
    // while the status bar still tells the outcome.
    filing_->File(end, [this, status, folder = runFolder_](const QString& said) {
        // A run begun meanwhile keeps the panel's words.
        if (!testRunning_ && runFolder_ == folder) ui_->runStatusLabel->setText(status + QLatin1Char('\n') + said);
        statusBar()->showMessage(said);
    });
}

void DiagnosticsWindow::ShowResults(const TestEnd& end) {
    const steptest::RunSummary& s = end.summary;
    RunView view;
    view.summary = s;
    view.samples = end.samples;
    view.rampCurve = end.rampCurve;
    view.title = steptest::PlotTitle("valve-diagnostics", s.device, s.format, s.address);
    ShowFigures(ui_->figuresTable, s);
    // The marks lengthen their cells: the columns fitted again.
    if (MarkFailures(ui_->figuresTable, s, testLimits_) > 0) ui_->figuresTable->resizeColumnsToContents();
    QString verdict = VerdictText(s);
    // Up to one failure is left to VerdictText; a list is built only for several. With 6 failures
    // the label names 4 and adds "(2 more: marked in the table)", while the tooltip holds all 6.
    if (s.limits && s.limits->failures.size() > 1) {
        // Every failure named (the first few here, all in the tooltip), and
        // each failed cell marked in the table.
        const auto& failures = s.limits->failures;
        verdict = tr("Failed %n limit(s):", nullptr, static_cast<int>(failures.size()));
        QString all = verdict;
        constexpr std::size_t kShown = 4;
        for (std::size_t i = 0; i < failures.size(); ++i) {
            const QString line = QStringLiteral("\n  - ") + QString::fromStdString(failures[i]);
            all += line;
            if (i < kShown) verdict += line;
        }
        if (failures.size() > kShown)
            verdict += QStringLiteral("\n  ") + tr("(%1 more: marked in the table)").arg(failures.size() - kShown);
        ui_->verdictLabel->setToolTip(all);
    }
    ui_->verdictLabel->setText(verdict);
    // The plots get the full view with the ramp curve. The handler of earlier_'s changed signal
    // looks for this runId in the plots and takes the view from there, so the curve is not lost
    // when the report is set again.
    ui_->runPlots->SetRun(view);
    ui_->enlargeButton->setEnabled(true);
    ui_->savePlotsButton->setEnabled(true);
    report_->SetRun(view, QString::fromStdString(end.folder));
    QString how;
    switch (s.outcome) {
    case steptest::Outcome::Completed: how = tr("The test finished"); break;
    case steptest::Outcome::Interrupted: how = tr("The test was stopped"); break;
    case steptest::Outcome::LineFailed:
        how = tr("The test was cut: the line failed (%1)").arg(QString::fromStdString(s.failure));
        break;
    case steptest::Outcome::InProgress: how = tr("The test is still in progress"); break;
    }
    QString text = tr("%1; the valve %2.").arg(how, QString::fromStdString(end.endText));
    if (!end.problems.empty())
        text += QLatin1Char(' ') + tr("Not everything could be kept: %1").arg(QString::fromStdString(end.problems));
    SayTest(text);
    statusBar()->showMessage(text);
    // SayTest has just brought the Tests panel forward, so the Results tab is chosen after it. The
    // table is fitted only when its tab is in front.
    ui_->tabs->setCurrentWidget(ui_->resultsTab);
    FitFiguresTable();
    // The ramp's share of the bar is not counted by finished steps, so a completed test is set to
    // the end by hand; one that was stopped or cut stays where it got to.
    ui_->runProgress->setValue(s.outcome == steptest::Outcome::Completed ? ui_->runProgress->maximum()
                                                                        : ui_->runProgress->value());
    ui_->runFolderLabel->setText(end.problems.empty()
                                     ? tr("Run kept in %1.").arg(QString::fromStdString(end.folder))
                                     : tr("Run kept in %1, incompletely.").arg(QString::fromStdString(end.folder)));
    earlier_->ShowMadeRun(view, end.folder, testLimits_);
}

void DiagnosticsWindow::OpenHistoryRun(const QString& runId) { earlier_->OpenHistoryRun(runId); }

void DiagnosticsWindow::CompareWithHistoryRun(const QString& runId) { earlier_->CompareWithHistoryRun(runId); }

}  // namespace diagnostics

namespace diagnostics {

}  // namespace diagnostics

// Find: the search for the positioner's line settings and station.
namespace diagnostics {

void DiagnosticsWindow::SetUpFind() {
    connect(ui_->findButton, &QPushButton::clicked, this, &DiagnosticsWindow::Find);
    connect(ui_->actionFind, &QAction::triggered, this, &DiagnosticsWindow::Find);
    connect(&finder_, &FindWorker::progressed, this, &DiagnosticsWindow::OnFindProgress);
    connect(&finder_, &FindWorker::ended, this, &DiagnosticsWindow::OnFindEnded);
    UpdateFindEnabled();
}

// The search needs the port to itself, so a connection, a test or another search rules it out. It
// has to be called wherever one of these three flags changes.
void DiagnosticsWindow::UpdateFindEnabled() {
    const bool on = !connected_ && !testRunning_ && !findRunning_;
    ui_->findButton->setEnabled(on);
    ui_->actionFind->setEnabled(on);
}

// The device is kept in findDevice_, because the messages at the end must name the port that was
// searched. Nothing in the window changes until Start has accepted the search, so the early
// returns leave no state to undo.
void DiagnosticsWindow::Find() {
    if (connected_ || testRunning_ || findRunning_) return;
    findDevice_ = SelectedDevice();
    if (findDevice_.isEmpty()) {
        ui_->lineStatusLabel->setText(tr("Choose a port or type a device path."));
        return;
    }
    if (!finder_.Start(findDevice_.toStdString(), findSettings_)) return;
    findRunning_ = true;
    UpdateFindEnabled();
    // Connecting would open the port that the search is using; OnFindEnded gives both controls
    // back.
    ui_->connectButton->setEnabled(false);
    ui_->actionConnect->setEnabled(false);
    const QString opening = tr("Finding the positioner on %1...").arg(findDevice_);
    ui_->lineStatusLabel->setText(opening);

    // The bar and the button are the dialog's own, named for assistive
    // technology; the bar is set directly, so that no update runs the
    // event loop inside the window's slot.
    findDialog_ = new QProgressDialog(this);
    findDialog_->setObjectName(QStringLiteral("findDialog"));
    findDialog_->setWindowTitle(tr("Find settings"));
    findDialog_->setAccessibleName(tr("Finding the line settings and station"));
    findDialog_->setWindowModality(Qt::WindowModal);
    // A full bar must neither hide nor reset the dialog: it goes when the search has ended, which
    // OnFindEnded decides.
    findDialog_->setAutoClose(false);
    findDialog_->setAutoReset(false);
    findDialog_->setMinimumDuration(0);
    // setBar and setCancelButton hand the two widgets over to the dialog, which deletes them with
    // itself; findBar_ only refers to the bar and is cleared in OnFindEnded.
    findBar_ = new QProgressBar(findDialog_);
    findBar_->setObjectName(QStringLiteral("findProgressBar"));
    findBar_->setAccessibleName(tr("How far the search has got"));
    findBar_->setRange(0, 1000);
    findBar_->setValue(0);
    findBar_->setTextVisible(false);
    findDialog_->setBar(findBar_);
    auto* cancel = new QPushButton(tr("Cancel"), findDialog_);
    cancel->setObjectName(QStringLiteral("findCancelButton"));
    cancel->setAccessibleName(tr("Cancel the search"));
    findDialog_->setCancelButton(cancel);
    findDialog_->setLabelText(opening);
    // Esc and Cancel both end the search; the dialog goes when it has ended.
    connect(findDialog_, &QProgressDialog::canceled, this, [this] {
        finder_.Cancel();
        ui_->lineStatusLabel->setText(tr("Cancelling the search..."));
    });
    connect(findDialog_, &QDialog::rejected, &finder_, &FindWorker::Cancel);
    findDialog_->show();
    // The keys go to the dialog (Esc, Space on Cancel): the window behind it
    // is blocked while it is open, and a window manager need not move the
    // focus on its own.
    findDialog_->raise();
    findDialog_->activateWindow();
    cancel->setFocus();
    // Esc cancels. The dialog makes an Esc shortcut for its first Cancel
    // button and another for the one set in its place; two shortcuts on
    // one key are ambiguous and neither fires. One of our own stands in for
    // them (theirs are the dialog's to delete: only switched off).
    for (QShortcut* theirs : findDialog_->findChildren<QShortcut*>()) theirs->setEnabled(false);
    auto* esc = new QShortcut(QKeySequence::Cancel, findDialog_);
    connect(esc, &QShortcut::activated, findDialog_, &QProgressDialog::canceled);
}

// A fraction of 0.425 sets the bar to 425 of its 1000. Both pointers are tested because they are
// cleared when the search ends. The lines may be empty, and then only the bar moves; otherwise the
// newest one is shown.
void DiagnosticsWindow::OnFindProgress(double fraction, const QStringList& lines) {
    if (findBar_) findBar_->setValue(static_cast<int>(std::lround(fraction * 1000.0)));
    if (lines.isEmpty()) return;
    if (findDialog_) findDialog_->setLabelText(lines.back());
    ui_->lineStatusLabel->setText(lines.back());
}

// deleteLater is used because the dialog may still be handling the event that led here; the
// pointers are cleared at once, so nothing reaches it in the time between.
void DiagnosticsWindow::OnFindEnded() {
    const FindEnd end = finder_.TakeEnd();
    findRunning_ = false;
    if (findDialog_) findDialog_->deleteLater();
    findDialog_.clear();
    findBar_.clear();
    ui_->connectButton->setEnabled(!connected_);
    ui_->actionConnect->setEnabled(!connected_);
    UpdateFindEnabled();
    const QString text = QString::fromStdString(end.text);
    switch (end.outcome) {
    // The fields are filled but nothing is opened: the user still presses Connect. The other
    // outcomes leave the fields alone.
    case FindEnd::Outcome::Found: {
        ui_->baudCombo->setCurrentText(QString::number(end.format.baud));
        SelectKey(ui_->parityCombo, QString::fromLatin1(ParityWord(end.format.parity)));
        ui_->stopBitsCombo->setCurrentText(QString::number(end.format.stopBits));
        ui_->stationEdit->setText(QString::number(end.station));
        QString said = tr("Found on %1: %2. Connect uses these settings.").arg(findDevice_, text);
        if (!end.notice.empty()) said += QLatin1Char('\n') + QString::fromStdString(end.notice);
        ui_->lineStatusLabel->setText(said);
        break;
    }
    case FindEnd::Outcome::NothingFound:
        ui_->lineStatusLabel->setText(
            tr("No positioner found on %1; the settings are as they were.\n%2").arg(findDevice_, text));
        break;
    case FindEnd::Outcome::Stopped:
        ui_->lineStatusLabel->setText(tr("Find cancelled; the settings are as they were.\n%1").arg(text));
        break;
    case FindEnd::Outcome::LineFailed:
        ui_->lineStatusLabel->setText(tr("Find stopped: %1").arg(text));
        break;
    case FindEnd::Outcome::OpenFailed:
        ui_->lineStatusLabel->setText(text);
        break;
    }
}

}  // namespace diagnostics

// The setpoint and the travel limits as typed: read, refused in words,
// committed; the limits kept per device and station.
namespace diagnostics {

namespace {

// The names go through DiagnosticsWindow::tr, so a free function's texts are translated in the
// window's context with the rest.
QString FieldName(EntryField f) {
    switch (f) {
    case EntryField::Setpoint: return DiagnosticsWindow::tr("New setpoint");
    case EntryField::Lowest: return DiagnosticsWindow::tr("Travel lowest");
    case EntryField::Highest: return DiagnosticsWindow::tr("Travel highest");
    }
    return {};
}

}  // namespace

// Puts a refusal into words for both the setpoint and the limits: r tells which field and what is
// wrong, typed is quoted back trimmed. No problem gives an empty string, which callers can show as
// it is.
QString DiagnosticsWindow::SayRefusal(const EntryRefusal& r, const QString& typed) {
    const QString field = FieldName(r.field);
    const QString shown = typed.trimmed();
    switch (r.problem) {
    case EntryProblem::None: return {};
    case EntryProblem::Empty: return tr("%1: nothing typed; type a percentage such as 42.5.").arg(field);
    case EntryProblem::Comma:
        return tr("%1: \"%2\" has a comma; the decimal point is \".\" (such as 50.5).").arg(field, shown);
    case EntryProblem::Malformed:
        return tr("%1: \"%2\" is not a number; type a percentage such as 42.5.").arg(field, shown);
    case EntryProblem::TooPrecise:
        return tr("%1: \"%2\" has more than one decimal; the positioner takes tenths of a percent.").arg(field, shown);
    // The bound named is the one ApplyLimits gave the field: the setpoint is held between both
    // limits, travel lowest between 0 and travel highest, travel highest between travel lowest and
    // 100 %.
    case EntryProblem::BelowRange:
        switch (r.field) {
        case EntryField::Setpoint:
            return tr("%1: %2 is below the lowest travel limit, %3.")
                .arg(field, Percent(r.value), Percent(r.lowest));
        case EntryField::Lowest: return tr("%1: %2 is below 0 %.").arg(field, Percent(r.value));
        case EntryField::Highest:
            return tr("%1: %2 is below travel lowest, %3.").arg(field, Percent(r.value), Percent(r.lowest));
        }
        break;
    case EntryProblem::AboveRange:
        switch (r.field) {
        case EntryField::Setpoint:
            return tr("%1: %2 is above the highest travel limit, %3.")
                .arg(field, Percent(r.value), Percent(r.highest));
        case EntryField::Lowest:
            return tr("%1: %2 is above travel highest, %3.").arg(field, Percent(r.value), Percent(r.highest));
        case EntryField::Highest: return tr("%1: %2 is above 100 %.").arg(field, Percent(r.value));
        }
        break;
    }
    return {};
}

// For an entry the user has tried to hand on, as opposed to one still being typed: besides marking
// the field, it says that nothing was written or applied. UpdateSetpointProblem and
// UpdateLimitsNote speak while typing goes on.
void DiagnosticsWindow::ShowRefusal(const EntryRefusal& r) {
    if (r.field == EntryField::Setpoint) {
        const QString text = SayRefusal(r, ui_->setpointField->text());
        ui_->setpointField->SetRefusing(true);
        ui_->setpointProblemLabel->setText(text);
        ui_->writeResultLabel->setText(tr("Not written: %1").arg(text));
        return;
    }
    PercentField* f = r.field == EntryField::Lowest ? ui_->lowestField : ui_->highestField;
    f->SetRefusing(true);
    ui_->limitsNoteLabel->setText(tr("Not applied: %1").arg(SayRefusal(r, f->text())));
}

// Runs at each change of the text and after the limits change, so the mark always goes by the
// present range.
void DiagnosticsWindow::UpdateSetpointProblem() {
    PercentField* f = ui_->setpointField;
    const Entry e = f->Read();
    // An empty field is said when Move or Enter finds it so.
    const bool bad = !e.ok && e.refusal.problem != EntryProblem::Empty;
    f->SetRefusing(bad);
    const QString text = bad ? SayRefusal(e.refusal, f->text()) : QString();
    if (ui_->setpointProblemLabel->text() != text) ui_->setpointProblemLabel->setText(text);
}

bool DiagnosticsWindow::LimitsEdited() const { return ui_->lowestField->Edited() || ui_->highestField->Edited(); }

// An edited field takes the note over, with its error or with what Enter and Esc would do.
// limitsNote_, the last lasting remark, returns when neither field is being edited. With limits of
// 200 to 800 and a setpoint of 150, the line about the setpoint being outside is added to it.
void DiagnosticsWindow::UpdateLimitsNote() {
    QStringList lines;
    for (PercentField* f : {ui_->lowestField, ui_->highestField}) {
        const Entry e = f->Read();
        const bool bad = !e.ok && f->Edited();
        f->SetRefusing(bad);
        if (bad) lines << SayRefusal(e.refusal, f->text());
        else if (f->Edited())
            lines << tr("%1: Enter applies %2, Esc puts back %3.")
                         .arg(FieldName(f->field()), Percent(e.tenths), Percent(f->shown()));
    }
    if (lines.isEmpty()) {
        lines << limitsNote_;
        // The valve's setpoint stays where it is when a limit passes it: said.
        if (haveSample_ && live_ && last_.setpoint >= 0 && (last_.setpoint < lowest_ || last_.setpoint > highest_))
            lines << tr("The valve's setpoint, %1, is outside these limits; it has not been moved.")
                         .arg(Percent(last_.setpoint));
    }
    // limitsNote_ may be empty, and joined as it is it would leave a blank line.
    lines.removeAll(QString());
    const QString text = lines.join(QLatin1Char('\n'));
    if (ui_->limitsNoteLabel->text() != text) ui_->limitsNoteLabel->setText(text);
}

// The fields' ranges hold each limit against the other before a number is committed, so it is
// taken here without a check. The note is set before ApplyLimits, which ends by showing it.
void DiagnosticsWindow::CommitLimit(EntryField field, int tenths) {
    if (field == EntryField::Lowest) lowest_ = tenths;
    else highest_ = tenths;
    limitsNote_ = connected_ ? tr("Travel limits for this valve now %1 to %2 (kept for %3, station %4).")
                                   .arg(Percent(lowest_), Percent(highest_),
                                        QString::fromStdString(connection_.device))
                                   .arg(connection_.station)
                             : tr("Travel limits now %1 to %2.").arg(Percent(lowest_), Percent(highest_));
    ApplyLimits();
    SaveLimits();
}

// Brings the three fields and the slider in line with lowest_ and highest_, and is to be called
// after each change of these. Each limit is the other field's bound, which keeps 0 <= lowest <=
// highest <= 1000.
void DiagnosticsWindow::ApplyLimits() {
    ui_->lowestField->ShowTenths(lowest_);
    ui_->highestField->ShowTenths(highest_);
    ui_->lowestField->SetRange(0, highest_);
    ui_->highestField->SetRange(lowest_, 1000);
    // The setpoint field keeps its text: held against the new range, it
    // says so when it falls outside.
    ui_->setpointField->SetRange(lowest_, highest_);
    {
        // setRange moves the slider's value when it falls outside the new range. Without the block
        // that change would ask for a move, so narrowing the limits could set the valve in motion.
        const QSignalBlocker quiet(ui_->setpointSlider);
        ui_->setpointSlider->setRange(lowest_, highest_);
    }
    UpdateSetpointProblem();
    UpdateLimitsNote();
}

QString DiagnosticsWindow::LimitsKey(const Connection& c) const {
    // One key per device and station; the path's '/' would open groups.
    const QByteArray device = QByteArray::fromStdString(c.device).toPercentEncoding();
    return QStringLiteral("travel-limits/%1@%2").arg(QString::fromLatin1(device)).arg(c.station);
}

void DiagnosticsWindow::LoadLimitsFor(const Connection& c) {
    QSettings s;
    const QString key = LimitsKey(c);
    const QString where = tr("%1, station %2").arg(QString::fromStdString(c.device)).arg(c.station);
    // Kept as text, "100,900" for 10.0 to 90.0 %. A missing key gives an empty string, which
    // splits into one part, so the size test turns it down along with damaged entries.
    const QStringList kept = s.value(key).toString().split(QLatin1Char(','));
    bool okLow = false, okHigh = false;
    const int lowest = kept.size() == 2 ? kept[0].toInt(&okLow) : 0;
    const int highest = kept.size() == 2 ? kept[1].toInt(&okHigh) : 0;
    if (okLow && okHigh && lowest >= 0 && lowest <= highest && highest <= 1000) {
        lowest_ = lowest;
        highest_ = highest;
        limitsNote_ = tr("Travel limits kept for %1: %2 to %3.").arg(where, Percent(lowest_), Percent(highest_));
    } else {
        limitsNote_ = tr("No travel limits were kept for %1: the ones shown, %2 to %3, apply to it from now on.")
                          .arg(where, Percent(lowest_), Percent(highest_));
    }
    // From here on the limits in force are these, kept or carried over. They are written back
    // either way, so a connection made for the first time has its own entry from then on.
    ApplyLimits();
    s.setValue(key, QStringLiteral("%1,%2").arg(lowest_).arg(highest_));
}

// The pair is stored as the last one used in every case, and under the connection's own key only
// while connected; limits changed without a connection belong to no valve yet.
void DiagnosticsWindow::SaveLimits() const {
    QSettings s;
    s.setValue(QStringLiteral("travel/lowest"), lowest_);
    s.setValue(QStringLiteral("travel/highest"), highest_);
    if (connected_) s.setValue(LimitsKey(connection_), QStringLiteral("%1,%2").arg(lowest_).arg(highest_));
}

// RequestMove would return without a word when there is no sample, so the reason is said here
// first. The field is read afresh, because the button and the menu bring no number with them.
void DiagnosticsWindow::MoveToField() {
    if (!polling_ || !haveSample_) {
        ui_->writeResultLabel->setText(tr("Not written: the station has not answered yet."));
        return;
    }
    const Entry e = ui_->setpointField->Read();
    if (!e.ok) {
        ShowRefusal(e.refusal);
        return;
    }
    RequestMove(e.tenths);
}

// The lamps go to Unknown and not to Off, so that nothing read is not mistaken for no alarm.
void DiagnosticsWindow::ClearValues() {
    for (QLabel* l : {ui_->positionValue, ui_->setpointValue, ui_->deviationValue, ui_->rateValue,
                      ui_->answersValue, ui_->timeoutsValue, ui_->crcValue, ui_->echoesValue})
        l->setText(QStringLiteral("-"));
    ui_->signalLossLamp->SetState(AlarmLamp::State::Unknown);
    ui_->pressureLowLamp->SetState(AlarmLamp::State::Unknown);
}

// The one place where live_ changes. Callers that set it to false pass the reason, which is shown
// beside the greyed values; the values' own text stays, as the last reading. live_ is set first
// because ShowValues and UpdateLimitsNote, called at the end, go by it.
void DiagnosticsWindow::SetLive(bool live, const QString& why) {
    live_ = live;
    for (QWidget* w : {static_cast<QWidget*>(ui_->positionValue), static_cast<QWidget*>(ui_->setpointValue),
                       static_cast<QWidget*>(ui_->deviationValue), static_cast<QWidget*>(ui_->rateValue),
                       static_cast<QWidget*>(ui_->signalLossLamp), static_cast<QWidget*>(ui_->pressureLowLamp),
                       static_cast<QWidget*>(ui_->chart)})
        w->setEnabled(live);
    if (!live) {
        ui_->rateValue->setText(QStringLiteral("-"));
        // An alarm last read is not known now.
        if (ui_->signalLossLamp->state() != AlarmLamp::State::Unknown || haveSample_) {
            ui_->signalLossLamp->SetState(AlarmLamp::State::Unknown);
            ui_->pressureLowLamp->SetState(AlarmLamp::State::Unknown);
        }
    }
    ui_->staleLabel->setText(why);
    ui_->staleLabel->setVisible(!live && !why.isEmpty());
    ui_->valuesBox->setTitle(live ? tr("Now") : tr("Now (not live)"));
    // Shown at once and not at the next tick, so the enabled fields do not stand with old values;
    // last_ must hold the new sample by now.
    if (live) ShowValues();
    UpdateLimitsNote();
}

void DiagnosticsWindow::RefuseTest(const QString& text) {
    // No progress beside a test that is not running.
    ui_->runProgress->reset();
    SayTest(text);
}

}  // namespace diagnostics

// The Results tab: the table fitted to its rows, the plots enlarged, zoomed
// and saved.
namespace diagnostics {

// Has to run before the changed signal of earlier_ is handled, since that handler uses report_.
void DiagnosticsWindow::SetUpResults() {
    connect(ui_->enlargeButton, &QPushButton::clicked, this, &DiagnosticsWindow::EnlargePlots);
    connect(ui_->savePlotsButton, &QPushButton::clicked, this, &DiagnosticsWindow::SavePlots);
    report_ = new ReportAction(this, ui_->savePlotsButton);
    connect(report_, &ReportAction::said, this, [this](const QString& text) {
        statusBar()->showMessage(text);
        ui_->runFolderLabel->setText(text);
    });
    ui_->figuresTable->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// Shares out the splitter's height: first a minimum for the plots, then the comparison if one is
// shown, then as much of the table as still fits; the plots get whatever is left over.
void DiagnosticsWindow::FitFiguresTable() {
    QTableWidget* t = ui_->figuresTable;
    t->resizeRowsToContents();
    t->scrollToTop();
    t->horizontalScrollBar()->setValue(0);
    // Every row when the tab has room for it and the plots keep a readable
    // band; the rest scrolls.
    int rows = t->horizontalHeader()->height() + 2 * t->frameWidth() + 4;
    for (int r = 0; r < t->rowCount(); ++r) rows += t->rowHeight(r);
    // While the tab is not in front the scroll bar is not visible even if it will be needed, so
    // the columns' total width is compared with the viewport too.
    if (t->horizontalScrollBar()->isVisible() || t->horizontalHeader()->length() > t->viewport()->width())
        rows += t->horizontalScrollBar()->sizeHint().height();
    // The floor of 300 keeps the shares usable when the splitter has not been given its real
    // height yet.
    const int total = std::max(ui_->resultsSplitter->height(), 300);
    const int plotsAtLeast = std::max(ui_->runPlots->minimumHeight(), total / 3);
    // A comparison shown between them takes its rows, up to a third.
    QWidget* compared = ui_->resultsSplitter->count() > 2 ? ui_->resultsSplitter->widget(1) : nullptr;
    int comparison = 0;
    if (compared && !compared->isHidden()) {
        auto* c = compared->findChild<QTableWidget*>();
        comparison = compared->sizeHint().height();
        if (c) {
            c->resizeRowsToContents();
            comparison = c->horizontalHeader()->height() + 2 * c->frameWidth() + 4 + 40;
            for (int r = 0; r < c->rowCount(); ++r) comparison += c->rowHeight(r);
        }
        comparison = std::min(comparison, total / 3);
    }
    // With a height of 600, plots that need at most 200 and a table of 250, no comparison gives
    // 250 and 350. A comparison that wants 300 is cut to 200, and the table then gets 600 - 200 -
    // 200 = 200.
    const int table = std::max(0, std::min(rows, total - plotsAtLeast - comparison));
    // setSizes goes by position, so the comparison's height is passed only when it stands as a
    // third widget between the other two.
    if (ui_->resultsSplitter->count() > 2)
        ui_->resultsSplitter->setSizes({table, comparison, total - table - comparison});
    else
        ui_->resultsSplitter->setSizes({table, total - table});
}

// Returns an empty string on success and the reason otherwise. The path is checked before the
// picture is rendered, and the PNG is made complete in memory, so a picture that cannot be made
// never touches the file.
QString DiagnosticsWindow::WritePlotsPng(const QString& path) const {
    if (!ui_->runPlots->HasRun()) return tr("there is no run to save");
    const cli::WholeFile file(path.toStdString());
    if (const std::string why = file.Check(); !why.empty()) return QString::fromStdString(why);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!ui_->runPlots->Render(ui_->runPlots->NaturalSize()).save(&buffer, "PNG")) return tr("the picture could not be made");
    if (const int err = file.Write(bytes.toStdString()); err != 0) return QString::fromStdString(file.WriteError(err));
    return {};
}

void DiagnosticsWindow::SavePlots() {
    // Beside the run shown (an earlier one opened, or the last test's).
    QString folder = runFolder_;
    if (earlier_ && earlier_->Shown() && !earlier_->Shown()->folder.empty())
        folder = QString::fromStdString(earlier_->Shown()->folder);
    QString start = folder.isEmpty() ? QString() : folder + QStringLiteral("/plots.png");
    const QString path = QFileDialog::getSaveFileName(this, tr("Save the plots as PNG"), start, tr("PNG pictures (*.png)"));
    if (path.isEmpty()) return;
    const QString why = WritePlotsPng(path);
    const QString text = why.isEmpty() ? tr("Plots saved as %1.").arg(path) : tr("The plots were not saved: %1.").arg(why);
    statusBar()->showMessage(text);
    ui_->runFolderLabel->setText(text);
}

// Opens one dialog at most: asked again, it brings the open one forward. The dialog does not block
// the window and draws its own copy of the run, so it keeps its picture if the tab goes on to
// another.
void DiagnosticsWindow::EnlargePlots() {
    if (!ui_->runPlots->HasRun()) return;
    if (plotsDialog_) {
        plotsDialog_->raise();
        plotsDialog_->activateWindow();
        return;
    }
    auto* dialog = new QDialog(this);
    plotsDialog_ = dialog;
    dialog->setObjectName(QStringLiteral("plotsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Response and signature"));
    auto* layout = new QVBoxLayout(dialog);
    auto* controls = new QHBoxLayout;
    auto* zoomLabel = new QLabel(tr("&Zoom:"), dialog);
    auto* zoom = new QComboBox(dialog);
    zoom->setObjectName(QStringLiteral("zoomCombo"));
    zoom->setAccessibleName(tr("Zoom"));
    zoomLabel->setBuddy(zoom);
    const int zooms[] = {50, 75, 100, 150, 200};
    for (int z : zooms) zoom->addItem(tr("%1 %").arg(z), z);
    // Index 2 is the 100 % entry. The signal is not connected yet, so the first size is set by the
    // apply(100) below.
    zoom->setCurrentIndex(2);
    auto* save = new QPushButton(tr("Save as &PNG..."), dialog);
    controls->addWidget(zoomLabel);
    controls->addWidget(zoom);
    controls->addStretch(1);
    controls->addWidget(save);
    layout->addLayout(controls);
    auto* area = new QScrollArea(dialog);
    area->setObjectName(QStringLiteral("plotsArea"));
    auto* plots = new RunPlots;
    plots->setObjectName(QStringLiteral("enlargedPlots"));
    plots->setAccessibleName(tr("Response plots and signature loop, enlarged"));
    RunView view = ui_->runPlots->View();
    plots->SetRun(view);
    const QSize natural = plots->NaturalSize();
    // Captures by value, because the zoom's signal calls it long after this method has returned.
    // Scaling starts from the natural size each time, so no rounding adds up: 800 by 600 at 150 %
    // is 1200 by 900.
    const auto apply = [plots, natural](int percent) { plots->setFixedSize(natural * (percent / 100.0)); };
    apply(100);
    area->setWidget(plots);
    area->setAlignment(Qt::AlignCenter);
    layout->addWidget(area, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    connect(zoom, &QComboBox::currentIndexChanged, dialog, [zoom, apply] { apply(zoom->currentData().toInt()); });
    const auto by = [zoom](int step) {
        // Clamped to the ends of the list, so zooming in at 200 % stays there. Going through the
        // combo keeps its text and the picture together.
        zoom->setCurrentIndex(std::clamp(zoom->currentIndex() + step, 0, zoom->count() - 1));
    };
    auto* in = new QShortcut(QKeySequence::ZoomIn, dialog);
    connect(in, &QShortcut::activated, dialog, [by] { by(1); });
    auto* out = new QShortcut(QKeySequence::ZoomOut, dialog);
    connect(out, &QShortcut::activated, dialog, [by] { by(-1); });
    // SavePlots renders the Results tab's plots at their natural size, so the zoom chosen here has
    // no effect on the file.
    connect(save, &QPushButton::clicked, this, &DiagnosticsWindow::SavePlots);
    // As large as the screen allows.
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // Room is added for the frame, the controls and the buttons, and the screen's free area caps
    // both sides; what does not fit is reached by scrolling.
    dialog->resize(std::min(natural.width() + 60, screen.width() - 40), std::min(natural.height() + 120, screen.height() - 60));
    dialog->show();
}

}  // namespace diagnostics
