// The part of the line layer that speaks termios2: the whole line format in
// one call (rates without a Bnnn constant included) and the read-back of the
// real rate. <asm/termbits.h> cannot share a translation unit with
// <termios.h>, so this lives in Termios2.cpp.
#pragma once

#include "SerialLine.h"

namespace serial::detail {

// ApplyFormat's work on a checked format. 0 or errno.
int ApplyFormatTermios2(int fd, const LineFormat& format);

}  // namespace serial::detail
