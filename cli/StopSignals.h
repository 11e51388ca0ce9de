// The signals that end a command-line program (SIGINT, SIGTERM, SIGHUP
// unless it was started with hang-ups ignored, and SIGTERM as the
// parent-death signal a launcher sets), taken as data rather than as
// interruptions: they are blocked for the whole process and read from a
// signalfd. The loop polls that descriptor together with the others and
// checks it every turn, so a stop request gets through even when the line or
// standard input is always ready (ppoll's EINTR never comes then: Linux
// restores the blocked mask without delivering a signal when a descriptor is
// ready at once).
#pragma once

namespace cli {

class StopSignals {
public:
    StopSignals() = default;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    // Blocks the stop signals and opens the descriptor; 0 or an errno value.
    // Call before any other thread exists.
    int Open();

    // Readable when a stop signal is pending.
    int Fd() const { return fd_; }

    // The pending stop signal, consumed; 0 when there is none. Does not block.
    int Take();

private:
    int fd_ = -1;
};

}  // namespace cli
