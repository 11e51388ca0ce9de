#include "Unit1.h"

#include <QRegion>
#include <QTimer>

#include "AutoSizeLabels.h"
#include "ButtonKeys.h"
#include "Handlers.h"
#include "PlainStyles.h"
#include "Unit2.h"
#include "VaComm.h"
#include "ui_Unit1.h"

namespace {

// Limits a control's painting to the part that later (higher) controls leave
// visible, so that redrawing it does not redraw them as well. What it shows
// stays the same: the rest lies under those controls.
void ClipToUncovered(QWidget* control) {
    QRegion visible(control->rect());
    const QObjectList& siblings = control->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(control) + 1; i < siblings.size(); ++i)
        if (const auto* above = qobject_cast<const QWidget*>(siblings[i]); above && !above->isWindow())
            visible -= above->geometry().translated(-control->pos());
    if (visible != QRegion(control->rect())) control->setMask(visible);
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      VaComm1(new TVaComm(this)),
      ui(std::make_unique<Ui::TForm1>()),
      engine_(*this, *VaComm1) {
    ui->setupUi(this);
    ApplyPlainStyles(this);
    move(191, 29);
    FitAutoSizeLabels(this);
    PressFocusedButtonOnEnter(this);
    // The counters change with every exchange; 计数清零 lies over their right ends.
    ClipToUncovered(ui->Label10);
    ClipToUncovered(ui->Label13);

    // The non-visual components: the serial port (2400 baud 8N1, port 1,
    // closed until the settings dialog opens it) and the two timers.
    VaComm1->setObjectName("VaComm1");
    VaComm1->SetPortNum(1);
    VaComm1->SetBaudrate(TVaBaudrate::br2400);
    VaComm1->SetParity(TVaParity::paNone);
    VaComm1->SetStopbits(TVaStopbits::sb1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(50);
    Drive_port1 = new QTimer(this);
    Drive_port1->setObjectName("Drive_port1");
    Drive_port1->setTimerType(Qt::PreciseTimer);
    Drive_port1->setInterval(100);

    ConnectHandler(VaComm1, &TVaComm::RxChar, this, &TForm1::VaComm1RxChar);
    // What the port finds wrong on its own (a read fault) is shown as a
    // handler's error would be.
    connect(VaComm1, &TVaComm::ErrorOccurred, this, &platform::ShowError);
    ConnectHandler(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    ConnectHandler(Drive_port1, &QTimer::timeout, this, &TForm1::Drive_port1Timer);
    ConnectHandler(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    ConnectHandler(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    ConnectHandler(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    // The check box's handler follows its state, whoever changes it.
    ConnectHandler(ui->CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
    ConnectHandler(ui->VrSlider1, &TVrSlider::positionChanged, this, &TForm1::VrSlider1Change);

    platform::Guarded([this] { FormCreate(); });
    Timer1->start();
    Drive_port1->start();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() { engine_.FormCreate(); }
void TForm1::VaComm1RxChar(int count) { engine_.VaComm1RxChar(count); }
void TForm1::Timer1Timer() { engine_.Timer1Timer(); }
void TForm1::Drive_port1Timer() { engine_.Drive_port1Timer(); }
void TForm1::Button1Click() { engine_.Button1Click(); }
void TForm1::Button2Click() { engine_.Button2Click(); }

void TForm1::Button3Click() {
    if (settings_) settings_->exec();
}

void TForm1::CheckBox1Click() {
    SetPollingEnabled(ui->CheckBox1->isChecked());
    ui->Button2->setEnabled(!ui->CheckBox1->isChecked());
}

void TForm1::VrSlider1Change() {
    ui->Label3->setText(QString::fromStdString(rtu::FormatPercent(ui->VrSlider1->position())));
}

std::string TForm1::AddressText() const { return ui->Edit1->text().toStdString(); }
void TForm1::SetAddressText(const std::string& text) { ui->Edit1->setText(QString::fromStdString(text)); }
int TForm1::SetpointPosition() const { return ui->VrSlider1->position(); }
bool TForm1::AutoSend() const { return ui->CheckBox1->isChecked(); }
void TForm1::SetAutoSend(bool checked) { ui->CheckBox1->setChecked(checked); }

void TForm1::SetPollingEnabled(bool enabled) {
    // Like a switch: turning it on again while on does not restart the countdown.
    if (enabled == Drive_port1->isActive()) return;
    if (enabled) Drive_port1->start();
    else Drive_port1->stop();
}

bool TForm1::PortBusy() const { return settings_ && settings_->PortBusy != 0; }

void TForm1::ShowSentCount(const std::string& text) { ui->Label10->setText(QString::fromStdString(text)); }
void TForm1::ShowRecvCount(const std::string& text) { ui->Label13->setText(QString::fromStdString(text)); }

void TForm1::ShowAnswerAddress(const std::string& text) {
    ui->Label6->setText(QString::fromStdString(text));
    FitAutoSizeLabel(ui->Label6);
}

int TForm1::SetFeedbackPosition(int position) {
    ui->VrSlider2->setPosition(position);
    return ui->VrSlider2->position();
}

void TForm1::ShowFeedbackPercent(const std::string& text) { ui->Label4->setText(QString::fromStdString(text)); }
void TForm1::SetSignalLossLamp(bool lit) { ui->VrUserLed2->setActive(lit); }
void TForm1::SetPressureLowLamp(bool lit) { ui->VrUserLed1->setActive(lit); }
