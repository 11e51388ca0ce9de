// termios2: the line format in one call and the read-back of everything the
// layer programs.
// Kept apart from SerialLine.cpp: <asm/termbits.h> clashes with <termios.h>.
#include "Termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace serial {

namespace {

// The Bnnn code for baud; BOTHER when there is none.
unsigned SpeedCode(int baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return BOTHER;
    }
}

}  // namespace

namespace detail {

// One TCSETS2 for everything: the tty never runs with half of a format, and
// the C library's tcsetattr() cannot turn the pty driver's silent refusal of
// PARENB into a failure.
int ApplyFormatTermios2(int fd, const LineFormat& format) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // Raw bytes: no line editing, echo, signals or output processing; no
    // translation, stripping or software flow control on input.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUCLC);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN |
                                        TOSTOP);
    // 8 data bits, receiver on, modem status ignored, no hardware flow
    // control. Parity is generated but received bytes are not checked (INPCK
    // off above): a byte with a parity error is delivered as data.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
    if (format.parity == Parity::Odd)
        t.c_cflag |= PARENB | PARODD;
    else if (format.parity == Parity::Even)
        t.c_cflag |= PARENB;
    if (format.stopBits == 2)
        t.c_cflag |= CSTOPB;
    // The output speed as a Bnnn code, or BOTHER with the rate in c_ospeed;
    // the input speed bits cleared, so the input follows the output speed.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= SpeedCode(format.baud);
    t.c_ispeed = static_cast<speed_t>(format.baud);
    t.c_ospeed = static_cast<speed_t>(format.baud);
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

}  // namespace detail

int ReadSettings(int fd, LineSettings* settings) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    LineSettings s;
    // The kernel keeps the real rate in c_ospeed for Bnnn codes as well.
    s.format.baud = static_cast<int>(t.c_ospeed);
    s.format.parity = !(t.c_cflag & PARENB) ? Parity::None
                      : (t.c_cflag & PARODD) ? Parity::Odd
                                             : Parity::Even;
    s.format.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    s.oddParity = (t.c_cflag & PARODD) != 0;
    s.customSpeed = (t.c_cflag & CBAUD) == BOTHER;
    s.inputFollowsOutput = ((t.c_cflag >> IBSHIFT) & CBAUD) == 0;
    s.eightBits = (t.c_cflag & CSIZE) == CS8;
    s.receiverOn = (t.c_cflag & CREAD) != 0;
    s.modemStatusIgnored = (t.c_cflag & CLOCAL) != 0;
    s.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    s.softwareFlow = (t.c_iflag & (IXON | IXOFF | IXANY)) != 0;
    s.inputChecked = (t.c_iflag & (INPCK | ISTRIP)) != 0;
    s.inputTranslated = (t.c_iflag & (ICRNL | INLCR | IGNCR | PARMRK)) != 0;
    s.lineEditing = (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) != 0;
    s.outputProcessed = (t.c_oflag & OPOST) != 0;
    s.vmin = t.c_cc[VMIN];
    s.vtime = t.c_cc[VTIME];
    *settings = s;
    return 0;
}

int ReadFormat(int fd, LineFormat* format) {
    LineSettings s;
    if (const int err = ReadSettings(fd, &s))
        return err;
    *format = s.format;
    return 0;
}

}  // namespace serial
