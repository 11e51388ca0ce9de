/*
 * Runs the main window: it turns the form into a Connection, hands it to the LineWorker and shows
 * what the worker's signals report. Connect locks the form and opens the line; the worker then
 * listens, and either pollingStarted or foreignMaster follows, the latter waiting for the user's
 * decision. Only while polling_ is set can RequestMove write a setpoint, and the first one on a
 * connection needs the dialog's consent. Samples reach the chart as they arrive, while the
 * readouts are refreshed at a limited rate. Setpoints and travel limits are integers in tenths of
 * a percent throughout.
 */
#include "DiagnosticsWindow.h"

#include <QCloseEvent>
#include <QSettings>
#include <QSignalBlocker>

#include <cmath>

#include "CommandLine.h"
#include "ConfirmMoveDialog.h"
#include "SerialPorts.h"
#include "ui_DiagnosticsWindow.h"

namespace diagnostics {

namespace {

// Indexed by the row of windowCombo, so the rows of the form must keep this order.
constexpr int kWindowSeconds[] = {10, 30, 60, 120, 300, 600};
constexpr int kMaxForeignRows = 500;

QString Percent(int tenths) { return QString::number(tenths / 10.0, 'f', 1) + QStringLiteral(" %"); }

// Rounds to the nearest tenth instead of cutting off: 40.26 gives 402.6 and so 403.
int Tenths(double percent) { return static_cast<int>(std::lround(percent * 10.0)); }

// These words are also the texts looked for in parityCombo and the values kept in the settings;
// reading them back treats anything but odd and even as none, so a changed word would lose the
// parity.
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
    FillPorts();
    ui_->baudCombo->setCurrentText(QStringLiteral("19200"));
    ui_->stationEdit->setText(QStringLiteral("1"));
    ui_->signalLossLamp->setActive(false);
    ui_->pressureLowLamp->setActive(false);
    // Runs before the signals are connected, so restoring values triggers no handler; the chart's
    // window and the travel limits are applied explicitly further down.
    LoadSettings();

    connect(ui_->refreshButton, &QPushButton::clicked, this, [this] {
        // Refilling clears the list, so the choice is remembered and put back, even when that
        // device is no longer listed.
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
        // The button and the menu action both come here; outside the ForeignMaster phase there is
        // nothing to decide. The text is set before polling is allowed, and OnPollingStarted
        // leaves it in place because foreignBox is then visible.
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
    // The slider already counts in tenths, so its value is passed on unchanged.
    connect(ui_->setpointSlider, &QSlider::valueChanged, this, [this](int v) { RequestMove(v); });
    connect(ui_->lowestSpin, &QDoubleSpinBox::valueChanged, this, [this] { TravelLimitsChanged(); });
    connect(ui_->highestSpin, &QDoubleSpinBox::valueChanged, this, [this] { TravelLimitsChanged(); });
    connect(ui_->windowCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < int(std::size(kWindowSeconds))) ui_->chart->SetWindowSeconds(kWindowSeconds[i]);
    });
    // Applies the row LoadSettings chose. An index of -1, with no row selected, falls back to the
    // first entry, 10 seconds.
    ui_->chart->SetWindowSeconds(kWindowSeconds[std::max(0, ui_->windowCombo->currentIndex())]);
    TravelLimitsChanged();

    connect(&worker_, &LineWorker::opened, this, &DiagnosticsWindow::OnOpened);
    connect(&worker_, &LineWorker::openFailed, this, &DiagnosticsWindow::OnOpenFailed);
    connect(&worker_, &LineWorker::foreignMaster, this, &DiagnosticsWindow::OnForeignMaster);
    connect(&worker_, &LineWorker::pollingStarted, this, &DiagnosticsWindow::OnPollingStarted);
    connect(&worker_, &LineWorker::dataReady, this, &DiagnosticsWindow::OnDataReady);
    connect(&worker_, &LineWorker::setpointResult, this, &DiagnosticsWindow::OnSetpointResult);
    connect(&worker_, &LineWorker::stationSilence, this, &DiagnosticsWindow::OnStationSilence);
    connect(&worker_, &LineWorker::lineLost, this, &DiagnosticsWindow::OnLineLost);

    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &DiagnosticsWindow::Refresh);
    sinceRefresh_.start();
}

// Stops the worker while the widgets its signals lead to still exist.
DiagnosticsWindow::~DiagnosticsWindow() { worker_.Close(); }

ConfirmMoveDialog* DiagnosticsWindow::confirmDialog() const { return confirm_.data(); }

void DiagnosticsWindow::FillPorts() {
    ui_->portCombo->clear();
    for (const PortEntry& p : ListPorts())
        ui_->portCombo->addItem(QString::fromStdString(p.label), QString::fromStdString(p.device));
}

void DiagnosticsWindow::SelectDevice(const QString& device) {
    // Found by the device path kept as item data, not by the visible label. An unknown path, such
    // as one from the settings or the command line, is added as its own row.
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
    // Editing the text can leave the old index selected. Only when the text still equals that
    // row's label is the row's path used; otherwise the typed text is the path.
    if (i >= 0 && ui_->portCombo->itemText(i) == typed) return ui_->portCombo->itemData(i).toString();
    return typed;  // a path typed in
}

// On false, *why holds the reason and *c may be partly filled, so the caller must not use it.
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
    // Takes the same notations as --address, so $1A gives station 26, which ShowConnection later
    // writes in decimal.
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

// Goes through the form, so a connection from outside is read, checked and saved like one typed
// in.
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
    // Taken over only after all fields were read, so a refused form leaves the previous
    // connection_ intact. SaveSettings reads connection_ and has to come after this.
    connection_ = c;
    SaveSettings();
    // Consent to move holds for one connection; the next one asks again.
    moveConfirmed_ = false;
    haveSample_ = false;
    latest_ = LiveBatch{};
    ui_->chart->Clear();
    ui_->foreignList->clear();
    ui_->foreignBox->hide();
    ui_->writeResultLabel->clear();
    // Set before the result is known, so the form is locked and a second Connect returns at once
    // while the line opens. OnOpenFailed takes it back.
    SetConnected(true);
    ui_->lineStatusLabel->setText(tr("Opening %1...").arg(QString::fromStdString(c.device)));
    worker_.Open(c, listenUs_);
}

void DiagnosticsWindow::Disconnect() {
    if (!connected_) return;
    // Rejecting runs the dialog's finished handler, which reports the move as cancelled and writes
    // nothing.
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
    // Only switched off here: after connecting, these stay disabled until OnForeignMaster enables
    // them.
    if (!on) {
        ui_->pollAnywayButton->setEnabled(false);
        ui_->actionPollAnyway->setEnabled(false);
    }
}

void DiagnosticsWindow::SetPolling(bool on) {
    // The flag matters beyond the widgets: setpointSpin stays enabled, so Enter in it, like
    // RequestMove itself, has to test polling_.
    polling_ = on;
    ui_->moveButton->setEnabled(on);
    ui_->actionMove->setEnabled(on);
    ui_->setpointSlider->setEnabled(on);
}

int DiagnosticsWindow::Lowest() const { return Tenths(ui_->lowestSpin->value()); }
int DiagnosticsWindow::Highest() const { return Tenths(ui_->highestSpin->value()); }

void DiagnosticsWindow::TravelLimitsChanged() {
    // The fields keep each other in order; the setpoint controls stay inside.
    ui_->lowestSpin->setMaximum(ui_->highestSpin->value());
    // Each limit bounds the other: raising the lowest to 30.0 makes 30.0 the smallest value the
    // highest accepts.
    ui_->highestSpin->setMinimum(ui_->lowestSpin->value());
    // A new range can push the slider to another value. Without the blocker its valueChanged would
    // call RequestMove, and changing a limit would move the valve.
    const QSignalBlocker quiet(ui_->setpointSlider);
    ui_->setpointSpin->setRange(ui_->lowestSpin->value(), ui_->highestSpin->value());
    ui_->setpointSlider->setRange(Lowest(), Highest());
}

// The common path for the button, the menu, the field and the slider. It drops requests while not
// polling, refuses those outside the limits, and then writes or asks first.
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
    // The slider can send many values in a row; the open question keeps the setpoint it was opened
    // with and later ones are dropped.
    if (confirm_) return;  // already asking
    confirm_ = new ConfirmMoveDialog(Lowest(), Highest(), tr("to %1").arg(Percent(setpoint)), this);
    confirm_->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirm_, &QDialog::finished, this, [this, setpoint](int result) {
        // Polling may have ended while the dialog was open, so an accepted answer alone is not
        // enough.
        if (result != QDialog::Accepted || !polling_) {
            ui_->writeResultLabel->setText(tr("Not moved: cancelled."));
            return;
        }
        moveConfirmed_ = true;
        // With the flag set, the second pass checks the limits afresh and goes on to the write
        // instead of asking again.
        RequestMove(setpoint);
    });
    confirm_->open();
}

// The line is open but polling_ is still false: the move controls wait for OnPollingStarted.
void DiagnosticsWindow::OnOpened() {
    ui_->lineStatusLabel->setText(tr("Connected to %1 at %2, station %3: listening for another master first...")
                                      .arg(QString::fromStdString(connection_.device),
                                           QString::fromStdString(connection_.format.Describe()))
                                      .arg(connection_.station));
}

// Undoes what Connect set in advance, so the form is editable again and another attempt is
// possible.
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
    // A visible foreignBox means another master was heard on this connection; the message about
    // that stays instead of being replaced.
    if (ui_->foreignBox->isHidden())
        ui_->lineStatusLabel->setText(tr("Connected to %1 at %2: polling station %3.")
                                          .arg(QString::fromStdString(connection_.device),
                                               QString::fromStdString(connection_.format.Describe()))
                                          .arg(connection_.station));
}

void DiagnosticsWindow::OnDataReady() {
    LiveBatch batch = worker_.Take();
    // A batch may carry only counters or foreign frames; the last sample then stays on display.
    if (!batch.samples.empty()) {
        ui_->chart->Append(batch.samples);
        last_ = batch.samples.back();
        haveSample_ = true;
    }
    if (!batch.foreignFrames.empty()) {
        // takeItem hands the row over to the caller, hence the delete. Rows leave from the top, so
        // with 503 rows the three oldest go.
        for (const QString& line : batch.foreignFrames) ui_->foreignList->addItem(line);
        while (ui_->foreignList->count() > kMaxForeignRows) delete ui_->foreignList->takeItem(0);
        ui_->foreignList->scrollToBottom();
    }
    latest_.counters = batch.counters;
    latest_.now = batch.now;
    // Coalesced: at most one repaint per kRefreshMs.
    const qint64 since = sinceRefresh_.elapsed();
    // If the interval were 100 ms and 30 had passed, the timer would be started for the remaining
    // 70. A timer already running is left alone, so steady data cannot keep pushing the refresh
    // back.
    if (since >= kRefreshMs) Refresh();
    else if (!refreshTimer_.isActive()) refreshTimer_.start(int(kRefreshMs - since));
}

void DiagnosticsWindow::Refresh() {
    // A direct call may come while the timer is pending; stopping it avoids a second refresh right
    // after this one.
    refreshTimer_.stop();
    sinceRefresh_.restart();
    ++refreshes_;
    const auto& c = latest_.counters;
    if (haveSample_) {
        ui_->positionValue->setText(Percent(last_.position));
        // A negative setpoint means there is none to show, and without it there is no deviation
        // either.
        ui_->setpointValue->setText(last_.setpoint >= 0 ? Percent(last_.setpoint) : QStringLiteral("-"));
        // Setpoint minus position: 400 and 385 give 1.5 %, and a position above the setpoint gives
        // a negative value.
        ui_->deviationValue->setText(last_.setpoint >= 0 ? Percent(last_.setpoint - last_.position)
                                                         : QStringLiteral("-"));
        ui_->signalLossLamp->setActive(last_.signalLoss);
        ui_->pressureLowLamp->setActive(last_.pressureLow);
    }
    ui_->rateValue->setText(QString::number(ui_->chart->SamplesPerSecond(), 'f', 1));
    ui_->answersValue->setText(QString::number(c.answers));
    ui_->timeoutsValue->setText(QString::number(c.timeouts));
    ui_->crcValue->setText(QString::number(c.crcFailures));
    ui_->echoesValue->setText(QString::number(c.echoes));
    ui_->chart->update();
}

void DiagnosticsWindow::OnSetpointResult(int setpoint, bool confirmed, const QString& why) {
    if (confirmed)
        ui_->writeResultLabel->setText(tr("%1 written: confirmed by the station.").arg(Percent(setpoint)));
    else
        ui_->writeResultLabel->setText(tr("%1 not confirmed: %2.").arg(Percent(setpoint), why));
}

void DiagnosticsWindow::OnStationSilence(const QString& why) {
    // An empty reason means the silence is over, so the controls and the polling message are
    // restored as at the start. With a reason only the message changes; polling_ stays set.
    if (why.isEmpty()) OnPollingStarted();
    else ui_->lineStatusLabel->setText(why);
}

void DiagnosticsWindow::OnLineLost(const QString& why) {
    worker_.Close();
    // The question about a move is void once the line is gone; its handler then runs with a
    // rejected result.
    if (confirm_) confirm_->reject();
    SetPolling(false);
    SetConnected(false);
    ui_->lineStatusLabel->setText(tr("%1. Connect again when it is back.").arg(why));
}

// Stores the connection last used, not what the form shows, together with the current chart window
// and travel limits.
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
    // Without a saved device the whole line group is skipped and the form keeps the constructor's
    // values.
    if (s.contains(QStringLiteral("line/device"))) {
        Connection c;
        c.device = s.value(QStringLiteral("line/device")).toString().toStdString();
        c.format.baud = s.value(QStringLiteral("line/baud"), 19200).toInt();
        const QString parity = s.value(QStringLiteral("line/parity")).toString();
        c.format.parity = parity == QLatin1String("odd")    ? serial::Parity::Odd
                          : parity == QLatin1String("even") ? serial::Parity::Even
                                                            : serial::Parity::None;
        c.format.stopBits = s.value(QStringLiteral("line/stopbits"), 1).toInt() == 2 ? 2 : 1;
        // Keeps the low 8 bits so that the value fits a station: a stored 257 becomes 1.
        c.station = static_cast<std::uint8_t>(s.value(QStringLiteral("line/station"), 1).toUInt() & 0xFF);
        ShowConnection(c);
    }
    const int window = s.value(QStringLiteral("chart/window"), 60).toInt();
    // A stored length that is not in the table leaves the current row as it is; 120 selects row 3.
    for (int i = 0; i < int(std::size(kWindowSeconds)); ++i)
        if (kWindowSeconds[i] == window) ui_->windowCombo->setCurrentIndex(i);
    const int lowest = std::clamp(s.value(QStringLiteral("travel/lowest"), 0).toInt(), 0, 1000);
    // Clamped from lowest upwards, so the limits cannot cross: a stored 700 and 300 become 700 and
    // 700.
    const int highest = std::clamp(s.value(QStringLiteral("travel/highest"), 1000).toInt(), lowest, 1000);
    ui_->highestSpin->setValue(highest / 10.0);
    ui_->lowestSpin->setValue(lowest / 10.0);
}

void DiagnosticsWindow::closeEvent(QCloseEvent* event) {
    if (connected_) SaveSettings();
    else {
        // The line keys are left out: connection_ may never have been filled, and writing it would
        // replace the saved line with defaults. A connection made earlier was already saved by
        // Connect.
        QSettings s;
        s.setValue(QStringLiteral("chart/window"), ui_->chart->WindowSeconds());
        s.setValue(QStringLiteral("travel/lowest"), Lowest());
        s.setValue(QStringLiteral("travel/highest"), Highest());
    }
    worker_.Close();
    event->accept();
}

}  // namespace diagnostics
