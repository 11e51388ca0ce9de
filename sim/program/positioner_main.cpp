// positioner-sim: a valve positioner on a serial line, for exercising the
// console without the hardware. The I/O loop around RtuSlave: ppoll on the
// line, standard input and the stop signals, with timeouts for the frame
// silence, the paced transmission of answers and the stats file.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "AdapterLine.h"
#include "CommandLine.h"
#include "LineIo.h"
#include "LineSetup.h"
#include "RtuSlave.h"
#include "SimOptions.h"
#include "SimStats.h"
#include "OutputFile.h"
#include "StopSignals.h"

namespace {

using sim::Micros;

Micros Now() { return serial::MonotonicUs(); }

void Say(const std::string& text) { std::cerr << "positioner-sim: " << text << std::endl; }

constexpr Micros kStatsPeriodUs = 100000;
constexpr Micros kIdlePollUs = 1000000;
constexpr Micros kPtyRetryUs = 20000;
// Reads of the line per turn of the loop: a line that never stops sending
// cannot keep the loop from the other descriptors and the stop signals.
constexpr int kLineReadsPerTurn = 8;

class Simulator {
public:
    Simulator(const sim::SimOptions& options, sim::Line& line, cli::StopSignals& stop)
        : options_(options),
          line_(line),
          stop_(stop),
          statsFile_(options.statsFile),
          charUs_(options.line.CharTimeUs()),
          slave_(MakeConfig(options),
                 MakeModel(options)),
          garbled_(options.line.FrameSilenceUs()),
          garbageRng_(options.seed ^ 0x6A09E667F3BCC908ULL),
          adapter_(options.adapter) {
        if (options.verbose)
            slave_.SetLogger([this](const std::string& s) {
                std::cerr << "positioner-sim: " << (Now() - start_) / 1000 << " ms " << s << std::endl;
            });
    }

    // Returns the exit code.
    int Run() {
        start_ = Now();
        WriteStats(true);
        std::vector<pollfd> fds;
        while (!quit_) {
            if (stop_.Take()) break;
            const Micros now = Now();
            const Micros wait = NextWake(now) - now;

            fds.clear();
            const bool watchLine = now >= linePausedUntil_;
            fds.push_back({watchLine ? line_.fd : -1, POLLIN, 0});
            fds.push_back({stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
            fds.push_back({stop_.Fd(), POLLIN, 0});
            const int rc = serial::WaitReadable(fds.data(), fds.size(), wait);
            if (rc < 0) {
                Say(std::string("poll failed: ") + std::strerror(-rc));
                exitCode_ = 1;
                break;
            }
            if (rc > 0 && fds[0].revents) {
                if (!ReadLine(fds[0].revents)) break;
            }
            // Frames close before anything else samples the valve, so that a
            // setpoint acts from the end of its frame's silence.
            if (auto t = slave_.OnIdle(Now())) Queue(*t);
            if (auto n = garbled_.Close(Now())) AnswerGarbled(*n);
            if (rc > 0 && fds[1].revents) ReadStdin();
            if (auto m = unknown_.Close(Now(), false)) Say(*m);
            if (!SendDue()) break;
            WriteStats(false);
        }
        if (auto m = unknown_.Close(Now(), true)) Say(*m);
        running_ = false;
        WriteStats(true);
        std::cerr << sim::SummaryLine(slave_.Counters(), slave_.Turnarounds()) << std::endl;
        return exitCode_;
    }

private:
    struct TimedByte {
        Micros due;  // when the character has fully left the line
        std::uint8_t byte;
        bool endsAnswer;
    };

    static sim::SlaveConfig MakeConfig(const sim::SimOptions& o) {
        sim::SlaveConfig c;
        c.address = o.address;
        c.line = o.line;
        c.seed = o.seed;
        c.faults = o.faults;
        return c;
    }

    static sim::PositionerModel MakeModel(const sim::SimOptions& o) {
        sim::PositionerModel m(o.startPosition, o.Dynamics());
        m.SetSignalLoss(o.signalLoss);
        m.SetPressureLow(o.pressureLow);
        return m;
    }

    Micros NextWake(Micros now) const {
        Micros wake = now + kIdlePollUs;
        if (auto d = slave_.FrameDeadline()) wake = std::min(wake, *d);
        if (auto d = garbled_.Deadline()) wake = std::min(wake, *d);
        if (!tx_.empty()) wake = std::min(wake, tx_.front().due);
        if (!options_.statsFile.empty() && statsDirty_) wake = std::min(wake, lastStatsWrite_ + kStatsPeriodUs);
        if (now < linePausedUntil_) wake = std::min(wake, linePausedUntil_);
        if (auto d = unknown_.Deadline()) wake = std::min(wake, *d);
        return wake;
    }

    // Lays the transmission's bytes out on the time line: each character
    // takes one character time, the first starting no earlier than the
    // transmission allows nor before the previous one has finished.
    // Through a chunking adapter the bytes are handed over in pieces.
    void Queue(const sim::Transmission& t, bool isAnswer = true) {
        const Micros start = std::max(t.notBefore, txTail_);
        double end = static_cast<double>(start);
        std::vector<Micros> due;
        std::vector<std::uint8_t> bytes;
        for (const sim::Segment& s : t.segments) {
            end += static_cast<double>(s.gapBeforeUs);
            for (std::uint8_t b : s.bytes) {
                end += charUs_;
                due.push_back(static_cast<Micros>(std::llround(end)));
                bytes.push_back(b);
            }
        }
        due = sim::ChunkedDelivery(due, start, adapter_.chunk, adapter_.chunkGapUs);
        for (std::size_t i = 0; i < bytes.size(); ++i) tx_.push_back({due[i], bytes[i], false});
        if (tx_.empty()) return;
        tx_.back().endsAnswer = isAnswer;
        txTail_ = tx_.back().due;
        statsDirty_ = true;
    }

    // Writes the characters whose time has come. False when the line is gone.
    bool SendDue() {
        while (!tx_.empty() && tx_.front().due <= Now()) {
            const TimedByte b = tx_.front();
            const ssize_t n = ::write(line_.fd, &b.byte, 1);
            if (n == 1) {
                tx_.pop_front();
                if (b.endsAnswer) slave_.OnAnswerSent(Now());
                continue;
            }
            const int err = n < 0 ? errno : EAGAIN;
            if (err == EINTR) continue;
            if (!line_.isPty && err != EAGAIN) return Vanished(err);
            // Nobody drains the line: give up on the rest of this answer.
            while (!tx_.empty()) {
                const bool last = tx_.front().endsAnswer;
                tx_.pop_front();
                if (last) break;
            }
            slave_.OnWriteError();
            Say(std::string("answer not sent: ") + std::strerror(err));
        }
        if (tx_.empty()) txTail_ = 0;
        return true;
    }

    bool ReadLine(short revents) {
        std::uint8_t buf[512];
        for (int reads = 0; reads < kLineReadsPerTurn; ++reads) {
            const ssize_t n = ::read(line_.fd, buf, sizeof buf);
            if (n > 0) {
                statsDirty_ = true;
                const Micros now = Now();
                if (adapter_.echo) Echo(buf, static_cast<std::size_t>(n), now);
                if (HeardAsGarbage()) {
                    if (auto closed = garbled_.Feed(static_cast<std::size_t>(n), now)) AnswerGarbled(*closed);
                } else if (auto t = slave_.OnReceive(buf, static_cast<std::size_t>(n), now)) {
                    Queue(*t);
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!(revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
                if (line_.isPty) {
                    linePausedUntil_ = Now() + kPtyRetryUs;
                    return true;
                }
                return Vanished(EIO);
            }
            // End of file or an error: the far side of our own pty cannot go
            // away while we hold its slave; a device can.
            const int err = n == 0 ? 0 : errno;
            if (line_.isPty) {
                linePausedUntil_ = Now() + kPtyRetryUs;
                return true;
            }
            return Vanished(err);
        }
        return true;
    }

    // A 2-wire adapter's receiver hears the request as it goes out: the
    // bytes go back at once, ahead of any answer.
    void Echo(const std::uint8_t* data, std::size_t n, Micros now) {
        // Behind what is already on its way, never before.
        const Micros at = std::max(now, txTail_);
        for (std::size_t i = 0; i < n; ++i) tx_.push_back({at, data[i], false});
        txTail_ = at;
    }

    // On our own pty: the format the master set on its side, where it
    // differs from ours, turns what we hear into garbage, as on a real line.
    bool HeardAsGarbage() {
        if (!line_.isPty || line_.heldSlave < 0) return false;
        serial::LineSettings far;
        if (serial::ReadSettings(line_.heldSlave, &far) != 0) return false;
        const std::string diff = sim::FormatDifference(options_.line, far.format, far.oddParity);
        if (diff != formatDifference_) {
            Say(diff.empty() ? "the master's line format agrees again"
                             : "the master's line format differs (" + diff + "): hearing garbage");
            formatDifference_ = diff;
        }
        return !diff.empty();
    }

    // What the master hears of a device that answers at another format:
    // bytes, but never a frame.
    void AnswerGarbled(std::size_t heard) {
        slave_.OnGarbled(heard);
        sim::Transmission t;
        t.notBefore = Now();
        t.segments.push_back({0, sim::Garbage(13, garbageRng_)});
        Queue(t, false);
    }

    bool Vanished(int err) {
        Say(line_.path + ": device vanished (" + (err ? std::strerror(err) : "hang-up") + ")");
        exitCode_ = 1;
        return false;
    }

    // What one read of standard input brings is acted on line by line, and
    // answered with at most one alarm line and one status line, so that what
    // the simulator says stays a small fraction of what it is fed.
    void ReadStdin() {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        alarmsChanged_ = statusAsked_ = false;
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
            stdinOpen_ = false;  // end of input: keep running
            if (auto last = stdinLines_.Finish()) ProcessStdinLine(*last);
        } else {
            stdinLines_.Feed(
                buf, static_cast<std::size_t>(n), [this](const std::string& line) { ProcessStdinLine(line); },
                [] { Say("standard input line longer than 4096 bytes, ignored"); });
        }
        sim::PositionerModel& m = slave_.Model();
        const auto onOff = [](bool b) { return b ? "on" : "off"; };
        if (alarmsChanged_)
            Say(std::string("signal loss ") + onOff(m.SignalLoss()) + ", pressure low " + onOff(m.PressureLow()));
        if (statusAsked_) {
            const auto& c = slave_.Counters();
            Say("station " + std::to_string(slave_.Address()) + ", setpoint " + std::to_string(m.Setpoint()) +
                ", position " + std::to_string(m.PositionAt(Now())) + ", signal loss " + onOff(m.SignalLoss()) +
                ", pressure low " + onOff(m.PressureLow()) + ", " + std::to_string(c.requests) + " requests, " +
                std::to_string(c.answers) + " answers");
        }
    }

    void ProcessStdinLine(const std::string& line) {
        sim::PositionerModel& m = slave_.Model();
        const sim::Command command = sim::ParseCommand(line);
        if (command != sim::Command::Unknown)
            if (auto said = unknown_.Close(Now(), true)) Say(*said);
        switch (command) {
        case sim::Command::None: return;
        case sim::Command::ToggleSignal: m.SetSignalLoss(!m.SignalLoss()); break;
        case sim::Command::TogglePressure: m.SetPressureLow(!m.PressureLow()); break;
        case sim::Command::SignalOn: m.SetSignalLoss(true); break;
        case sim::Command::SignalOff: m.SetSignalLoss(false); break;
        case sim::Command::PressureOn: m.SetPressureLow(true); break;
        case sim::Command::PressureOff: m.SetPressureLow(false); break;
        case sim::Command::Status: statusAsked_ = true; return;
        case sim::Command::Quit: quit_ = true; return;
        case sim::Command::Unknown:
            if (auto said = unknown_.Add(line, Now())) Say(*said);
            return;
        }
        statsDirty_ = true;
        alarmsChanged_ = true;
    }

    void WriteStats(bool force) {
        if (options_.statsFile.empty()) return;
        const Micros now = Now();
        if (!force && (!statsDirty_ || now - lastStatsWrite_ < kStatsPeriodUs)) return;
        lastStatsWrite_ = now;
        statsDirty_ = false;
        sim::PositionerModel& m = slave_.Model();
        sim::SimState s;
        s.setpoint = m.Setpoint();
        s.position = m.PositionAt(now);
        s.signalLoss = m.SignalLoss();
        s.pressureLow = m.PressureLow();
        s.running = running_;
        // The valve keeps moving between events: refresh while it travels.
        if (m.Moving()) statsDirty_ = true;
        const int err = statsFile_.Write(sim::StatsJson(slave_.Counters(), slave_.Turnarounds(), s));
        if (err && !statsWarned_) {
            Say(statsFile_.WriteError(err));
            statsWarned_ = true;
        }
    }

    const sim::SimOptions& options_;
    sim::Line& line_;
    cli::StopSignals& stop_;
    cli::WholeFile statsFile_;
    double charUs_;
    sim::RtuSlave slave_;
    sim::GarbledFrames garbled_;
    sim::SimRandom garbageRng_;
    sim::AdapterSettings adapter_;
    std::string formatDifference_;
    std::deque<TimedByte> tx_;
    Micros txTail_ = 0;
    Micros start_ = 0;
    Micros linePausedUntil_ = 0;
    Micros lastStatsWrite_ = 0;
    bool statsDirty_ = true;
    bool statsWarned_ = false;
    bool stdinOpen_ = true;
    sim::StdinLines stdinLines_;
    sim::UnknownCommands unknown_;
    bool alarmsChanged_ = false;
    bool statusAsked_ = false;
    bool quit_ = false;
    bool running_ = true;
    int exitCode_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const sim::ParseResult parsed = sim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (parsed.kind) {
    case sim::ParseResult::Kind::Help: std::cout << sim::UsageText(); return 0;
    case sim::ParseResult::Kind::Version: std::cout << sim::VersionText() << std::endl; return 0;
    case sim::ParseResult::Kind::Error: std::cerr << "positioner-sim: " << parsed.error << std::endl; return cli::kExitUsage;
    case sim::ParseResult::Kind::Run: break;
    }
    const sim::SimOptions& options = parsed.options;

    // A stop signal that comes while the line is being opened ends the
    // simulator as soon as the loop starts.
    cli::StopSignals stop;
    if (const int e = stop.Open()) {
        std::cerr << "positioner-sim: cannot take stop signals: " << std::strerror(e) << std::endl;
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);

    if (!options.statsFile.empty()) {
        const std::string why = cli::WholeFile(options.statsFile).Check();
        if (!why.empty()) {
            std::cerr << "positioner-sim: " << why << std::endl;
            return cli::kExitUsage;
        }
    }

    sim::Line line;
    const std::string err = options.pty ? sim::OpenPtyLine(options.line, line)
                                        : sim::OpenDeviceLine(options.device, options.line, line);
    if (!err.empty()) {
        std::cerr << "positioner-sim: " << err << std::endl;
        return 1;
    }
    // First stdout line: where the console connects ("pty /dev/pts/7"), or,
    // with --device, that the device is open and configured.
    std::printf("%s %s\n", options.pty ? "pty" : "device", line.path.c_str());
    std::fflush(stdout);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", options.ratePercentPerSecond);
    std::string response;
    if (options.HasDynamics()) {
        char text[160];
        std::snprintf(text, sizeof text,
                      ", dead time %g ms, time constant %g ms, overshoot %g %%, dead band %g %%, resolution %g %%",
                      static_cast<double>(options.deadTimeUs) / 1000.0,
                      static_cast<double>(options.timeConstantUs) / 1000.0, options.overshootPercent,
                      options.deadBandPercent, options.resolutionPercent);
        response = text;
        if (options.gain != 1.0) {
            std::snprintf(text, sizeof text, ", gain %g", options.gain);
            response += text;
        }
    }
    Say("station " + std::to_string(options.address) + " on " + line.path + ", " +
        options.line.Describe() + ", rate " + rate + " %/s" + response + ", seed " +
        std::to_string(options.seed));

    Simulator simulator(options, line, stop);
    return simulator.Run();
}
