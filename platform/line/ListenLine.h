// Listening to a line without ever writing to it: the device opened for
// reading only, parity checking and error marking on, and the marked byte
// stream turned back into bytes and error marks. Part of the serial line
// layer (the only termios code); used by the line monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SerialLine.h"

namespace serial {

// Opens a device for reading only (a write on the descriptor fails with
// EBADF): non-blocking, not as controlling terminal, closed on exec. On
// failure returns an empty Fd and *err = errno.
Fd OpenDeviceReadOnly(const std::string& path, int* err);

// ApplyFormat, then the receiver checks parity and reports errors in the
// data: INPCK and PARMRK on, IGNPAR, IGNBRK, BRKINT and ISTRIP off. A byte
// received with a parity or framing error then arrives as 0xFF 0x00 byte, a
// break as 0xFF 0x00 0x00, and a real 0xFF as 0xFF 0xFF (MarkedStream undoes
// this). The driver does not tell a parity error from a framing error. 0 or
// errno.
int ApplyListenFormat(int fd, const LineFormat& format);

// One received byte; `error`: a parity or framing error, or a break (then
// value is 0).
struct MarkedByte {
    std::uint8_t value;
    bool error;
};

// Undoes the marking of ApplyListenFormat, across reads of any size (a mark
// may be split between two reads).
class MarkedStream {
public:
    // Appends the bytes that n marked bytes of input complete to *out.
    void Feed(const std::uint8_t* data, std::size_t n, std::vector<MarkedByte>* out);
    // Bytes held back: the start of a mark still waiting for its end.
    std::size_t Held() const { return static_cast<std::size_t>(state_); }

private:
    int state_ = 0;  // 0: plain, 1: after 0xFF, 2: after 0xFF 0x00
};

}  // namespace serial
