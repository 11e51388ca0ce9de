#include "Unit2.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QThread>

#include <iterator>

#include "ButtonKeys.h"
#include "Handlers.h"
#include "VaComm.h"
#include "ui_Unit2.h"

namespace {

// The items of a radio group are its radio buttons in creation order.
QList<QRadioButton*> Items(const QGroupBox* group) {
    return group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
}

// Index of the selected item, -1 when none is selected.
int ItemIndex(const QGroupBox* group) {
    const QList<QRadioButton*> items = Items(group);
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->isChecked()) return i;
    return -1;
}

// The pause between closing and reopening the port. Nothing else of the
// console runs meanwhile: the event loop is not entered.
constexpr unsigned long kReopenPauseMs = 100;

// The baud rates of RadioGroup1's items, in order.
constexpr TVaBaudrate kRates[] = {TVaBaudrate::br2400, TVaBaudrate::br4800, TVaBaudrate::br9600,
                                  TVaBaudrate::br19200};

}  // namespace

TForm2::TForm2(TVaComm& comm, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TForm2>()),
      comm_(comm) {
    ui->setupUi(this);
    move(208, 122);
    PressFocusedButtonOnEnter(this);  // Esc closes the dialog, as 返回 does
    ConnectHandler(ui->Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    ConnectHandler(ui->Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    FormCreate();
}

TForm2::~TForm2() = default;

void TForm2::FormCreate() { PortBusy = 0; }

void TForm2::showEvent(QShowEvent* event) {
    // Each port item names the device it opens on this machine right now.
    const QList<QRadioButton*> ports = Items(ui->RadioGroup4);
    for (int i = 0; i < ports.size(); ++i) ports[i]->setToolTip(comm_.DeviceNameFor(i + 1));
    QDialog::showEvent(event);
}

void TForm2::Button1Click() {
    PortBusy = 1;
    comm_.Close();
    QThread::msleep(kReopenPauseMs);

    static constexpr TVaParity kParities[] = {TVaParity::paNone, TVaParity::paOdd, TVaParity::paEven};
    static constexpr TVaStopbits kStopbits[] = {TVaStopbits::sb1, TVaStopbits::sb2};

    if (const int i = ItemIndex(ui->RadioGroup1); i >= 0) comm_.SetBaudrate(kRates[i]);
    if (const int i = ItemIndex(ui->RadioGroup2); i >= 0) comm_.SetParity(kParities[i]);
    if (const int i = ItemIndex(ui->RadioGroup3); i >= 0) comm_.SetStopbits(kStopbits[i]);
    comm_.SetPortNum(ItemIndex(ui->RadioGroup4) + 1);

    comm_.Open();  // on failure the error is shown, the dialog stays open and PortBusy stays 1
    PortBusy = 0;
    close();
    comm_.SetDTR(true);
    comm_.SetRTS(true);
}

void TForm2::Button2Click() { close(); }

int TForm2::BaudrateItem(int bps) {
    for (int i = 0; i < static_cast<int>(std::size(kRates)); ++i)
        if (BaudrateBps(kRates[i]) == bps) return i;
    return -1;
}
