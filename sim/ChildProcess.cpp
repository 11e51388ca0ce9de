#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sim {
namespace {

// Between fork and exec only async-signal-safe calls: everything the child
// needs is prepared before the fork.
[[noreturn]] void RunChild(const char* path, char* const* argv, const ChildStdio& stdio, pid_t parent,
                           int report) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the starter is already gone

    const int wanted[3] = {stdio.in, stdio.out, stdio.err};
    for (int target = 0; target < 3; ++target) {
        const int fd = wanted[target];
        if (fd < 0) continue;
        const int rc = fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target);
        if (rc < 0) break;
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // fails harmlessly for KILL, STOP

    ::execv(path, argv);
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
}

}  // namespace

pid_t SpawnTied(const std::string& program, const std::vector<std::string>& args, const ChildStdio& stdio,
                int* err) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *err = errno;
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(program.c_str(), argv.data(), stdio, parent, report[1]);
    const int forkErr = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        *err = forkErr;
        return -1;
    }
    // The report pipe closes on exec (nothing to read) or carries exec's errno.
    int execErr = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &execErr, sizeof execErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof execErr)) {
        ::waitpid(pid, nullptr, 0);
        *err = execErr;
        return -1;
    }
    return pid;
}

bool WaitChild(pid_t pid, int timeoutMs, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::poll(nullptr, 0, 5);
    }
}

}  // namespace sim
