#include <gtest/gtest.h>

#include "EngineFakes.h"

using rtu::BuildReadStatusRequest;
using rtu::BuildSetpointRequest;

namespace {

const Bytes kStatus500 = {0x01, 0x03, 0x08, 0x00, 0x00, 0xF4, 0x01, 0x01, 0x00, 0x00, 0x00, 0xBC, 0x9F};

class Engine : public ::testing::Test {
protected:
    FakeView view;
    FakePort port;
    rtu::PollingEngine engine{view, port};

    void SetUp() override { engine.FormCreate(); }

    // Bytes arrive in one receive event.
    void Receive(const Bytes& bytes) {
        port.incoming.insert(port.incoming.end(), bytes.begin(), bytes.end());
        engine.VaComm1RxChar(static_cast<int>(bytes.size()));
    }
    // Two 50 ms ticks with no bytes: the first marks the line idle, the second handles the frame.
    void Silence() {
        engine.Timer1Timer();
        engine.Timer1Timer();
    }
    void Answer(const Bytes& bytes) {
        Receive(bytes);
        Silence();
    }
};

TEST_F(Engine, FormCreateStartsEmptyAndAsksForModemLines) {
    EXPECT_EQ(engine.RxCount, 0);
    EXPECT_EQ(engine.SendStep, 0);
    EXPECT_EQ(engine.SentCount, 0u);
    EXPECT_EQ(port.dtrCalls, 1);
    EXPECT_EQ(port.rtsCalls, 1);
    for (auto b : engine.RxBuf) ASSERT_EQ(b, 0);
}

TEST_F(Engine, PacingSendsOnEveryFourthTickAndAlternates) {
    view.setpoint = 500;
    view.address = "1";
    for (int tick = 1; tick <= 12; ++tick) {
        engine.Drive_port1Timer();
        EXPECT_EQ(port.written.size(), static_cast<std::size_t>(tick / 4)) << "tick " << tick;
    }
    ASSERT_EQ(port.written.size(), 3u);
    EXPECT_EQ(port.written[0], AsBytes(BuildReadStatusRequest(1)));
    EXPECT_EQ(port.written[1], AsBytes(BuildSetpointRequest(1, 500)));
    EXPECT_EQ(port.written[2], AsBytes(BuildReadStatusRequest(1)));
    EXPECT_EQ(view.sentText, "3");
    EXPECT_EQ(view.recvText, "0");
}

TEST_F(Engine, WorkedStatusAnswerIsAppliedAndChainsTheSetpointRequest) {
    view.address = "0x01";
    view.setpoint = 250;
    engine.SendRequest();
    engine.DriveTicks = 2;
    Answer(kStatus500);

    EXPECT_EQ(view.feedback, 500);
    EXPECT_EQ(view.feedbackPercent, "50.0%");
    EXPECT_EQ(view.answerAddress, "0x01");
    EXPECT_TRUE(view.signalLoss);
    EXPECT_FALSE(view.pressureLow);
    EXPECT_EQ(view.recvText, "1");
    EXPECT_EQ(engine.DriveTicks, 0);
    ASSERT_EQ(port.written.size(), 2u);
    EXPECT_EQ(port.written[1], AsBytes(BuildSetpointRequest(1, 250)));
    EXPECT_EQ(engine.RxCount, 0);
}

TEST_F(Engine, FrameWaitsForAWholeQuietTick) {
    // Bytes 30 ms apart: a tick between them only sees a busy line.
    for (std::size_t i = 0; i < kStatus500.size(); ++i) {
        Receive({kStatus500[i]});
        if (i % 2 == 1) engine.Timer1Timer();
        EXPECT_EQ(view.recvText, "0") << "byte " << i;
    }
    engine.Timer1Timer();
    EXPECT_EQ(view.recvText, "0");
    engine.Timer1Timer();
    EXPECT_EQ(view.recvText, "1");
}

TEST_F(Engine, AnswersInManualModeDoNotChain) {
    view.autoSend = false;
    engine.Button2Click();
    Answer(kStatus500);
    EXPECT_EQ(view.recvText, "1");
    EXPECT_EQ(port.written.size(), 1u);
}

TEST_F(Engine, GoodFrameOfAnotherFunctionIsCountedButLeavesTheStatusAlone) {
    view.feedback = 123;
    Answer(AsBytes(BuildSetpointRequest(0x1A, 900)));  // an echo is a valid frame with function 0x04
    EXPECT_EQ(view.recvText, "1");
    EXPECT_EQ(view.answerAddress, "0x1A");
    EXPECT_EQ(view.feedback, 123);
    EXPECT_EQ(view.feedbackPercent, "00.0%");
    EXPECT_EQ(port.written.size(), 1u);  // chained all the same (auto mode)
}

struct DecodeCase {
    const char* name;
    Bytes frame;
    int feedback;
    const char* percent;
    bool signalLoss;
    bool pressureLow;
};

class Decode : public Engine, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decode, StatusFields) {
    view.signalLoss = view.pressureLow = true;  // to see them go out too
    Answer(GetParam().frame);
    EXPECT_EQ(view.recvText, "1");
    EXPECT_EQ(view.feedback, GetParam().feedback);
    EXPECT_EQ(view.feedbackPercent, GetParam().percent);
    EXPECT_EQ(view.signalLoss, GetParam().signalLoss);
    EXPECT_EQ(view.pressureLow, GetParam().pressureLow);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, Decode,
    ::testing::Values(
        DecodeCase{"worked", kStatus500, 500, "50.0%", true, false},
        DecodeCase{"position_FFFF_clamps", WithCrc({0x01, 0x03, 0x08, 0, 0, 0xFF, 0xFF, 0, 0, 0x01, 0}), 1000, "100.0%", false, true},
        DecodeCase{"position_52", WithCrc({0x07, 0x03, 0x08, 0, 0, 52, 0, 0x80, 0, 0x02, 0}), 52, "05.2%", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A good answer with function 0x03 shorter than the status answer (a device
// that reports fewer registers): counted, its address shown and the next
// request chained like any good frame, but only the fields that lie in its
// data (before the CRC) are taken; the others keep what they showed. The
// answer's own CRC bytes or the cleared buffer behind it are never read as a
// position or an alarm.
struct ShortCase {
    std::size_t length;  // CRC included
    bool position, signalLoss, pressureLow;
};

class ShortAnswer : public Engine, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortAnswer, TakesOnlyFieldsInsideItsData) {
    const ShortCase c = GetParam();
    // Position 300, both alarms clear; 15 data bytes for the longest case.
    Bytes frame = {0x01, 0x03, 0x08, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    frame.resize(c.length - 2);
    rtu::AppendCrc(frame);
    view.feedback = 123;
    view.feedbackPercent = "12.3%";
    view.signalLoss = view.pressureLow = true;

    Answer(frame);
    EXPECT_EQ(view.recvText, "1");
    EXPECT_EQ(view.answerAddress, "0x01");
    EXPECT_EQ(port.written.size(), 1u);
    EXPECT_EQ(view.feedback, c.position ? 300 : 123);
    EXPECT_EQ(view.feedbackPercent, c.position ? "30.0%" : "12.3%");
    EXPECT_EQ(view.signalLoss, !c.signalLoss);
    EXPECT_EQ(view.pressureLow, !c.pressureLow);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ShortAnswer,
    ::testing::Values(ShortCase{5, false, false, false}, ShortCase{6, false, false, false},
                      ShortCase{7, false, false, false},  // one register, as 01 03 02 00 00 B8 44
                      ShortCase{8, false, false, false},  // byte 6 would be the CRC
                      ShortCase{9, true, false, false}, ShortCase{10, true, true, false},
                      ShortCase{11, true, true, false}, ShortCase{12, true, true, true},
                      ShortCase{13, true, true, true}, ShortCase{15, true, true, true}),
    [](const auto& info) { return "length_" + std::to_string(info.param.length); });

TEST_F(Engine, DamagedFrameIsDroppedSilently) {
    Bytes bad = kStatus500;
    bad[6] ^= 0x01;
    Answer(bad);
    EXPECT_EQ(view.recvText, "0");
    EXPECT_EQ(view.feedback, 0);
    EXPECT_EQ(engine.RxCount, 0);
    EXPECT_TRUE(port.written.empty());
}

TEST_F(Engine, FragmentsStayAndSpoilTheNextFrame) {
    Answer({0x55, 0xAA});  // noise, then a quiet pause
    EXPECT_EQ(engine.RxCount, 2);
    Answer(kStatus500);    // the combined 15 bytes fail the check
    EXPECT_EQ(view.recvText, "0");
    EXPECT_EQ(engine.RxCount, 0);
    Answer(kStatus500);    // and the next exchange is clean again
    EXPECT_EQ(view.recvText, "1");
}

TEST_F(Engine, FiftySecondByteInARowLandsInSlotZero) {
    Bytes run(52);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i + 1);
    Receive(run);
    EXPECT_EQ(engine.RxCount, 1);
    EXPECT_EQ(engine.RxBuf[0], 52);
    EXPECT_EQ(engine.RxBuf[1], 2);
    EXPECT_EQ(engine.RxBuf[50], 51);
    EXPECT_EQ(engine.RxBuf[51], 0);
}

TEST_F(Engine, LargeEventIsReadInPiecesOfAtMostFiftyInOrder) {
    Bytes run(130);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i);
    Receive(run);
    EXPECT_EQ(port.readSizes, (std::vector<int>{50, 50, 30}));
    // 130 bytes through slots 0..50: the last run of 28 starts again at slot 0.
    EXPECT_EQ(engine.RxCount, 130 % 51);
    EXPECT_EQ(engine.RxBuf[0], 102);
    EXPECT_EQ(engine.RxBuf[27], 129);
}

TEST_F(Engine, ClearRxBufZeroesTheFirstHundredBytesOnly) {
    for (auto& b : engine.RxBuf) b = 0xEE;
    engine.RxCount = 7;
    engine.ClearRxBuf();
    EXPECT_EQ(engine.RxCount, 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(engine.RxBuf[i], 0) << i;
    for (int i = 100; i < 256; ++i) ASSERT_EQ(engine.RxBuf[i], 0xEE) << i;
}

TEST_F(Engine, GoodFrameResetsPacing) {
    engine.Drive_port1Timer();
    engine.Drive_port1Timer();
    engine.Drive_port1Timer();
    view.autoSend = false;  // no chaining, to watch the pacing alone
    Answer(kStatus500);
    engine.Drive_port1Timer();
    engine.Drive_port1Timer();
    engine.Drive_port1Timer();
    EXPECT_TRUE(port.written.empty());
    engine.Drive_port1Timer();
    EXPECT_EQ(port.written.size(), 1u);
}

TEST_F(Engine, PortBusyBuildsNothingAndHoldsTheAlternation) {
    view.portBusy = true;
    for (int i = 0; i < 8; ++i) engine.Drive_port1Timer();
    engine.Button2Click();
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(engine.SendStep, 0);
    EXPECT_EQ(view.sentText, "0");
    view.portBusy = false;
    engine.Button2Click();
    EXPECT_EQ(port.written.at(0), AsBytes(BuildReadStatusRequest(0)));
}

TEST_F(Engine, FailedWriteEndsTheSendButTheAlternationGoesOn) {
    port.failWrite = true;
    EXPECT_THROW(engine.SendRequest(), std::runtime_error);  // read-status request
    EXPECT_EQ(engine.SendStep, 1);
    EXPECT_THROW(engine.SendRequest(), std::runtime_error);  // setpoint request
    EXPECT_EQ(engine.SendStep, 0);
    EXPECT_EQ(view.sentText, "0");
    port.failWrite = false;
    engine.SendRequest();
    EXPECT_EQ(port.written.at(0), AsBytes(BuildReadStatusRequest(0)));
}

TEST_F(Engine, ErrorWhileApplyingStillEmptiesTheBuffer) {
    port.failWrite = true;  // the chained request will fail
    Receive(kStatus500);
    engine.Timer1Timer();
    EXPECT_THROW(engine.Timer1Timer(), std::runtime_error);
    EXPECT_EQ(view.recvText, "1");
    EXPECT_EQ(engine.RxCount, 0);
    engine.Timer1Timer();  // the frame is not applied a second time
    EXPECT_EQ(view.recvText, "1");
}

TEST_F(Engine, FailedReadLeavesTheBufferAsItWas) {
    Receive({0x01, 0x03});
    port.failRead = true;
    port.incoming = {0x08};
    EXPECT_THROW(engine.VaComm1RxChar(1), std::runtime_error);
    EXPECT_EQ(engine.RxCount, 2);
    EXPECT_EQ(engine.RxIdle, 0);
}

TEST_F(Engine, CounterResetKeepsTheAlternation) {
    engine.SendRequest();  // read status out, answer pending
    engine.Button1Click();
    EXPECT_EQ(view.counterShows.back(), "sent 0");
    EXPECT_EQ(view.counterShows[view.counterShows.size() - 2], "recv 0");
    engine.SendRequest();
    EXPECT_EQ(port.written.back()[1], 0x04);  // still the setpoint request next
    EXPECT_EQ(view.sentText, "1");            // and counting on from 1
}

TEST_F(Engine, ManualPressesAlternateAndCount) {
    view.autoSend = false;
    for (int i = 0; i < 5; ++i) engine.Button2Click();
    ASSERT_EQ(port.written.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(port.written[i][1], i % 2 == 0 ? 0x03 : 0x04);
    EXPECT_EQ(view.sentText, "5");
}

TEST_F(Engine, InvalidAddressFallsBackToBroadcastAndManualMode) {
    view.address = "abc";
    engine.Drive_port1Timer();
    engine.Drive_port1Timer();
    engine.Drive_port1Timer();
    engine.Drive_port1Timer();
    ASSERT_EQ(port.written.size(), 1u);
    EXPECT_EQ(port.written[0], AsBytes(BuildReadStatusRequest(0)));
    EXPECT_EQ(view.address, "0");
    EXPECT_FALSE(view.autoSend);
    EXPECT_FALSE(view.pollingEnabled);
    EXPECT_TRUE(view.manualSendEnabled);
    EXPECT_EQ(view.clickHandlerRuns, 1);
    EXPECT_EQ(view.sentText, "1");
}

TEST_F(Engine, CountersShowAsSignedThirtyTwoBit) {
    engine.SentCount = 0x7FFFFFFF;
    engine.SendRequest();
    EXPECT_EQ(view.sentText, "-2147483648");
}

}  // namespace
