// A recording port and view for driving the polling engine by its entry points.
#pragma once

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModbusFrames.h"
#include "PollingEngine.h"

using Bytes = std::vector<std::uint8_t>;

struct FakePort : rtu::SerialPort {
    std::vector<Bytes> written;
    std::deque<std::uint8_t> incoming;
    bool failWrite = false;
    bool failRead = false;
    int dtrCalls = 0, rtsCalls = 0;
    std::vector<int> readSizes;  // count asked in each ReadBuf

    int WriteBuf(const std::uint8_t* buf, int len) override {
        if (failWrite) throw std::runtime_error("Output buffer is full. Please check comm status.");
        written.emplace_back(buf, buf + len);
        return len;
    }
    int ReadBuf(std::uint8_t* buf, int count) override {
        if (failRead) throw std::runtime_error("Read error (5), Input/output error");
        readSizes.push_back(count);
        int n = 0;
        while (n < count && !incoming.empty()) {
            buf[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    void SetDTR(bool) override { ++dtrCalls; }
    void SetRTS(bool) override { ++rtsCalls; }
};

struct FakeView : rtu::EngineView {
    std::string address = "0x00";
    int setpoint = 0;
    bool autoSend = true;
    bool pollingEnabled = true;
    bool manualSendEnabled = false;
    bool portBusy = false;
    int clickHandlerRuns = 0;

    std::string sentText = "0", recvText = "0", answerAddress = "0x00", feedbackPercent = "00.0%";
    int feedback = 0;
    bool signalLoss = false, pressureLow = false;
    std::vector<std::string> counterShows;  // order in which counters were shown

    std::string AddressText() const override { return address; }
    void SetAddressText(const std::string& text) override { address = text; }
    int SetpointPosition() const override { return setpoint; }
    bool AutoSend() const override { return autoSend; }
    void SetAutoSend(bool checked) override {
        if (checked == autoSend) return;
        autoSend = checked;
        // the check box's click handler
        ++clickHandlerRuns;
        pollingEnabled = autoSend;
        manualSendEnabled = !autoSend;
    }
    void SetPollingEnabled(bool enabled) override { pollingEnabled = enabled; }
    bool PortBusy() const override { return portBusy; }
    void ShowSentCount(const std::string& t) override { sentText = t; counterShows.push_back("sent " + t); }
    void ShowRecvCount(const std::string& t) override { recvText = t; counterShows.push_back("recv " + t); }
    void ShowAnswerAddress(const std::string& t) override { answerAddress = t; }
    int SetFeedbackPosition(int position) override {
        feedback = std::clamp(position, 0, 1000);
        return feedback;
    }
    void ShowFeedbackPercent(const std::string& t) override { feedbackPercent = t; }
    void SetSignalLossLamp(bool lit) override { signalLoss = lit; }
    void SetPressureLowLamp(bool lit) override { pressureLow = lit; }
};

template <class Container>
Bytes AsBytes(const Container& c) { return Bytes(c.begin(), c.end()); }

inline Bytes WithCrc(Bytes frame) {
    const auto crc = rtu::ModbusCrc16(frame.data(), static_cast<std::uint8_t>(frame.size()));
    frame.push_back(crc.first);
    frame.push_back(crc.second);
    return frame;
}
