// Modbus RTU frames exchanged with the positioner: the two requests the
// console sends, the CRC-16/MODBUS trailer and the fields read from a status
// answer. Pure computation over bytes; no I/O, no Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rtu {

// Two CRC bytes in the order they go on the line: `first` is sent right after
// the data, `second` last. (first is the low-order byte of the CRC value.)
struct Crc16Bytes {
    std::uint8_t first;
    std::uint8_t second;
};

// CRC-16/MODBUS of the first n bytes of data (n is an 8-bit count: 0..255),
// computed byte-wise with the two 256-entry tables published in "Modbus over
// Serial Line" V1.02, section 6.2.2.
Crc16Bytes ModbusCrc16(const std::uint8_t* data, std::uint8_t n);

// True when the CRC over the first len-2 bytes equals frame bytes len-2 and
// len-1. Callers pass len >= 4; smaller lengths give false.
bool CrcMatches(const std::uint8_t* frame, std::uint8_t len);

// The same two for frames of any length (the engine's calls above keep the
// 8-bit count of its receive buffer; a Modbus frame may be 256 bytes long).
Crc16Bytes ComputeCrc16(const std::uint8_t* data, std::size_t n);
bool FrameCrcOk(const std::uint8_t* frame, std::size_t len);
// Appends the CRC of everything in frame, in line order.
void AppendCrc(std::vector<std::uint8_t>& frame);

constexpr std::size_t kRequestLength = 8;
using RequestFrame = std::array<std::uint8_t, kRequestLength>;

constexpr std::uint8_t kBroadcastAddress = 0x00;
constexpr std::uint8_t kFnReadStatus = 0x03;
constexpr std::uint8_t kFnSetpoint = 0x04;

// addr 03 00 00 00 04 crc crc: read 4 registers from register 0.
RequestFrame BuildReadStatusRequest(std::uint8_t address);

// addr 04 00 00 lo hi crc crc: the setpoint in tenths of a percent, low byte
// first (the positioner's own order, not the standard's register order).
RequestFrame BuildSetpointRequest(std::uint8_t address, std::uint16_t setpoint);

// Positions of the fields that the console reads from a status answer
// (function 0x03). Every other byte, the byte count included, is ignored.
namespace status {
constexpr std::size_t kAddress = 0;
constexpr std::size_t kFunction = 1;
constexpr std::size_t kByteCount = 2;      // written by the simulator, never read
constexpr std::size_t kPositionLow = 5;
constexpr std::size_t kPositionHigh = 6;
constexpr std::size_t kSignalLoss = 7;     // 4-20 mA input lost when non-zero
constexpr std::size_t kPressureLow = 9;    // air supply pressure low when non-zero
constexpr std::size_t kLength = 13;        // address, fn, count, 8 data bytes, CRC
}  // namespace status

// The fields of a status answer of len bytes (its CRC included) that lie
// wholly in its data, i.e. before the two CRC bytes. A shorter answer (a
// device that reports fewer registers) lacks the fields beyond its data:
// position from 9 bytes, signal loss from 10, pressure low from 12.
struct StatusFields {
    std::optional<int> position;  // tenths of a percent, as reported
    std::optional<bool> signalLoss;
    std::optional<bool> pressureLow;
};
StatusFields ReadStatusFields(const std::uint8_t* frame, std::size_t len);

// Writes the 13-byte status answer in the layout above (used by the
// simulated positioner and by tests).
std::array<std::uint8_t, status::kLength> BuildStatusResponse(
    std::uint8_t address, std::uint16_t position, bool signalLoss, bool pressureLow);

}  // namespace rtu
