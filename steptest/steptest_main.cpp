// positioner-steptest: a thin loop over the serial line layer around the
// exchange state machine (MasterLink) and the course of the run
// (StepSequence). Status reads go out back to back; setpoint writes when the
// sequence asks for one. Signals come in through a signalfd that is read on
// every turn, so Ctrl+C works even while the line floods.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterNotes.h"
#include "CommandLine.h"
#include "FindDevice.h"
#include "LineOptions.h"
#include "LineRecord.h"
#include "MasterLink.h"
#include "OutputFile.h"
#include "SerialLine.h"
#include "StepAnalysis.h"
#include "StepOptions.h"
#include "StepSequence.h"
#include "TestCourse.h"
#include "Compare.h"
#include "EarlierRun.h"
#include "Limits.h"
#include "LimitsFile.h"
#include "RampAnalysis.h"
#include "ReportContent.h"
#include "RenderFiles.h"
#include "RunStamp.h"
#include "RunSummary.h"
#include "SamplesCsv.h"
#include "StopSignals.h"
#include "SummaryJson.h"
#include "SummaryText.h"
#include "Version.h"

namespace {

using steptest::Micros;

using steptest::kProgram;
constexpr int kExitLimitFailed = 1;
constexpr int kExitUsage = cli::kExitUsage;
constexpr int kExitLineFailed = 3;
constexpr int kExitInterrupted = 130;

Micros Now() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

int Usage(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return kExitUsage;
}

class Runner {
public:
    Runner(const steptest::Options& o, const std::string& device, int fd, cli::StopSignals& stop, std::FILE* csv,
           steptest::LineRecorder& record)
        : o_(o),
          device_(device),
          fd_(fd),
          stop_(stop),
          csv_(csv),
          link_(o.address, Timing(o)),
          seq_(o.sequence, o.ramp),
          tty_(isatty(STDOUT_FILENO) == 1),
          record_(record) {}

    // Runs until the sequence is done, the line fails or a signal ends it.
    void Run();

    steptest::Outcome outcome = steptest::Outcome::Completed;
    std::string failure;
    // The station answered the write that sent the valve back.
    bool returned() const { return seq_.returnConfirmed(); }
    const steptest::StepSequence& sequence() const { return seq_.sequence(); }
    const steptest::TestCourse& course() const { return seq_; }
    const steptest::MasterLink& link() const { return link_; }
    const std::vector<Micros>& turnarounds() const { return turnarounds_; }
    Micros endedAt = 0;

private:
    static steptest::LinkTiming Timing(const steptest::Options& o) {
        steptest::LinkTiming t;
        t.echo = o.echo;
        t.charUs = o.line.CharsUs(1);
        t.silenceUs = o.line.FrameSilenceUs();
        t.statusTimeoutUs = o.timeoutUs;
        t.setpointTimeoutUs = o.timeoutUs;
        return t;
    }
    // 0, or the errno of a write that failed or found no room for 200 ms.
    int Send(const rtu::RequestFrame& frame, Micros now);
    void Handle(const steptest::LinkEvent& ev, Micros now);
    void LineFailed(const std::string& why, bool canWrite, Micros now);
    void Progress(Micros now, bool force);
    bool ReadLine(std::vector<std::uint8_t>& buf);
    void StepFinished(std::size_t index);
    // Says once that the adapter echoes.
    void NoteEcho() {
        if (echoNoted_ || !link_.echoSeen()) return;
        echoNoted_ = true;
        std::printf("%s%s\n", tty_ ? "\r\033[K" : "", steptest::EchoNotice().c_str());
    }
    Micros ReturnBudgetUs(bool lineQuiet) const;
    void FinalLine();

    const steptest::Options& o_;
    std::string device_;
    int fd_;
    cli::StopSignals& stop_;
    std::FILE* csv_;
    steptest::MasterLink link_;
    steptest::TestCourse seq_;
    bool tty_;
    bool ending_ = false;
    bool echoNoted_ = false;
    bool hungUp_ = false;
    Micros endBy_ = 0;
    Micros lastGood_ = 0;
    Micros lastProgress_ = -1000000;
    Micros lastCsvFlush_ = 0;
    int pendingSetpoint_ = -1;  // the write in flight, if any
    std::uint8_t lastException_ = 0;
    std::string lastPhase_;
    std::size_t reportedSteps_ = 0;
    std::vector<Micros> turnarounds_;
    steptest::LineRecorder& record_;
};

int Runner::Send(const rtu::RequestFrame& frame, Micros now) {
    using Kind = steptest::LineEntry::Kind;
    record_.Add(Kind::Write, now, frame.data(), frame.size());
    const int err = serial::WriteAll(fd_, frame.data(), frame.size(), 200);
    if (err) record_.Add(Kind::WriteFailed, now, nullptr, 0, err);
    return err;
}

void Runner::LineFailed(const std::string& why, bool canWrite, Micros now) {
    if (outcome != steptest::Outcome::LineFailed) {
        outcome = steptest::Outcome::LineFailed;
        failure = why;
    }
    seq_.Abort();
    if (!canWrite) hungUp_ = true;
    if (!ending_) {
        ending_ = true;
        endBy_ = now + (canWrite ? ReturnBudgetUs(true) : 0);
    }
}

// How long the return write is repeated before the program gives up on it:
// a few exchanges with their timeouts, at least 2 s when the line has gone
// quiet (it may come back), 1 s after Ctrl+C (a second one leaves at once).
Micros Runner::ReturnBudgetUs(bool lineQuiet) const {
    const Micros timeout = o_.timeoutUs > 0 ? o_.timeoutUs : o_.line.CharsUs(13) + 100000;
    const Micros exchange = o_.line.CharsUs(30) + timeout;
    return lineQuiet ? std::max<Micros>(2000000, 4 * exchange) : std::max<Micros>(1000000, 2 * exchange);
}

namespace {

// "T63 2499 ms", "T63 2499* ms" (next to a gap in the samples), "T63 -".
std::string Time(const char* name, const steptest::Crossing& c) {
    char text[48];
    if (std::isnan(c.ms)) std::snprintf(text, sizeof text, "%s -", name);
    else std::snprintf(text, sizeof text, "%s %.0f%s ms", name, c.ms, c.flagged ? "*" : "");
    return text;
}

}  // namespace

void Runner::StepFinished(std::size_t index) {
    const auto& r = seq_.sequence().steps()[index];
    steptest::AnalysisSettings a;
    a.bandPct = o_.sequence.bandPct;
    a.finalWindowUs = o_.sequence.settleUs;
    const steptest::StepFigures f = steptest::AnalyzeStep(seq_.sequence().samples(), r.window, a);
    char head[64];
    std::snprintf(head, sizeof head, "step %zu/%d %.1f -> %.1f %%: ", index + 1, seq_.sequence().stepCount(),
                  r.window.fromSetpoint / 10.0, r.window.toSetpoint / 10.0);
    std::string line = head;
    if (!f.moved) {
        line += "no movement";
    } else {
        line += Time("dead", f.dead) + ", " + Time("T63", f.t63) + ", " + Time("T86", f.t86) + ", " + Time("T98", f.t98);
        char rest[64];
        if (!std::isnan(f.gain)) {
            std::snprintf(rest, sizeof rest, ", overshoot %.1f %%, gain %.2f", f.overshootPct, f.gain);
            line += rest;
        }
        if (!f.reason.empty()) line += " (" + f.reason + ")";
        if (f.AnyFlagged()) line += " (* next to a gap in the samples)";
    }
    if (tty_) std::printf("\r%s\033[K\n", line.c_str());
    else std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Runner::Progress(Micros now, bool force) {
    // Steps that have just ended get their own line.
    const auto& steps = seq_.sequence().steps();
    const std::size_t finished =
        steps.empty() ? 0 : steps.size() - (seq_.sequence().phase() == steptest::Phase::Steps ? 1 : 0);
    while (reportedSteps_ < finished) StepFinished(reportedSteps_++);

    const std::string phase = seq_.PhaseText();
    char pos[16] = "-";
    if (seq_.HaveSamples()) std::snprintf(pos, sizeof pos, "%.1f %%", seq_.LastSample().position / 10.0);
    char line[200];
    if (tty_) {
        if (!force && now - lastProgress_ < 100000) return;
        lastProgress_ = now;
        std::snprintf(line, sizeof line, "\r%s  setpoint %.1f %%  position %s  %.1f s\033[K", phase.c_str(),
                      seq_.target() / 10.0, pos, static_cast<double>(now) / 1e6);
        std::fputs(line, stdout);
        std::fflush(stdout);
    } else if (phase != lastPhase_ && !seq_.Done()) {  // the end has its own line
        std::snprintf(line, sizeof line, "%8.3f s  %s  setpoint %.1f %%  position %s\n",
                      static_cast<double>(now) / 1e6, phase.c_str(), seq_.target() / 10.0, pos);
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    lastPhase_ = phase;
}

void Runner::Handle(const steptest::LinkEvent& ev, Micros now) {
    using steptest::EventKind;
    switch (ev.kind) {
    case EventKind::None: return;
    case EventKind::Status: {
        NoteEcho();
        lastGood_ = now;
        turnarounds_.push_back(ev.turnaroundUs);
        // The station takes its reading once the request has ended (3.5
        // characters of silence after its last byte): timed from the request,
        // which left at a known time, so that an adapter that hands answers
        // over late or in pieces does not move the figures.
        const Micros t = ev.requestEnd + o_.line.FrameSilenceUs();
        seq_.OnSample(t, ev.position, ev.signalLoss, ev.pressureLow);
        if (csv_ && seq_.HaveSamples()) std::fputs(steptest::SamplesCsvLine(seq_.LastSample()).c_str(), csv_);
        break;
    }
    case EventKind::Echo:
        NoteEcho();
        lastGood_ = now;
        turnarounds_.push_back(ev.turnaroundUs);
        if (ev.setpointRequest) seq_.OnSetpointConfirmed(pendingSetpoint_);
        break;
    case EventKind::Exception:
        lastException_ = ev.exceptionCode;
        if (ev.setpointRequest) seq_.OnSetpointUnconfirmed(pendingSetpoint_);
        break;
    case EventKind::Timeout:
    case EventKind::BadAnswer:
        if (ev.setpointRequest) seq_.OnSetpointUnconfirmed(pendingSetpoint_);
        break;
    }
    if (ev.setpointRequest) pendingSetpoint_ = -1;
}

// Reads what the line holds (a few reads at most, so that signals and timers
// keep their turn while the line floods). False when the line has gone.
bool Runner::ReadLine(std::vector<std::uint8_t>& buf) {
    for (int i = 0; i < 4; ++i) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        const Micros now = Now();
        if (n > 0) {
            record_.Add(steptest::LineEntry::Kind::Read, now, buf.data(), static_cast<std::size_t>(n));
            Handle(link_.OnBytes(buf.data(), static_cast<std::size_t>(n), now), now);
            if (static_cast<std::size_t>(n) < buf.size()) return true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        record_.Add(steptest::LineEntry::Kind::LineGone, now, nullptr, 0, n == 0 ? 0 : errno);
        LineFailed("the line went away (" + device_ + ": " +
                       (n == 0 ? std::string("hang-up") : serial::ErrorText(errno)) + ")",
                   false, now);
        return false;
    }
    return true;
}

void Runner::Run() {
    std::vector<std::uint8_t> buf(4096);
    lastGood_ = Now();
    record_.Add(steptest::LineEntry::Kind::Begin, lastGood_);
    for (;;) {
        Micros now = Now();

        // Signals first, on every turn: a flooding line keeps poll busy.
        while (const int signo = stop_.Take()) {
            record_.Add(steptest::LineEntry::Kind::Signal, now, nullptr, 0, signo);
            if (ending_ && outcome == steptest::Outcome::Interrupted) {
                endBy_ = now;  // a second Ctrl+C: leave at once
            } else if (outcome == steptest::Outcome::Completed) {
                outcome = steptest::Outcome::Interrupted;
                failure = signo == SIGINT ? "interrupted" : "terminated";
                seq_.Abort();
                ending_ = true;
                endBy_ = now + ReturnBudgetUs(false);
            }
        }

        // What waits on the line is taken in before the clock is looked at,
        // so that a late wake-up never closes a frame early.
        if (!ReadLine(buf)) break;
        now = Now();
        record_.Add(steptest::LineEntry::Kind::Tick, now);
        Handle(link_.OnTime(now), now);

        if (!ending_ && now - lastGood_ >= o_.lostAfterUs) {
            char why[400];
            if (lastException_)
                std::snprintf(why, sizeof why, "station %d answers only with exception %u", o_.address,
                              static_cast<unsigned>(lastException_));
            else if (!seq_.HaveSamples())
                std::snprintf(why, sizeof why, "%s",
                              steptest::NoAnswerReason(link_.counters(), o_.address, device_, o_.line.Describe()).c_str());
            else
                std::snprintf(why, sizeof why, "no answer from station %d for %.1f s", o_.address,
                              static_cast<double>(now - lastGood_) / 1e6);
            LineFailed(why, true, now);
        }

        // The run's own end: the return write is repeated for a bounded time.
        if (!ending_ && seq_.Returning()) {
            ending_ = true;
            endBy_ = now + ReturnBudgetUs(true);
        }

        if (!hungUp_ && link_.CanSend(now)) {
            const auto sp = seq_.WriteWanted(now);
            if (sp) {
                const Micros end = now + o_.line.CharsUs(static_cast<int>(rtu::kRequestLength));
                const auto frame = link_.BeginSetpoint(static_cast<std::uint16_t>(*sp), end);
                if (const int err = Send(frame, now)) {
                    LineFailed("cannot write to " + device_ + ": " + serial::ErrorText(err), false, now);
                } else {
                    pendingSetpoint_ = *sp;
                    seq_.OnSetpointSent(*sp, end);
                }
            } else if (!ending_ && !seq_.Done()) {
                const Micros end = now + o_.line.CharsUs(static_cast<int>(rtu::kRequestLength));
                if (const int err = Send(link_.BeginStatus(end), now))
                    LineFailed("cannot write to " + device_ + ": " + serial::ErrorText(err), false, now);
            }
        }

        Progress(now, false);
        if (csv_ && now - lastCsvFlush_ > 1000000) {
            std::fflush(csv_);
            lastCsvFlush_ = now;
        }

        // Done when the sequence is and its last write has been answered (or
        // given up), or when the time to end has run out.
        const bool idle = link_.state() != steptest::MasterLink::State::Waiting;
        if ((seq_.Done() && idle) || hungUp_ || (ending_ && now >= endBy_)) break;

        Micros wake = now + 100000;
        const Micros next = link_.NextDeadline();
        if (next >= 0) wake = std::min(wake, next);
        if (!ending_) wake = std::min(wake, lastGood_ + o_.lostAfterUs);
        else wake = std::min(wake, endBy_);
        if (link_.state() == steptest::MasterLink::State::Idle && (!ending_ || seq_.WriteWanted(now)))
            wake = now;  // something to send
        const Micros waitUs = std::max<Micros>(0, wake - Now());
        timespec ts{static_cast<time_t>(waitUs / 1000000), static_cast<long>((waitUs % 1000000) * 1000)};
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        const int rc = ::ppoll(fds, 2, &ts, nullptr);
        if (rc < 0 && errno != EINTR) {
            LineFailed(std::string("poll: ") + serial::ErrorText(errno), false, Now());
            continue;
        }
    }
    endedAt = Now();
    record_.Add(steptest::LineEntry::Kind::End, endedAt);
    // The steps not yet shown, then where the valve was left (instead of
    // the progress line).
    const std::size_t steps = seq_.sequence().steps().size();
    while (reportedSteps_ < steps) StepFinished(reportedSteps_++);
    FinalLine();
}

// Where the valve was left, and whether the station confirmed its return.
void Runner::FinalLine() {
    char line[200];
    const int at = seq_.lastPosition();
    char pos[32] = "unknown";
    if (at >= 0) std::snprintf(pos, sizeof pos, "%.1f %%", at / 10.0);
    if (seq_.returnConfirmed())
        std::snprintf(line, sizeof line, "returned to %.1f %%: confirmed by the station (last read at %s)",
                      seq_.sequence().originalPosition() / 10.0, pos);
    else if (o_.sequence.stay || !seq_.sequence().haveOriginal() ||
             (seq_.sequence().writtenSetpoint() < 0 && !seq_.ramp()))
        std::snprintf(line, sizeof line, "left at %s", pos);
    else
        std::snprintf(line, sizeof line, "return to %.1f %% not confirmed: the valve may still be at %s",
                      seq_.sequence().originalPosition() / 10.0, pos);
    if (tty_) std::printf("\r%s\033[K\n", line);
    else std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

// --find: the search instead of a test. The exit status.
int Find(const std::string& device, int fd, const steptest::Options& o) {
    steptest::FindSettings s;
    s.echo = o.echo;
    if (o.timeoutUs > 0) s.broadcastTimeoutUs = s.addressTimeoutUs = o.timeoutUs;
    const auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    const steptest::FindResult r = steptest::FindDevice(fd, s, say);
    if (!r.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, r.error.c_str());
        return kExitLineFailed;
    }
    if (!r.found) {
        std::fprintf(stderr, "%s: %s\n", kProgram, steptest::DescribeNothingFound(r).c_str());
        return kExitLineFailed;
    }
    std::uint64_t echoes = 0;
    for (const auto& t : r.tried) echoes += t.echoes;
    std::printf("found: %s\n", steptest::DescribeFound(r).c_str());
    if (echoes > 0) std::printf("%s\n", steptest::EchoNotice().c_str());
    std::printf("use: %s\n", steptest::CommandLineFor(r, device).c_str());
    return 0;
}

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const steptest::ParsedOptions parsed = steptest::ParseOptions(args);
    if (!parsed.ok) return Usage(parsed.error);
    const steptest::Options& o = parsed.options;
    if (o.help) {
        std::fputs(steptest::UsageText().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s\n", steptest::VersionText().c_str());
        return 0;
    }

    std::vector<steptest::Limit> limits;
    if (!o.limitsFile.empty()) {
        std::string why;
        if (!steptest::ReadLimitsFile(o.limitsFile, &limits, &why)) return Usage(why);
        for (const auto& l : limits)
            if (l.figure == steptest::Figure::DeadBand && !o.sequence.deadBandTest)
                return Usage(o.limitsFile + ": a dead_band limit needs --dead-band-test");
    }

    // The earlier run is read before the valve moves: a missing, foreign or
    // newer folder is bad usage.
    std::optional<steptest::RunSummary> earlier;
    if (!o.compareDir.empty()) {
        steptest::RunSummary e;
        std::string why;
        if (!steptest::OpenEarlierRun(o.compareDir, &e, &why)) return Usage("--compare: " + why);
        earlier = std::move(e);
    }

    // Every file of the run is checked before the run: a link, a device or a
    // FIFO planted in the folder is refused, not followed.
    std::FILE* csv = nullptr;
    const cli::WholeFile summaryFile(o.outDir + "/summary.json");
    const cli::WholeFile plotFile(o.outDir + "/response.png");
    const cli::WholeFile reportFile(o.reportFile);
    const cli::WholeFile reportPngFile(o.outDir + "/report.png");
    if (!o.reportFile.empty()) {
        if (const std::string why = reportFile.Check(); !why.empty()) return Usage(why);
    }
    if (!o.outDir.empty()) {
        std::string why = cli::MakeFolder(o.outDir);
        if (why.empty()) why = summaryFile.Check();
        if (why.empty()) why = plotFile.Check();
        if (why.empty() && !o.reportFile.empty()) why = reportPngFile.Check();
        if (!why.empty()) return Usage(why);
        csv = cli::OpenStreamedFile(o.outDir + "/samples.csv", &why);
        if (!csv) return Usage(why);
        std::fputs(steptest::SamplesCsvHeader().c_str(), csv);
    }

    // The 3.5-character gap is 1.8 ms at 19200 baud: wake-ups to the
    // microsecond, not the default 50 us of timer slack.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);

    // Signals arrive through a descriptor; SIGPIPE is of no use here.
    cli::StopSignals stop;
    if (const int e = stop.Open()) {
        std::fprintf(stderr, "%s: cannot take stop signals: %s\n", kProgram, serial::ErrorText(e).c_str());
        if (csv) std::fclose(csv);
        return kExitLineFailed;
    }
    signal(SIGPIPE, SIG_IGN);

    const std::string device = o.device.empty() ? serial::DefaultDeviceName(o.port) : o.device;
    int err = 0;
    serial::Fd fd = serial::OpenDevice(device, &err);
    std::string openError;
    // A port held by another program refuses the open (TIOCEXCL) or the lock
    // (root passes TIOCEXCL): the same words for both.
    if (!fd && err != EBUSY) openError = cli::OpenErrorText(device, err);
    else if (!fd || (err = serial::LockExclusive(fd.get())) != 0)
        openError = device + " is in use by another program (" + serial::ErrorText(err) + ")";
    else if ((err = serial::ApplyFormat(fd.get(), o.line)) != 0 ||
             (err = serial::SetReadMode(fd.get(), serial::ReadMode::EagainWhenEmpty)) != 0)
        openError = "cannot set up " + device + " as " + o.line.Describe() + ": " + serial::ErrorText(err);
    if (!openError.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, openError.c_str());
        if (csv) std::fclose(csv);
        return kExitLineFailed;
    }
    serial::Flush(fd.get());

    const steptest::RunStamp stamp = steptest::StampRun();
    // Answers handed over as they come where the driver can; a USB adapter's
    // latency timer is read and reported.
    bool lowLatency = false;
    serial::RequestLowLatency(fd.get(), &lowLatency);
    steptest::AdapterFacts adapter;
    {
        const serial::AdapterInfo info = serial::DescribeAdapter(device);
        adapter.usb = info.usb;
        adapter.latencyTimerMs = info.latencyTimerMs;
        adapter.latencyTimerPath = info.timerPath;
        adapter.latencyTimerCommand = serial::LatencyTimerCommand(info);
        const std::string warning = steptest::LatencyWarning(adapter);
        if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", kProgram, warning.c_str());
    }

    if (o.find) {
        const int rc = Find(device, fd.get(), o);
        serial::UnlockExclusive(fd.get());
        if (csv) std::fclose(csv);
        return rc;
    }

    steptest::LineRecorder record;
    if (!o.recordLine.empty()) {
        std::FILE* f = std::fopen(o.recordLine.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, o.recordLine.c_str(),
                         serial::ErrorText(errno).c_str());
            if (csv) std::fclose(csv);
            return kExitUsage;
        }
        steptest::LineRecordHeader h;
        h.started = steptest::LocalText(stamp.started);
        h.computer = stamp.computer;
        h.device = device;
        char real[PATH_MAX];
        h.pseudoTerminal = std::string(::realpath(device.c_str(), real) ? real : device.c_str()).rfind("/dev/pts/", 0) == 0;
        h.adapter = adapter;
        // The record's and the output's own paths say nothing about the run.
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--record-line" || a == "--out") ++i;
            else if (a.rfind("--record-line=", 0) != 0 && a.rfind("--out=", 0) != 0) h.args.push_back(a);
        }
        record.Start(f, h);
    }
    Runner runner(o, device, fd.get(), stop, csv, record);
    runner.Run();
    if (const std::string why = record.Close(); !why.empty())
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.recordLine.c_str(), why.c_str());
    serial::UnlockExclusive(fd.get());
    fd.reset();

    // The record of the run, the limits held against it, the comparison.
    const auto& seq = runner.sequence();
    steptest::RunResult res;
    res.device = device;
    res.format = o.line.Describe();
    res.address = o.address;
    res.outcome = runner.outcome;
    res.failure = runner.failure;
    res.durationUs = runner.endedAt;
    res.steps = seq.steps();
    steptest::AnalysisSettings a;
    a.bandPct = o.sequence.bandPct;
    a.finalWindowUs = o.sequence.settleUs;
    for (const auto& s : res.steps) res.figures.push_back(steptest::AnalyzeStep(seq.samples(), s.window, a));
    res.deadBand = seq.deadBand();
    res.originalPosition = seq.haveOriginal() ? seq.originalPosition() : -1;
    res.returned = runner.returned();
    res.returnWanted = !o.sequence.stay && seq.haveOriginal() && (seq.writtenSetpoint() >= 0 || runner.course().ramp());
    res.lastPosition = runner.course().lastPosition();
    // The ramp's samples count with the steps' for the alarms and the line.
    res.samples = seq.samples();
    if (const steptest::RampCourse* course = runner.course().ramp()) {
        res.samples.insert(res.samples.end(), course->samples().begin(), course->samples().end());
        if (course->window().riseStart > 0) res.ramp = steptest::AnalyzeRamp(course->samples(), course->window());
    }
    res.counters = runner.link().counters();
    res.turnarounds = runner.turnarounds();
    res.charUs = o.line.CharsUs(1);
    res.silenceUs = o.line.FrameSilenceUs();
    {
        char real[PATH_MAX];
        const std::string path = ::realpath(device.c_str(), real) ? real : device;
        res.pseudoTerminal = path.rfind("/dev/pts/", 0) == 0;
    }
    res.adapter = adapter;
    steptest::RunSummary summary = steptest::SummariseRun(res);
    summary.programVersion = cli::kVersion;
    summary.runId = stamp.runId;
    summary.started = stamp.started;
    summary.computer = stamp.computer;
    summary.note = o.note;
    steptest::ApplyLimits(limits, summary);
    if (earlier) {
        summary.comparison = steptest::Compare(*earlier, summary, o.compareTolerance);
        summary.comparison->against = o.compareDir;
    }

    std::fputs(steptest::SummaryTable(summary, adapter.latencyTimerCommand).c_str(), stdout);
    if (summary.ramp) std::fputs(steptest::RampTable(*summary.ramp).c_str(), stdout);
    if (summary.comparison) std::fputs(steptest::ComparisonTable(*summary.comparison).c_str(), stdout);
    std::fflush(stdout);

    bool filesOk = true;
    if (csv) filesOk = std::fclose(csv) == 0;
    if (!o.outDir.empty()) {
        if (!filesOk) std::fprintf(stderr, "%s: cannot write %s/samples.csv\n", kProgram, o.outDir.c_str());
        if (const int e = summaryFile.Write(steptest::SummaryJson(summary)))
            std::fprintf(stderr, "%s: %s\n", kProgram, summaryFile.WriteError(e).c_str());
        std::string why;
        const std::string png = steptest::RenderResponsePng(
            seq.samples(), summary.steps,
            "positioner-steptest  " + device + "  " + summary.format + "  station " + std::to_string(o.address), &why);
        if (png.empty()) std::fprintf(stderr, "%s: response.png: %s\n", kProgram, why.c_str());
        else if (const int e = plotFile.Write(png))
            std::fprintf(stderr, "%s: response.png: %s\n", kProgram, plotFile.WriteError(e).c_str());
    }

    if (!o.reportFile.empty()) {
        const steptest::ReportContent page = steptest::BuildReport(
            summary, seq.samples(), res.ramp ? res.ramp->points : std::vector<steptest::RampPoint>{});
        std::string why;
        const std::string pdf = steptest::RenderReportPdf(page, &why);
        if (pdf.empty()) std::fprintf(stderr, "%s: %s: %s\n", kProgram, o.reportFile.c_str(), why.c_str());
        else if (const int e = reportFile.Write(pdf))
            std::fprintf(stderr, "%s: %s\n", kProgram, reportFile.WriteError(e).c_str());
        if (!o.outDir.empty()) {
            const std::string png = steptest::RenderReportPng(page, 150, &why);
            if (png.empty()) std::fprintf(stderr, "%s: report.png: %s\n", kProgram, why.c_str());
            else if (const int e = reportPngFile.Write(png))
                std::fprintf(stderr, "%s: %s\n", kProgram, reportPngFile.WriteError(e).c_str());
        }
    }

    switch (runner.outcome) {
    case steptest::Outcome::LineFailed:
        std::fprintf(stderr, "%s: the line failed: %s\n", kProgram, runner.failure.c_str());
        return kExitLineFailed;
    case steptest::Outcome::Interrupted:
        std::fprintf(stderr, "%s: %s\n", kProgram, runner.failure.c_str());
        return kExitInterrupted;
    case steptest::Outcome::Completed:
        break;
    }
    if (steptest::VerdictOf(summary) == steptest::Verdict::Fail) {
        std::fprintf(stderr, "%s: %zu limit(s) not passed (failed, or the figure not measured)\n", kProgram,
                     summary.limits->failures.size());
        return kExitLimitFailed;
    }
    return 0;
}
