// What the polling engine needs of a serial port. The console's port
// component implements it; tests use a recording fake.
#pragma once

#include <cstdint>

namespace rtu {

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Queues len bytes for sending and returns at once. Sends nothing while the
    // port is closed. May throw (e.g. when the output queue stays full).
    virtual int WriteBuf(const std::uint8_t* buf, int len) = 0;

    // Copies up to count waiting bytes into buf and returns how many. May throw
    // on a failed read.
    virtual int ReadBuf(std::uint8_t* buf, int count) = 0;

    // Raise or lower the modem lines of an open port; no effect while closed.
    virtual void SetDTR(bool on) = 0;
    virtual void SetRTS(bool on) = 0;
};

}  // namespace rtu
