// positioner-sim as a process: started on its own pseudo-terminal or on a pty
// slave given as the device, spoken to as the console would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ModbusFrames.h"
#include "PtyPair.h"
#include "SerialLine.h"
#include "TempFiles.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// This is only an upper limit. Transact returns as soon as the wanted bytes are in, so a generous
// value costs time only when an answer is missing.
constexpr int kAnswerTimeoutMs = 2000;

// The builder's result is copied into a vector so that it can be compared with whatever number of
// bytes arrives, including none.
Bytes ReadStatus(std::uint8_t a) {
    const auto r = rtu::BuildReadStatusRequest(a);
    return {r.begin(), r.end()};
}

// Serves as the request and as the expected answer, because the station repeats an accepted
// setpoint frame unchanged.
Bytes Setpoint(std::uint8_t a, std::uint16_t sp) {
    const auto r = rtu::BuildSetpointRequest(a, sp);
    return {r.begin(), r.end()};
}

// The expected answer with both alarms off.
Bytes Status(std::uint8_t a, std::uint16_t position) {
    const auto r = rtu::BuildStatusResponse(a, position, false, false);
    return {r.begin(), r.end()};
}

// Checks the checksum at the end of the frame without comparing any other byte.
bool CrcGood(const Bytes& f) { return rtu::FrameCrcOk(f.data(), f.size()); }

// A temporary file name that is removed at the end of the test.
struct TempPath {
    std::string path;
    explicit TempPath(const char* stem) {
        // mkstemp replaces the X characters in place and creates the file, which makes the name
        // unique. The placeholder is closed and removed again, so the path with its suffix
        // normally does not exist when the test starts.
        char tmpl[] = "/tmp/sim_test_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) ::close(fd);
        path = std::string(tmpl) + "." + stem;
        std::remove(tmpl);
    }
    // Also removes a ".tmp" neighbour. Removing a file that does not exist fails without harm, so
    // it does not matter whether the test ever wrote one.
    ~TempPath() { std::remove(path.c_str()); std::remove((path + ".tmp").c_str()); }
};

// positioner-sim started by the shared launcher, with a socket (or the given
// descriptor) on stdin, a pipe on stdout and stderr in a file.
class SimProcess {
public:
    // With kOwnInput the launcher makes the socket that Type writes to. Any other descriptor
    // becomes the child's stdin instead, as the /dev/zero cases need. A failed start throws
    // nothing: it shows through Started, which each test asserts first.
    explicit SimProcess(const std::vector<std::string>& args, int stdinFd = sim::kOwnInput) : stderrFile_("err") {
        int err = 0;
        const sim::PipedChild child = sim::StartPiped(POSITIONER_SIM, args, stdinFd, stderrFile_.path, &err);
        pid_ = child.pid;
        stdin_ = child.input;
        stdout_ = child.output;
    }

    ~SimProcess() {
        // A test that fails halfway must not leave a simulator running. After WaitExit has
        // collected the process its id may be reused, so nothing may be killed then. Otherwise
        // waitpid follows the kill so that no zombie stays behind.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }

    bool Started() const { return pid_ > 0; }

    // The first line on stdout, without its newline.
    std::string FirstLine(int timeoutMs) { return sim::ReadLineWithin(stdout_, timeoutMs); }

    // Sends everything, since one call may take only part of a long text. MSG_NOSIGNAL keeps a
    // closed socket from killing the test with SIGPIPE. If the process has already ended, for
    // example after a "q", the rest is dropped silently and the test's later checks decide.
    void Type(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(stdin_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The signal is only sent here; WaitExit has to follow to see its effect.
    void Signal(int sig) { ::kill(pid_, sig); }

    // Exit code once the process has ended within the deadline, -1 otherwise
    // (-2 when it ended through a signal).
    int WaitExit(int timeoutMs) {
        int status = 0;
        if (!sim::WaitChild(pid_, timeoutMs, &status)) return -1;
        // Tells the destructor that the process has been collected. On a timeout the flag stays
        // false and the destructor kills the process.
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    // Reads the file anew on each call, so tests can use it to watch a running process. The text
    // is final only once WaitExit has succeeded.
    std::string Stderr() const { return ReadWholeFile(stderrFile_.path); }

private:
    // Removed after the destructor's body has ended the process, because members are destroyed
    // last.
    TempPath stderrFile_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1;
    int stdout_ = -1;
};

// The console's end of the line: the pty slave opened raw.
class ConsolePort {
public:
    explicit ConsolePort(const std::string& path) {
        // O_NOCTTY keeps the line from becoming the test's controlling terminal. O_NONBLOCK makes
        // a full line return at once instead of blocking the writer. O_CLOEXEC keeps the port out
        // of processes started later.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        // The same format is used whatever --baud the simulator gets. A pseudo-terminal passes
        // bytes on regardless of the speed set, so any slowness seen in the tests comes from the
        // simulator.
        serial::ApplyFormat(fd_, serial::LineFormat{19200, serial::Parity::None, 1});
        serial::SetReadMode(fd_, serial::ReadMode::EagainWhenEmpty);
    }
    ~ConsolePort() { Close(); }
    bool IsOpen() const { return fd_ >= 0; }
    // May be called more than once: the descriptor is reset, so the destructor does not close it
    // again.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // One attempt without waiting. The result can be short, or -1 when the line is full, and the
    // caller has to deal with both.
    ssize_t Write(const Bytes& bytes) { return ::write(fd_, bytes.data(), bytes.size()); }
    // The timeout lets a caller's loop look at its stop flag even while the line stays full.
    void WaitWritable(int timeoutMs) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, timeoutMs);
    }

    // Sends a request and collects the answer until `want` bytes are in.
    Bytes Transact(const Bytes& request, std::size_t want, int timeoutMs = kAnswerTimeoutMs) {
        (void)!::write(fd_, request.data(), request.size());
        // The result of the write above is ignored on purpose: a lost request shows up as an
        // answer that is too short.
        Bytes out;
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        while (out.size() < want && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in slices of 20 ms, so the deadline is checked even if nothing arrives. The
            // answer may come in pieces, which are joined.
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buf[64];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // Whatever was read is kept, even beyond `want`. Surplus bytes that arrive with the
            // answer therefore make a comparison fail instead of going unnoticed.
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int fd_ = -1;
};

// The first line on stdout is a tag, one space and the path, such as "pty /dev/pts/5". A different
// tag or an empty line gives an empty string, which the tests then assert against.
std::string PathFromFirstLine(const std::string& line, const std::string& tag) {
    if (line.rfind(tag + " ", 0) != 0) return {};
    return line.substr(tag.size() + 1);
}

// ---------------------------------------------------------------------------

TEST(SimProcessPty, AnswersStatusSurvivesReopenAndTakesAlarmCommands) {
    TempPath stats("json");
    SimProcess sim({"--pty", "--position", "500", "--signal-loss", "--stats-file", stats.path});
    ASSERT_TRUE(sim.Started());
    const std::string slave = PathFromFirstLine(sim.FirstLine(3000), "pty");
    ASSERT_FALSE(slave.empty()) << sim.Stderr();

    {
        ConsolePort port(slave);
        ASSERT_TRUE(port.IsOpen());
        const Bytes a = port.Transact(ReadStatus(1), 13);
        // F4 01 is the position with its low byte first: 0x01F4 = 500. The 01 after it is the
        // signal-loss alarm set on the command line, and the last two bytes are the checksum.
        const Bytes expected{0x01, 0x03, 0x08, 0x00, 0x00, 0xF4, 0x01, 0x01, 0x00, 0x00, 0x00, 0xBC, 0x9F};
        EXPECT_EQ(a, expected);
        EXPECT_TRUE(CrcGood(a));
    }  // the console closes the port ...

    // Closing the last slave descriptor makes a pty master see a hang-up. The simulator has to
    // outlive that, as a console may be restarted at any time.
    ConsolePort port(slave);  // ... and opens it again
    ASSERT_TRUE(port.IsOpen());
    // The answer repeats the 2000 that was sent although the valve takes no more than 1000. The
    // clamped value appears in the stats file, checked at the end of this test.
    EXPECT_EQ(port.Transact(Setpoint(1, 2000), 8), Setpoint(1, 2000));
    // Asks for a single byte and waits only 100 ms, so any answer at all would fail the
    // comparison.
    EXPECT_EQ(port.Transact(ReadStatus(9), 1, 100), Bytes{});  // not this station

    // "s" clears the signal-loss alarm, "pressure on" sets the other one.
    sim.Type("s\npressure on\n");
    // Stdin and the serial line are separate inputs, so the alarm commands may take effect after
    // the next status request. The loop asks again until both alarms have changed. It also ends on
    // an incomplete answer, which the size check then reports.
    Bytes status;
    const auto deadline = Clock::now() + milliseconds(3000);
    do {
        status = port.Transact(ReadStatus(0), 13);
    } while (Clock::now() < deadline && status.size() == 13 &&
             !(status[rtu::status::kSignalLoss] == 0 && status[rtu::status::kPressureLow] == 1));
    ASSERT_EQ(status.size(), 13u);
    EXPECT_TRUE(CrcGood(status));
    // The request went to address 0, but the answer carries the station's own address.
    EXPECT_EQ(status[rtu::status::kAddress], 0x01);
    EXPECT_EQ(status[rtu::status::kSignalLoss], 0);
    EXPECT_EQ(status[rtu::status::kPressureLow], 1);

    // A stop signal is a normal end: exit code 0, a summary on stderr and a last stats file that
    // says the simulator no longer runs.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.WaitExit(3000), 0);
    const std::string err = sim.Stderr();
    EXPECT_NE(err.find("positioner-sim: "), std::string::npos);
    // The request for station 9 got no answer but is still counted.
    EXPECT_NE(err.find("1 other station"), std::string::npos) << err;
    const std::string json = ReadWholeFile(stats.path);
    EXPECT_NE(json.find("\"running\": 0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"other_station\": 1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"setpoint\": 1000"), std::string::npos) << json;
}

TEST(SimProcessPty, AnswerStartsAfterTheFrameSilenceAndIsPaced) {
    // 2400 baud: 3.5 characters of silence (14.6 ms) plus 13 characters
    // (54 ms) before the last byte of the status answer is in.
    SimProcess sim({"--pty", "--baud", "2400"});
    ASSERT_TRUE(sim.Started());
    const std::string slave = PathFromFirstLine(sim.FirstLine(3000), "pty");
    ASSERT_FALSE(slave.empty());
    ConsolePort port(slave);
    // Taken before the request is written, so the measured time can only be longer than the real
    // one.
    const auto sent = Clock::now();
    const Bytes a = port.Transact(ReadStatus(1), 13);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(a.size(), 13u);
    // A character without parity has 10 bits, so 13 of them take 130 / 2400 s = 54 ms, and with
    // the silence about 69 ms. The limit of 60 leaves some room. There is no upper limit, since a
    // busy machine may add any delay.
    EXPECT_GE(took, 60);
}

TEST(SimProcessPty, ResponseOptionsShapeTheReportedPosition) {
    // --rate 0 with a dead time: the valve jumps, but only 300 ms after the
    // setpoint frame; with 5 % resolution it shows multiples of 50 tenths.
    SimProcess sim({"--pty", "--rate", "0", "--dead-time", "300", "--resolution", "5"});
    ASSERT_TRUE(sim.Started());
    const std::string slave = PathFromFirstLine(sim.FirstLine(3000), "pty");
    ASSERT_FALSE(slave.empty()) << sim.Stderr();
    ConsolePort port(slave);
    // Taken before the setpoint is sent. The dead time starts later, when the simulator has the
    // frame, so the 300 ms check below holds even on a slow machine.
    const auto sent = Clock::now();
    ASSERT_EQ(port.Transact(Setpoint(1, 730), 8), Setpoint(1, 730));
    // Joins the two position bytes, low byte first. An incomplete answer gives -1, which ends the
    // loop below and fails the final comparison.
    auto position = [&port] {
        const Bytes a = port.Transact(ReadStatus(1), 13);
        return a.size() == 13 ? a[rtu::status::kPositionLow] | (a[rtu::status::kPositionHigh] << 8) : -1;
    };
    // This first exchange has to finish within the dead time, while the valve still stands at its
    // start.
    EXPECT_EQ(position(), 0);
    int p = 0;
    const auto deadline = Clock::now() + milliseconds(5000);
    // The body is empty because each call is a full request and answer, which already takes time.
    while ((p = position()) == 0 && Clock::now() < deadline) {
    }
    EXPECT_GE(Clock::now() - sent, milliseconds(300));
    // 730 is 14.6 steps of 50 and is shown as 15 steps, 750.
    EXPECT_EQ(p, 750);
    EXPECT_NE(sim.Stderr().find("dead time 300 ms"), std::string::npos) << sim.Stderr();
}

TEST(SimProcessPty, QuitsOnQ) {
    SimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started());
    ASSERT_FALSE(sim.FirstLine(3000).empty());
    // The unknown word must neither stop the simulator nor keep it from reading the "q" behind it.
    sim.Type("hello\nq\n");
    EXPECT_EQ(sim.WaitExit(3000), 0);
    EXPECT_NE(sim.Stderr().find("unknown command 'hello'"), std::string::npos) << sim.Stderr();
}

TEST(SimProcessDevice, AnswersOnAGivenDeviceAndEndsWhenItVanishes) {
    PtyPair pair;
    // Keep the master out of the child, or closing it here would not hang up.
    fcntl(pair.master, F_SETFD, FD_CLOEXEC);
    // The simulator opens the slave by its path and needs no inherited descriptor.
    fcntl(pair.slave, F_SETFD, FD_CLOEXEC);
    SimProcess sim({"--device", pair.slavePath, "--address", "0x22", "--position", "1000"});
    ASSERT_TRUE(sim.Started());
    ASSERT_EQ(PathFromFirstLine(sim.FirstLine(3000), "device"), pair.slavePath) << sim.Stderr();

    pair.Write(ReadStatus(0x22));
    // Station address and start position come from the options, so the first answer already
    // reports 1000.
    const Bytes a = pair.Read(13, kAnswerTimeoutMs);
    const auto expected = rtu::BuildStatusResponse(0x22, 1000, false, false);
    EXPECT_EQ(a, Bytes(expected.begin(), expected.end()));

    pair.CloseMaster();  // the adapter is unplugged
    // A line that disappears ends the simulator with code 1, unlike the 0 of a requested stop and
    // the 2 of a refused command line.
    EXPECT_EQ(sim.WaitExit(3000), 1);
    EXPECT_NE(sim.Stderr().find("vanished"), std::string::npos) << sim.Stderr();
}

// A start that has to fail. In the table, code 2 stands for options that are refused and code 1
// for a device that cannot be opened or is not a serial line.
struct BadRun {
    std::vector<std::string> args;
    const char* mention;
    int code;
};

class SimProcessBadStart : public ::testing::TestWithParam<BadRun> {};

// Some arguments hold escape characters. Anything outside printable ASCII is shown as "?", so the
// test's own output does not disturb the terminal.
void PrintTo(const BadRun& c, std::ostream* os) {
    *os << "[";
    for (const auto& a : c.args) {
        *os << " ";
        for (char ch : a) *os << (ch >= 0x20 && ch < 0x7f ? ch : '?');
    }
    *os << " ]";
}

TEST_P(SimProcessBadStart, ExitsWithAClearMessage) {
    SimProcess sim(GetParam().args);
    ASSERT_TRUE(sim.Started());
    // Waiting first also makes sure that stderr is complete before it is read.
    EXPECT_EQ(sim.WaitExit(3000), GetParam().code);
    const std::string err = sim.Stderr();
    EXPECT_EQ(err.rfind("positioner-sim: ", 0), 0u) << err;
    EXPECT_NE(err.find(GetParam().mention), std::string::npos) << err;
    // Exactly one line: no usage text after it and no start message before it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The stats file is refused before the simulator starts to run, and with the code of a bad option,
// even for a directory or a device that exists.
INSTANTIATE_TEST_SUITE_P(Table, SimProcessBadStart,
                         ::testing::Values(BadRun{{"--pty", "--baud", "12345"}, "--baud", 2},
                                           BadRun{{"--pty", "--drop", "0x1p-1"}, "--drop", 2},
                                           // A terminal-title escape is shown, not performed.
                                           BadRun{{"--pty", "--x\x1b]0;owned\x07"}, "--x\\x1B]0;owned\\x07", 2},
                                           BadRun{{"--pty", "--stats-file", "/dev/full"}, "not a regular file", 2},
                                           BadRun{{"--pty", "--stats-file", "/"}, "not a regular file", 2},
                                           BadRun{{"--pty", "--bogus"}, "--bogus", 2},
                                           BadRun{{"--pty", "--drop"}, "--drop", 2},
                                           BadRun{{}, "--device", 2},
                                           BadRun{{"--device", "/nonexistent/ttyX"}, "/nonexistent/ttyX", 1},
                                           BadRun{{"--device", "/dev/null"}, "not a serial line", 1}));

// --- Stop signals whatever the descriptors do ------------------------------

// Keeps the console's end of the line busy with bytes until destroyed.
class LineFlood {
public:
    explicit LineFlood(const std::string& slavePath) : port_(slavePath) {
        // Started in the constructor's body, when the port and both atomics are ready. A thread
        // started from an earlier member's initialiser could read them too soon.
        thread_ = std::thread([this] {
            const std::vector<std::uint8_t> junk(256, 0x55);
            while (!stop_) {
                const ssize_t n = port_.Write(junk);
                // Only accepted bytes are counted. On a full line the thread waits at most 20 ms
                // and tries again, so it keeps pushing without spinning and still notices the stop
                // flag.
                if (n > 0) sent_ += static_cast<std::size_t>(n);
                else port_.WaitWritable(20);
            }
        });
    }
    ~LineFlood() {
        // The flag has to be set before the join, or the join would never return. The port is
        // closed only afterwards, with the members, so the thread never writes to a closed
        // descriptor.
        stop_ = true;
        thread_.join();
    }
    // May be read from the test's thread while the flood runs, because the counter is atomic.
    std::size_t Sent() const { return sent_; }

private:
    ConsolePort port_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

// Two inputs that never run dry: standard input without an end, or a serial line that is always
// full.
enum class Busy { EndlessStdin, FloodedLine };

struct StopCase {
    Busy busy;
    int signal;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << (c.busy == Busy::EndlessStdin ? "endless stdin" : "flooded line") << ", signal " << c.signal;
}

class SimProcessStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(SimProcessStops, WithinASecondWithItsSummary) {
    const StopCase c = GetParam();
    // /dev/zero never ends and never contains a newline, so it is one endless over-long line. It
    // is opened in all cases but handed over only for the endless stdin; the child has its own
    // copy by the time it is closed here.
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    SimProcess sim({"--pty"}, c.busy == Busy::EndlessStdin ? zero : sim::kOwnInput);
    ::close(zero);
    ASSERT_TRUE(sim.Started());
    const std::string slave = PathFromFirstLine(sim.FirstLine(3000), "pty");
    ASSERT_FALSE(slave.empty()) << sim.Stderr();

    // Declared outside the branch so that the flood is still running when the signal is sent and
    // while the process ends.
    std::unique_ptr<LineFlood> flood;
    const auto deadline = Clock::now() + milliseconds(5000);
    if (c.busy == Busy::EndlessStdin) {
        // Busy once it has dropped its first over-long line.
        while (sim.Stderr().find("longer than") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_NE(sim.Stderr().find("longer than"), std::string::npos) << sim.Stderr();
        // Meanwhile the line is answered as ever.
        ConsolePort port(slave);
        // The endless input must not starve the serial line: station 1 still reports its start
        // position 0.
        EXPECT_EQ(port.Transact(ReadStatus(1), 13), Status(1, 0));
    } else {
        // Busy once it has taken far more than the pty buffers hold.
        flood = std::make_unique<LineFlood>(slave);
        while (flood->Sent() < 256 * 1024 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
        // A fixed amount has to be taken first, as a signal sent too early would reach a process
        // that is not yet busy.
        ASSERT_GE(flood->Sent(), 256u * 1024u);
    }

    sim.Signal(c.signal);
    // A loop that served its busy input first and looked for signals only when idle would miss
    // this limit.
    EXPECT_EQ(sim.WaitExit(1000), 0) << "still running 1 s after signal " << c.signal;
    // Stops and joins the writer thread before the checks.
    flood.reset();
    const std::string err = sim.Stderr();
    EXPECT_NE(err.find(" requests ("), std::string::npos) << err;
    // The start line, at most one line about the endless input, the summary.
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

// Both signals are tried with each kind of load, since SIGTERM and SIGINT must end the process in
// the same way.
INSTANTIATE_TEST_SUITE_P(Table, SimProcessStops,
                         ::testing::Values(StopCase{Busy::EndlessStdin, SIGTERM}, StopCase{Busy::EndlessStdin, SIGINT},
                                           StopCase{Busy::FloodedLine, SIGTERM}, StopCase{Busy::FloodedLine, SIGINT}));

TEST(SimProcessStdin, UnknownLinesAreEscapedAndCountedOncePerBurst) {
    SimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started());
    ASSERT_FALSE(sim.FirstLine(3000).empty());
    std::string input = "hello\x1b]0;owned\x07\n";
    // Together with the "hello" line this makes 10001 unknown commands. The over-long line has its
    // own message and is not one of them, and "status" is valid.
    for (int i = 0; i < 10000; ++i) input += "junk " + std::to_string(i) + "\n";
    input += std::string(10000, 'x') + "\n";  // over-long, then a good line
    input += "status\nq\n";
    // Everything, including the final "q", is sent in one go, so the exit also shows that the
    // input was worked through to its end.
    sim.Type(input);
    EXPECT_EQ(sim.WaitExit(5000), 0);
    const std::string err = sim.Stderr();
    // No raw escape character may reach the terminal; the next check looks for its written-out
    // form.
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_NE(err.find("unknown command 'hello\\x1B]0;owned\\x07'"), std::string::npos) << err;
    // Every unknown line is accounted for, nearly all of them in one count
    // ("10000 more unknown commands ignored"; a second burst only if the
    // simulator was held up for a second in between).
    std::size_t shown = 0, counted = 0;
    // Counts the lines that were shown with their text, moving on by one character after each hit
    // so that the same one is not found twice.
    for (std::size_t at = err.find("unknown command '"); at != std::string::npos;
         at = err.find("unknown command '", at + 1))
        ++shown;
    for (std::size_t at = err.find(" more unknown command"); at != std::string::npos;
         at = err.find(" more unknown command", at + 1)) {
        // `at` is the space behind the number, so the search goes back to the space before it. In
        // ": 10000 more unknown commands" this cuts out "10000" for stoul.
        const std::size_t start = err.rfind(' ', at - 1) + 1;
        counted += std::stoul(err.substr(start, at - start));
    }
    // Holds however the lines are split into bursts, because each one is either shown or counted.
    EXPECT_EQ(shown + counted, 10001u) << err;
    EXPECT_LE(shown, 2u) << err;
    // The limit named in the message is in bytes, and the 10000 characters sent are well above it.
    EXPECT_NE(err.find("longer than 4096 bytes"), std::string::npos) << err;
    EXPECT_NE(err.find("station 1, setpoint 0"), std::string::npos) << err;
    // A loose upper limit: it leaves room for a second burst but fails if the thousands of junk
    // lines were reported one by one.
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 8) << err;
}

// --- The stats file ------------------------------------------------------

TEST(SimProcessStatsFile, PlantedLinksAreNotFollowed) {
    // A directory of its own makes it possible to count afterwards what the simulator left behind.
    TempDir dir("sim_test_dir");
    ASSERT_FALSE(dir.path.empty());
    const std::string victim = dir / "victim";
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the links to it are made.
    std::ofstream(victim) << "keep";
    // The names a temporary file used to have next to the target.
    for (const char* planted : {"stats.json.tmp", "stats.json.tmp~", "stats.json.XXXXXX"})
        ASSERT_EQ(::symlink(victim.c_str(), (dir / planted).c_str()), 0);

    SimProcess sim({"--pty", "--stats-file", dir / "stats.json"});
    ASSERT_TRUE(sim.Started());
    ASSERT_FALSE(sim.FirstLine(3000).empty()) << sim.Stderr();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.WaitExit(3000), 0) << sim.Stderr();

    // Writing through one of the links would have replaced this text with statistics.
    EXPECT_EQ(ReadWholeFile(victim), "keep");
    struct stat st {};
    // lstat looks at the entry itself. stat would follow a link and report a regular file even if
    // the target had become a link to one.
    ASSERT_EQ(::lstat((dir / "stats.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(ReadWholeFile(dir / "stats.json").find("\"running\": 0"), std::string::npos);
    // Nothing left behind but the target, the victim and the planted links.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        (void)e;
        ++entries;
    }
    // One target, one victim and three links. A sixth entry would be a forgotten temporary file.
    EXPECT_EQ(entries, 5u);
}

// Creates something other than a regular file at the target's path before the simulator starts.
// The victim is passed along for the cases that link to it; the others ignore it.
struct TargetCase {
    const char* name;
    std::function<void(const std::string& target, const std::string& victim)> make;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class SimProcessStatsTarget : public ::testing::TestWithParam<TargetCase> {};

// An existing target that is not a regular file has to stop the start, whatever it is. The test
// then checks that neither the target nor the file behind it was touched.
TEST_P(SimProcessStatsTarget, ThatIsNotARegularFileIsRefused) {
    TempDir dir("sim_test_dir");
    ASSERT_FALSE(dir.path.empty());
    const std::string victim = dir / "victim";
    std::ofstream(victim) << "keep";
    const std::string target = dir / "stats.json";
    // The result of each creating call is ignored in the table. If one failed there would be no
    // target, the simulator would start normally, and the exit check would fail.
    GetParam().make(target, victim);

    SimProcess sim({"--pty", "--stats-file", target});
    ASSERT_TRUE(sim.Started());
    EXPECT_EQ(sim.WaitExit(3000), 2);
    const std::string err = sim.Stderr();
    // The message gives the path itself and not the place a link points to.
    EXPECT_NE(err.find(target + " exists and is not a regular file"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadWholeFile(victim), "keep");
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    // The target must still be there and still be the same kind of thing: it was neither deleted
    // nor replaced by a fresh file. lstat is needed here too, because a followed link could look
    // like a regular file.
    EXPECT_FALSE(S_ISREG(st.st_mode));
}

// The dangling link matters because its target does not exist: a check that followed it would find
// nothing and take the path as free. The link to /dev/null leads to something that exists but is
// no regular file. The fifo case also shows that the check does not hang, since opening a fifo for
// writing can wait for a reader.
INSTANTIATE_TEST_SUITE_P(
    Table, SimProcessStatsTarget,
    ::testing::Values(
        TargetCase{"Symlink", [](const std::string& t, const std::string& v) { (void)!::symlink(v.c_str(), t.c_str()); }},
        TargetCase{"SymlinkToDevice",
                   [](const std::string& t, const std::string&) { (void)!::symlink("/dev/null", t.c_str()); }},
        TargetCase{"DanglingSymlink",
                   [](const std::string& t, const std::string& v) { (void)!::symlink((v + ".none").c_str(), t.c_str()); }},
        TargetCase{"Fifo", [](const std::string& t, const std::string&) { (void)!::mkfifo(t.c_str(), 0600); }},
        TargetCase{"Directory", [](const std::string& t, const std::string&) { (void)!::mkdir(t.c_str(), 0700); }}),
    [](const ::testing::TestParamInfo<TargetCase>& i) { return std::string(i.param.name); });

}  // namespace
