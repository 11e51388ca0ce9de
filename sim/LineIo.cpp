/*
 * Fills a Line from either a new pseudo-terminal pair or a device path, turning errno values into
 * one-line reasons. Descriptors stay in serial::Fd guards until they are handed to the Line, whose
 * destructor then releases them. A device is locked before its format is set, so a failed lock
 * ends the attempt before ConfigureTermios runs.
 */
#include "LineIo.h"

#include <unistd.h>

#include <cerrno>

#include "LineOptions.h"

namespace sim {
namespace {

std::string Errno(const std::string& what, int err) { return what + ": " + serial::ErrorText(err); }

}  // namespace

Line::~Line() {
    if (fd >= 0) {
        // Only the device path takes the lock, so a pseudo-terminal has none to give up; the
        // unlock needs fd still open.
        if (!isPty) serial::UnlockExclusive(fd);
        ::close(fd);
    }
    if (heldSlave >= 0) ::close(heldSlave);
}

std::string ConfigureTermios(int fd, const LineFormat& format) {
    if (const int err = serial::ApplyFormat(fd, format)) {
        if (err == ENOTTY) return Errno("not a serial line", err);
        return Errno("cannot set " + format.Describe(), err);
    }
    if (const int err = serial::SetReadMode(fd, serial::ReadMode::EagainWhenEmpty))
        return Errno("cannot configure the line", err);
    serial::Flush(fd);
    return {};
}

std::string OpenPtyLine(const LineFormat& format, Line& line) {
    serial::Fd master;
    serial::Fd slave;
    std::string name;
    if (const int err = serial::OpenPtyPair(format, &master, &slave, &name)) return Errno("no pseudo-terminal", err);
    line.fd = master.release();
    line.heldSlave = slave.release();
    line.isPty = true;
    line.path = name;
    return {};
}

std::string OpenDeviceLine(const std::string& path, const LineFormat& format, Line& line) {
    int err = 0;
    serial::Fd fd = serial::OpenDevice(path, &err);
    if (!fd) return cli::OpenErrorText(path, err);
    // Another program on the same device would garble both conversations.
    if ((err = serial::LockExclusive(fd.get())) != 0)
        return path + ": " + Errno(err == ENOTTY ? "not a serial line" : "in use", err);
    // The Line takes over before the format is set, so if that fails its destructor still unlocks
    // and closes the device.
    line.fd = fd.release();
    line.isPty = false;
    line.path = path;
    const std::string why = ConfigureTermios(line.fd, format);
    if (!why.empty()) return path + ": " + why;
    // Answers heard as they come where the driver can; no error where not.
    bool lowLatency = false;
    serial::RequestLowLatency(line.fd, &lowLatency);
    return {};
}

}  // namespace sim
