#include "LineRelay.h"

#include "SerialLine.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;
extern "C" void OnStop(int) { g_stop = 1; }

// Writes all of buf, waiting briefly when the other side is full.
bool WriteAll(int fd, const std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, buf, n);
        if (w > 0) {
            buf += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

// Best effort on the tap: a listener that does not keep up loses bytes, the
// line never waits for it.
void WriteTap(int fd, const std::uint8_t* buf, std::size_t n) {
    if (fd >= 0) (void)!::write(fd, buf, n);
}

long long MonotonicUs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

void LogTap(std::FILE* log, Clock::time_point at, char dir, std::uint8_t byte, Clock::time_point due) {
    if (!log) return;
    std::fprintf(log, "%lld %c %02X %lld\n", MonotonicUs(at), dir, byte, MonotonicUs(at) - MonotonicUs(due));
    std::fflush(log);
}

}  // namespace

double RequestHoldMs(int baud) { return 7 * 10.0 * 1000.0 / baud; }

int RunLineRelay(const char* simPath, int baud, bool tap, const char* tapLog) {
    if (baud <= 0) {
        std::fprintf(stderr, "line relay: bad baud rate\n");
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Both sides raw; the rate is only nominal on a pseudo-terminal.
    const serial::LineFormat format{baud, serial::Parity::None, 1};
    int err = 0;
    const serial::Fd simFd = serial::OpenDevice(simPath, &err);
    if (!simFd || (err = serial::ApplyFormat(simFd.get(), format)) != 0 ||
        (err = serial::SetReadMode(simFd.get(), serial::ReadMode::EagainWhenEmpty)) != 0) {
        std::fprintf(stderr, "line relay: cannot open %s: %s\n", simPath, serial::ErrorText(err).c_str());
        return 1;
    }
    serial::Fd masterFd;
    serial::Fd slaveFd;
    std::string slavePath;
    if ((err = serial::OpenPtyPair(format, &masterFd, &slaveFd, &slavePath)) != 0) {
        std::fprintf(stderr, "line relay: no pseudo-terminal: %s\n", serial::ErrorText(err).c_str());
        return 1;
    }
    serial::Fd tapMasterFd;
    serial::Fd tapSlaveFd;
    std::string tapPath;
    if (tap && (err = serial::OpenPtyPair(format, &tapMasterFd, &tapSlaveFd, &tapPath)) != 0) {
        std::fprintf(stderr, "line relay: no pseudo-terminal for the tap: %s\n", serial::ErrorText(err).c_str());
        return 1;
    }
    std::FILE* log = nullptr;
    if (tapLog && *tapLog && !(log = std::fopen(tapLog, "we"))) {
        std::fprintf(stderr, "line relay: cannot write %s: %s\n", tapLog, serial::ErrorText(errno).c_str());
        return 1;
    }
    const int sim = simFd.get();
    const int master = masterFd.get();
    const int tapFd = tap ? tapMasterFd.get() : -1;
    // The slave stays open here as well, so the master side never sees a
    // hang-up while the measured program closes and reopens its port.
    std::printf("pty %s\n", slavePath.c_str());
    if (tap) std::printf("tap %s\n", tapPath.c_str());
    std::fflush(stdout);

    // Each character takes its time on the line, one after the other. A
    // request is handed on in one piece once its last character would have
    // arrived: passing it on byte by byte would leave the simulator's frame
    // end (3.5 characters, 1.8 ms at 19200 baud) at the mercy of this
    // process's scheduling.
    const auto charTime = std::chrono::nanoseconds(static_cast<long long>(10.0 * 1e9 / baud));
    std::vector<std::uint8_t> pending;
    Clock::time_point lineFree = Clock::now();  // when the last pending character has arrived
    // The tap's copy of what crosses the line, each character due when it
    // has fully arrived: a request's characters one after the other, an
    // answer's one character time after the simulator started sending it.
    struct TapByte {
        Clock::time_point due;
        std::uint8_t value;
        char dir;  // '>' towards the simulator, '<' from it
    };
    std::deque<TapByte> tapDue;
    std::uint8_t buf[4096];
    // The end of standard input is the parent going away when it is a pipe
    // or a socket (as a parent hands it) or a terminal (Ctrl+D); a file or
    // /dev/null ends at once, so then only a signal ends the relay.
    struct stat in {};
    const bool watchInput = ::isatty(STDIN_FILENO) == 1 ||
                            (::fstat(STDIN_FILENO, &in) == 0 && (S_ISFIFO(in.st_mode) || S_ISSOCK(in.st_mode)));
    if (!watchInput)
        std::fprintf(stderr, "line relay: standard input is not a pipe or a terminal: running until Ctrl+C or "
                             "SIGTERM\n");
    while (!g_stop) {
        Clock::time_point now = Clock::now();
        while (!tapDue.empty() && tapDue.front().due <= now) {
            std::vector<std::uint8_t> due;
            std::vector<Clock::time_point> times;
            const char dir = tapDue.front().dir;
            while (!tapDue.empty() && tapDue.front().due <= now && tapDue.front().dir == dir) {
                due.push_back(tapDue.front().value);
                times.push_back(tapDue.front().due);
                tapDue.pop_front();
            }
            WriteTap(tapFd, due.data(), due.size());
            // Logged as a reader of the tap can know it: a character arrives
            // when it is written, and not before its time on the line nor
            // later than the line allows before the last one written with it.
            // (A loaded machine may run this process late.)
            const Clock::time_point written = Clock::now();
            for (std::size_t i = 0; i < due.size(); ++i) {
                const auto behind = static_cast<long long>(due.size() - 1 - i);
                const Clock::time_point earliest = written - std::chrono::duration_cast<Clock::duration>(behind * charTime);
                LogTap(log, std::max(times[i], earliest), dir, due[i], times[i]);
            }
            // With a tap the master, too, gets each answer character once it
            // has arrived, so that both ends see the same line.
            if (dir == '<' && !WriteAll(master, due.data(), due.size())) return 1;
        }
        if (!pending.empty() && lineFree <= now) {
            if (!WriteAll(sim, pending.data(), pending.size())) return 1;
            pending.clear();
        }
        timespec timeout{1, 0};
        Clock::time_point wake = now + std::chrono::seconds(1);
        if (!pending.empty()) wake = std::min(wake, lineFree);
        if (!tapDue.empty()) wake = std::min(wake, tapDue.front().due);
        if (wake < now + std::chrono::seconds(1)) {
            const long long ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
            timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        pollfd fds[3] = {{master, POLLIN, 0}, {sim, POLLIN, 0}, {watchInput ? STDIN_FILENO : -1, POLLIN, 0}};
        const int rc = ::ppoll(fds, 3, &timeout, nullptr);
        if (rc < 0 && errno != EINTR) return 1;
        if (rc <= 0) continue;
        if (fds[2].revents) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                // The parent is gone (or the terminal closed its input).
                std::fprintf(stderr, "line relay: standard input closed: ending\n");
                break;
            }
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            now = Clock::now();
            if (n > 0) {
                Clock::time_point start = std::max(lineFree, now);
                lineFree = start + n * charTime;
                pending.insert(pending.end(), buf, buf + n);
                if (tap) {
                    for (ssize_t i = 0; i < n; ++i) tapDue.push_back({start + (i + 1) * charTime, buf[i], '>'});
                }
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(sim, buf, sizeof buf);
            if (n > 0) {
                if (tap) {
                    // The simulator paces its answer: each character starts
                    // on the line as it is written and has arrived one
                    // character time later.
                    Clock::time_point due = Clock::now() + charTime;
                    if (!tapDue.empty()) due = std::max(due, tapDue.back().due);
                    for (ssize_t i = 0; i < n; ++i) tapDue.push_back({due, buf[i], '<'});
                } else if (!WriteAll(master, buf, static_cast<std::size_t>(n))) {
                    return 1;
                }
            }
        }
        // A hang-up on either side (nobody has the port open at the moment)
        // is not an end: wait a little instead of spinning.
        if ((fds[0].revents & (POLLHUP | POLLERR)) || (fds[1].revents & (POLLHUP | POLLERR))) ::usleep(2000);
    }
    return 0;
}

bool MaybeRunLineRelay(int argc, char* argv[], int* status) {
    if (argc < 2 || std::strcmp(argv[1], "--line-relay") != 0) return false;
    const bool tap = argc >= 5 && std::strcmp(argv[4], "--tap") == 0;
    if (argc != 4 && !(tap && argc <= 6)) {
        std::fprintf(stderr, "usage: %s --line-relay SIM_PTY BAUD [--tap [LOG]]\n", argv[0]);
        *status = 2;
        return true;
    }
    *status = RunLineRelay(argv[2], std::atoi(argv[3]), tap, argc == 6 ? argv[5] : nullptr);
    return true;
}

LineRelayProcess::~LineRelayProcess() { Stop(); }

void LineRelayProcess::Start(const QString& simPty, int baud) {
    Launch({"--line-relay", simPty, QString::number(baud)}, false);
}

void LineRelayProcess::StartWithTap(const QString& simPty, int baud, const QString& tapLog) {
    QStringList args{"--line-relay", simPty, QString::number(baud), "--tap"};
    if (!tapLog.isEmpty()) args << tapLog;
    Launch(args, true);
}

void LineRelayProcess::Launch(const QStringList& args, bool tap) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QCoreApplication::applicationFilePath(), args);
    if (!process_.waitForStarted(5000)) throw std::runtime_error("cannot start the line relay");
    QElapsedTimer clock;
    clock.start();
    while (!process_.canReadLine() && process_.state() == QProcess::Running && clock.elapsed() < 5000)
        process_.waitForReadyRead(100);
    const QString first = QString::fromLocal8Bit(process_.readLine()).trimmed();
    if (!first.startsWith("pty ")) throw std::runtime_error("the line relay did not start");
    ptyPath_ = first.mid(4);
    if (tap) {
        while (!process_.canReadLine() && process_.state() == QProcess::Running && clock.elapsed() < 5000)
            process_.waitForReadyRead(100);
        const QString second = QString::fromLocal8Bit(process_.readLine()).trimmed();
        if (!second.startsWith("tap ")) throw std::runtime_error("the line relay has no tap");
        tapPath_ = second.mid(4);
    }
}

void LineRelayProcess::Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();  // its standard input closes: it ends
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

}  // namespace bench
