/*
 * Runs the serial line on its own thread and passes what it hears to the window. The window's
 * calls become commands in a locked list, with an eventfd to wake the loop. run() alternates
 * between the live line and a test on the same descriptor, and each mode has its own reader of
 * that list. Results go back as signals, or as changes to one shared batch that the window takes
 * when dataReady() arrives. Close() must finish before the connection's fields are written again,
 * since the thread reads them without a lock.
 */
#include "LineWorker.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <deque>

#include "LineLoop.h"
#include "LineSetup.h"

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

// A client on the loop with its times counted from the opening of the line
// rather than from the loop's own start: the live line goes on across the
// loops a test takes the line between.
class FromOpening : public steptest::LineClient {
public:
    FromOpening(steptest::LineClient& client, Micros openedAt) : client_(client), openedAt_(openedAt) {}

    void Begin(Micros now) override {
        // Works out how far the loop's clock lies behind the opening's clock. If a loop begins at
        // 0 when the line has been open for 5 s, the shift is 5000000 and the client goes on from
        // 5 s. It is worked out again at each Begin, because another loop has another start.
        shift_ = serial::MonotonicUs() - openedAt_ - now;
        client_.Begin(now + shift_);
    }
    void Stop(Micros now, steptest::StopRequest r) override { client_.Stop(now + shift_, r); }
    void OnBytes(const std::uint8_t* data, std::size_t n, Micros now) override {
        client_.OnBytes(data, n, now + shift_);
    }
    void OnLineBroken(Micros now, const std::string& why) override { client_.OnLineBroken(now + shift_, why); }
    std::vector<std::uint8_t> Advance(Micros now) override { return client_.Advance(now + shift_); }
    void OnWritten(Micros lastByteAt) override { client_.OnWritten(lastByteAt + shift_); }
    bool Finished(Micros now) const override { return client_.Finished(now + shift_); }
    // The client answers on the opening's clock, while the loop waits on its own, so the shift is
    // taken off again. Without that the loop would wake too late by the whole shift.
    Micros WakeAt(Micros now) const override { return client_.WakeAt(now + shift_) - shift_; }
    void End(Micros now) override { client_.End(now + shift_); }
    Micros LineTimeUs(std::size_t n) const override { return client_.LineTimeUs(n); }

private:
    steptest::LineClient& client_;
    Micros openedAt_;
    Micros shift_ = 0;
};

// The reason shown to the user for a write that did not succeed. A confirmed write gives an empty
// text, which setpointResult() carries next to its confirmed flag.
QString WriteWords(const WriteResult& r) {
    switch (r.outcome) {
    case WriteOutcome::Confirmed: return {};
    case WriteOutcome::Refused:
        return LineWorker::tr("the station refused it (exception %1)").arg(r.exceptionCode);
    case WriteOutcome::NoAnswer: return LineWorker::tr("no answer from the station");
    case WriteOutcome::BadAnswer: return LineWorker::tr("the answer failed its CRC");
    case WriteOutcome::NotPolling: return LineWorker::tr("the window does not poll the line");
    case WriteOutcome::TestRunning: return LineWorker::tr("a test is running");
    case WriteOutcome::Replaced: return LineWorker::tr("a later setpoint was asked for before it went out");
    case WriteOutcome::OutOfRange: return LineWorker::tr("outside 0.0 to 100.0 %");
    case WriteOutcome::Closed: return LineWorker::tr("the line was closed before the answer");
    }
    return {};
}

}  // namespace

// What the live line tells, handed to the window as signals and in the
// live batches.
class LineWorker::LiveEvents : public LiveObserver {
public:
    explicit LiveEvents(LineWorker& worker) : worker_(worker) {}
    // Both pointers are used by Tell() without a check, so this must be called before the loop
    // runs. They cannot come through the constructor, because the live line itself is built with a
    // pointer to this observer. The earlier counters are read through the pointer at each event,
    // so exchanges added after a test show up at once.
    void Watch(const LiveLine* line, const steptest::LinkCounters* earlier) {
        line_ = line;
        earlier_ = earlier;
    }

    void OnForeignFrame(Micros now, const std::string& text, bool first) override {
        const QString q = QString::fromStdString(text);
        if (first) {
            worker_.phase_ = Phase::ForeignMaster;
            emit worker_.foreignMaster(q);
        }
        Tell(now, [&](LiveBatch& b) {
            // Keeps the batch from growing without limit while the window does not take it. Past
            // 200 lines the text is dropped, but the counters in the batch are still brought up to
            // date.
            if (b.foreignFrames.size() < kMaxForeignLines) b.foreignFrames.push_back(q);
        });
    }
    void OnPollingStarted(Micros) override {
        worker_.phase_ = Phase::Polling;
        emit worker_.pollingStarted();
    }
    void OnSample(Micros now, const LiveSample& s) override {
        Tell(now, [&](LiveBatch& b) { b.samples.push_back(s); });
    }
    void OnWriteResult(const WriteResult& r) override {
        emit worker_.setpointResult(r.setpoint, r.outcome == WriteOutcome::Confirmed, WriteWords(r));
    }
    void OnExchange(Micros now) override {
        // Adds nothing of its own: Tell() still refreshes the counters and the clock, so the
        // window sees the exchanges go on even when they bring no sample.
        Tell(now, [](LiveBatch&) {});
    }
    void OnSilence(Micros, const std::string& why) override {
        emit worker_.stationSilence(QString::fromStdString(why));
    }

private:
    template <class F>
    void Tell(Micros now, const F& change) {
        // The live line's counters are joined with those of the tests already run, so the figures
        // do not fall back when polling resumes after a test.
        const steptest::LinkCounters c = Sum(*earlier_, line_->counters());
        worker_.Change([&](LiveBatch& b) {
            change(b);
            b.counters = c;
            b.now = now;
        });
    }

    LineWorker& worker_;
    const LiveLine* line_ = nullptr;
    const steptest::LinkCounters* earlier_ = nullptr;
};

// The window's commands while the live line runs: the thread's end as a
// stop, the rest handed to the live line between two turns.
class LineWorker::LiveCommands : public steptest::StopSource {
public:
    LiveCommands(LineWorker& worker, LiveLine& line) : worker_(worker), line_(line) {}
    int Fd() const override { return worker_.wakeFd_; }
    std::optional<steptest::StopRequest> Take() override {
        // Drained on every look, so that a wake-up written after the flag
        // was taken never leaves the descriptor readable for nothing.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(worker_.wakeFd_, &count, sizeof count);
        bool stop = false;
        // Post() fills the list before it sets the flag, so a flag seen here means the command is
        // already in the list. Taking the flag first spares the mutex on the turns when nothing
        // was posted.
        if (worker_.commandsPosted_.exchange(false)) {
            std::lock_guard<std::mutex> lock(worker_.commandsMutex_);
            for (const Command& c : worker_.commands_) {
                switch (c.kind) {
                case Command::Stop: stop = quit_ = true; break;
                case Command::Allow: line_.AllowPolling(); break;
                case Command::Write: line_.WriteSetpoint(c.setpoint); break;
                case Command::Test:
                    if (test_) {
                        Refuse(tr("a test is running"));
                    } else if (line_.RequestHandoff()) {
                        test_ = c.test;
                    } else {
                        Refuse(tr("the window does not poll the line"));
                    }
                    break;
                case Command::StopTest:
                    // Works while the handover is still pending. If the live line can no longer
                    // cancel it, the test stays and the command has no effect here.
                    if (test_ && line_.CancelHandoff()) {
                        test_.reset();
                        Refuse(tr("stopped before it started"));
                    }
                    break;
                }
            }
            worker_.commands_.clear();
        }
        if (stop) return steptest::StopRequest::Terminate;
        return std::nullopt;
    }
    bool quit() const { return quit_; }
    // The test the line was handed over for.
    std::shared_ptr<const SessionPlan> TakeTest() { return std::move(test_); }

private:
    // A refused test is reported the same way as one that ended, through testEnded(), with `ran`
    // left false and the reason in `problems`. The window therefore needs one path for both.
    void Refuse(const QString& why) {
        TestEnd end;
        end.problems = why.toStdString();
        worker_.EndTest(std::move(end));
    }

    LineWorker& worker_;
    LiveLine& line_;
    std::shared_ptr<const SessionPlan> test_;
    bool quit_ = false;
};

// What the test's run tells, handed to the window in the live batches, on
// the live view's clock.
class LineWorker::TestObserver : public steptest::RunObserver {
public:
    // The offset is the live clock's reading when the test was taken up. With an offset of 60 s, a
    // sample the run stamps 2 s is shown at 62 s, and the chart goes on without a jump back. The
    // counters from before the test are copied, as they stay fixed while it runs.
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
        // The index counts from 0 and the status from 1: when the step with index 2 starts, three
        // steps have been started.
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
        // The run is unknown until Watch() is called, because the session that owns it is built
        // with a pointer to this observer. An event before that carries the earlier counters and
        // leaves the step count at 0.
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
                    // Each press of Stop becomes a request of its own. They are handed out one per
                    // call, in order, so two quick presses still reach the run as two stops: the
                    // first sends the valve back, the second ends the run.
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

// The thread uses this object's members, so it has to be over before they are destroyed.
LineWorker::~LineWorker() { Close(); }

void LineWorker::Open(const Connection& connection, Micros listenUs) {
    // Once this returns the old thread is gone, so the fields below can be written without it
    // reading them. Old commands and batch contents are emptied as well, so that nothing from the
    // previous connection reaches the new one.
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
    // Must come before start(). If Close() followed at once and still saw true, it would post no
    // Stop and then wait for a thread that had no reason to end.
    finished_.store(false);
    start();
}

void LineWorker::Close() {
    if (!finished_.load(std::memory_order_acquire)) Post({Command::Stop});
    // Also after a thread that ended by itself: start() does nothing on a
    // thread that has not quite finished.
    wait();
    while (!finished_.load(std::memory_order_acquire)) QThread::yieldCurrentThread();
    // Closed only after the thread has ended, because its loop waits on this descriptor.
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    phase_ = Phase::Closed;
}

void LineWorker::Post(const Command& c) {
    {
        std::lock_guard<std::mutex> lock(commandsMutex_);
        commands_.push_back(c);
    }
    // The order is list, flag, descriptor. A loop woken by the write finds the flag set, and a
    // reader that sees the flag finds the command.
    commandsPosted_ = true;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void LineWorker::AllowPolling() { Post({Command::Allow}); }

void LineWorker::StartTest(const SessionPlan& plan, std::function<void(steptest::RunSummary&)> amend) {
    {
        std::lock_guard<std::mutex> lock(testMutex_);
        // Stored before the command is posted, so that it is in place when the line's thread comes
        // to the test.
        testAmend_ = std::move(amend);
    }
    Command c{Command::Test};
    // The plan is copied once into shared, read-only storage. The caller may drop its own, and
    // copying the command into the list does not copy the plan again.
    c.test = std::make_shared<const SessionPlan>(plan);
    Post(c);
}

void LineWorker::StopTest() { Post({Command::StopTest}); }

TestEnd LineWorker::TakeTestEnd() {
    std::lock_guard<std::mutex> lock(testMutex_);
    TestEnd out;
    // Moves the result out and leaves a default one, so a second call without a new test gives
    // `ran` false.
    std::swap(out, testEnd_);
    return out;
}

bool LineWorker::RunTest(const SessionPlan& plan, int fd, const steptest::LinkCounters& before, Micros offset,
                         steptest::LinkCounters* ran) {
    // Declared before the session so that it outlives it: the session holds a pointer to it until
    // the end of this call.
    TestObserver observer(*this, before, offset);
    RunSession kept(plan, &observer);
    observer.Watch(&kept.run());
    steptest::RunContext context;
    steptest::DescribeLine(line_, connection_.device, &context);
    TestEnd end;
    end.folder = plan.folder;
    if (const std::string why = kept.Open(context); !why.empty()) {
        end.problems = why;
        EndTest(std::move(end));
        // A test that could not open its files sends nothing on the line. It returns true so that
        // live polling goes on, and the caller's counters for it stay at zero.
        return true;
    }
    phase_ = Phase::Testing;
    emit testStarted(QString::fromStdString(plan.folder));
    TestStops stops(*this);
    steptest::LineRecorder noRecord;
    steptest::RunOnLine(kept.run(), fd, connection_.device, stops, noRecord,
                        [&kept](Micros now) { kept.Turn(now); });
    *ran = kept.run().link().counters();
    std::function<void(steptest::RunSummary&)> amend;
    {
        std::lock_guard<std::mutex> lock(testMutex_);
        // Swapped out under the lock and called without it. This also empties the member, so the
        // function is not used again for a later test.
        std::swap(amend, testAmend_);
    }
    // Finish() comes before the copies below, because the amend function completes the summary
    // there. What could not be written is kept as text for the window.
    end.problems = steptest::Describe(kept.Finish(amend));
    end.ran = true;
    end.summary = kept.summary();
    end.samples = kept.run().sequence().samples();
    end.rampCurve = kept.RampCurve();
    end.summaryText = kept.SummaryText();
    end.allSamples = kept.run().AllSamples();
    end.endText = kept.run().EndText();
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        // Drops a test status the window has not yet taken, so that the next batch does not show a
        // test as still running.
        batch_.test.reset();
    }
    // Set before EndTest() signals, so a receiver that asks for phase() finds the test over.
    phase_ = Phase::Polling;
    EndTest(std::move(end));
    return !stops.quit();
}

void LineWorker::WriteSetpoint(int setpoint, int lowest, int highest) {
    // Tenths of a percent: 505 is 50.5 %. The travel limits may narrow the range but not widen it,
    // since 0 to 1000 holds whatever they are. The refusal is signalled on the calling thread and
    // no command is posted.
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
    // Counters and clock are running values rather than events, so they are carried into the new
    // batch. Otherwise a batch looked at before the next exchange would show zeros.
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
        // One signal stands for everything gathered until Take() clears the flag: ten samples
        // before the window looks give one dataReady() and one batch of ten. It is emitted after
        // the lock is released, because a receiver called directly may go on to Take(), which
        // locks the same mutex.
        if (!notified_) notify = notified_ = true;
    }
    if (notify) emit dataReady();
}

void LineWorker::EndTest(TestEnd end) {
    {
        std::lock_guard<std::mutex> lock(testMutex_);
        testEnd_ = std::move(end);
    }
    emit testEnded();
}

void LineWorker::run() {
    // Declared first and therefore destroyed last, on the early return as well. When the flag
    // turns true, the other locals of run() are already gone.
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() { flag.store(true, std::memory_order_release); }
    } finished{finished_};
    // The 3.5-character gap is 1.8 ms at 19200 baud: wake-ups to the
    // microsecond, as the step test has them.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    // The live line's times from the opening, on the line layer's one clock.
    const Micros start = serial::MonotonicUs();
    const auto Now = [start] { return serial::MonotonicUs() - start; };

    // The command-line programs' own way of taking a line, with their words
    // for what went wrong.
    const std::string error = serial::OpenLine(connection_.device, connection_.format, serial::LineUse::Talk, &line_);
    if (!error.empty()) {
        emit openFailed(QString::fromStdString(error));
        return;
    }
    const int fd = line_.fd.get();
    phase_ = Phase::Listening;
    emit opened();

    LiveSettings settings;
    settings.station = connection_.station;
    settings.format = connection_.format;
    settings.device = connection_.device;
    settings.listenUs = listenUs_;
    settings.silentAfterUs = kSilentAfterUs;
    // An unanswered request matters only on the device it was sent to. On another device a late
    // answer to it cannot arrive.
    if (leftOn_ == connection_.device) settings.leftUnanswered = leftUnanswered_;
    steptest::LinkCounters tests;  // the exchanges of the tests run so far
    LiveEvents events(*this);
    LiveLine live(settings, &events);
    events.Watch(&live, &tests);
    FromOpening client(live, start);
    LiveCommands commands(*this, live);
    steptest::LineRecorder noRecord;
    bool unknownLeft = false;  // a test was cut with its last request's answer unknown
    for (;;) {
        steptest::RunOnLine(client, fd, connection_.device, commands, noRecord, [](Micros) {});
        // Leaves when the thread is to end or when the loop stopped for a reason other than a
        // handover, such as a lost line. Quit is looked at first, so a test still pending at that
        // moment is not started.
        if (commands.quit() || live.phase() != LiveLine::Phase::HandedOver) break;
        // The test takes the line between two exchanges, on the step test's
        // own run and loop; live polling goes on after it.
        if (const std::shared_ptr<const SessionPlan> test = commands.TakeTest()) {
            steptest::LinkCounters ran;
            // The test's starting counters are the earlier tests plus the live line so far: 40 and
            // 100 requests give 140. Its own exchanges come back in `ran` and are added to the
            // tests' total afterwards.
            const bool goOn = RunTest(*test, fd, Sum(tests, live.counters()), Now(), &ran);
            tests = Sum(tests, ran);
            if (!goOn) {
                unknownLeft = true;
                break;
            }
        }
        live.TakeBack();
    }
    leftOn_ = connection_.device;
    // After a test was cut short, the live line's own last request is no longer the last one on
    // the wire. Nothing is remembered then, rather than something out of date.
    leftUnanswered_ = unknownLeft ? std::nullopt : live.Unanswered();
    line_.Release();
    line_.fd.reset();
    phase_ = Phase::Closed;
    // Signalled last, when the device has been released and the descriptor closed, so a receiver
    // may try to open it again.
    if (!live.lost().empty()) emit lineLost(QString::fromStdString(live.lost()));
}

}  // namespace diagnostics
