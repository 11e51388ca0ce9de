// A program run to its end as a test's child, through the launcher the
// simulator is started with (QProcess's own fork trips the thread
// sanitizer's runtime): its exit status, standard output and error. The
// child inherits the test's environment.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace testsupport {

struct ProgramRun {
    bool exited = false;  // ended by itself within the time given
    int status = -1;      // its exit status when it did
    QByteArray out, err;
    QString failure;      // why it did not start or end, in words

    bool Ok() const { return exited && status == 0; }
};

// program: a path, or a name looked up on PATH.
inline ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000) {
    ProgramRun run;
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        run.failure = program + QStringLiteral(": not found on PATH");
        return run;
    }
    QTemporaryDir dir;
    const QString outPath = dir.path() + "/out", errPath = dir.path() + "/err";
    const int out = ::open(outPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = ::open(errPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::vector<std::string> argv;
    for (const QString& a : args) argv.push_back(a.toStdString());
    int why = 0;
    const pid_t pid = sim::SpawnTied(path.toStdString(), argv, {-1, out, err}, &why);
    ::close(out);
    ::close(err);
    int status = 0;
    if (pid <= 0) {
        run.failure = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(why));
    } else if (!sim::WaitChild(pid, timeoutMs, &status) || !WIFEXITED(status)) {
        run.failure = path + QStringLiteral(": did not end by itself");
    } else {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    }
    QFile o(outPath), e(errPath);
    if (o.open(QIODevice::ReadOnly)) run.out = o.readAll();
    if (e.open(QIODevice::ReadOnly)) run.err = e.readAll();
    return run;
}

}  // namespace testsupport
