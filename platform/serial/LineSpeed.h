// Rates without a Bxxx constant (14400 and the like) are programmed through
// the kernel's termios2 interface. <asm/termbits.h> cannot share a translation
// unit with <termios.h>, so this lives on its own.
#pragma once

namespace valve_serial_detail {

// Sets input and output speed of the tty behind fd to bps (BOTHER), leaving
// every other line setting as it is. Returns 0 on success, else errno.
int SetCustomLineSpeed(int fd, int bps);

}  // namespace valve_serial_detail
