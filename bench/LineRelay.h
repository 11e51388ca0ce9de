// A pseudo-terminal has no line speed: what a master writes reaches the
// simulator at once, while a real line at 2400 baud needs 33 ms for an
// 8-byte request. The relay sits between the master and the simulator and
// hands each request on when its last character would have arrived (10 bits
// a character, one after the other), so the simulator's answer starts when
// it would on a real line. The simulator then sees the request's first byte
// 7 character times later than a real line would show it; its turnaround
// figures are corrected by that much (RequestHoldMs). Answers, which the
// simulator paces itself, pass through unchanged. The relay runs as a child
// process (this program started again with --line-relay), so its work is not
// charged to the measured master.
#pragma once

#include <QProcess>
#include <QString>

namespace bench {

// How much later than on a real line the simulator sees the first byte of an
// 8-byte request that came through the relay.
double RequestHoldMs(int baud);

// Entry of the child: relays between a new pty (printed on stdout as
// "pty <path>") and the device at simPath until its standard input closes or
// it is terminated. Returns the exit status.
int RunLineRelay(const char* simPath, int baud);

// True (and the exit status in *status) when argv asks for the relay.
bool MaybeRunLineRelay(int argc, char* argv[], int* status);

class LineRelayProcess {
public:
    LineRelayProcess() = default;
    ~LineRelayProcess();

    // Starts the relay in front of the simulator's pty; throws
    // std::runtime_error when it does not come up.
    void Start(const QString& simPty, int baud);
    QString PtyPath() const { return ptyPath_; }
    void Stop();

private:
    QProcess process_;
    QString ptyPath_;
};

}  // namespace bench
