// The one test double of the polling engine's surroundings: a port and a
// window that record everything the engine asks of them. The engine tests,
// the format tests and the fuzz target all drive the engine through these.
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
    std::deque<std::uint8_t> incoming;  // bytes on the line, handed out by ReadBuf
    int readLimit = 0;                  // at most this many per ReadBuf (0: as asked)
    bool failWrite = false;
    bool failRead = false;
    int dtrCalls = 0, rtsCalls = 0;

    std::vector<Bytes> written;    // writes that succeeded, in order
    std::vector<Bytes> attempts;   // every write, the failed ones too
    std::vector<std::string> addressTextAtWrite;
    const std::string* addressText = nullptr;  // the window's edit, seen at each write
    std::vector<int> readSizes;    // count asked in each ReadBuf
    Bytes delivered;               // what ReadBuf handed out

    int WriteBuf(const std::uint8_t* buf, int len) override {
        if (len < 0) throw std::logic_error("negative write length");
        attempts.emplace_back(buf, buf + len);
        addressTextAtWrite.push_back(addressText ? *addressText : std::string());
        if (failWrite) throw std::runtime_error("Output buffer is full. Please check comm status.");
        written.emplace_back(buf, buf + len);
        return len;
    }
    int ReadBuf(std::uint8_t* buf, int count) override {
        if (failRead) throw std::runtime_error("Read error (5), Input/output error");
        if (count < 0) throw std::logic_error("negative read count");
        readSizes.push_back(count);
        int n = std::min<int>(count, static_cast<int>(incoming.size()));
        if (readLimit > 0) n = std::min(n, readLimit);
        for (int i = 0; i < n; ++i) {
            buf[i] = incoming.front();
            delivered.push_back(incoming.front());
            incoming.pop_front();
        }
        return n;
    }
    void SetDTR(bool) override { ++dtrCalls; }
    void SetRTS(bool) override { ++rtsCalls; }
};

// One applied frame as the window saw it.
struct Applied {
    std::string answerAddress;
    bool statusShown = false;  // the position was updated
    int feedback = 0;
    std::string feedbackPercent;
    bool signalLoss = false;
    bool pressureLow = false;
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
    std::vector<Applied> applied;           // one entry per answer address shown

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
    void ShowAnswerAddress(const std::string& t) override {
        answerAddress = t;
        applied.push_back({});
        applied.back().answerAddress = t;
    }
    int SetFeedbackPosition(int position) override {
        feedback = std::clamp(position, 0, 1000);  // the slider's range
        if (!applied.empty()) {
            applied.back().statusShown = true;
            applied.back().feedback = feedback;
        }
        return feedback;
    }
    void ShowFeedbackPercent(const std::string& t) override {
        feedbackPercent = t;
        if (!applied.empty()) applied.back().feedbackPercent = t;
    }
    void SetSignalLossLamp(bool lit) override {
        signalLoss = lit;
        if (!applied.empty()) applied.back().signalLoss = lit;
    }
    void SetPressureLowLamp(bool lit) override {
        pressureLow = lit;
        if (!applied.empty()) applied.back().pressureLow = lit;
    }
};

template <class Container>
Bytes AsBytes(const Container& c) { return Bytes(c.begin(), c.end()); }

inline Bytes WithCrc(Bytes frame) {
    const auto crc = rtu::ModbusCrc16(frame.data(), static_cast<std::uint8_t>(frame.size()));
    frame.push_back(crc.first);
    frame.push_back(crc.second);
    return frame;
}
