/*
 * Asks the kernel for termios2 and returns the speeds, leaving ok false when the ioctl fails.
 */
#include "Termios2Probe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

Termios2Readback ReadTermios2(int fd) {
    Termios2Readback r;
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return r;
    r.ok = true;
    r.customSpeed = (t.c_cflag & CBAUD) == BOTHER;
    r.ispeed = t.c_ispeed;
    r.ospeed = t.c_ospeed;
    return r;
}
