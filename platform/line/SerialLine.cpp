/*
 * Works a serial line through its descriptor: character timing from the format, opening and
 * exclusive use, tty settings, writing with a deadline, modem lines and latency. A line is opened
 * first, then locked, then given its format and after that its read mode; Fd closes the descriptor
 * when its owner goes. Failed system calls are reported as errno values, and some refusals that
 * only mean a driver lacks a feature count as success. The functions from DescribeAdapter on need
 * no descriptor and go by sysfs and path names.
 */
#include "SerialLine.h"

#include "Termios2.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <fstream>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {
namespace {

// Pseudo-terminals have no modem lines and refuse TIOCMBIS/TIOCMBIC with
// ENOTTY; some USB adapters without DTR/RTS answer EINVAL (the kernel turns
// its internal ENOIOCTLCMD into ENOTTY).
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// Reads the tty's settings, lets change() edit them (0 or errno) and writes
// them back. 0 or errno.
template <class Change>
int ChangeAttributes(int fd, Change change) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return errno;
    // A refusal by change() returns before tcsetattr, so the tty keeps its old settings.
    if (const int err = change(t))
        return err;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return errno;
    return 0;
}

int AddDescriptorFlags(int fd, int statusFlags) {
    if (statusFlags != 0) {
        // F_SETFL replaces the whole set of status flags, so the present ones are read first and
        // kept.
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl | statusFlags) != 0)
            return errno;
    }
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return errno;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line format and timing

int LineFormat::BitsPerChar() const {
    // Start bit, 8 data bits, parity if there is one, stop bits: 8E1 makes 11, 8N1 makes 10.
    return 1 + 8 + (parity == Parity::None ? 0 : 1) + stopBits;
}

double LineFormat::CharTimeUs() const {
    return BitsPerChar() * 1e6 / static_cast<double>(baud);
}

Micros LineFormat::CharsUs(int n) const {
    // Whole numbers, so that exact results are not rounded up by a float's
    // last bit.
    const Micros bits = static_cast<Micros>(n) * BitsPerChar();
    // Adding baud - 1 rounds up, so a wait is never shorter than the characters take: one 8E1
    // character at 9600 baud is 1145.83 us and gives 1146. A baud of 0 would divide by zero;
    // ApplyFormat refuses it.
    return (bits * 1000000 + baud - 1) / baud;
}

Micros LineFormat::FrameSilenceUs() const {
    // Above 19200 baud the silence no longer shrinks with the character time but stays at the
    // fixed value Modbus RTU recommends.
    if (baud > 19200)
        return 1750;
    // 3.5 characters = 7 half characters.
    const Micros halfBits = 7 * static_cast<Micros>(BitsPerChar());
    const Micros den = 2 * static_cast<Micros>(baud);
    // Rounded up as in CharsUs. At 9600 8E1: 7 * 11 = 77 half bits, 77000000 / 19200 = 4010.4, so
    // 4011 us.
    return (halfBits * 1000000 + den - 1) / den;
}

std::string LineFormat::Describe() const {
    const char p = parity == Parity::None ? 'N' : parity == Parity::Odd ? 'O' : 'E';
    return std::to_string(baud) + " 8" + p + std::to_string(stopBits);
}

// ---------------------------------------------------------------------------
// Descriptors, errors, exclusive use

void Fd::reset(int fd) {
    // The comparison keeps a reset to the descriptor already held from closing it and then storing
    // a dead number.
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

std::string ErrorText(int err) {
    std::string s = std::strerror(err);
    while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

Fd OpenDevice(const std::string& path, int* err) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return Fd();
    }
    *err = 0;
    return Fd(fd);
}

int LockExclusive(int fd) {
    // TIOCEXCL refuses further opens of the tty, but not to root; the
    // advisory lock also holds against a second owner run as root. The lock
    // comes first so that a refused opener never touches the owner's
    // TIOCEXCL. (Without root the kernel usually refuses the second open
    // itself, with EBUSY, before this is reached.)
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno;
    if (::ioctl(fd, TIOCEXCL) != 0) {
        // Saved before the unlock, whose own failure could overwrite errno.
        const int err = errno;
        ::flock(fd, LOCK_UN);
        return err;
    }
    return 0;
}

void UnlockExclusive(int fd) {
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
}

int ExclusiveState(int fd, bool* exclusive) {
    int state = 0;
    if (::ioctl(fd, TIOCGEXCL, &state) != 0)
        return errno;
    *exclusive = state != 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Line settings

int ApplyFormat(int fd, const LineFormat& format) {
    if (format.baud <= 0 || (format.stopBits != 1 && format.stopBits != 2))
        return EINVAL;
    return detail::ApplyFormatTermios2(fd, format);
}

int SetReadMode(int fd, ReadMode mode) {
    return ChangeAttributes(fd, [mode](termios& t) {
        // On a non-blocking descriptor VMIN 1 makes a read of an empty line fail with EAGAIN,
        // while VMIN 0 makes it return 0, which looks the same as a hang-up.
        t.c_cc[VMIN] = mode == ReadMode::EagainWhenEmpty ? 1 : 0;
        t.c_cc[VTIME] = 0;
        return 0;
    });
}

// Turns on processing that alters binary traffic: ISTRIP clears the top bit, ICRNL turns 0x0D into
// 0x0A, and IXON takes 0x11 and 0x13 out of the input. While ICANON is on, reads go by lines, and
// VMIN and VTIME have no effect.
int ApplyCookedMode(int fd) {
    return ChangeAttributes(fd, [](termios& t) {
        t.c_iflag |= ICRNL | IXON | IXOFF | INPCK | ISTRIP;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        t.c_cflag |= CRTSCTS;
        t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 5;
        return 0;
    });
}

int WriteAll(int fd, const void* data, std::size_t n, int timeoutMs) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // One deadline for the whole buffer, not for each write. It is looked at only when a write
    // took nothing, so steady progress may run past it. On an error or ETIMEDOUT part of the data
    // may already be on its way, and the caller is not told how much.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return errno;
        if (std::chrono::steady_clock::now() > giveUp) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    return 0;
}

int Flush(int fd) {
    if (::tcflush(fd, TCIOFLUSH) != 0)
        return errno;
    return 0;
}

// ---------------------------------------------------------------------------
// Modem lines

int SetModemLines(int fd, int lines, bool on) {
    // A line without DTR and RTS counts as success, so 0 does not prove that a signal changed.
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) != 0 && !NoModemLines(errno))
        return errno;
    return 0;
}

int ModemLines(int fd, int* err) {
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) {
        *err = errno;
        return -1;
    }
    *err = 0;
    return bits;
}

// ---------------------------------------------------------------------------
// Pseudo-terminals and device names

int OpenPtyPair(const LineFormat& format, Fd* master, Fd* slave, std::string* slavePath) {
    int m = -1;
    int s = -1;
    char name[256] = {};
    if (::openpty(&m, &s, name, nullptr, nullptr) != 0)
        return errno;
    // Owned from here on, so each early return below closes both ends; the caller's three outputs
    // are set only after every step has succeeded.
    Fd ownMaster(m);
    Fd ownSlave(s);
    // Both ends raw: the master's own line discipline also sits between the
    // two sides.
    for (const int fd : {s, m}) {
        if (const int err = ApplyFormat(fd, format))
            return err;
        if (const int err = SetReadMode(fd, ReadMode::EagainWhenEmpty))
            return err;
    }
    // Only the master is made non-blocking here. Both ends get FD_CLOEXEC, which openpty has no
    // way to ask for.
    if (const int err = AddDescriptorFlags(m, O_NONBLOCK))
        return err;
    if (const int err = AddDescriptorFlags(s, 0))
        return err;
    *master = std::move(ownMaster);
    *slave = std::move(ownSlave);
    *slavePath = name;
    return 0;
}

// ---------------------------------------------------------------------------
// Latency

int RequestLowLatency(int fd, bool* granted) {
    *granted = false;
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) {
        const int err = errno;
        // A driver without this call, or a user without the right to it, is no failure: the result
        // is 0 and *granted stays false, which is what the caller has to look at.
        return err == ENOTTY || err == EINVAL || err == EPERM ? 0 : err;
    }
    if ((ss.flags & ASYNC_LOW_LATENCY) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &ss) != 0) {
            const int err = errno;
            return err == ENOTTY || err == EINVAL || err == EPERM || err == EACCES ? 0 : err;
        }
        // Some drivers accept the call and keep their flags: look again.
        serial_struct back{};
        if (::ioctl(fd, TIOCGSERIAL, &back) != 0 || (back.flags & ASYNC_LOW_LATENCY) == 0)
            return 0;
    }
    *granted = true;
    return 0;
}

namespace {

bool ReadSmallInt(const std::string& path, int* value) {
    std::ifstream in(path);
    int v = 0;
    // A missing or unreadable file and text that is not a number all end here, with *value
    // untouched.
    if (!(in >> v)) return false;
    *value = v;
    return true;
}

std::string Basename(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

AdapterInfo DescribeAdapter(const std::string& devicePath, const std::string& sysRoot) {
    AdapterInfo info;
    std::string resolved = devicePath;
    if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
        // Follows links, so a udev name that points to ttyUSB0 is looked up in sysfs as ttyUSB0.
        // If the path cannot be resolved, the name as given is used.
        resolved = real;
        ::free(real);
    }
    const std::string name = Basename(resolved);
    if (name.empty()) return info;
    const std::string classDir = sysRoot + "/class/tty/" + name;
    // The tty's device lives below a USB interface when the adapter is one.
    std::string deviceDir = classDir + "/device";
    if (char* real = ::realpath(deviceDir.c_str(), nullptr)) {
        const std::string r = real;
        ::free(real);
        info.usb = r.find("/usb") != std::string::npos;
    }
    // When the sysfs path does not show a USB parent, the device name decides; rfind with position
    // 0 tests for a prefix.
    if (!info.usb) info.usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    if (!info.usb) return info;
    // The first file that holds a number wins, and its path is kept so that LatencyTimerCommand
    // names the same file. If none does, latencyTimerMs and timerPath keep their defaults.
    for (const std::string& candidate : {deviceDir + "/latency_timer", deviceDir + "/../latency_timer",
                                         sysRoot + "/bus/usb-serial/devices/" + name + "/latency_timer"}) {
        int ms = 0;
        if (ReadSmallInt(candidate, &ms)) {
            info.latencyTimerMs = ms;
            info.timerPath = candidate;
            break;
        }
    }
    return info;
}

std::string LatencyTimerCommand(const AdapterInfo& adapter) {
    const std::string path = adapter.timerPath.empty() ? "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"
                                                       : adapter.timerPath;
    return "echo 1 | sudo tee " + path;
}

std::string LatencyTimerUdevRule() {
    return "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"";
}

// Ports count from 1, device names from 0: port 3 tries /dev/ttyUSB2, then /dev/ttyACM2, and falls
// back to /dev/ttyS2 without checking that it exists. With both adapters present ttyUSB wins.
std::string DefaultDeviceName(int portNum) {
    const std::string n = std::to_string(portNum - 1);
    for (const char* stem : {"/dev/ttyUSB", "/dev/ttyACM"}) {
        const std::string candidate = stem + n;
        if (::access(candidate.c_str(), F_OK) == 0)
            return candidate;
    }
    return "/dev/ttyS" + n;
}

}  // namespace serial
