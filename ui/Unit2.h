// TForm2: the serial settings dialog. The only place that opens the port:
// "确定" closes the main window's port, applies the chosen port number, baud
// rate, parity and stop bits and opens it again.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>

class TVaComm;
namespace Ui { class TForm2; }

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(TVaComm& comm, QWidget* parent = nullptr);
    ~TForm2() override;

    // 1 from the start of a reconfiguration until the port is open again
    // (so it stays 1 after a failed open); requests are held back meanwhile.
    std::uint8_t PortBusy = 0;

    void FormCreate();
    void Button1Click();
    void Button2Click();

    // The item of the baud rate group that selects bps; -1 for a rate the
    // dialog does not offer.
    static int BaudrateItem(int bps);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TForm2> ui;
    TVaComm& comm_;
};
