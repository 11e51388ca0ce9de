// Listening without writing: the read-only device, parity checking with
// error marks, and the marks turned back into bytes.
#include "ListenLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using serial::MarkedByte;

std::vector<MarkedByte> FeedInPieces(const std::vector<std::uint8_t>& in, std::size_t cut) {
    serial::MarkedStream s;
    std::vector<MarkedByte> out;
    s.Feed(in.data(), cut, &out);
    s.Feed(in.data() + cut, in.size() - cut, &out);
    EXPECT_EQ(s.Held(), 0u);
    return out;
}

std::string Show(const std::vector<MarkedByte>& v) {
    std::string s;
    char buf[8];
    for (const MarkedByte& b : v) {
        std::snprintf(buf, sizeof buf, b.error ? "%02X! " : "%02X ", b.value);
        s += buf;
    }
    return s;
}

}  // namespace

// Marks as the driver makes them, the input cut at every place.
TEST(MarkedStream, UndoesTheDriversMarksAcrossReads) {
    struct Row {
        std::vector<std::uint8_t> in;
        std::string out;
    };
    const Row rows[] = {
        {{0x01, 0x03, 0x00}, "01 03 00 "},
        {{0xFF, 0xFF}, "FF "},                        // a real 0xFF
        {{0xFF, 0x00, 0x41}, "41! "},                 // parity or framing error on 0x41
        {{0xFF, 0x00, 0x00}, "00! "},                 // a break
        {{0xFF, 0x00, 0xFF}, "FF! "},                 // error on 0xFF: not doubled
        {{0x10, 0xFF, 0xFF, 0xFF, 0x00, 0x20, 0x30}, "10 FF 20! 30 "},
        {{0xFF, 0x12}, "FF 12 "},                     // no mark the driver makes: kept as data
    };
    for (const Row& r : rows) {
        for (std::size_t cut = 0; cut <= r.in.size(); ++cut)
            EXPECT_EQ(Show(FeedInPieces(r.in, cut)), r.out) << "cut at " << cut;
    }
    serial::MarkedStream s;
    std::vector<MarkedByte> out;
    const std::uint8_t half[] = {0x05, 0xFF, 0x00};
    s.Feed(half, 3, &out);
    EXPECT_EQ(s.Held(), 2u);
    EXPECT_EQ(out.size(), 1u);
}

// Over a pseudo-terminal: the listening end cannot write, has checking and
// marking on, and gets every byte back unchanged (a pty carries no parity,
// so no byte is marked; the kernel's doubling of 0xFF is undone).
TEST(ListenLine, ReadOnlyMarkedLineGivesEveryByteBack) {
    const serial::LineFormat format{9600, serial::Parity::Even, 1};
    serial::Fd master, slave;
    std::string path;
    ASSERT_EQ(serial::OpenPtyPair(format, &master, &slave, &path), 0);

    int err = 0;
    serial::Fd listen = serial::OpenDeviceReadOnly(path, &err);
    ASSERT_TRUE(listen) << serial::ErrorText(err);
    ASSERT_EQ(serial::ApplyListenFormat(listen.get(), format), 0);
    ASSERT_EQ(serial::SetReadMode(listen.get(), serial::ReadMode::EagainWhenEmpty), 0);
    serial::LineSettings s;
    ASSERT_EQ(serial::ReadSettings(listen.get(), &s), 0);
    EXPECT_TRUE(s.inputChecked);
    EXPECT_TRUE(s.inputTranslated);
    EXPECT_FALSE(s.lineEditing);
    EXPECT_EQ(s.format.baud, 9600);
    EXPECT_NE(::fcntl(listen.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(listen.get(), F_GETFD) & FD_CLOEXEC, 0);

    const std::uint8_t one = 0x55;
    errno = 0;
    EXPECT_EQ(::write(listen.get(), &one, 1), -1);
    EXPECT_EQ(errno, EBADF);

    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(::write(master.get(), bytes.data(), bytes.size()), 256);

    serial::MarkedStream marks;
    std::vector<MarkedByte> got;
    std::size_t raw = 0;
    while (got.size() < bytes.size()) {
        pollfd p{listen.get(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0) << "after " << got.size() << " bytes";
        std::uint8_t buf[512];
        const ssize_t n = ::read(listen.get(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        raw += static_cast<std::size_t>(n);
        marks.Feed(buf, static_cast<std::size_t>(n), &got);
    }
    EXPECT_EQ(raw, 257u);  // 0xFF came doubled
    ASSERT_EQ(got.size(), 256u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].value, bytes[i]);
        EXPECT_FALSE(got[i].error);
    }
}

TEST(ListenLine, OpenFailures) {
    int err = 0;
    EXPECT_FALSE(serial::OpenDeviceReadOnly("/nonexistent/tty", &err));
    EXPECT_EQ(err, ENOENT);
    serial::Fd plain = serial::OpenDeviceReadOnly("/dev/null", &err);
    ASSERT_TRUE(plain);
    EXPECT_EQ(serial::ApplyListenFormat(plain.get(), {19200, serial::Parity::None, 1}), ENOTTY);
}
