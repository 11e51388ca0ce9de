// The serial line layer over pseudo-terminal pairs: formats as the tty
// reports them, read modes, modem lines, exclusive use, errors, character
// timing and device names.
#include "SerialLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace serial {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineFormat. With it, failures and parameters print as "9600 8E1".
void PrintTo(const LineFormat& f, std::ostream* os) { *os << f.Describe(); }
}  // namespace serial

namespace {

using serial::Fd;
using serial::LineFormat;
using serial::LineSettings;
using serial::Parity;

// A format no case below asks for, so every setting has to change.
const LineFormat kStart{1200, Parity::None, 1};

// A connected pair for one test. The constructor throws because GoogleTest's ASSERT macros need a
// function returning void, and the exception fails the test before it can use empty descriptors.
// Both ends close with the object.
struct Pty {
    Fd master;
    Fd slave;
    std::string path;

    explicit Pty(const LineFormat& format = kStart) {
        const int err = serial::OpenPtyPair(format, &master, &slave, &path);
        if (err != 0)
            throw std::runtime_error("no pty pair: " + serial::ErrorText(err));
    }
};

LineSettings Settings(int fd) {
    LineSettings s;
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed read
    // the caller still gets a default LineSettings along with the reported failure.
    EXPECT_EQ(serial::ReadSettings(fd, &s), 0);
    return s;
}

std::string Describe(const LineFormat& f) { return f.Describe(); }

// A scratch directory removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/line-test-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// --------------------------------------------------------------------------

class FormatReadBack : public ::testing::TestWithParam<LineFormat> {};

TEST_P(FormatReadBack, RawLineInTheAskedFormat) {
    const LineFormat f = GetParam();
    Pty pty;
    // The line starts in cooked mode so that the raw settings checked below have to come from
    // ApplyFormat and were not there already.
    ASSERT_EQ(serial::ApplyCookedMode(pty.slave.get()), 0);
    ASSERT_EQ(serial::ApplyFormat(pty.slave.get(), f), 0);

    const LineSettings s = Settings(pty.slave.get());
    EXPECT_EQ(s.format.baud, f.baud);
    EXPECT_EQ(s.format.stopBits, f.stopBits);
    // The pty driver clears PARENB itself: only PARODD reads back.
    EXPECT_EQ(s.oddParity, f.parity == Parity::Odd);
    // termios has no speed constant for 14400, so it is the one rate among the cases that needs
    // the custom setting.
    EXPECT_EQ(s.customSpeed, f.baud == 14400);
    EXPECT_TRUE(s.inputFollowsOutput);
    EXPECT_TRUE(s.eightBits);
    EXPECT_TRUE(s.receiverOn);
    EXPECT_TRUE(s.modemStatusIgnored);
    EXPECT_FALSE(s.hardwareFlow);
    EXPECT_FALSE(s.softwareFlow);
    EXPECT_FALSE(s.inputChecked);  // parity generated, received bytes not checked
    EXPECT_FALSE(s.inputTranslated);
    EXPECT_FALSE(s.lineEditing);
    EXPECT_FALSE(s.outputProcessed);
    // The read mode is not the format's business.
    EXPECT_EQ(s.vmin, 1);
    // VTIME counts tenths of a second, so this is half a second.
    EXPECT_EQ(s.vtime, 5);

    LineFormat back;
    ASSERT_EQ(serial::ReadFormat(pty.slave.get(), &back), 0);
    EXPECT_EQ(back.baud, f.baud);
    EXPECT_EQ(back.stopBits, f.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatReadBack,
    ::testing::Values(LineFormat{2400, Parity::None, 1}, LineFormat{4800, Parity::Odd, 2},
                      LineFormat{9600, Parity::Even, 1}, LineFormat{14400, Parity::Odd, 1},
                      LineFormat{14400, Parity::Even, 2}, LineFormat{19200, Parity::None, 2},
                      LineFormat{38400, Parity::Even, 2}, LineFormat{57600, Parity::Odd, 1},
                      LineFormat{115200, Parity::None, 1}),
    [](const ::testing::TestParamInfo<LineFormat>& info) {
        // Test names may hold only letters, digits and underscores, so "2400 8N1" becomes
        // "2400_8N1". They must also be unique, which holds as long as no format is listed twice.
        std::string name = Describe(info.param);
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST(SerialLine, ReprogrammingLeavesNoCustomSpeedBehind) {
    Pty pty;
    // Only the parity asked for differs, and the pty driver drops it: still
    // no failure.
    ASSERT_EQ(serial::ApplyFormat(pty.slave.get(), {9600, Parity::None, 1}), 0);
    EXPECT_EQ(serial::ApplyFormat(pty.slave.get(), {9600, Parity::Even, 1}), 0);
    ASSERT_EQ(serial::ApplyFormat(pty.slave.get(), {14400, Parity::Odd, 2}), 0);
    EXPECT_TRUE(Settings(pty.slave.get()).customSpeed);
    // This differs from 14400 8O2 in speed, parity and stop bits, so a custom rate, a second stop
    // bit or an odd-parity flag left over from that format would show below.
    ASSERT_EQ(serial::ApplyFormat(pty.slave.get(), {19200, Parity::None, 1}), 0);
    const LineSettings s = Settings(pty.slave.get());
    EXPECT_FALSE(s.customSpeed);
    EXPECT_EQ(s.format.baud, 19200);
    EXPECT_EQ(s.format.stopBits, 1);
    EXPECT_FALSE(s.oddParity);
    EXPECT_TRUE(s.inputFollowsOutput);
}

TEST(SerialLine, BadFormatsAndNonTtysAreRefused) {
    Pty pty;
    // To termios a speed of 0 is B0, which asks for a hang-up and not for a rate, so it must be
    // refused before it reaches the line.
    EXPECT_EQ(serial::ApplyFormat(pty.slave.get(), {0, Parity::None, 1}), EINVAL);
    EXPECT_EQ(serial::ApplyFormat(pty.slave.get(), {-9600, Parity::None, 1}), EINVAL);
    EXPECT_EQ(serial::ApplyFormat(pty.slave.get(), {9600, Parity::None, 3}), EINVAL);
    EXPECT_EQ(Settings(pty.slave.get()).format.baud, kStart.baud);  // nothing changed

    TempDir dir;
    int err = -1;
    // OpenDevice does not create a missing file. The plain file used from here on is therefore
    // made by a direct open.
    Fd file = serial::OpenDevice(dir.path + "/plain", &err);
    EXPECT_FALSE(file);
    EXPECT_EQ(err, ENOENT);
    Fd plain(::open((dir.path + "/plain").c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_TRUE(plain);
    EXPECT_EQ(serial::ApplyFormat(plain.get(), {9600, Parity::None, 1}), ENOTTY);
    // Repeated with 14400 so that a rate needing the custom setting is seen to give the same error
    // as a standard one.
    EXPECT_EQ(serial::ApplyFormat(plain.get(), {14400, Parity::None, 1}), ENOTTY);
    EXPECT_EQ(serial::SetReadMode(plain.get(), serial::ReadMode::ReturnAtOnce), ENOTTY);
    LineSettings s;
    EXPECT_EQ(serial::ReadSettings(plain.get(), &s), ENOTTY);
    EXPECT_EQ(serial::Flush(plain.get()), ENOTTY);
    EXPECT_EQ(serial::ApplyFormat(-1, {9600, Parity::None, 1}), EBADF);
}

// An empty read depends on VMIN and O_NONBLOCK together. With VMIN 1 a non-blocking descriptor
// fails with EAGAIN and a blocking one waits; with VMIN 0 and VTIME 0 the read returns 0 at once
// on either.
TEST(SerialLine, ReadModes) {
    Pty pty;
    std::uint8_t b = 0;

    // The master as opened: an empty read fails with EAGAIN.
    const LineSettings m = Settings(pty.master.get());
    EXPECT_EQ(m.vmin, 1);
    EXPECT_EQ(m.vtime, 0);
    errno = 0;
    EXPECT_EQ(::read(pty.master.get(), &b, 1), -1);
    EXPECT_EQ(errno, EAGAIN);

    // The blocking slave in ReturnAtOnce: an empty read returns 0 at once.
    ASSERT_EQ(serial::SetReadMode(pty.slave.get(), serial::ReadMode::ReturnAtOnce), 0);
    EXPECT_EQ(Settings(pty.slave.get()).vmin, 0);
    EXPECT_EQ(Settings(pty.slave.get()).vtime, 0);
    // The slave is a blocking descriptor, so if VMIN were still 1 this read would hang the test
    // instead of failing it.
    EXPECT_EQ(::read(pty.slave.get(), &b, 1), 0);

    // Only the settings are checked in this mode: the slave still blocks, and an empty read would
    // wait for a byte.
    ASSERT_EQ(serial::SetReadMode(pty.slave.get(), serial::ReadMode::EagainWhenEmpty), 0);
    EXPECT_EQ(Settings(pty.slave.get()).vmin, 1);
    // The format stays as it was.
    EXPECT_EQ(Settings(pty.slave.get()).format.baud, kStart.baud);
}

TEST(SerialLine, PtyPairCarriesEveryByteUnchanged) {
    Pty pty({9600, Parity::Even, 2});
    EXPECT_FALSE(pty.path.empty());
    EXPECT_NE(::fcntl(pty.master.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(pty.slave.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(pty.master.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(pty.slave.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(Settings(pty.slave.get()).format.baud, 9600);
    EXPECT_EQ(Settings(pty.slave.get()).format.stopBits, 2);

    // Bytes a cooked line would translate, swallow or act on.
    std::vector<std::uint8_t> bytes(256);
    // All 256 values, from 255 down to 0, which takes in carriage return, line feed, the interrupt
    // and end-of-file characters and the two flow control characters.
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    // The directions exercise different settings: bytes to the slave pass through its input
    // processing, and bytes from it through its output processing.
    for (const bool toSlave : {true, false}) {
        const int from = toSlave ? pty.master.get() : pty.slave.get();
        const int to = toSlave ? pty.slave.get() : pty.master.get();
        ASSERT_EQ(::write(from, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        std::vector<std::uint8_t> got;
        while (got.size() < bytes.size()) {
            pollfd p{to, POLLIN, 0};
            // The time limit turns a lost byte into a failure instead of a hang. A read may bring
            // only part of the data, so the loop collects until the count is reached.
            ASSERT_GT(::poll(&p, 1, 5000), 0) << "after " << got.size() << " bytes";
            std::uint8_t buf[512];
            const ssize_t n = ::read(to, buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_EQ(got, bytes) << (toSlave ? "master to slave" : "slave to master");
    }
}

// A whole frame goes out; a far end that takes nothing ends the wait with
// ETIMEDOUT after the given time, not never.
TEST(SerialLine, WriteAllWritesEverythingOrTimesOut) {
    Pty pty;
    const std::uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x04, 0x44, 0x09};
    ASSERT_EQ(serial::WriteAll(pty.master.get(), frame, sizeof frame, 200), 0);
    std::uint8_t got[sizeof frame] = {};
    std::size_t n = 0;
    // The blocking slave returns whatever has arrived, which may be less than the eight bytes of
    // the frame.
    while (n < sizeof frame) {
        const ssize_t r = ::read(pty.slave.get(), got + n, sizeof frame - n);
        ASSERT_GT(r, 0);
        n += static_cast<std::size_t>(r);
    }
    EXPECT_EQ(std::memcmp(got, frame, sizeof frame), 0);

    // Output stopped on the slave (as flow control holds a line): its
    // writes find no room.
    const int slave = pty.slave.get();
    // OpenPtyPair leaves the slave blocking. A write to a stopped line would then sleep inside the
    // kernel, where a time limit kept between writes could not end it.
    ASSERT_EQ(::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK), 0);
    ASSERT_EQ(::tcflow(slave, TCOOFF), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(serial::WriteAll(slave, frame, sizeof frame, 100), ETIMEDOUT);
    // Only the lower bound is checked. An upper one would fail on a busy machine that wakes the
    // test late.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(serial::WriteAll(-1, frame, sizeof frame, 100), EBADF);
}

// Setting and reading treat a line without modem signals differently: SetModemLines reports
// success, while ModemLines returns -1 and hands ENOTTY to the caller. A bad descriptor is an
// error for both.
TEST(SerialLine, ModemLinesOnAPtyAreNotAnError) {
    Pty pty;
    for (const int lines : {TIOCM_DTR, TIOCM_RTS, TIOCM_DTR | TIOCM_RTS})
        for (const bool on : {true, false})
            EXPECT_EQ(serial::SetModemLines(pty.slave.get(), lines, on), 0) << lines << on;
    int err = 0;
    EXPECT_EQ(serial::ModemLines(pty.slave.get(), &err), -1);
    EXPECT_EQ(err, ENOTTY);
    // Other failures still count.
    EXPECT_EQ(serial::SetModemLines(-1, TIOCM_DTR, true), EBADF);
    EXPECT_EQ(serial::ModemLines(-1, &err), -1);
    EXPECT_EQ(err, EBADF);
}

TEST(SerialLine, LowLatencyOnAPtyIsNotAnError) {
    Pty pty;
    const LineSettings before = Settings(pty.slave.get());
    for (const int fd : {pty.slave.get(), pty.master.get()}) {
        // Starting from true shows that the call itself writes false when the request is not
        // granted. The same holds for the failing call at the end.
        bool granted = true;
        EXPECT_EQ(serial::RequestLowLatency(fd, &granted), 0);
        EXPECT_FALSE(granted);
    }
    // Nothing else of the line changed.
    const LineSettings after = Settings(pty.slave.get());
    EXPECT_EQ(after.format, before.format);
    EXPECT_EQ(after.vmin, before.vmin);
    // A descriptor that is no tty at all is still an error.
    bool granted = true;
    EXPECT_EQ(serial::RequestLowLatency(-1, &granted), EBADF);
    EXPECT_FALSE(granted);
}

// A sysfs tree of three ttys: an FTDI adapter with its latency timer, a CDC
// adapter without one, an on-board UART.
TEST(SerialLine, AdapterLatencyTimerFromSysfs) {
    TempDir sys;
    // The ttyUSB port has a directory of its own below the USB interface, while the device link of
    // ttyACM leads to the interface itself. Both layouts must count as USB.
    const std::string usbPort = sys.path + "/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB3";
    const std::string acmIf = sys.path + "/devices/pci0000:00/usb1/1-2/1-2:1.0";
    const std::string uart = sys.path + "/devices/platform/serial8250/tty/ttyS0";
    const std::string cls = sys.path + "/class/tty";
    // echo ends the file with a newline, as sysfs attributes do, so reading 16 has to cope with
    // text after the digits.
    ASSERT_EQ(std::system(("mkdir -p '" + usbPort + "' '" + acmIf + "' '" + uart + "' '" + cls + "/ttyUSB3' '" +
                           cls + "/ttyACM0' '" + cls + "/ttyS0' && echo 16 > '" + usbPort + "/latency_timer'")
                              .c_str()),
              0);
    ASSERT_EQ(::symlink(usbPort.c_str(), (cls + "/ttyUSB3/device").c_str()), 0);
    ASSERT_EQ(::symlink(acmIf.c_str(), (cls + "/ttyACM0/device").c_str()), 0);
    ASSERT_EQ(::symlink(uart.c_str(), (cls + "/ttyS0/device").c_str()), 0);

    // The device path does not exist, so only its last part, ttyUSB3, can lead to the entry under
    // class/tty. The timer path is expected through the class link, not through the resolved
    // devices directory.
    const serial::AdapterInfo ftdi = serial::DescribeAdapter("/nonexistent/ttyUSB3", sys.path);
    EXPECT_TRUE(ftdi.usb);
    EXPECT_EQ(ftdi.latencyTimerMs, 16);
    EXPECT_EQ(ftdi.timerPath, cls + "/ttyUSB3/device/latency_timer");
    // Only the text of the command is checked; nothing is run and the timer file keeps its 16.
    EXPECT_NE(serial::LatencyTimerCommand(ftdi).find("echo 1 | sudo tee " + ftdi.timerPath), std::string::npos);

    const serial::AdapterInfo acm = serial::DescribeAdapter("/nonexistent/ttyACM0", sys.path);
    EXPECT_TRUE(acm.usb);
    // -1 stands for an adapter that has no timer to read, which is the case for this USB adapter
    // as well as for the on-board UART below.
    EXPECT_EQ(acm.latencyTimerMs, -1);

    const serial::AdapterInfo onboard = serial::DescribeAdapter("/nonexistent/ttyS0", sys.path);
    EXPECT_FALSE(onboard.usb);
    EXPECT_EQ(onboard.latencyTimerMs, -1);

    // A pseudo-terminal is no adapter.
    Pty pty;
    const serial::AdapterInfo p = serial::DescribeAdapter(pty.path, sys.path);
    EXPECT_FALSE(p.usb);
    EXPECT_EQ(p.latencyTimerMs, -1);
    EXPECT_NE(serial::LatencyTimerUdevRule().find("ATTR{latency_timer}=\"1\""), std::string::npos);
}

// LockExclusive claims the tty in two ways, by the exclusive flag and by an advisory lock, and
// which of them stops a second opener depends on the user running the test. Both outcomes are
// accepted, each with its own error.
TEST(SerialLine, LockExclusiveRefusesASecondOpener) {
    Pty pty;
    int err = -1;
    Fd owner = serial::OpenDevice(pty.path, &err);
    ASSERT_TRUE(owner) << serial::ErrorText(err);
    EXPECT_EQ(err, 0);
    EXPECT_NE(::fcntl(owner.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(owner.get(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(serial::LockExclusive(owner.get()), 0);
    bool exclusive = false;
    ASSERT_EQ(serial::ExclusiveState(owner.get(), &exclusive), 0);
    EXPECT_TRUE(exclusive);

    // Without root the kernel refuses the open itself (the exclusive flag);
    // root gets through and meets the advisory lock.
    Fd second = serial::OpenDevice(pty.path, &err);
    if (second) {
        EXPECT_EQ(::geteuid(), 0u) << "the exclusive flag let an ordinary user open the tty";
        // flock locks belong to the open file description, so a second open conflicts even within
        // one process. A duplicate of the owner's descriptor would share the lock and not
        // conflict.
        EXPECT_EQ(serial::LockExclusive(second.get()), EWOULDBLOCK);
    } else {
        EXPECT_EQ(err, EBUSY);
    }
    // Closed before the state is read, so that the check also covers what closing a refused
    // descriptor does to the claim. The flag belongs to the tty and not to a descriptor, so it can
    // be read through pty.slave.
    second.reset();
    // The refused opener left the owner's claim alone.
    ASSERT_EQ(serial::ExclusiveState(pty.slave.get(), &exclusive), 0);
    EXPECT_TRUE(exclusive);

    serial::UnlockExclusive(owner.get());
    ASSERT_EQ(serial::ExclusiveState(pty.slave.get(), &exclusive), 0);
    EXPECT_FALSE(exclusive);
    // The owner's descriptor is still open here, so this open and the lock after it succeed only
    // if UnlockExclusive gave up both the flag and the advisory lock.
    Fd third = serial::OpenDevice(pty.path, &err);
    ASSERT_TRUE(third) << serial::ErrorText(err);
    EXPECT_EQ(serial::LockExclusive(third.get()), 0);
    serial::UnlockExclusive(third.get());
}

TEST(SerialLine, LockExclusiveOnANonTtyKeepsNoLock) {
    TempDir dir;
    const std::string path = dir.path + "/plain";
    Fd plain(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(plain);
    EXPECT_EQ(serial::LockExclusive(plain.get()), ENOTTY);
    // plain stays open, so a lock left behind by the failed call would still be held. Opening the
    // path again gives a separate file description, for which flock would then fail with
    // EWOULDBLOCK.
    Fd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(other);
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

TEST(SerialLine, OpenDeviceFailures) {
    TempDir dir;
    int err = 0;
    EXPECT_FALSE(serial::OpenDevice(dir.path + "/ttyGONE0", &err));
    EXPECT_EQ(err, ENOENT);
    // The kernel gives EISDIR for a directory only when write access is asked for, so this also
    // shows that OpenDevice does not open read-only.
    EXPECT_FALSE(serial::OpenDevice(dir.path, &err));
    EXPECT_EQ(err, EISDIR);
}

TEST(SerialLine, ErrorText) {
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {EAGAIN, "Resource temporarily unavailable"},
        {EBUSY, "Device or resource busy"},
        {ENOTTY, "Inappropriate ioctl for device"},
        {EISDIR, "Is a directory"},
        {ENOENT, "No such file or directory"},
        {EIO, "Input/output error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial::ErrorText(c.err), c.text) << c.err;
    // The wording for an unknown number is left to the C library, so only the form is checked:
    // some text, with no full stop or space at its end, so that callers can put it into a
    // sentence.
    const std::string unknown = serial::ErrorText(99999);
    EXPECT_FALSE(unknown.empty());
    EXPECT_NE(unknown.back(), '.');
    EXPECT_NE(unknown.back(), ' ');
}

TEST(SerialLine, FdOwnsItsDescriptor) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        Fd a(raw);
        Fd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        Fd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), raw);
        // F_GETFD succeeds only on an open descriptor, so this shows that the two moves neither
        // closed it nor lost its close-on-exec flag.
        EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed with its last owner

    raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Fd d(raw);
    EXPECT_EQ(d.release(), raw);
    EXPECT_FALSE(d);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);  // released, not closed
    // reset with a number takes ownership again, and the empty reset closes it, so the descriptor
    // given up by release does not leak.
    d.reset(raw);
    d.reset();
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

// --------------------------------------------------------------------------

TEST(LineTiming, CharacterAndFrameTimes) {
    // A character is one start bit, eight data bits, a parity bit if there is one, and the stop
    // bits, so 8E1 has 11. At 9600 baud that is 1145.833 us. Eight characters take 9166.67 us,
    // rounded up to 9167, and the silence of 3.5 characters is 4010.4 us, rounded up to 4011.
    const struct {
        LineFormat format;
        const char* describe;
        int bits;
        double charUs;
        serial::Micros eightCharsUs;
        serial::Micros silenceUs;
    } cases[] = {
        {{2400, Parity::None, 1}, "2400 8N1", 10, 4166.667, 33334, 14584},
        {{2400, Parity::Even, 2}, "2400 8E2", 12, 5000.0, 40000, 17500},  // exact: not rounded up
        {{9600, Parity::Even, 1}, "9600 8E1", 11, 1145.833, 9167, 4011},
        {{14400, Parity::Odd, 2}, "14400 8O2", 12, 833.333, 6667, 2917},
        {{19200, Parity::None, 1}, "19200 8N1", 10, 520.833, 4167, 1823},  // 3.5 chars up to 19200
        {{19200, Parity::Even, 2}, "19200 8E2", 12, 625.0, 5000, 2188},
        {{38400, Parity::None, 1}, "38400 8N1", 10, 260.417, 2084, 1750},  // fixed above 19200
        {{115200, Parity::Odd, 2}, "115200 8O2", 12, 104.167, 834, 1750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.describe);
        EXPECT_EQ(c.format.Describe(), c.describe);
        EXPECT_EQ(c.format.BitsPerChar(), c.bits);
        // The table gives three decimals, hence the tolerance. The whole microsecond values are
        // compared exactly, so a change in rounding shows.
        EXPECT_NEAR(c.format.CharTimeUs(), c.charUs, 0.001);
        EXPECT_EQ(c.format.CharsUs(8), c.eightCharsUs);
        EXPECT_EQ(c.format.CharsUs(0), 0);
        EXPECT_EQ(c.format.FrameSilenceUs(), c.silenceUs);
    }
    const LineFormat def;
    EXPECT_EQ(def.Describe(), "19200 8N1");
    EXPECT_EQ(def, (LineFormat{19200, Parity::None, 1}));
    // Each of these three formats differs from the default in one field only, so a comparison that
    // skipped parity, stop bits or baud would fail here.
    EXPECT_NE(def, (LineFormat{19200, Parity::Even, 1}));
    EXPECT_NE(def, (LineFormat{19200, Parity::None, 2}));
    EXPECT_NE(def, (LineFormat{9600, Parity::None, 1}));
}

TEST(SerialLine, DefaultDeviceNames) {
    // Ports count from 1 and devices from 0, so port 3 is ttyS2 unless a USB device has that
    // number.
    for (int port = 1; port <= 8; ++port) {
        const std::string n = std::to_string(port - 1);
        std::string expected = "/dev/ttyS" + n;
        // The order sets the preference: a later match overwrites an earlier one, so ttyUSB wins
        // where both exist. The expected name is worked out from the devices present on the
        // machine, so the test holds whatever is plugged in.
        for (const std::string stem : {"/dev/ttyACM", "/dev/ttyUSB"})
            if (::access((stem + n).c_str(), F_OK) == 0)
                expected = stem + n;
        EXPECT_EQ(serial::DefaultDeviceName(port), expected);
    }
}

}  // namespace
