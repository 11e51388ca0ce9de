#include "DiagnosticsWindow.h"

#include <QCloseEvent>
#include <QStatusBar>
#include <QFileDialog>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "CommandLine.h"
#include "ConfirmMoveDialog.h"
#include "ResultsView.h"
#include "RunRecovery.h"
#include "RunSession.h"
#include "RunStore.h"
#include "RunStamp.h"
#include "LimitsFile.h"
#include "RenderFiles.h"
#include "Limits.h"
#include "StepOptions.h"
#include "SerialPorts.h"
#include "ui_DiagnosticsWindow.h"

namespace diagnostics {

namespace {

constexpr int kWindowSeconds[] = {10, 30, 60, 120, 300, 600};
constexpr int kMaxForeignRows = 500;

QString Percent(int tenths) { return QString::number(tenths / 10.0, 'f', 1) + QStringLiteral(" %"); }

int Tenths(double percent) { return static_cast<int>(std::lround(percent * 10.0)); }

const char* ParityWord(serial::Parity p) {
    switch (p) {
    case serial::Parity::Odd: return "odd";
    case serial::Parity::Even: return "even";
    case serial::Parity::None: break;
    }
    return "none";
}

}  // namespace

DiagnosticsWindow::DiagnosticsWindow(QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::DiagnosticsWindow>()) {
    ui_->setupUi(this);
    ui_->foreignBox->hide();
    // The figures above the plots: a third of the height, up to the user.
    ui_->resultsSplitter->setStretchFactor(0, 1);
    ui_->resultsSplitter->setStretchFactor(1, 2);
    ui_->resultsSplitter->setSizes({230, 460});
    FillPorts();
    ui_->baudCombo->setCurrentText(QStringLiteral("19200"));
    ui_->stationEdit->setText(QStringLiteral("1"));
    ui_->signalLossLamp->setActive(false);
    ui_->pressureLowLamp->setActive(false);
    LoadSettings();
    LoadTestSettings();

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
    const auto pollAnyway = [this] {
        if (worker_.phase() != LineWorker::Phase::ForeignMaster) return;
        ui_->lineStatusLabel->setText(tr("Polling although another master was heard: you chose to."));
        worker_.AllowPolling();
    };
    connect(ui_->pollAnywayButton, &QPushButton::clicked, this, pollAnyway);
    connect(ui_->actionPollAnyway, &QAction::triggered, this, pollAnyway);
    const auto moveToField = [this] { RequestMove(Tenths(ui_->setpointSpin->value())); };
    connect(ui_->moveButton, &QPushButton::clicked, this, moveToField);
    connect(ui_->actionMove, &QAction::triggered, this, moveToField);
    connect(ui_->setpointSpin, &QDoubleSpinBox::editingFinished, this, [this, moveToField] {
        // Enter in the field moves; leaving it does not.
        if (ui_->setpointSpin->hasFocus() && polling_) moveToField();
    });
    connect(ui_->setpointSlider, &QSlider::valueChanged, this, [this](int v) { RequestMove(v); });
    connect(ui_->lowestSpin, &QDoubleSpinBox::valueChanged, this, [this] { TravelLimitsChanged(); });
    connect(ui_->highestSpin, &QDoubleSpinBox::valueChanged, this, [this] { TravelLimitsChanged(); });
    connect(ui_->windowCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < int(std::size(kWindowSeconds))) ui_->chart->SetWindowSeconds(kWindowSeconds[i]);
    });
    ui_->chart->SetWindowSeconds(kWindowSeconds[std::max(0, ui_->windowCombo->currentIndex())]);
    TravelLimitsChanged();

    // The Tests panel.
    const auto enableTestFields = [this] {
        ui_->stepsEdit->setEnabled(ui_->sequenceCombo->currentText() == QLatin1String("custom"));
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
    connect(ui_->actionStop, &QAction::triggered, this, &DiagnosticsWindow::StopTest);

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
    SetTestRunning(false);

    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &DiagnosticsWindow::Refresh);
    valuesTimer_.setSingleShot(true);
    connect(&valuesTimer_, &QTimer::timeout, this, &DiagnosticsWindow::ShowValues);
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
}

DiagnosticsWindow::~DiagnosticsWindow() { worker_.Close(); }

ConfirmMoveDialog* DiagnosticsWindow::confirmDialog() const { return confirm_.data(); }

void DiagnosticsWindow::FillPorts() {
    ui_->portCombo->clear();
    for (const PortEntry& p : ListPorts())
        ui_->portCombo->addItem(QString::fromStdString(p.label), QString::fromStdString(p.device));
}

void DiagnosticsWindow::SelectDevice(const QString& device) {
    int i = ui_->portCombo->findData(device);
    if (i < 0) {
        ui_->portCombo->addItem(device, device);
        i = ui_->portCombo->count() - 1;
    }
    ui_->portCombo->setCurrentIndex(i);
}

QString DiagnosticsWindow::SelectedDevice() const {
    const QString typed = ui_->portCombo->currentText().trimmed();
    const int i = ui_->portCombo->currentIndex();
    if (i >= 0 && ui_->portCombo->itemText(i) == typed) return ui_->portCombo->itemData(i).toString();
    return typed;  // a path typed in
}

bool DiagnosticsWindow::FieldsToConnection(Connection* c, QString* why) const {
    c->device = SelectedDevice().toStdString();
    if (c->device.empty()) {
        *why = tr("Choose a port or type a device path.");
        return false;
    }
    c->format.baud = ui_->baudCombo->currentText().toInt();
    const QString parity = ui_->parityCombo->currentText();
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
    ui_->parityCombo->setCurrentText(QString::fromLatin1(ParityWord(c.format.parity)));
    ui_->stopBitsCombo->setCurrentText(QString::number(c.format.stopBits));
    ui_->stationEdit->setText(QString::number(c.station));
}

void DiagnosticsWindow::ConnectTo(const Connection& connection) {
    ShowConnection(connection);
    Connect();
}

void DiagnosticsWindow::Connect() {
    if (connected_) return;
    Connection c;
    QString why;
    if (!FieldsToConnection(&c, &why)) {
        ui_->lineStatusLabel->setText(why);
        return;
    }
    connection_ = c;
    SaveSettings();
    moveConfirmed_ = false;
    haveSample_ = false;
    latest_ = LiveBatch{};
    ui_->chart->Clear();
    ui_->foreignList->clear();
    ui_->foreignBox->hide();
    ui_->writeResultLabel->clear();
    SetConnected(true);
    ui_->lineStatusLabel->setText(tr("Opening %1...").arg(QString::fromStdString(c.device)));
    worker_.Open(c, listenUs_);
}

void DiagnosticsWindow::Disconnect() {
    if (!connected_) return;
    if (confirm_) confirm_->reject();
    worker_.Close();
    SetPolling(false);
    SetConnected(false);
    ui_->lineStatusLabel->setText(tr("Disconnected."));
}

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

void DiagnosticsWindow::SetPolling(bool on) {
    polling_ = on;
    ui_->moveButton->setEnabled(on);
    ui_->actionMove->setEnabled(on);
    ui_->setpointSlider->setEnabled(on);
    ui_->actionRun->setEnabled(on && !testRunning_);
}

int DiagnosticsWindow::Lowest() const { return Tenths(ui_->lowestSpin->value()); }
int DiagnosticsWindow::Highest() const { return Tenths(ui_->highestSpin->value()); }

void DiagnosticsWindow::TravelLimitsChanged() {
    // The fields keep each other in order; the setpoint controls stay inside.
    ui_->lowestSpin->setMaximum(ui_->highestSpin->value());
    ui_->highestSpin->setMinimum(ui_->lowestSpin->value());
    const QSignalBlocker quiet(ui_->setpointSlider);
    ui_->setpointSpin->setRange(ui_->lowestSpin->value(), ui_->highestSpin->value());
    ui_->setpointSlider->setRange(Lowest(), Highest());
}

void DiagnosticsWindow::RequestMove(int setpoint) {
    if (!polling_) return;
    if (setpoint < Lowest() || setpoint > Highest()) {
        ui_->writeResultLabel->setText(tr("%1 is outside the travel limits (%2 to %3): not written.")
                                           .arg(Percent(setpoint), Percent(Lowest()), Percent(Highest())));
        return;
    }
    if (moveConfirmed_) {
        ui_->writeResultLabel->setText(tr("Writing %1...").arg(Percent(setpoint)));
        worker_.WriteSetpoint(setpoint, Lowest(), Highest());
        return;
    }
    if (confirm_) return;  // already asking
    confirm_ = new ConfirmMoveDialog(Lowest(), Highest(), tr("to %1").arg(Percent(setpoint)), this);
    confirm_->setAttribute(Qt::WA_DeleteOnClose);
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

TestForm DiagnosticsWindow::FormFromFields() const {
    TestForm f;
    f.sequence = ui_->sequenceCombo->currentText().toStdString();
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
    f.kind = ui_->kindCombo->currentText().toStdString();
    return f;
}

void DiagnosticsWindow::FieldsFromForm(const TestForm& f) {
    ui_->sequenceCombo->setCurrentText(QString::fromStdString(f.sequence));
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
    ui_->kindCombo->setCurrentText(QString::fromStdString(f.kind));
}

void DiagnosticsWindow::SayTest(const QString& text) {
    ui_->runStatusLabel->setText(text);
    ui_->tabs->setCurrentWidget(ui_->testsTab);
}

void DiagnosticsWindow::RunTest() {
    if (testRunning_) return;
    if (!polling_) {
        SayTest(tr("Connect to the station first: the test runs on the connection."));
        return;
    }
    const TestForm form = FormFromFields();
    const steptest::ParsedOptions parsed = steptest::ParseOptions(TestArgs(form, connection_));
    if (!parsed.ok) {
        SayTest(tr("The test cannot start: %1").arg(QString::fromStdString(parsed.error)));
        return;
    }
    std::vector<steptest::Limit> limits;
    if (!form.limitsFile.empty()) {
        std::string why;
        if (!steptest::ReadLimitsFile(form.limitsFile, &limits, &why)) {
            SayTest(tr("The test cannot start: %1").arg(QString::fromStdString(why)));
            return;
        }
        if (!parsed.options.sequence.deadBandTest && steptest::NeedsDeadBandSearch(limits)) {
            SayTest(tr("The test cannot start: the limits file has a dead_band limit; tick the dead-band search."));
            return;
        }
    }
    const SetpointRange range = PlannedRange(parsed.options.sequence, parsed.options.ramp);
    if (const std::string why = CheckTravel(range, Lowest(), Highest()); !why.empty()) {
        SayTest(tr("The test cannot start: %1.").arg(QString::fromStdString(why)));
        return;
    }
    if (const std::string why = CheckWritable(RunsRoot()); !why.empty()) {
        SayTest(tr("The test cannot start: its run could not be saved (%1).").arg(QString::fromStdString(why)));
        return;
    }
    SaveTestSettings(form);
    if (!moveConfirmed_) {
        if (confirm_) return;
        confirm_ = new ConfirmMoveDialog(
            Lowest(), Highest(),
            tr("for the step test, between %1 and %2").arg(Percent(range.lowest), Percent(range.highest)), this);
        confirm_->setAttribute(Qt::WA_DeleteOnClose);
        connect(confirm_, &QDialog::finished, this, [this](int result) {
            if (result != QDialog::Accepted || !polling_) {
                SayTest(tr("Not started: cancelled."));
                return;
            }
            moveConfirmed_ = true;
            RunTest();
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

void DiagnosticsWindow::OnOpenFailed(const QString& text) {
    worker_.Close();
    SetPolling(false);
    SetConnected(false);
    ui_->lineStatusLabel->setText(text);
}

void DiagnosticsWindow::OnForeignMaster(const QString& frame) {
    ui_->foreignBox->show();
    ui_->pollAnywayButton->setEnabled(true);
    ui_->actionPollAnyway->setEnabled(true);
    ui_->lineStatusLabel->setText(
        tr("Another master is on the line (%1): not polling until you decide.").arg(frame));
}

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

void DiagnosticsWindow::OnDataReady() {
    LiveBatch batch = worker_.Take();
    if (!batch.samples.empty()) {
        // The setpoint fields start where the valve is.
        if (!haveSample_ && !testRunning_) ShowSetpointInFields(batch.samples.front().position);
        ui_->chart->Append(batch.samples);
        last_ = batch.samples.back();
        haveSample_ = true;
    }
    // Each step marked where it began, numbered as the test counts it.
    const std::size_t firstStep = batch.test ? batch.test->stepsStarted - batch.stepStarts.size() : 0;
    for (std::size_t i = 0; i < batch.stepStarts.size(); ++i)
        ui_->chart->AddMark(batch.stepStarts[i], QString::number(firstStep + i + 1));
    if (batch.test && testRunning_) ShowTestStatus(*batch.test);
    if (!batch.foreignFrames.empty()) {
        for (const QString& line : batch.foreignFrames) ui_->foreignList->addItem(line);
        while (ui_->foreignList->count() > kMaxForeignRows) delete ui_->foreignList->takeItem(0);
        ui_->foreignList->scrollToBottom();
    }
    latest_.counters = batch.counters;
    latest_.now = batch.now;
    // Coalesced: at most one repaint per kRefreshMs.
    const qint64 since = sinceRefresh_.elapsed();
    if (since >= kRefreshMs) Refresh();
    else if (!refreshTimer_.isActive()) refreshTimer_.start(int(kRefreshMs - since));
}

void DiagnosticsWindow::Refresh() {
    refreshTimer_.stop();
    sinceRefresh_.restart();
    ++refreshes_;
    ui_->chart->update();
    // The figures beside the chart change their text ten times a second at
    // most: a label's new text costs a layout pass.
    if (sinceValues_.isValid() && sinceValues_.elapsed() < 100) {
        if (!valuesTimer_.isActive()) valuesTimer_.start(int(100 - sinceValues_.elapsed()));
        return;
    }
    ShowValues();
}

void DiagnosticsWindow::ShowValues() {
    valuesTimer_.stop();
    sinceValues_.restart();
    const auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text) label->setText(text);
    };
    const auto& c = latest_.counters;
    if (haveSample_) {
        set(ui_->positionValue, Percent(last_.position));
        set(ui_->setpointValue, last_.setpoint >= 0 ? Percent(last_.setpoint) : QStringLiteral("-"));
        set(ui_->deviationValue, last_.setpoint >= 0 ? Percent(last_.setpoint - last_.position) : QStringLiteral("-"));
        if (ui_->signalLossLamp->active() != last_.signalLoss) ui_->signalLossLamp->setActive(last_.signalLoss);
        if (ui_->pressureLowLamp->active() != last_.pressureLow) ui_->pressureLowLamp->setActive(last_.pressureLow);
    }
    set(ui_->rateValue, QString::number(ui_->chart->SamplesPerSecond(), 'f', 1));
    set(ui_->answersValue, QString::number(c.answers));
    set(ui_->timeoutsValue, QString::number(c.timeouts));
    set(ui_->crcValue, QString::number(c.crcFailures));
    set(ui_->echoesValue, QString::number(c.echoes));
}

void DiagnosticsWindow::OnSetpointResult(int setpoint, bool confirmed, const QString& why) {
    if (confirmed) {
        ui_->writeResultLabel->setText(tr("%1 written: confirmed by the station.").arg(Percent(setpoint)));
        ShowSetpointInFields(setpoint);
    }
    else
        ui_->writeResultLabel->setText(tr("%1 not confirmed: %2.").arg(Percent(setpoint), why));
}

void DiagnosticsWindow::ShowSetpointInFields(int setpoint) {
    const QSignalBlocker a(ui_->setpointSlider), b(ui_->setpointSpin);
    ui_->setpointSpin->setValue(setpoint / 10.0);
    ui_->setpointSlider->setValue(setpoint);
}

void DiagnosticsWindow::OnStationSilence(const QString& why) {
    if (why.isEmpty()) OnPollingStarted();
    else ui_->lineStatusLabel->setText(why);
}

void DiagnosticsWindow::OnLineLost(const QString& why) {
    worker_.Close();
    if (confirm_) confirm_->reject();
    SetPolling(false);
    SetConnected(false);
    ui_->lineStatusLabel->setText(tr("%1. Connect again when it is back.").arg(why));
}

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
    if (s.contains(QStringLiteral("line/device"))) {
        Connection c;
        c.device = s.value(QStringLiteral("line/device")).toString().toStdString();
        c.format.baud = s.value(QStringLiteral("line/baud"), 19200).toInt();
        const QString parity = s.value(QStringLiteral("line/parity")).toString();
        c.format.parity = parity == QLatin1String("odd")    ? serial::Parity::Odd
                          : parity == QLatin1String("even") ? serial::Parity::Even
                                                            : serial::Parity::None;
        c.format.stopBits = s.value(QStringLiteral("line/stopbits"), 1).toInt() == 2 ? 2 : 1;
        c.station = static_cast<std::uint8_t>(s.value(QStringLiteral("line/station"), 1).toUInt() & 0xFF);
        ShowConnection(c);
    }
    const int window = s.value(QStringLiteral("chart/window"), 60).toInt();
    for (int i = 0; i < int(std::size(kWindowSeconds)); ++i)
        if (kWindowSeconds[i] == window) ui_->windowCombo->setCurrentIndex(i);
    const int lowest = std::clamp(s.value(QStringLiteral("travel/lowest"), 0).toInt(), 0, 1000);
    const int highest = std::clamp(s.value(QStringLiteral("travel/highest"), 1000).toInt(), lowest, 1000);
    ui_->highestSpin->setValue(highest / 10.0);
    ui_->lowestSpin->setValue(lowest / 10.0);
}

void DiagnosticsWindow::closeEvent(QCloseEvent* event) {
    if (testRunning_) {
        // The test ends first: the valve sent back and the run saved; the
        // window closes when that is done.
        closeAfterTest_ = true;
        StopTest();
        ui_->runStatusLabel->setText(tr("Closing: the test is stopped, the valve sent back and the run saved first..."));
        event->ignore();
        return;
    }
    if (connected_) SaveSettings();
    else {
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

steptest::RunLabel LabelOf(const std::string& kind) {
    steptest::RunLabel label = steptest::RunLabel::Routine;
    steptest::ParseLabel(kind, steptest::LabelSpelling::Text, &label);
    return label;
}

// "1:05", "12 s"
QString Duration(double seconds) {
    const int s = std::max(0, static_cast<int>(std::lround(seconds)));
    if (s < 60) return DiagnosticsWindow::tr("%1 s").arg(s);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void DiagnosticsWindow::BeginTest(const steptest::Options& options, const TestForm& form,
                                  const std::vector<steptest::Limit>& limits) {
    // The run's folder exists before anything moves: a run that cannot be
    // kept does not start.
    SessionPlan plan;
    plan.who.stamp = steptest::StampRun();
    std::string why;
    plan.folder = MakeRunFolder(RunsRoot(), form.tag, plan.who.stamp, &why);
    if (plan.folder.empty()) {
        SayTest(tr("The test cannot start: its run could not be saved (%1).").arg(QString::fromStdString(why)));
        return;
    }
    plan.plan = steptest::PlanOf(options, connection_.device);
    plan.program = "valve-diagnostics";
    plan.who.tag = form.tag;
    plan.who.label = LabelOf(form.kind);
    plan.limits = limits;
    plan.title =
        steptest::PlotTitle("valve-diagnostics", connection_.device, connection_.format.Describe(), connection_.station);
    rampSeconds_ = options.ramp ? 2.0 * (options.ramp->hi - options.ramp->lo) / 10.0 / options.ramp->ratePctPerS : 0;
    runFolder_ = QString::fromStdString(plan.folder);
    stopAsked_ = false;
    SetTestRunning(true);
    testClock_.start();
    const std::size_t points = std::max<std::size_t>(1, options.sequence.points.size());
    ui_->runProgress->setRange(0, static_cast<int>(points * options.sequence.steps.size()) + (options.ramp ? 1 : 0));
    ui_->runProgress->setValue(0);
    SayTest(tr("Starting the test; its run is kept in %1.").arg(runFolder_));
    worker_.StartTest(plan);
}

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
                       static_cast<QWidget*>(ui_->kindCombo), static_cast<QWidget*>(ui_->limitsEdit),
                       static_cast<QWidget*>(ui_->limitsBrowseButton)})
        w->setEnabled(!on);
    ui_->disconnectButton->setEnabled(connected_ && !on);
    ui_->actionDisconnect->setEnabled(connected_ && !on);
    UpdateFindEnabled();
}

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
        const std::size_t at = std::min(t.steps, std::max<std::size_t>(t.stepsStarted, 1));
        text = tr("Step %1 of %2: %3").arg(at).arg(t.steps).arg(QString::fromStdString(t.phase));
    } else {
        text = QString::fromStdString(t.phase);
    }
    // Time left as far as the steps so far tell it; the ramp's own time is
    // known from its range and rate.
    const double elapsed = static_cast<double>(testClock_.elapsed()) / 1e3;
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

void DiagnosticsWindow::OnTestEnded() {
    const TestEnd end = worker_.TakeTestEnd();
    // The last samples and steps of the test first.
    OnDataReady();
    SetTestRunning(false);
    if (!end.ran) {
        SayTest(tr("The test did not start: %1.").arg(QString::fromStdString(end.problems)));
        // The folder made for it holds nothing: it goes (rmdir leaves a
        // folder that holds anything).
        ::rmdir(runFolder_.toLocal8Bit().constData());
    } else {
        ShowResults(end);
    }
    if (closeAfterTest_) close();
}

void DiagnosticsWindow::ShowResults(const TestEnd& end) {
    const steptest::RunSummary& s = end.summary;
    RunView view;
    view.summary = s;
    view.samples = end.samples;
    view.rampCurve = end.rampCurve;
    view.title = steptest::PlotTitle("valve-diagnostics", s.device, s.format, s.address);
    ShowFigures(ui_->figuresTable, s);
    ui_->verdictLabel->setText(VerdictText(s));
    ui_->runPlots->SetRun(view);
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
    ui_->tabs->setCurrentWidget(ui_->resultsTab);
    ui_->runProgress->setValue(s.outcome == steptest::Outcome::Completed ? ui_->runProgress->maximum()
                                                                        : ui_->runProgress->value());
    ui_->runFolderLabel->setText(end.problems.empty()
                                     ? tr("Run kept in %1.").arg(QString::fromStdString(end.folder))
                                     : tr("Run kept in %1, incompletely.").arg(QString::fromStdString(end.folder)));
}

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

void DiagnosticsWindow::UpdateFindEnabled() {
    const bool on = !connected_ && !testRunning_ && !findRunning_;
    ui_->findButton->setEnabled(on);
    ui_->actionFind->setEnabled(on);
}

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
    findDialog_->setAutoClose(false);
    findDialog_->setAutoReset(false);
    findDialog_->setMinimumDuration(0);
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
}

void DiagnosticsWindow::OnFindProgress(double fraction, const QStringList& lines) {
    if (findBar_) findBar_->setValue(static_cast<int>(std::lround(fraction * 1000.0)));
    if (lines.isEmpty()) return;
    if (findDialog_) findDialog_->setLabelText(lines.back());
    ui_->lineStatusLabel->setText(lines.back());
}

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
    case FindEnd::Outcome::Found: {
        ui_->baudCombo->setCurrentText(QString::number(end.format.baud));
        ui_->parityCombo->setCurrentText(QString::fromLatin1(ParityWord(end.format.parity)));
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
