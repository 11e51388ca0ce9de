/*
 * Checks the frame builders and CRC routines on plain bytes, with no engine or port involved.
 * Requests and the status answer are compared with worked byte sequences, and the computed CRCs
 * with a separate bitwise calculation. The last tests cover the routines that accept lengths
 * beyond 255 and confirm that they agree with the short-frame ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ModbusFrames.h"

using rtu::BuildReadStatusRequest;
using rtu::BuildSetpointRequest;
using rtu::CrcMatches;
using rtu::ModbusCrc16;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ToBytes(const rtu::RequestFrame& f) { return Bytes(f.begin(), f.end()); }

// Bit-by-bit CRC-16/MODBUS as an independent reference for the table version.
std::uint16_t ReferenceCrc(const Bytes& data) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : data) {
        crc ^= b;
        // The CRC runs least significant bit first: it shifts right, and 0xA001 is the polynomial
        // 0x8005 with its bits reversed.
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Station 01, function 03, a byte count of 08, eight data bytes, then the CRC BC 9F. The position
// 500 (0x01F4) is stored low byte first as F4 01 in bytes 5 and 6.
const Bytes kStatus500 = {0x01, 0x03, 0x08, 0x00, 0x00, 0xF4, 0x01, 0x01, 0x00, 0x00, 0x00, 0xBC, 0x9F};

}  // namespace

struct RequestCase {
    const char* name;
    rtu::RequestFrame frame;
    Bytes expected;
};

class WorkedRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(WorkedRequests, MatchTheWire) { EXPECT_EQ(ToBytes(GetParam().frame), GetParam().expected); }

// The setpoint travels low byte first, so 1000 (0x03E8) becomes E8 03, while the register count 00
// 04 in the status request is high byte first.
INSTANTIATE_TEST_SUITE_P(
    Frames, WorkedRequests,
    ::testing::Values(
        RequestCase{"status_to_1", BuildReadStatusRequest(0x01), {0x01, 0x03, 0x00, 0x00, 0x00, 0x04, 0x44, 0x09}},
        RequestCase{"status_to_broadcast", BuildReadStatusRequest(0x00), {0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x45, 0xD8}},
        RequestCase{"setpoint_500", BuildSetpointRequest(0x01, 500), {0x01, 0x04, 0x00, 0x00, 0xF4, 0x01, 0x77, 0x0A}},
        RequestCase{"setpoint_1000", BuildSetpointRequest(0x01, 1000), {0x01, 0x04, 0x00, 0x00, 0xE8, 0x03, 0xFE, 0x0B}},
        RequestCase{"setpoint_0", BuildSetpointRequest(0x01, 0), {0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x0A}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModbusCrc16, OfNothingIsAllOnes) {
    // The null pointer goes with length 0, so the routine has to return its starting value without
    // reading a byte.
    const auto crc = ModbusCrc16(nullptr, 0);
    EXPECT_EQ(crc.first, 0xFF);
    EXPECT_EQ(crc.second, 0xFF);
}

TEST(ModbusCrc16, TablesAgreeWithBitwiseReference) {
    // Every single byte value, then a longer run of varied data up to 255 bytes.
    for (int b = 0; b < 256; ++b) {
        const Bytes one{static_cast<std::uint8_t>(b)};
        const auto crc = ModbusCrc16(one.data(), 1);
        const std::uint16_t ref = ReferenceCrc(one);
        // The first member is the low CRC byte and the second the high one, the order in which
        // they are sent.
        ASSERT_EQ(crc.first, ref & 0xFF) << b;
        ASSERT_EQ(crc.second, ref >> 8) << b;
    }
    Bytes run;
    // Since 37 is odd, the 255 values are all different modulo 256. This is also the longest run
    // an 8-bit length can express.
    for (int i = 0; i < 255; ++i) run.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    const auto crc = ModbusCrc16(run.data(), 255);
    EXPECT_EQ(crc.first | (crc.second << 8), ReferenceCrc(run));
}

TEST(CrcMatches, WorkedStatusAnswerMatchesAndAnyChangedByteBreaksIt) {
    Bytes frame = kStatus500;
    ASSERT_TRUE(CrcMatches(frame.data(), 13));
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Flips the lowest bit, the highest bit and the whole byte. The outer loop includes the
        // two CRC bytes, so damage to the trailer must be noticed as well.
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes bad = frame;
            bad[i] ^= flip;
            EXPECT_FALSE(CrcMatches(bad.data(), 13)) << "byte " << i << " xor " << int(flip);
        }
    }
}

TEST(CrcMatches, SwappedTrailerFails) {
    Bytes frame = ToBytes(BuildReadStatusRequest(1));
    // The trailer here is 44 09, two different bytes, so the swap really alters the frame.
    std::swap(frame[6], frame[7]);
    EXPECT_FALSE(CrcMatches(frame.data(), 8));
}

TEST(CrcMatches, ShortestFrameAndTooShortLengths) {
    // Two data bytes plus CRC is the smallest frame that can match.
    Bytes frame{0x01, 0x83};
    const auto crc = ModbusCrc16(frame.data(), 2);
    frame.push_back(crc.first);
    frame.push_back(crc.second);
    EXPECT_TRUE(CrcMatches(frame.data(), 4));
    const std::uint8_t ffff[] = {0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(CrcMatches(ffff, 2));  // would be "CRC of nothing" without the guard
    EXPECT_FALSE(CrcMatches(ffff, 0));
}

TEST(StatusResponse, BuilderMatchesWorkedFrame) {
    // The true flag becomes the 01 in byte 7, and the false one leaves byte 9 at 00.
    const auto built = rtu::BuildStatusResponse(0x01, 500, true, false);
    EXPECT_EQ(Bytes(built.begin(), built.end()), kStatus500);
}

// Frames longer than the engine's 8-bit count: a 256-byte Modbus frame (254
// data bytes and the CRC) is checked whole, not modulo 256.
TEST(LongFrames, CrcOverTheWholeLength) {
    Bytes frame(254);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Appends two bytes, growing the frame from 254 to 256; a length of 256 cut to eight bits
    // would be 0.
    rtu::AppendCrc(frame);
    ASSERT_EQ(frame.size(), 256u);
    const std::uint16_t ref = ReferenceCrc(Bytes(frame.begin(), frame.end() - 2));
    EXPECT_EQ(frame[254], ref & 0xFF);
    EXPECT_EQ(frame[255], ref >> 8);
    EXPECT_TRUE(rtu::FrameCrcOk(frame.data(), frame.size()));
    // A CRC detects every single-bit error, so this mismatch does not depend on the chosen data.
    frame[100] ^= 0x01;
    EXPECT_FALSE(rtu::FrameCrcOk(frame.data(), frame.size()));
}

TEST(LongFrames, AgreesWithTheEngineCallsOnShortFrames) {
    EXPECT_TRUE(rtu::FrameCrcOk(kStatus500.data(), kStatus500.size()));
    EXPECT_FALSE(rtu::FrameCrcOk(kStatus500.data(), 3));
    // 11 is the 13-byte frame without its trailer, so both calls should yield BC and 9F.
    const auto a = rtu::ComputeCrc16(kStatus500.data(), 11);
    const auto b = ModbusCrc16(kStatus500.data(), 11);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
}
