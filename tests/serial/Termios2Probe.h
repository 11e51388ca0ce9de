// Reads a tty's line speed back through termios2, which also shows rates
// without a Bxxx constant. Kept apart: <asm/termbits.h> clashes with <termios.h>.
#pragma once

struct Termios2Readback {
    bool ok = false;
    bool customSpeed = false;  // speed bits say BOTHER
    unsigned ispeed = 0;
    unsigned ospeed = 0;
};

Termios2Readback ReadTermios2(int fd);
