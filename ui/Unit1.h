// TForm1: the console's main window. It holds the controls, the serial port
// component VaComm1, the two timers that drive the polling engine, and the
// engine itself, to which it lends its controls through rtu::EngineView.
#pragma once

#include <QWidget>

#include <memory>

#include "PollingEngine.h"

class QTimer;
class TVaComm;
class TForm2;
namespace Ui { class TForm1; }

class TForm1 : public QWidget, private rtu::EngineView {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The settings dialog: opened by "串口设置"; its PortBusy flag holds requests back.
    void SetSettingsDialog(TForm2* dialog) { settings_ = dialog; }

    TVaComm* VaComm1 = nullptr;
    QTimer* Timer1 = nullptr;       // 50 ms: completes and applies received frames
    QTimer* Drive_port1 = nullptr;  // 100 ms: paces requests in auto mode

    rtu::PollingEngine& Engine() { return engine_; }

    // Handlers.
    void FormCreate();
    void VaComm1RxChar(int count);
    void Timer1Timer();
    void Drive_port1Timer();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void CheckBox1Click();
    void VrSlider1Change();

private:
    // rtu::EngineView
    std::string AddressText() const override;
    void SetAddressText(const std::string& text) override;
    int SetpointPosition() const override;
    bool AutoSend() const override;
    void SetAutoSend(bool checked) override;
    void SetPollingEnabled(bool enabled) override;
    bool PortBusy() const override;
    void ShowSentCount(const std::string& text) override;
    void ShowRecvCount(const std::string& text) override;
    void ShowAnswerAddress(const std::string& text) override;
    int SetFeedbackPosition(int position) override;
    void ShowFeedbackPercent(const std::string& text) override;
    void SetSignalLossLamp(bool lit) override;
    void SetPressureLowLamp(bool lit) override;

    std::unique_ptr<Ui::TForm1> ui;
    TForm2* settings_ = nullptr;
    rtu::PollingEngine engine_;
};
