// The one serial line layer: everything that touches termios lives behind
// this header. Plain C++ (no Qt), shared by the console's serial component,
// the simulated positioner, the step-response tester, the benchmark relay and
// the tests.
//
// Calls report failures as errno values (0 = success) so that each caller can
// word them as it must; nothing here prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "LineTime.h"

namespace serial {

enum class Parity { None, Odd, Even };

// A character frame on the line: start bit, 8 data bits, the parity bit if
// any, the stop bits.
struct LineFormat {
    int baud = 19200;
    Parity parity = Parity::None;
    int stopBits = 1;  // 1 or 2

    int BitsPerChar() const;
    // Duration of one character, e.g. 520.83 us at 19200 8N1.
    double CharTimeUs() const;
    // Line time of n characters, rounded up.
    Micros CharsUs(int n) const;
    // Silence that closes a frame: 3.5 character times, and a fixed 1750 us
    // above 19200 baud as the serial-line rules recommend. Rounded up.
    Micros FrameSilenceUs() const;
    // "19200 8N1", "9600 8E2" ...
    std::string Describe() const;

    bool operator==(const LineFormat& o) const {
        return baud == o.baud && parity == o.parity && stopBits == o.stopBits;
    }
    bool operator!=(const LineFormat& o) const { return !(*this == o); }
};

// An owned file descriptor; closed when the owner goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// strerror(err) without trailing blanks and full stops, as messages quote it.
std::string ErrorText(int err);

// Opens a device for reading and writing: non-blocking, not as controlling
// terminal, closed on exec. On failure returns an empty Fd and *err = errno.
Fd OpenDevice(const std::string& path, int* err);

// Exclusive use of an open tty: an advisory lock (holds against root too),
// then TIOCEXCL (refuses further opens). The lock comes first so that a
// refused opener never touches the owner's TIOCEXCL. 0 or errno.
int LockExclusive(int fd);
// Undoes LockExclusive (before closing).
void UnlockExclusive(int fd);

// Raw 8-bit line in the given format: no line editing, echo, signals,
// translation or output processing; receiver on, modem status ignored; no
// hardware or software flow control; parity generated but received bytes not
// checked (a byte with a parity error is delivered as data). Speeds without a
// Bnnn constant (14400 ...) go through termios2. Other settings (VMIN/VTIME)
// are left as they are. 0 or errno.
int ApplyFormat(int fd, const LineFormat& format);

// The format the tty is programmed with now (tests, diagnostics). 0 or errno.
int ReadFormat(int fd, LineFormat* format);

// Everything ApplyFormat and SetReadMode program, as the tty reports it
// (tests, diagnostics). Pseudo-terminals force 8 data bits and clear the
// parity-enable bit whatever was asked, so there format.parity reads None;
// oddParity (PARODD on its own) is the part of the parity that survives.
struct LineSettings {
    LineFormat format;
    bool oddParity = false;
    bool customSpeed = false;     // programmed through termios2 (no Bnnn constant)
    bool inputFollowsOutput = false;  // no input speed of its own
    bool eightBits = false;
    bool receiverOn = false;
    bool modemStatusIgnored = false;
    bool hardwareFlow = false;    // RTS/CTS
    bool softwareFlow = false;    // XON/XOFF on input or output
    bool inputChecked = false;    // parity checking or stripping to 7 bits
    bool inputTranslated = false; // CR/NL mapping, parity marking
    bool lineEditing = false;     // canonical input, echo, signals, extensions
    bool outputProcessed = false;
    int vmin = -1;
    int vtime = -1;
};
int ReadSettings(int fd, LineSettings* settings);

// The opposite of raw: line editing, echo, signals, software and hardware
// flow control, parity checking, output processing on, modem status watched,
// VMIN 1 and VTIME 5 -- a terminal as a login shell leaves it. Tests start
// from it to show that ApplyFormat clears all of it. 0 or errno.
int ApplyCookedMode(int fd);

// Whether TIOCEXCL is in force on the tty now. 0 or errno.
int ExclusiveState(int fd, bool* exclusive);

// How read() behaves when nothing waits. ReturnAtOnce: VMIN 0, VTIME 0, so a
// read returns 0 (a non-blocking descriptor then cannot tell "nothing" from a
// hang-up: poll for POLLHUP). EagainWhenEmpty: VMIN 1, VTIME 0, so on a
// non-blocking descriptor an empty read fails with EAGAIN and 0 means hang-up.
enum class ReadMode { ReturnAtOnce, EagainWhenEmpty };
int SetReadMode(int fd, ReadMode mode);

// Drops what waits in the kernel's input and output buffers. 0 or errno.
int Flush(int fd);

// Writes all n bytes to a non-blocking descriptor, waiting for room at most
// timeoutMs in all. 0, ETIMEDOUT when the far end takes nothing for that
// long, or another errno; on failure part of the bytes may have gone out.
int WriteAll(int fd, const void* data, std::size_t n, int timeoutMs);

// Modem lines (TIOCM_DTR, TIOCM_RTS, or both) raised or lowered. A device
// without modem lines (pseudo-terminals, some USB adapters: ENOTTY or EINVAL)
// has nothing to raise or lower; that is success. 0 or errno.
int SetModemLines(int fd, int lines, bool on);
// Modem line bits set now (TIOCMGET); -1 with *err set when unavailable.
int ModemLines(int fd, int* err);

// A pseudo-terminal pair in the given raw format: *master non-blocking (read
// mode EagainWhenEmpty), *slave blocking, both closed on exec; *slavePath
// names the slave for a program that opens it as its serial port. 0 or errno.
int OpenPtyPair(const LineFormat& format, Fd* master, Fd* slave, std::string* slavePath);

// Low latency: the serial driver's ASYNC_LOW_LATENCY flag, which makes it
// hand received bytes over at once rather than on its next tick. A driver
// without the flag (pseudo-terminals, many on-board UARTs, USB adapters whose
// driver keeps no serial_struct) refuses with ENOTTY, EINVAL or EPERM: that is
// not an error, *granted then reads false. 0 or another errno.
int RequestLowLatency(int fd, bool* granted);

// What is known of the adapter behind a serial device. A USB serial adapter
// buffers what it receives and hands it over when its buffer fills or its
// latency timer runs out (16 ms by default on FTDI chips, 1 ms at best);
// answers then arrive in pieces, late.
struct AdapterInfo {
    bool usb = false;           // a USB serial adapter (ttyUSB*, ttyACM*)
    int latencyTimerMs = -1;    // the adapter's latency timer; -1 when it has none to read
    std::string timerPath;      // the sysfs file it was read from
};
// Looks the device (a path under /dev, symbolic links followed) up in sysfs
// below `sysRoot` (tests point it at a tree of their own).
AdapterInfo DescribeAdapter(const std::string& devicePath, const std::string& sysRoot = "/sys");
// The one command that sets a latency timer to 1 ms (needs root), and the
// udev rule that does it whenever the adapter is plugged in.
std::string LatencyTimerCommand(const AdapterInfo& adapter);
std::string LatencyTimerUdevRule();

// Port N (1..8) of the console's naming: the first existing of
// /dev/ttyUSB{N-1}, /dev/ttyACM{N-1}, /dev/ttyS{N-1}; /dev/ttyS{N-1} when
// none exists.
std::string DefaultDeviceName(int portNum);

}  // namespace serial
