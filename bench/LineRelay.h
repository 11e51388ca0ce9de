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
//
// With a tap the relay has a third end: a pty that receives both directions
// in the order and at the times they cross the line, as a third adapter
// wired to the same pair would: each character once it has fully arrived
// (request characters one character time apart, answer characters one
// character time after the simulator, which paces them, began each); the
// master then gets the answer characters at those times too. The relay
// never reads from the tap, and a tap nobody reads drops bytes rather than
// hold up the line. The relay can also log what it put on the tap, one line
// a character, with the time it reached the tap (its time on the line, or
// later when this process was late writing it) and how late that was:
//   <monotonic time, us> <'>' towards the simulator | '<' from it> <hex byte> <late, us>
// so tests can set what a listener measured against the line's own times.
#pragma once

#include <QProcess>
#include <QString>

namespace bench {

// How much later than on a real line the simulator sees the first byte of an
// 8-byte request that came through the relay.
double RequestHoldMs(int baud);

// Entry of the child: relays between a new pty (printed on stdout as
// "pty <path>") and the device at simPath until its standard input closes or
// it is terminated. With `tap`, a second new pty receives both directions
// (printed as "tap <path>" after the first line); with `tapLog` non-empty,
// what it receives is logged there. Returns the exit status.
int RunLineRelay(const char* simPath, int baud, bool tap = false, const char* tapLog = nullptr);

// True (and the exit status in *status) when argv asks for the relay:
//   --line-relay SIM_PTY BAUD [--tap [LOG]]
bool MaybeRunLineRelay(int argc, char* argv[], int* status);

class LineRelayProcess {
public:
    LineRelayProcess() = default;
    ~LineRelayProcess();

    // Starts the relay in front of the simulator's pty; throws
    // std::runtime_error when it does not come up.
    void Start(const QString& simPty, int baud);
    // The same with a tap (its log in tapLog, when not empty).
    void StartWithTap(const QString& simPty, int baud, const QString& tapLog);
    QString PtyPath() const { return ptyPath_; }
    QString TapPath() const { return tapPath_; }
    void Stop();

private:
    void Launch(const QStringList& args, bool tap);

    QProcess process_;
    QString ptyPath_;
    QString tapPath_;
};

}  // namespace bench
