// The port and window as the fuzz target sees them: they record everything
// the polling engine asks of them so the target can check it against its own
// model of the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "PollingEngine.h"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

struct FuzzPort : rtu::SerialPort {
    // Bytes waiting on the line, handed out by ReadBuf.
    std::deque<std::uint8_t> waiting;
    // At most this many bytes per ReadBuf (0: as many as asked).
    int readLimit = 0;
    bool failRead = false;
    bool failWrite = false;

    // What the engine took, in order; the target moves it into its model.
    Bytes delivered;
    // Every write attempted (also the failed ones), and how many succeeded.
    std::vector<Bytes> attempts;
    std::vector<std::string> addressTextAtWrite;
    std::uint64_t goodWrites = 0;

    // The window's address text when a write happens (for checking the
    // frame's station byte).
    const std::string* addressText = nullptr;

    int WriteBuf(const std::uint8_t* buf, int len) override {
        if (len < 0) throw std::logic_error("negative write length");
        attempts.emplace_back(buf, buf + len);
        addressTextAtWrite.push_back(addressText ? *addressText : std::string());
        if (failWrite) throw std::runtime_error("Output buffer is full");
        ++goodWrites;
        return len;
    }
    int ReadBuf(std::uint8_t* buf, int count) override {
        if (failRead) throw std::runtime_error("Read error (5)");
        if (count < 0) throw std::logic_error("negative read count");
        int n = std::min<int>(count, static_cast<int>(waiting.size()));
        if (readLimit > 0) n = std::min(n, readLimit);
        for (int i = 0; i < n; ++i) {
            buf[i] = waiting.front();
            delivered.push_back(waiting.front());
            waiting.pop_front();
        }
        return n;
    }
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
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

struct FuzzView : rtu::EngineView {
    std::string address = "1";
    int setpoint = 0;
    bool autoSend = true;
    bool pollingEnabled = true;
    bool portBusy = false;

    std::string sentText = "0";
    std::string recvText = "0";
    std::vector<Applied> applied;  // one entry per ShowAnswerAddress

    std::string AddressText() const override { return address; }
    void SetAddressText(const std::string& text) override { address = text; }
    int SetpointPosition() const override { return setpoint; }
    bool AutoSend() const override { return autoSend; }
    void SetAutoSend(bool checked) override {
        if (checked == autoSend) return;
        autoSend = checked;
        pollingEnabled = checked;  // the check box's handler
    }
    void SetPollingEnabled(bool enabled) override { pollingEnabled = enabled; }
    bool PortBusy() const override { return portBusy; }
    void ShowSentCount(const std::string& t) override { sentText = t; }
    void ShowRecvCount(const std::string& t) override { recvText = t; }
    void ShowAnswerAddress(const std::string& t) override {
        applied.push_back({});
        applied.back().answerAddress = t;
    }
    int SetFeedbackPosition(int position) override {
        const int shown = std::clamp(position, 0, 1000);  // the slider's range
        if (!applied.empty()) {
            applied.back().statusShown = true;
            applied.back().feedback = shown;
        }
        return shown;
    }
    void ShowFeedbackPercent(const std::string& t) override {
        if (!applied.empty()) applied.back().feedbackPercent = t;
    }
    void SetSignalLossLamp(bool lit) override {
        if (!applied.empty()) applied.back().signalLoss = lit;
    }
    void SetPressureLowLamp(bool lit) override {
        if (!applied.empty()) applied.back().pressureLow = lit;
    }
};

}  // namespace fuzz
