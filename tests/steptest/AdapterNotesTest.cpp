// What the step test says about the adapter and a line without good answers.
#include <gtest/gtest.h>

#include <string>

#include "AdapterNotes.h"

// The reason depends on the counters alone: all zero reads as silence, garbage bytes point to
// speed or parity, and frames from other stations point to the address.
TEST(AdapterNotes, NoAnswerTellsSilenceFromGarbage) {
    steptest::LinkCounters c;
    EXPECT_EQ(steptest::NoAnswerReason(c, 1, "/dev/ttyUSB0", "19200 8N1"),
              "no answer from station 1 on /dev/ttyUSB0 (19200 8N1)");
    // Every byte received is also counted as garbage, so none of the 655 belonged to a good
    // answer.
    c.bytesReceived = c.garbageBytes = 655;
    EXPECT_EQ(steptest::NoAnswerReason(c, 1, "/dev/ttyUSB0", "19200 8N1"),
              "655 bytes of garbage, 0 good answers from station 1 on /dev/ttyUSB0 (19200 8N1): "
              "wrong speed or parity? try --find");
    steptest::LinkCounters other;
    other.foreignFrames = 4;
    EXPECT_NE(steptest::NoAnswerReason(other, 3, "/dev/x", "9600 8E1").find("wrong address? try --find"),
              std::string::npos);
}

// Both functions return an empty string when there is nothing to report. The latency warning
// depends on the timer value: 16 ms gives one, 1 ms does not.
TEST(AdapterNotes, SummaryNamesEchoAndLatencyTimer) {
    steptest::AdapterFacts none;
    steptest::LinkCounters quiet;
    EXPECT_EQ(steptest::AdapterSummaryLines(none, quiet), "");
    EXPECT_EQ(steptest::LatencyWarning(none), "");

    steptest::AdapterFacts ftdi;
    ftdi.usb = true;
    ftdi.latencyTimerMs = 16;
    ftdi.latencyTimerCommand = "echo 1 | sudo tee /sys/x/latency_timer";
    steptest::LinkCounters c;
    c.echoes = 192;
    const std::string lines = steptest::AdapterSummaryLines(ftdi, c);
    EXPECT_NE(lines.find("adapter echoes requests: echo removed (192 echoes)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("latency timer 16 ms"), std::string::npos) << lines;
    // The warning has to carry the command unchanged, so that it can be pasted into a shell.
    EXPECT_NE(steptest::LatencyWarning(ftdi).find(ftdi.latencyTimerCommand), std::string::npos);

    ftdi.latencyTimerMs = 1;
    EXPECT_EQ(steptest::LatencyWarning(ftdi), "");
}
