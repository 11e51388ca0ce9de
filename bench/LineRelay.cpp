#include "LineRelay.h"

#include "SerialLine.h"

#include <poll.h>
#include <signal.h>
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

}  // namespace

double RequestHoldMs(int baud) { return 7 * 10.0 * 1000.0 / baud; }

int RunLineRelay(const char* simPath, int baud) {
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
    const int sim = simFd.get();
    const int master = masterFd.get();
    // The slave stays open here as well, so the master side never sees a
    // hang-up while the measured program closes and reopens its port.
    std::printf("pty %s\n", slavePath.c_str());
    std::fflush(stdout);

    // Each character takes its time on the line, one after the other. A
    // request is handed on in one piece once its last character would have
    // arrived: passing it on byte by byte would leave the simulator's frame
    // end (3.5 characters, 1.8 ms at 19200 baud) at the mercy of this
    // process's scheduling.
    const auto charTime = std::chrono::nanoseconds(static_cast<long long>(10.0 * 1e9 / baud));
    std::vector<std::uint8_t> pending;
    Clock::time_point lineFree = Clock::now();  // when the last pending character has arrived
    std::uint8_t buf[4096];
    while (!g_stop) {
        Clock::time_point now = Clock::now();
        if (!pending.empty() && lineFree <= now) {
            if (!WriteAll(sim, pending.data(), pending.size())) return 1;
            pending.clear();
        }
        timespec timeout{1, 0};
        if (!pending.empty()) {
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(lineFree - now).count();
            timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        pollfd fds[3] = {{master, POLLIN, 0}, {sim, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int rc = ::ppoll(fds, 3, &timeout, nullptr);
        if (rc < 0 && errno != EINTR) return 1;
        if (rc <= 0) continue;
        if (fds[2].revents) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;  // the parent is gone
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            now = Clock::now();
            if (n > 0) {
                lineFree = std::max(lineFree, now) + n * charTime;
                pending.insert(pending.end(), buf, buf + n);
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(sim, buf, sizeof buf);
            if (n > 0 && !WriteAll(master, buf, static_cast<std::size_t>(n))) return 1;
        }
        // A hang-up on either side (nobody has the port open at the moment)
        // is not an end: wait a little instead of spinning.
        if ((fds[0].revents & (POLLHUP | POLLERR)) || (fds[1].revents & (POLLHUP | POLLERR))) ::usleep(2000);
    }
    return 0;
}

bool MaybeRunLineRelay(int argc, char* argv[], int* status) {
    if (argc < 2 || std::strcmp(argv[1], "--line-relay") != 0) return false;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s --line-relay SIM_PTY BAUD\n", argv[0]);
        *status = 2;
        return true;
    }
    *status = RunLineRelay(argv[2], std::atoi(argv[3]));
    return true;
}

LineRelayProcess::~LineRelayProcess() { Stop(); }

void LineRelayProcess::Start(const QString& simPty, int baud) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QCoreApplication::applicationFilePath(), {"--line-relay", simPty, QString::number(baud)});
    if (!process_.waitForStarted(5000)) throw std::runtime_error("cannot start the line relay");
    QElapsedTimer clock;
    clock.start();
    while (!process_.canReadLine() && process_.state() == QProcess::Running && clock.elapsed() < 5000)
        process_.waitForReadyRead(100);
    const QString first = QString::fromLocal8Bit(process_.readLine()).trimmed();
    if (!first.startsWith("pty ")) throw std::runtime_error("the line relay did not start");
    ptyPath_ = first.mid(4);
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
