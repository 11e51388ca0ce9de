#include "LineIo.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

std::string Errno(const std::string& what, int err) { return what + ": " + std::strerror(err); }

speed_t SpeedConstant(int baud) {
    switch (baud) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    default: return B0;  // needs SetCustomBaud
    }
}

void MakeRaw(termios& t, const LineFormat& format) {
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (format.parity != Parity::None) {
        t.c_cflag |= PARENB;
        if (format.parity == Parity::Odd) t.c_cflag |= PARODD;
        t.c_iflag |= INPCK;
    }
    if (format.stopBits == 2) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With O_NONBLOCK, VMIN 1 makes an empty read fail with EAGAIN; VMIN 0
    // would return 0, which could not be told from a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const speed_t s = SpeedConstant(format.baud);
    if (s != B0) {
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
    }
}

void SetFlags(int fd, int add) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | add);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

Line::~Line() {
    if (fd >= 0) ::close(fd);
    if (heldSlave >= 0) ::close(heldSlave);
}

std::string ConfigureTermios(int fd, const LineFormat& format) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return Errno("not a serial line", errno);
    MakeRaw(t, format);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return Errno("cannot configure the line", errno);
    if (SpeedConstant(format.baud) == B0) {
        if (const int err = SetCustomBaud(fd, format.baud))
            return Errno("cannot set " + std::to_string(format.baud) + " baud", err);
    }
    tcflush(fd, TCIOFLUSH);
    return {};
}

std::string OpenPtyLine(const LineFormat& format, Line& line) {
    int master = -1, slave = -1;
    char name[256] = {};
    termios t{};
    MakeRaw(t, format);
    if (openpty(&master, &slave, name, &t, nullptr) != 0) return Errno("openpty failed", errno);
    SetFlags(master, O_NONBLOCK);
    SetFlags(slave, 0);
    if (SpeedConstant(format.baud) == B0) SetCustomBaud(slave, format.baud);  // cosmetic on a pty
    line.fd = master;
    line.heldSlave = slave;
    line.isPty = true;
    line.path = name;
    return {};
}

std::string OpenDeviceLine(const std::string& path, const LineFormat& format, Line& line) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Errno(path, errno);
    line.fd = fd;
    line.isPty = false;
    line.path = path;
    const std::string err = ConfigureTermios(fd, format);
    if (!err.empty()) return path + ": " + err;
    return {};
}

}  // namespace sim
