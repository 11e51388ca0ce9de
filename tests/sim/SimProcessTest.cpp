// positioner-sim as a process: started on its own pseudo-terminal or on a pty
// slave given as the device, spoken to as the console would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ModbusFrames.h"
#include "PtyPair.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kAnswerTimeoutMs = 2000;

Bytes ReadStatus(std::uint8_t a) {
    const auto r = rtu::BuildReadStatusRequest(a);
    return {r.begin(), r.end()};
}

Bytes Setpoint(std::uint8_t a, std::uint16_t sp) {
    const auto r = rtu::BuildSetpointRequest(a, sp);
    return {r.begin(), r.end()};
}

bool CrcGood(const Bytes& f) {
    return f.size() >= 4 && f.size() < 256 && rtu::CrcMatches(f.data(), static_cast<std::uint8_t>(f.size()));
}

std::string Slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A temporary file name that is removed at the end of the test.
struct TempPath {
    std::string path;
    explicit TempPath(const char* stem) {
        char tmpl[] = "/tmp/sim_test_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) ::close(fd);
        path = std::string(tmpl) + "." + stem;
        std::remove(tmpl);
    }
    ~TempPath() { std::remove(path.c_str()); std::remove((path + ".tmp").c_str()); }
};

// positioner-sim with a pipe on stdin, a pipe on stdout and stderr in a file.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) : stderrFile_("err") {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, stderrFile_.path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> all{POSITIONER_SIM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, POSITIONER_SIM, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }

    ~SimProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }

    bool Started() const { return pid_ > 0; }

    // The first line on stdout, without its newline; empty on timeout or EOF.
    std::string FirstLine(int timeoutMs) {
        std::string line;
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            const ssize_t n = ::read(stdout_, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    void Type(const std::string& text) { (void)!::write(stdin_, text.data(), text.size()); }
    void Signal(int sig) { ::kill(pid_, sig); }

    // Exit code once the process has ended within the deadline, -1 otherwise
    // (-2 when it ended through a signal).
    int WaitExit(int timeoutMs) {
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return -1;
    }

    std::string Stderr() const { return Slurp(stderrFile_.path); }

private:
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
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B19200);
        cfsetospeed(&t, B19200);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~ConsolePort() { Close(); }
    bool IsOpen() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Sends a request and collects the answer until `want` bytes are in.
    Bytes Transact(const Bytes& request, std::size_t want, int timeoutMs = kAnswerTimeoutMs) {
        (void)!::write(fd_, request.data(), request.size());
        Bytes out;
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        while (out.size() < want && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buf[64];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int fd_ = -1;
};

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
        const Bytes expected{0x01, 0x03, 0x08, 0x00, 0x00, 0xF4, 0x01, 0x01, 0x00, 0x00, 0x00, 0xBC, 0x9F};
        EXPECT_EQ(a, expected);
        EXPECT_TRUE(CrcGood(a));
    }  // the console closes the port ...

    ConsolePort port(slave);  // ... and opens it again
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Transact(Setpoint(1, 2000), 8), Setpoint(1, 2000));
    EXPECT_EQ(port.Transact(ReadStatus(9), 1, 100), Bytes{});  // not this station

    // "s" clears the signal-loss alarm, "pressure on" sets the other one.
    sim.Type("s\npressure on\n");
    Bytes status;
    const auto deadline = Clock::now() + milliseconds(3000);
    do {
        status = port.Transact(ReadStatus(0), 13);
    } while (Clock::now() < deadline && status.size() == 13 &&
             !(status[rtu::status::kSignalLoss] == 0 && status[rtu::status::kPressureLow] == 1));
    ASSERT_EQ(status.size(), 13u);
    EXPECT_TRUE(CrcGood(status));
    EXPECT_EQ(status[rtu::status::kAddress], 0x01);
    EXPECT_EQ(status[rtu::status::kSignalLoss], 0);
    EXPECT_EQ(status[rtu::status::kPressureLow], 1);

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.WaitExit(3000), 0);
    const std::string err = sim.Stderr();
    EXPECT_NE(err.find("positioner-sim: "), std::string::npos);
    EXPECT_NE(err.find("1 other station"), std::string::npos) << err;
    const std::string json = Slurp(stats.path);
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
    const auto sent = Clock::now();
    const Bytes a = port.Transact(ReadStatus(1), 13);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(a.size(), 13u);
    EXPECT_GE(took, 60);
}

TEST(SimProcessPty, QuitsOnQ) {
    SimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started());
    ASSERT_FALSE(sim.FirstLine(3000).empty());
    sim.Type("hello\nq\n");
    EXPECT_EQ(sim.WaitExit(3000), 0);
    EXPECT_NE(sim.Stderr().find("unknown command 'hello'"), std::string::npos) << sim.Stderr();
}

TEST(SimProcessDevice, AnswersOnAGivenDeviceAndEndsWhenItVanishes) {
    PtyPair pair;
    // Keep the master out of the child, or closing it here would not hang up.
    fcntl(pair.master, F_SETFD, FD_CLOEXEC);
    fcntl(pair.slave, F_SETFD, FD_CLOEXEC);
    SimProcess sim({"--device", pair.slavePath, "--address", "0x22", "--position", "1000"});
    ASSERT_TRUE(sim.Started());
    ASSERT_EQ(PathFromFirstLine(sim.FirstLine(3000), "device"), pair.slavePath) << sim.Stderr();

    pair.Write(ReadStatus(0x22));
    const Bytes a = pair.Read(13, kAnswerTimeoutMs);
    const auto expected = rtu::BuildStatusResponse(0x22, 1000, false, false);
    EXPECT_EQ(a, Bytes(expected.begin(), expected.end()));

    pair.CloseMaster();  // the adapter is unplugged
    EXPECT_EQ(sim.WaitExit(3000), 1);
    EXPECT_NE(sim.Stderr().find("vanished"), std::string::npos) << sim.Stderr();
}

struct BadRun {
    std::vector<std::string> args;
    const char* mention;
    int code;
};

class SimProcessBadStart : public ::testing::TestWithParam<BadRun> {};

void PrintTo(const BadRun& c, std::ostream* os) {
    *os << "[";
    for (const auto& a : c.args) *os << " " << a;
    *os << " ]";
}

TEST_P(SimProcessBadStart, ExitsWithAClearMessage) {
    SimProcess sim(GetParam().args);
    ASSERT_TRUE(sim.Started());
    EXPECT_EQ(sim.WaitExit(3000), GetParam().code);
    const std::string err = sim.Stderr();
    EXPECT_EQ(err.rfind("positioner-sim: ", 0), 0u) << err;
    EXPECT_NE(err.find(GetParam().mention), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(Table, SimProcessBadStart,
                         ::testing::Values(BadRun{{"--pty", "--baud", "12345"}, "--baud", 2},
                                           BadRun{{"--pty", "--bogus"}, "--bogus", 2},
                                           BadRun{{"--pty", "--drop"}, "--drop", 2},
                                           BadRun{{}, "--device", 2},
                                           BadRun{{"--device", "/nonexistent/ttyX"}, "/nonexistent/ttyX", 1},
                                           BadRun{{"--device", "/dev/null"}, "not a serial line", 1}));

}  // namespace
