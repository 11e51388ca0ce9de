// The polling engine: paces the alternation of read-status and setpoint
// requests, assembles answers from received bytes by silence on the line,
// checks their CRC and hands the decoded status to the window.
//
// Single-threaded and clock-free: the owner calls the entry points from its
// timers (50 ms and 100 ms), its receive event and its buttons, so every rule
// can be exercised by calling them in order.
#pragma once

#include <cstdint>
#include <string>

#include "SerialPort.h"
#include "PlainNumbers.h"

namespace rtu {

// The controls the engine reads and writes. The main window implements it.
class EngineView {
public:
    virtual ~EngineView() = default;

    virtual std::string AddressText() const = 0;              // Edit1
    virtual void SetAddressText(const std::string& text) = 0;
    virtual int SetpointPosition() const = 0;                 // VrSlider1, 0..1000
    virtual bool AutoSend() const = 0;                        // CheckBox1
    // Unchecks/checks CheckBox1; a change of state runs its click handler.
    virtual void SetAutoSend(bool checked) = 0;
    virtual void SetPollingEnabled(bool enabled) = 0;         // Drive_port1
    virtual bool PortBusy() const = 0;                        // settings dialog's flag

    virtual void ShowSentCount(const std::string& text) = 0;      // Label10
    virtual void ShowRecvCount(const std::string& text) = 0;      // Label13
    virtual void ShowAnswerAddress(const std::string& text) = 0;  // Label6
    // Moves VrSlider2 (which clamps to its range) and returns where it ended.
    virtual int SetFeedbackPosition(int position) = 0;
    virtual void ShowFeedbackPercent(const std::string& text) = 0;  // Label4
    virtual void SetSignalLossLamp(bool lit) = 0;                   // VrUserLed2
    virtual void SetPressureLowLamp(bool lit) = 0;                  // VrUserLed1
};

// "00.0%": tenths of a percent as at least two integer digits and one decimal.
std::string FormatPercent(int tenths);
// "0x1A": a station address as two upper-case hexadecimal digits.
std::string FormatAddress(std::uint8_t address);
// Counters show as signed 32-bit decimals.
std::string FormatCount(std::uint32_t count);

// Integer text as the station address edit accepts it (PlainNumbers.h).
using plain::TryParseInt32;

class PollingEngine {
public:
    static constexpr int kRxBufSize = 256;
    static constexpr std::uint8_t kRxLastSlot = 50;     // slots 0..50 receive bytes
    static constexpr int kClearedSlots = 100;           // ClearRxBuf zeroes these
    static constexpr int kScratchSize = 50;             // bytes taken per read
    static constexpr std::int32_t kTicksPerResend = 4;  // 100 ms ticks without an answer

    PollingEngine(EngineView& view, SerialPort& port);

    // Window creation: empties the receive buffer and asks for DTR and RTS.
    void FormCreate();
    // Receive event: count bytes wait in the port.
    void VaComm1RxChar(int count);
    // 50 ms tick.
    void Timer1Timer() { ProcessReceived(); }
    // 100 ms tick of the pacing timer.
    void Drive_port1Timer();
    // "计数清零": both counters back to 0.
    void Button1Click();
    // "手动发送": one request.
    void Button2Click() { SendRequest(); }

    void ProcessReceived();
    void SendRequest();
    void ClearRxBuf();

    // Engine state, plain fields as the window shows and the tests inspect them.
    std::uint8_t RxBuf[kRxBufSize] = {};  // receive accumulation; slots 0..50 used
    std::uint8_t RxCount = 0;   // next slot to write = bytes accumulated
    std::uint8_t RxIdle = 0;    // 0 after a receive event, 1 after the next 50 ms tick
    std::int32_t SendStep = 0;  // 0: read-status next, 1: setpoint next
    std::uint32_t SentCount = 0;  // requests built since start or reset
    std::uint32_t RecvCount = 0;  // good frames since start or reset
    std::int32_t DriveTicks = 0;  // 100 ms ticks since the last paced send or good frame

private:
    std::uint8_t StationAddress();
    void ApplyFrame();

    EngineView& view_;
    SerialPort& port_;
};

}  // namespace rtu
