/*
 * Starts a program by fork and exec with redirected standard streams, and offers timed reading and
 * reaping. SpawnTied learns through a close-on-exec pipe whether exec worked, so it returns once
 * the outcome is known. StartPiped builds the descriptors around it and hands the parent's ends to
 * the caller, who must close them and reap the child, for example with WaitChild.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <initializer_list>

namespace sim {
namespace {

// Between fork and exec only async-signal-safe calls: everything the child
// needs is prepared before the fork.
[[noreturn]] void RunChild(const char* path, char* const* argv, const ChildStdio& stdio, pid_t parent,
                           int report) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers a parent that ends after prctl; a changed parent pid shows that it
    // ended earlier, when no signal would come.
    if (::getppid() != parent) ::_exit(127);  // the starter is already gone

    const int wanted[3] = {stdio.in, stdio.out, stdio.err};
    for (int target = 0; target < 3; ++target) {
        const int fd = wanted[target];
        if (fd < 0) continue;
        // dup2 onto the same number does nothing and would leave close-on-exec set, so in that
        // case the flag is cleared by hand. A real dup2 copy starts without it.
        const int rc = fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target);
        if (rc < 0) break;
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // exec resets caught signals but keeps ignored ones ignored, so a starter that ignores SIGTERM
    // would otherwise pass that on.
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
    // argv points into the strings of all, which must stay unchanged until the fork.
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
    // Saved at once because the close below may overwrite errno.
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
    // A whole int means exec failed; the child is reaped here so that no zombie remains.
    if (n == static_cast<ssize_t>(sizeof execErr)) {
        ::waitpid(pid, nullptr, 0);
        *err = execErr;
        return -1;
    }
    return pid;
}

PipedChild StartPiped(const std::string& program, const std::vector<std::string>& args, int input,
                      const std::string& errorFile, int* err) {
    PipedChild child;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    int errFd = -1;
    const auto closeAll = [&] {
        for (int fd : {in[0], in[1], out[0], out[1], errFd})
            if (fd >= 0) ::close(fd);
    };
    if ((input == kOwnInput && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) ||
        ::pipe2(out, O_CLOEXEC) != 0 ||
        (!errorFile.empty() &&
         (errFd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) < 0)) {
        *err = errno;
        closeAll();
        return child;
    }
    ChildStdio stdio;
    stdio.in = input == kOwnInput ? in[1] : input == kInheritInput ? -1 : input;
    stdio.out = out[1];
    stdio.err = errFd;
    child.pid = SpawnTied(program, args, stdio, err);
    if (child.pid > 0) {
        child.input = in[0];
        child.output = out[0];
        // Ownership of these two passes to the caller, and -1 makes closeAll skip them. It still
        // closes the child's ends, without which a reader of output would never see end of file.
        in[0] = out[0] = -1;
    }
    closeAll();
    return child;
}

std::string ReadLineWithin(int fd, int timeoutMs) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return line;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char c;
        // One byte at a time, so that whatever follows the newline stays in fd for the next call.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
}

bool WaitChild(pid_t pid, int timeoutMs, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looking before checking the deadline lets a timeout of 0 still reap a child that has
        // ended.
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::poll(nullptr, 0, 5);
    }
}

}  // namespace sim
