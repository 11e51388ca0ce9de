/*
 * Turns stop signals into data: Open blocks them and creates a signalfd, and Take reads one signal
 * per call without waiting.
 */
#include "StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

StopSignals::~StopSignals() {
    if (fd_ >= 0) ::close(fd_);
}

int StopSignals::Open() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Started under nohup: a hang-up is not meant to stop it.
    struct sigaction hup {};
    // An inherited SIG_IGN leaves SIGHUP out of the set, so it stays ignored.
    if (sigaction(SIGHUP, nullptr, &hup) != 0 || hup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return errno;
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

int StopSignals::Take() {
    // Before a successful Open there is no descriptor, which reads as no signal.
    if (fd_ < 0) return 0;
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t n = ::read(fd_, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

}  // namespace cli
