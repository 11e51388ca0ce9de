#include "SimulatorProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

#include <signal.h>
#include <sys/prctl.h>

QString SimulatorProcess::DefaultProgram() {
    return QDir(QCoreApplication::applicationDirPath()).filePath("positioner-sim");
}

SimulatorProcess::SimulatorProcess(QString program) : program_(std::move(program)) {}

SimulatorProcess::~SimulatorProcess() {
    if (Running()) Stop(1000);
}

void SimulatorProcess::Start(const QStringList& args, int timeoutMs) {
    if (forward_) {
        process_.setInputChannelMode(QProcess::ForwardedInputChannel);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    // The simulator goes when we go, however we end.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(program_, QStringList{"--pty", "--stats-file", statsDir_.filePath("stats.json")} + args);
    if (!process_.waitForStarted(timeoutMs))
        throw std::runtime_error("cannot start " + program_.toStdString() + ": " +
                                 process_.errorString().toStdString());

    QElapsedTimer clock;
    clock.start();
    while (!process_.canReadLine()) {
        const int left = timeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0 || process_.state() != QProcess::Running) break;
        process_.waitForReadyRead(left);
    }
    const QString first = QString::fromLocal8Bit(process_.readLine()).trimmed();
    if (!first.startsWith("pty ")) {
        const QString said = QString::fromLocal8Bit(process_.readAllStandardError()).trimmed();
        process_.kill();
        process_.waitForFinished(1000);
        throw std::runtime_error("positioner-sim did not start: " +
                                 (said.isEmpty() ? first : said).toStdString());
    }
    ptyPath_ = first.mid(4);
}

bool SimulatorProcess::Running() const { return process_.state() == QProcess::Running; }

void SimulatorProcess::Send(const QString& line) {
    process_.write((line + "\n").toLocal8Bit());
    process_.waitForBytesWritten(1000);
}

void SimulatorProcess::Kill() {
    process_.kill();
    process_.waitForFinished(2000);
}

QString SimulatorProcess::Stop(int timeoutMs) {
    if (Running()) {
        process_.terminate();
        if (!process_.waitForFinished(timeoutMs)) Kill();
    }
    return QString::fromLocal8Bit(process_.readAllStandardError()).trimmed();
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
