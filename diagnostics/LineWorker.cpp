#include "LineWorker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <deque>

#include "AdapterNotes.h"
#include "LineFrames.h"
#include "LineLoop.h"
#include "LineOptions.h"
#include "LineSetup.h"
#include "ModbusFrames.h"

namespace diagnostics {

namespace {

constexpr Micros kSilentAfterUs = 3000000;  // no good answer for this long: said
constexpr std::size_t kMaxForeignLines = 200;  // per batch; the rest counted in the list's place

// Before and during a test: the counters of both exchanges, as one line's.
steptest::LinkCounters Sum(steptest::LinkCounters a, const steptest::LinkCounters& b) {
    a.requests += b.requests;
    a.statusRequests += b.statusRequests;
    a.setpointRequests += b.setpointRequests;
    a.answers += b.answers;
    a.exceptions += b.exceptions;
    a.timeouts += b.timeouts;
    a.crcFailures += b.crcFailures;
    a.foreignFrames += b.foreignFrames;
    a.lateFrames += b.lateFrames;
    a.bytesReceived += b.bytesReceived;
    a.echoes += b.echoes;
    a.garbageBytes += b.garbageBytes;
    return a;
}

}  // namespace

// What the test's run tells, handed to the window in the live batches, on
// the live view's clock.
class LineWorker::TestObserver : public steptest::RunObserver {
public:
    TestObserver(LineWorker& worker, const steptest::LinkCounters& before, Micros offset)
        : worker_(worker), before_(before), offset_(offset) {}
    void Watch(const steptest::TestRun* run) { run_ = run; }

    void OnSample(const steptest::Sample& s) override {
        LiveSample live;
        live.t = s.t + offset_;
        live.position = s.position;
        live.setpoint = s.setpoint;
        live.signalLoss = s.signalLoss;
        live.pressureLow = s.pressureLow;
        Tell([&](LiveBatch& b) { b.samples.push_back(live); });
    }
    void OnStepStarted(std::size_t index, const steptest::StepRecord& step) override {
        status_.stepsStarted = index + 1;
        Tell([&](LiveBatch& b) { b.stepStarts.push_back(step.window.t0 + offset_); });
    }
    void OnStepFinished(std::size_t index, const steptest::StepRecord&, const steptest::StepFigures&) override {
        status_.stepsFinished = index + 1;
        Tell([](LiveBatch&) {});
    }
    void OnPhase(Micros, const steptest::RunProgress& progress) override {
        status_.phase = progress.phase;
        Tell([](LiveBatch&) {});
    }

private:
    template <class F>
    void Tell(const F& change) {
        if (run_) status_.steps = run_->sequence().stepCount();
        const steptest::LinkCounters c = run_ ? Sum(before_, run_->link().counters()) : before_;
        worker_.Change([&](LiveBatch& b) {
            change(b);
            b.test = status_;
            b.counters = c;
        });
    }

    LineWorker& worker_;
    steptest::LinkCounters before_;
    Micros offset_;
    const steptest::TestRun* run_ = nullptr;
    TestStatus status_;
};

// The window's commands while a test runs: Stop from the Stop button, the
// thread's end as a stop that also ends the thread; a setpoint write is
// refused (the test owns the valve).
class LineWorker::TestStops : public steptest::StopSource {
public:
    explicit TestStops(LineWorker& worker) : worker_(worker) {}
    int Fd() const override { return worker_.wakeFd_; }
    std::optional<steptest::StopRequest> Take() override {
        // Drained on every look, so that a wake-up written after the flag
        // was taken never leaves the descriptor readable for nothing.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(worker_.wakeFd_, &count, sizeof count);
        if (worker_.commandsPosted_.exchange(false)) {
            std::lock_guard<std::mutex> lock(worker_.commandsMutex_);
            for (const Command& c : worker_.commands_) {
                if (c.kind == Command::Stop) {
                    quit_ = true;
                    requests_.push_back(steptest::StopRequest::Terminate);
                } else if (c.kind == Command::StopTest) {
                    requests_.push_back(steptest::StopRequest::Interrupt);
                } else if (c.kind == Command::Write) {
                    emit worker_.setpointResult(c.setpoint, false, tr("a test is running"));
                }
            }
            worker_.commands_.clear();
        }
        if (requests_.empty()) return std::nullopt;
        const steptest::StopRequest r = requests_.front();
        requests_.pop_front();
        return r;
    }
    bool quit() const { return quit_; }

private:
    LineWorker& worker_;
    std::deque<steptest::StopRequest> requests_;
    bool quit_ = false;
};

LineWorker::LineWorker(QObject* parent) : QThread(parent) {}

LineWorker::~LineWorker() { Close(); }

void LineWorker::Open(const Connection& connection, Micros listenUs) {
    Close();
    connection_ = connection;
    listenUs_ = listenUs;
    {
        std::lock_guard<std::mutex> lock(commandsMutex_);
        commands_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        batch_ = LiveBatch{};
        notified_ = false;
    }
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    commandsPosted_ = false;
    finished_.store(false);
    start();
}

void LineWorker::Close() {
    if (!finished_.load(std::memory_order_acquire)) Post({Command::Stop});
    // Also after a thread that ended by itself: start() does nothing on a
    // thread that has not quite finished.
    wait();
    while (!finished_.load(std::memory_order_acquire)) QThread::yieldCurrentThread();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    phase_ = Phase::Closed;
}

void LineWorker::Post(const Command& c) {
    {
        std::lock_guard<std::mutex> lock(commandsMutex_);
        commands_.push_back(c);
    }
    commandsPosted_ = true;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void LineWorker::AllowPolling() { Post({Command::Allow}); }

void LineWorker::StartTest(const SessionPlan& plan) {
    Command c{Command::Test};
    c.test = std::make_shared<const SessionPlan>(plan);
    Post(c);
}

void LineWorker::StopTest() { Post({Command::StopTest}); }

TestEnd LineWorker::TakeTestEnd() {
    std::lock_guard<std::mutex> lock(testMutex_);
    TestEnd out;
    std::swap(out, testEnd_);
    return out;
}

bool LineWorker::RunTest(const SessionPlan& plan, int fd, const steptest::LinkCounters& before, Micros offset) {
    TestObserver observer(*this, before, offset);
    RunSession kept(plan, &observer);
    observer.Watch(&kept.run());
    steptest::RunContext context;
    steptest::DescribeLine(line_, connection_.device, &context);
    TestEnd end;
    end.folder = plan.folder;
    if (const std::string why = kept.Open(context); !why.empty()) {
        end.problems = why;
        {
            std::lock_guard<std::mutex> lock(testMutex_);
            testEnd_ = std::move(end);
        }
        emit testEnded();
        return true;
    }
    phase_ = Phase::Testing;
    emit testStarted(QString::fromStdString(plan.folder));
    TestStops stops(*this);
    steptest::LineRecorder noRecord;
    steptest::RunOnLine(kept.run(), fd, connection_.device, stops, noRecord,
                        [&kept](Micros now) { kept.Turn(now); });
    end.problems = kept.Close();
    end.ran = true;
    end.summary = kept.summary();
    end.samples = kept.run().sequence().samples();
    end.rampCurve = kept.RampCurve();
    end.endText = kept.run().EndText();
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        batch_.test.reset();
    }
    {
        std::lock_guard<std::mutex> lock(testMutex_);
        testEnd_ = std::move(end);
    }
    phase_ = Phase::Polling;
    emit testEnded();
    return !stops.quit();
}

void LineWorker::WriteSetpoint(int setpoint, int lowest, int highest) {
    if (setpoint < lowest || setpoint > highest || setpoint < 0 || setpoint > 1000) {
        emit setpointResult(setpoint, false, tr("outside the travel limits"));
        return;
    }
    Post({Command::Write, setpoint});
}

LiveBatch LineWorker::Take() {
    std::lock_guard<std::mutex> lock(batchMutex_);
    LiveBatch out;
    std::swap(out, batch_);
    batch_.counters = out.counters;
    batch_.now = out.now;
    notified_ = false;
    return out;
}

template <class F>
void LineWorker::Change(const F& change) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        change(batch_);
        if (!notified_) notify = notified_ = true;
    }
    if (notify) emit dataReady();
}

void LineWorker::Publish(const LiveSample* sample, const QString* foreign, const steptest::LinkCounters& c,
                         Micros now) {
    Change([&](LiveBatch& b) {
        if (sample) b.samples.push_back(*sample);
        if (foreign && b.foreignFrames.size() < kMaxForeignLines) b.foreignFrames.push_back(*foreign);
        b.counters = c;
        b.now = now;
    });
}

void LineWorker::run() {
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() { flag.store(true, std::memory_order_release); }
    } finished{finished_};
    // The 3.5-character gap is 1.8 ms at 19200 baud: wake-ups to the
    // microsecond, as the step test has them.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    // The run's times from its start, on the line layer's one clock.
    const Micros start = serial::MonotonicUs();
    const auto Now = [start] { return serial::MonotonicUs() - start; };

    std::string error;
    // The command-line programs' own way of taking a line, with their words
    // for what went wrong.
    error = serial::OpenLine(connection_.device, connection_.format, serial::LineUse::Talk, &line_);
    if (!error.empty()) {
        emit openFailed(QString::fromStdString(error));
        return;
    }
    const int fd = line_.fd.get();
    const serial::LineFormat& format = connection_.format;
    phase_ = Phase::Listening;
    emit opened();

    steptest::LinkTiming timing;
    timing.charUs = format.CharsUs(1);
    timing.silenceUs = format.FrameSilenceUs();
    steptest::MasterLink link(connection_.station, timing);
    monitor::FrameSplitter splitter(format);
    monitor::Decoder decoder;
    std::vector<monitor::RawFrame> frames;

    const Micros listenEnd = Now() + listenUs_;
    Micros lastGood = Now();
    bool silent = false;
    int confirmedSetpoint = -1;
    int pendingWrite = -1;   // asked for, not yet sent
    int inFlight = -1;       // sent, waiting for the echo
    std::string lost;
    std::vector<std::uint8_t> buf(4096);
    std::shared_ptr<const SessionPlan> pendingTest;  // asked for, waiting for the exchange in flight
    const auto refuseTest = [this](const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(testMutex_);
            testEnd_ = TestEnd{};
            testEnd_.problems = why;
        }
        emit testEnded();
    };

    const auto handle = [&](const steptest::LinkEvent& ev, Micros now) {
        using steptest::EventKind;
        if (ev.kind == EventKind::None) return;
        if (ev.kind == EventKind::Status || ev.kind == EventKind::Echo) {
            lastGood = now;
            if (silent) {
                silent = false;
                emit stationSilence(QString());
            }
        }
        if (ev.kind == EventKind::Status) {
            LiveSample s;
            s.t = ev.requestEnd + format.FrameSilenceUs();
            s.position = ev.position;
            s.setpoint = confirmedSetpoint;
            s.signalLoss = ev.signalLoss;
            s.pressureLow = ev.pressureLow;
            Publish(&s, nullptr, link.counters(), now);
            return;
        }
        if (!ev.setpointRequest) {
            Publish(nullptr, nullptr, link.counters(), now);
            return;
        }
        const int sp = inFlight;
        inFlight = -1;
        switch (ev.kind) {
        case EventKind::Echo:
            confirmedSetpoint = sp;
            emit setpointResult(sp, true, QString());
            break;
        case EventKind::Exception:
            emit setpointResult(sp, false, tr("the station refused it (exception %1)").arg(ev.exceptionCode));
            break;
        case EventKind::Timeout:
            emit setpointResult(sp, false, tr("no answer from the station"));
            break;
        default:
            emit setpointResult(sp, false, tr("the answer failed its CRC"));
            break;
        }
        Publish(nullptr, nullptr, link.counters(), now);
    };

    for (;;) {
        // Commands first.
        bool stop = false;
        // Commands are rare: looked at only when one was posted.
        if (commandsPosted_.exchange(false)) {
            std::lock_guard<std::mutex> lock(commandsMutex_);
            for (const Command& c : commands_) {
                if (c.kind == Command::Stop) stop = true;
                else if (c.kind == Command::Allow && phase_ == Phase::ForeignMaster) {
                    phase_ = Phase::Polling;
                    lastGood = Now();
                    emit pollingStarted();
                } else if (c.kind == Command::Write) {
                    pendingWrite = c.setpoint;
                } else if (c.kind == Command::Test) {
                    pendingTest = c.test;
                } else if (c.kind == Command::StopTest && pendingTest) {
                    pendingTest.reset();
                    refuseTest(tr("stopped before it started").toStdString());
                }
            }
            commands_.clear();
        }
        if (stop) break;
        if (pendingTest && phase_ != Phase::Polling) {
            pendingTest.reset();
            refuseTest(tr("the window does not poll the line").toStdString());
        }
        if (pendingWrite >= 0 && phase_ != Phase::Polling) {
            emit setpointResult(pendingWrite, false, tr("the window does not poll the line"));
            pendingWrite = -1;
        }

        // What waits on the line, before the clock is looked at.
        bool gone = false;
        for (int i = 0; i < 4; ++i) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            const Micros now = Now();
            if (n > 0) {
                if (phase_ == Phase::Polling) {
                    handle(link.OnBytes(buf.data(), static_cast<std::size_t>(n), now), now);
                } else {
                    for (ssize_t k = 0; k < n; ++k)
                        splitter.Push({now, buf[static_cast<std::size_t>(k)], false, k > 0}, &frames);
                }
                if (static_cast<std::size_t>(n) < buf.size()) break;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            lost = "the line went away (" + connection_.device + ": " +
                   (n == 0 ? std::string("hang-up") : serial::ErrorText(errno)) + ")";
            gone = true;
            break;
        }
        if (gone) break;

        Micros now = Now();
        if (phase_ == Phase::Polling) {
            handle(link.OnTime(now), now);
        } else {
            splitter.Idle(now, &frames);
            for (monitor::RawFrame& f : frames) {
                const monitor::Decoded d = decoder.Decode(std::move(f));
                // A request with a good CRC, or a station's answer to one: a
                // master other than this window is on the line.
                if (!d.crcOk || !(monitor::IsRequest(d.kind) || monitor::IsAnswer(d.kind))) continue;
                const QString text = QString::fromStdString(d.Describe());
                if (phase_ == Phase::Listening) {
                    phase_ = Phase::ForeignMaster;
                    emit foreignMaster(text);
                }
                Publish(nullptr, &text, link.counters(), now);
            }
            frames.clear();
            if (phase_ == Phase::Listening && now >= listenEnd && !splitter.Deadline()) {
                phase_ = Phase::Polling;
                lastGood = now;
                emit pollingStarted();
            }
        }

        if (phase_ == Phase::Polling && pendingTest && link.CanSend(now)) {
            // The test takes the line between two exchanges, on the step
            // test's own run and loop; live polling goes on after it.
            const std::shared_ptr<const SessionPlan> test = std::move(pendingTest);
            pendingTest.reset();
            if (pendingWrite >= 0) {
                emit setpointResult(pendingWrite, false, tr("a test is running"));
                pendingWrite = -1;
            }
            if (!RunTest(*test, fd, link.counters(), Now())) break;
            now = Now();
            lastGood = now;
            silent = false;
        }
        if (phase_ == Phase::Polling) {
            if (!silent && now - lastGood >= kSilentAfterUs) {
                silent = true;
                emit stationSilence(QString::fromStdString(steptest::NoAnswerReason(
                    link.counters(), connection_.station, connection_.device, format.Describe())));
            }
            if (link.CanSend(now)) {
                const Micros end = now + format.CharsUs(static_cast<int>(rtu::kRequestLength));
                rtu::RequestFrame frame;
                if (pendingWrite >= 0) {
                    frame = link.BeginSetpoint(static_cast<std::uint16_t>(pendingWrite), end);
                    inFlight = pendingWrite;
                    pendingWrite = -1;
                } else {
                    frame = link.BeginStatus(end);
                }
                if (const int err = serial::WriteAll(fd, frame.data(), frame.size(), 200)) {
                    lost = "cannot write to " + connection_.device + ": " + serial::ErrorText(err);
                    break;
                }
            }
        }

        // Sleep until the line, a command or the state machine's next
        // deadline; at most 100 ms.
        now = Now();
        Micros wake = now + 100000;
        if (phase_ == Phase::Polling) {
            const Micros next = link.NextDeadline();
            if (next >= 0) wake = std::min(wake, next);
            if (link.state() == steptest::MasterLink::State::Idle) wake = now;
        } else {
            if (const auto d = splitter.Deadline()) wake = std::min(wake, *d);
            if (phase_ == Phase::Listening) wake = std::min(wake, listenEnd);
        }
        if (pendingTest) wake = std::min(wake, std::max(now, link.NextDeadline()));
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int rc = serial::WaitReadable(fds, 2, std::max<Micros>(0, wake - Now()));
        if (rc > 0 && (fds[1].revents & POLLIN)) {
            // Drained whenever it woke us: a wake-up written after the flag
            // was taken must not leave it readable for nothing.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        if (rc < 0) {
            lost = std::string("poll: ") + serial::ErrorText(-rc);
            break;
        }
        if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
            lost = "the line went away (" + connection_.device + ": hang-up)";
            break;
        }
    }

    if (inFlight >= 0) emit setpointResult(inFlight, false, tr("the line was closed before the answer"));
    line_.Release();
    line_.fd.reset();
    phase_ = Phase::Closed;
    if (!lost.empty()) emit lineLost(QString::fromStdString(lost));
}

}  // namespace diagnostics
