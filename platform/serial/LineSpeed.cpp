#include "LineSpeed.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace valve_serial_detail {

int SetCustomLineSpeed(int fd, int bps) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // Output speed from c_ospeed; input speed bits cleared so the input
    // follows the output speed.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER;
    t.c_ispeed = static_cast<speed_t>(bps);
    t.c_ospeed = static_cast<speed_t>(bps);
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

}  // namespace valve_serial_detail
