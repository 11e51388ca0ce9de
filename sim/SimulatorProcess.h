// Runs positioner-sim as a child process on a pseudo-terminal of its own and
// tells where a master should connect. Used by the demo launcher, the
// end-to-end tests and the benchmarks.
#pragma once

#include <sys/types.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SimulatorProcess {
public:
    // The simulator next to the running program (build/sim/positioner-sim).
    static QString DefaultProgram();

    explicit SimulatorProcess(QString program = DefaultProgram());
    ~SimulatorProcess();  // stops the simulator
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts `positioner-sim --pty <args>` and waits for the pty path it
    // prints. Throws std::runtime_error with the simulator's own words when
    // it does not come up. The simulator ends with the thread that started it.
    void Start(const QStringList& args = {}, int timeoutMs = 5000);

    QString PtyPath() const { return ptyPath_; }
    bool Running() const;

    // One command line on the simulator's standard input ("s", "p", ...).
    void Send(const QString& line);

    // Kills it at once, as a device that vanishes from the line.
    void Kill();
    // SIGTERM and wait; returns what it printed on stderr (its summary line).
    QString Stop(int timeoutMs = 3000);

    // What it counted so far (its stats file; empty before the first write).
    QJsonObject Stats() const;
    // Its counters once it has been quiet: stops it and reads the final figures.
    QJsonObject FinalStats();

    // Forward the simulator's stdin/stderr to ours (the demo's terminal).
    void SetForwarding(bool forward) { forward_ = forward; }

private:
    QString Stderr() const;
    void Reap(int timeoutMs) const;
    void CloseStdio();

    QString program_;
    QTemporaryDir statsDir_;
    QString ptyPath_;
    bool forward_ = false;
    mutable pid_t pid_ = -1;  // -1 once reaped
    int stdin_ = -1;          // our end of its standard input
    int stdout_ = -1;         // our end of its standard output
};
