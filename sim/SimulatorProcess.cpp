#include "SimulatorProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

std::string Why(int err) { return std::strerror(err); }

}  // namespace

QString SimulatorProcess::DefaultProgram() {
    return QDir(QCoreApplication::applicationDirPath()).filePath("positioner-sim");
}

SimulatorProcess::SimulatorProcess(QString program) : program_(std::move(program)) {}

SimulatorProcess::~SimulatorProcess() {
    if (Running()) Stop(1000);
    CloseStdio();
}

void SimulatorProcess::CloseStdio() {
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    stdin_ = stdout_ = -1;
}

void SimulatorProcess::Start(const QStringList& args, int timeoutMs) {
    const std::string program = program_.toStdString();
    std::vector<std::string> argv{"--pty", "--stats-file", statsDir_.filePath("stats.json").toStdString()};
    for (const QString& a : args) argv.push_back(a.toStdString());

    // Standard input is a socket so that Send() to a simulator that has gone
    // fails instead of raising SIGPIPE here.
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    int errFd = -1;
    if (!forward_ && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        throw std::runtime_error("cannot start " + program + ": " + Why(errno));
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start " + program + ": " + Why(errno));
    if (!forward_)
        errFd = ::open(statsDir_.filePath("stderr.txt").toLocal8Bit().constData(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    sim::ChildStdio stdio;
    stdio.in = in[1];
    stdio.out = out[1];
    stdio.err = errFd;
    int err = 0;
    pid_ = sim::SpawnTied(program, argv, stdio, &err);
    for (int fd : {in[1], out[1], errFd})
        if (fd >= 0) ::close(fd);
    stdin_ = in[0];
    stdout_ = out[0];
    if (pid_ < 0) {
        CloseStdio();
        throw std::runtime_error("cannot start " + program + ": " + Why(err));
    }

    // The first line on its standard output names the pty.
    std::string first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{stdout_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char c;
        const ssize_t n = ::read(stdout_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        first += c;
    }
    if (first.rfind("pty ", 0) != 0) {
        Kill();
        const QString said = Stderr();
        throw std::runtime_error("positioner-sim did not start: " +
                                 (said.isEmpty() ? first : said.toStdString()));
    }
    ptyPath_ = QString::fromStdString(first.substr(4));
}

void SimulatorProcess::Reap(int timeoutMs) const {
    int status = 0;
    if (pid_ > 0 && sim::WaitChild(pid_, timeoutMs, &status)) pid_ = -1;
}

bool SimulatorProcess::Running() const {
    Reap(0);
    return pid_ > 0;
}

void SimulatorProcess::Send(const QString& line) {
    if (stdin_ < 0) return;
    const QByteArray bytes = (line + "\n").toLocal8Bit();
    (void)!::send(stdin_, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
}

void SimulatorProcess::Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Reap(2000);
}

QString SimulatorProcess::Stop(int timeoutMs) {
    if (Running()) {
        ::kill(pid_, SIGTERM);
        Reap(timeoutMs);
        if (pid_ > 0) Kill();
    }
    return Stderr();
}

QString SimulatorProcess::Stderr() const {
    QFile file(statsDir_.filePath("stderr.txt"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(file.readAll()).trimmed();
}

QJsonObject SimulatorProcess::Stats() const {
    QFile file(statsDir_.filePath("stats.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject SimulatorProcess::FinalStats() {
    Stop();
    return Stats();
}
