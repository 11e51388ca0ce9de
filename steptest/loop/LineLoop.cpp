#include "LineLoop.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "LineSetup.h"
#include "TestRun.h"

namespace steptest {

namespace {

using Kind = LineEntry::Kind;

// Reads what the line holds (a few reads at most, so that signals and timers
// keep their turn while the line floods). False when the line has gone.
bool ReadLine(LineClient& run, int fd, const std::string& device, std::vector<std::uint8_t>& buf,
              LineRecorder& record, const std::function<Micros()>& now) {
    for (int i = 0; i < 4; ++i) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        const Micros t = now();
        if (n > 0) {
            record.Add(Kind::Read, t, buf.data(), static_cast<std::size_t>(n));
            run.OnBytes(buf.data(), static_cast<std::size_t>(n), t);
            if (static_cast<std::size_t>(n) < buf.size()) return true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        const int err = n == 0 ? 0 : errno;
        record.Add(Kind::LineGone, t, nullptr, 0, err);
        run.OnLineBroken(t, LineGoneText(device, err == 0 ? "hang-up" : serial::ErrorText(err)));
        return false;
    }
    return true;
}

}  // namespace

void DescribeLine(const serial::OpenedLine& line, const std::string& device, RunContext* context) {
    AdapterFacts& adapter = context->adapter;
    adapter.usb = line.adapter.usb;
    adapter.latencyTimerMs = line.adapter.latencyTimerMs;
    adapter.latencyTimerPath = line.adapter.timerPath;
    adapter.latencyTimerCommand = serial::LatencyTimerCommand(line.adapter);
    char real[PATH_MAX];
    const std::string path = ::realpath(device.c_str(), real) ? real : device;
    context->pseudoTerminal = path.rfind("/dev/pts/", 0) == 0;
}

std::optional<StopRequest> SignalStops::Take() {
    const int signo = signals_.Take();
    if (signo == 0) return std::nullopt;
    return signo == SIGINT ? StopRequest::Interrupt : StopRequest::Terminate;
}

void RunOnLine(LineClient& run, int fd, const std::string& device, StopSource& stop, LineRecorder& record,
               const std::function<void(Micros)>& eachTurn) {
    const Micros start = serial::MonotonicUs();
    const auto clock = [start]() -> Micros { return serial::MonotonicUs() - start; };
    std::vector<std::uint8_t> buf(4096);
    const Micros begun = clock();
    run.Begin(begun);
    record.Add(Kind::Begin, begun);
    for (;;) {
        Micros now = clock();
        // Stop requests first, on every turn: a flooding line keeps poll busy.
        while (const std::optional<StopRequest> request = stop.Take()) {
            // Recorded as the signal that asks for it.
            record.Add(Kind::Signal, now, nullptr, 0, *request == StopRequest::Interrupt ? SIGINT : SIGTERM);
            run.Stop(now, *request);
        }
        // What waits on the line is taken in before the clock is looked at,
        // so that a late wake-up never closes a frame early.
        if (!ReadLine(run, fd, device, buf, record, clock)) break;
        now = clock();
        record.Add(Kind::Tick, now);
        const std::vector<std::uint8_t> out = run.Advance(now);
        if (const auto format = run.FormatWanted(); format && !out.empty()) {
            // A new format: what came at the old one is of no use.
            if (const int err = serial::ApplyFormat(fd, *format)) {
                run.OnLineBroken(now, "cannot set " + format->Describe() + ": " + serial::ErrorText(err));
                break;
            }
            serial::Flush(fd);
        }
        if (!out.empty()) {
            const Micros at = clock();
            record.Add(Kind::Write, at, out.data(), out.size());
            if (const int err = serial::WriteAll(fd, out.data(), out.size(), 200)) {
                record.Add(Kind::WriteFailed, at, nullptr, 0, err);
                run.OnLineBroken(at, WriteFailedText(device, serial::ErrorText(err)));
            } else {
                // The bytes are the driver's: they leave now, one after the other.
                run.OnWritten(at + run.LineTimeUs(out.size()));
            }
        }
        eachTurn(now);
        if (run.Finished(now)) break;

        pollfd fds[2] = {{fd, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
        if (const int rc = serial::WaitReadable(fds, 2, run.WakeAt(now) - clock()); rc < 0) {
            const int err = -rc;
            const Micros t = clock();
            record.Add(Kind::LineGone, t, nullptr, 0, err);
            run.OnLineBroken(t, "poll: " + serial::ErrorText(err));
            break;
        }
    }
    const Micros end = clock();
    record.Add(Kind::End, end);
    run.End(end);
}

}  // namespace steptest
