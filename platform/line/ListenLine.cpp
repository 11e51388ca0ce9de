/*
 * Opens a tty for reading only, makes it report receive errors inside the data, and turns that
 * data back into bytes with an error flag. ApplyListenFormat has to succeed before Feed can make
 * sense of what is read. Feed keeps its place between calls in state_, so one MarkedStream serves
 * one line.
 */
#include "ListenLine.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

Fd OpenDeviceReadOnly(const std::string& path, int* err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return Fd();
    }
    *err = 0;
    return Fd(fd);
}

int ApplyListenFormat(int fd, const LineFormat& format) {
    if (const int err = ApplyFormat(fd, format))
        return err;
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return errno;
    // IGNPAR and IGNBRK would drop errors and breaks instead of marking them; ISTRIP would turn
    // 0xFF into 0x7F.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | ISTRIP);
    t.c_iflag |= INPCK | PARMRK;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return errno;
    return 0;
}

// Example: FF 00 in one read and 41 FF FF in the next give 0x41 with error set, then a plain 0xFF.
void MarkedStream::Feed(const std::uint8_t* data, std::size_t n, std::vector<MarkedByte>* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = data[i];
        switch (state_) {
            case 0:
                if (c == 0xFF)
                    state_ = 1;
                else
                    out->push_back({c, false});
                break;
            case 1:
                if (c == 0xFF) {
                    out->push_back({0xFF, false});
                    state_ = 0;
                } else if (c == 0x00) {
                    state_ = 2;
                } else {
                    // Not a mark the driver makes; keep both bytes as data.
                    out->push_back({0xFF, false});
                    out->push_back({c, false});
                    state_ = 0;
                }
                break;
            default:
                out->push_back({c, true});
                state_ = 0;
                break;
        }
    }
}

}  // namespace serial
