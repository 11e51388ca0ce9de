#include "PollingEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ModbusFrames.h"

namespace rtu {

std::string FormatPercent(int tenths) {
    const bool negative = tenths < 0;
    const long magnitude = negative ? -static_cast<long>(tenths) : tenths;
    char text[32];
    std::snprintf(text, sizeof text, "%s%02ld.%ld%%", negative ? "-" : "", magnitude / 10,
                  magnitude % 10);
    return text;
}

std::string FormatAddress(std::uint8_t address) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", address);
    return text;
}

std::string FormatCount(std::uint32_t count) {
    return std::to_string(static_cast<std::int32_t>(count));
}

PollingEngine::PollingEngine(EngineView& view, SerialPort& port) : view_(view), port_(port) {}

void PollingEngine::FormCreate() {
    DriveTicks = 0;
    RxCount = 0;
    std::memset(RxBuf, 0, sizeof RxBuf);
    // The port is still closed at this point; both requests then do nothing.
    port_.SetDTR(true);
    port_.SetRTS(true);
}

void PollingEngine::VaComm1RxChar(int count) {
    RxIdle = 0;
    while (count > 0) {
        std::uint8_t scratch[kScratchSize] = {};
        const int got = port_.ReadBuf(scratch, std::min(count, kScratchSize));
        if (got <= 0) break;
        for (int i = 0; i < got; ++i) {
            if (RxCount > kRxLastSlot) RxCount = 0;
            RxBuf[RxCount++] = scratch[i];
        }
        count -= got;
    }
}

void PollingEngine::ProcessReceived() {
    // A frame is complete once a whole tick has passed without a receive event.
    if (RxIdle == 0) {
        RxIdle = 1;
        return;
    }
    // Fragments stay and the next bytes are appended to them.
    if (RxCount <= 3) return;

    try {
        if (CrcMatches(RxBuf, RxCount)) ApplyFrame();
    } catch (...) {
        ClearRxBuf();  // never apply the same frame twice
        throw;
    }
    ClearRxBuf();
}

void PollingEngine::ApplyFrame() {
    ++RecvCount;
    view_.ShowRecvCount(FormatCount(RecvCount));
    DriveTicks = 0;
    view_.ShowAnswerAddress(FormatAddress(RxBuf[status::kAddress]));

    if (RxBuf[status::kFunction] == kFnReadStatus) {
        // Only fields inside the answer's data count: a short answer leaves
        // the controls of the fields it lacks as they are (never reading its
        // own CRC or the cleared buffer behind it as a position or an alarm).
        const StatusFields fields = ReadStatusFields(RxBuf, RxCount);
        if (fields.position) {
            const int shown = view_.SetFeedbackPosition(*fields.position);
            view_.ShowFeedbackPercent(FormatPercent(shown));
        }
        if (fields.signalLoss) view_.SetSignalLossLamp(*fields.signalLoss);
        if (fields.pressureLow) view_.SetPressureLowLamp(*fields.pressureLow);
    }

    if (view_.AutoSend()) SendRequest();
}

void PollingEngine::Drive_port1Timer() {
    ++DriveTicks;
    if (DriveTicks >= kTicksPerResend) {
        SendRequest();
        DriveTicks = 0;
    }
}

void PollingEngine::Button1Click() {
    SentCount = 0;
    RecvCount = 0;
    view_.ShowRecvCount(FormatCount(RecvCount));
    view_.ShowSentCount(FormatCount(SentCount));
}

void PollingEngine::SendRequest() {
    if (view_.PortBusy()) return;

    ++SendStep;
    RequestFrame frame;
    if (SendStep == 1) {
        frame = BuildReadStatusRequest(StationAddress());
    } else if (SendStep == 2) {
        const std::uint8_t address = StationAddress();
        frame = BuildSetpointRequest(address, static_cast<std::uint16_t>(view_.SetpointPosition()));
    } else {
        return;
    }

    // After the setpoint request the alternation starts over, even when the
    // write fails, so that it always goes on.
    const bool lastOfCycle = SendStep == 2;
    try {
        port_.WriteBuf(frame.data(), static_cast<int>(frame.size()));
    } catch (...) {
        if (lastOfCycle) SendStep = 0;
        throw;
    }
    if (lastOfCycle) SendStep = 0;

    ++SentCount;
    view_.ShowSentCount(FormatCount(SentCount));
}

void PollingEngine::ClearRxBuf() {
    RxCount = 0;
    std::memset(RxBuf, 0, kClearedSlots);
}

std::uint8_t PollingEngine::StationAddress() {
    std::int32_t value = 0;
    if (TryParseInt32(view_.AddressText(), value)) return static_cast<std::uint8_t>(value & 0xFF);

    // An unusable address: broadcast, and hand the line back to the operator.
    view_.SetAddressText("0");
    view_.SetPollingEnabled(false);
    view_.SetAutoSend(false);
    return kBroadcastAddress;
}

}  // namespace rtu
