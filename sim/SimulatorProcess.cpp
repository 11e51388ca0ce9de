/*
 * Starts the simulator as a child process, learns its pty path from the first output line, and
 * later stops it and collects its results. Counters and captured stderr come back through files in
 * statsDir_, commands go out through stdin_. pid_ tells whether a child is left to wait for, and
 * Reap clears it.
 */
#include "SimulatorProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Resetting to -1 keeps a second call from closing a reused descriptor and turns Send into a
// no-op.
void SimulatorProcess::CloseStdio() {
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    stdin_ = stdout_ = -1;
}

void SimulatorProcess::Start(const QStringList& args, int timeoutMs) {
    const std::string program = program_.toStdString();
    std::vector<std::string> argv{"--pty", "--stats-file", statsDir_.filePath("stats.json").toStdString()};
    for (const QString& a : args) argv.push_back(a.toStdString());

    int err = 0;
    // forward_ takes effect here only, so SetForwarding must come before Start.
    const sim::PipedChild child =
        sim::StartPiped(program, argv, forward_ ? sim::kInheritInput : sim::kOwnInput,
                        forward_ ? std::string() : statsDir_.filePath("stderr.txt").toStdString(), &err);
    if (child.pid < 0) throw std::runtime_error("cannot start " + program + ": " + Why(err));
    pid_ = child.pid;
    stdin_ = child.input;
    stdout_ = child.output;

    // The first line on its standard output names the pty.
    const std::string first = sim::ReadLineWithin(stdout_, timeoutMs);
    // A prefix test: "pty /dev/pts/5" passes and leaves "/dev/pts/5". Otherwise the child is
    // killed first, then its stderr is read for the message.
    if (first.rfind("pty ", 0) != 0) {
        Kill();
        const QString said = Stderr();
        throw std::runtime_error("positioner-sim did not start: " +
                                 (said.isEmpty() ? first : said.toStdString()));
    }
    ptyPath_ = QString::fromStdString(first.substr(4));
}

// On a timeout pid_ stays set, so a later call can try again.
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
    // The check matters: kill with -1 would signal every process we may signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Reap(2000);
}

// SIGKILL follows if SIGTERM has no effect in time, so this can take up to two seconds beyond
// timeoutMs.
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

// The file outlives the child. After a SIGKILL it holds whatever was last written.
QJsonObject SimulatorProcess::FinalStats() {
    Stop();
    return Stats();
}
