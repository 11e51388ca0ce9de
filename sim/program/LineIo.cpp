/*
 * Gives a Line its open descriptor, from a new pseudo-terminal pair or a serial device, and closes
 * it when the Line is destroyed. Both openers fill the Line only after the opening has succeeded,
 * so a failure returns its reason and leaves the Line as it was.
 */
#include "LineIo.h"

#include <unistd.h>

#include <cerrno>

#include "LineSetup.h"

namespace sim {
namespace {

std::string Errno(const std::string& what, int err) { return what + ": " + serial::ErrorText(err); }

}  // namespace

Line::~Line() {
    if (fd >= 0) {
        // Unlocking needs the descriptor, so it must come before the close.
        if (!isPty) serial::UnlockExclusive(fd);
        ::close(fd);
    }
    if (heldSlave >= 0) ::close(heldSlave);
}

std::string OpenPtyLine(const LineFormat& format, Line& line) {
    serial::Fd master;
    serial::Fd slave;
    std::string name;
    if (const int err = serial::OpenPtyPair(format, &master, &slave, &name)) return Errno("no pseudo-terminal", err);
    // release() passes ownership on: from here only the Line's destructor closes the two ends.
    line.fd = master.release();
    line.heldSlave = slave.release();
    line.isPty = true;
    line.path = name;
    return {};
}

std::string OpenDeviceLine(const std::string& path, const LineFormat& format, Line& line) {
    // Another program on the same device would garble both conversations.
    serial::OpenedLine opened;
    if (std::string why = serial::OpenLine(path, format, serial::LineUse::Talk, &opened); !why.empty()) return why;
    line.fd = opened.fd.release();
    opened.locked = false;  // the Line gives the exclusive use back
    line.isPty = false;
    line.path = path;
    return {};
}

}  // namespace sim
