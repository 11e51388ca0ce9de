// TVaComm: the console's serial port component over POSIX termios.
//
// The descriptor is non-blocking and opened exclusively. Received bytes are
// reported by RxChar on the thread that owns the component (the UI thread);
// writes go into a bounded output queue that a background sender drains.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

#include "SerialPort.h"

// Failures inside the owner's calls are raised as this error; what() is the
// text for the operator. Failures found on the component's own (the receive
// side) are reported by ErrorOccurred instead.
class EVaCommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TVaBaudrate { br2400, br4800, br9600, br14400, br19200, br38400, br57600, br115200 };
enum class TVaParity { paNone, paOdd, paEven };
enum class TVaStopbits { sb1, sb2 };

int BaudrateBps(TVaBaudrate rate);

class TVaComm : public QObject, public rtu::SerialPort {
    Q_OBJECT
public:
    // Maps a port number (1..8) to the device path that Open uses.
    using DeviceNaming = std::function<QString(int portNum)>;

    static constexpr int kInQueueSize = 4096;
    static constexpr int kOutQueueSize = 2048;
    static constexpr int kWriteTimeoutMs = 1000;

    explicit TVaComm(QObject* parent = nullptr);
    ~TVaComm() override;

    // Port N: the first existing of /dev/ttyUSB{N-1}, /dev/ttyACM{N-1},
    // /dev/ttyS{N-1}; /dev/ttyS{N-1} when none exists.
    static QString DefaultDeviceName(int portNum);

    void SetDeviceNaming(DeviceNaming naming);  // nullptr restores the default
    QString DeviceName() const;                 // what Open would open now
    QString DeviceNameFor(int portNum) const;   // what port portNum would open

    int PortNum() const;
    void SetPortNum(int portNum);  // raises while open
    TVaBaudrate Baudrate() const;
    void SetBaudrate(TVaBaudrate rate);  // reprograms an open line at once
    TVaParity Parity() const;
    void SetParity(TVaParity parity);
    TVaStopbits Stopbits() const;
    void SetStopbits(TVaStopbits stopbits);
    int Databits() const { return 8; }

    bool Active() const;
    void Open();
    void Close();

    // Queues a request whole or not at all. Raises when the queue has no room
    // for it within kWriteTimeoutMs; while the line then stands still (no byte
    // has left since), further writes that do not fit are refused at once and
    // return 0.
    int WriteBuf(const std::uint8_t* buf, int len) override;
    int ReadBuf(std::uint8_t* buf, int count) override;
    void SetDTR(bool on) override;
    void SetRTS(bool on) override;

    // Bytes received and not yet taken by ReadBuf.
    int InQueCount() const;

signals:
    // OnRxChar: count bytes wait (at least 1). Delivered on the owner's thread,
    // never while another handler of the owner runs.
    void RxChar(int count);

    // A failure outside any call of the owner's: a read fault (the port is
    // closed by then) or an error that left an RxChar handler. message is the
    // text for the operator; showing it is the application's business.
    void ErrorOccurred(const QString& message);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
