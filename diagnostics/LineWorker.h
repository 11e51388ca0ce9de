// The serial line of the window, served off the GUI thread. A QThread that
// owns the descriptor: it opens and locks the device and runs the live line
// (LiveLine: listening first for another master, then polling the station
// back to back at the line's speed, a setpoint write when the window asks
// for one) on the step test's loop (RunOnLine); a test runs on the same
// loop between two exchanges and hands the line back.
//
// What it reads is handed to the window in batches: the thread appends to a
// batch under a mutex and signals dataReady() only when the window has taken
// the previous batch, so a window that paints slowly never holds the line
// up and the event queue never fills.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LineSetup.h"
#include "LiveLine.h"
#include "MasterLink.h"
#include "RunSession.h"
#include "SerialLine.h"

namespace diagnostics {

using Micros = std::int64_t;

// Where and how to talk to the station.
struct Connection {
    std::string device;
    serial::LineFormat format;
    std::uint8_t station = 1;
};

// Where a test stands, as its run last told it.
struct TestStatus {
    std::string phase;            // "step 3/8 (+2.0 %)", "returning the valve" ...
    std::size_t steps = 0;        // the sequence's steps
    std::size_t stepsStarted = 0;
    std::size_t stepsFinished = 0;
};

// What the line brought since the window last asked.
struct LiveBatch {
    std::vector<LiveSample> samples;
    std::vector<QString> foreignFrames;  // frames of another master, described
    std::vector<Micros> stepStarts;      // a test's steps begun, on the samples' clock
    std::optional<TestStatus> test;      // while a test runs
    steptest::LinkCounters counters;
    Micros now = 0;
};

// What a test left when it ended.
struct TestEnd {
    bool ran = false;                  // false: it could not start (`problems` says why)
    std::string folder;
    steptest::RunSummary summary;      // complete (not in progress) when ran
    std::vector<steptest::Sample> samples;
    std::vector<steptest::RampPoint> rampCurve;
    std::string summaryText;           // summary.json's text as it was written
    std::vector<steptest::Sample> allSamples;  // every sample taken, the ramp's too (samples.csv's)
    std::string endText;               // "returned to 50.0 %: confirmed by the station ..."
    std::string problems;              // files that could not be written, one line each
};

class LineWorker : public QThread {
    Q_OBJECT
public:
    enum class Phase { Closed, Listening, ForeignMaster, Polling, Testing };

    explicit LineWorker(QObject* parent = nullptr);
    ~LineWorker() override;  // closes the line and waits for the thread

    // Opens the line and starts the thread. listenUs: how long to listen
    // before the first request.
    void Open(const Connection& connection, Micros listenUs = 1000000);
    // Ends the thread (the line is closed) and waits for it. The exchange
    // in flight is let end first (its answer, or its response timeout at
    // most), so that no answer of this connection is left on the line for
    // the next; a request left unanswered all the same is remembered, and
    // its answer, heard first by the next connection to the device, is not
    // taken for another master.
    void Close();

    // Polling although another master was heard.
    void AllowPolling();
    // One setpoint write, tenths of a percent; answered by setpointResult().
    // A write outside lowest..highest is refused without touching the line.
    void WriteSetpoint(int setpoint, int lowest, int highest);

    // A test on the connection, run by the step test's own run and loop; it
    // starts when the exchange in flight has ended, and live polling goes
    // on when it ends (testEnded()). Refused unless the window polls.
    // amend: what completes the run's summary before it is written (the
    // comparison chosen before the run), called on the line's thread.
    void StartTest(const SessionPlan& plan, std::function<void(steptest::RunSummary&)> amend = {});
    // The test ends: the valve is sent back (a second stop while that goes
    // on ends the run at once).
    void StopTest();
    // The last test's end, once testEnded() was signalled.
    TestEnd TakeTestEnd();

    // The batch gathered since the last call; the next dataReady() follows
    // the next sample after this.
    LiveBatch Take();

    Phase phase() const { return phase_.load(); }

signals:
    // The line is open and listened to.
    void opened();
    // The device could not be opened or set up: the command-line programs'
    // words. The thread has ended.
    void openFailed(const QString& text);
    // A request from another master was heard: no polling until
    // AllowPolling().
    void foreignMaster(const QString& firstFrame);
    void pollingStarted();
    void dataReady();
    // confirmed: the station echoed the write; otherwise why not.
    void setpointResult(int setpoint, bool confirmed, const QString& why);
    // The station stopped answering (text) or answers again (empty).
    void stationSilence(const QString& why);
    // The line went away (unplugged adapter, simulator gone); the thread has
    // ended and the descriptor is closed.
    void lineLost(const QString& why);
    // A test has begun on the line, its files in `folder`.
    void testStarted(const QString& folder);
    // The test has ended (or could not start): TakeTestEnd().
    void testEnded();

protected:
    void run() override;

private:
    struct Command {
        enum Kind { Stop, Allow, Write, Test, StopTest };
        Command(Kind k, int sp = 0) : kind(k), setpoint(sp) {}
        Kind kind;
        int setpoint = 0;
        std::shared_ptr<const SessionPlan> test;
    };
    class LiveEvents;
    class LiveCommands;
    class TestObserver;
    class TestStops;
    void Post(const Command& c);
    // Changes the batch and tells the window, once until it takes the batch.
    template <class F>
    void Change(const F& change);
    // The test's end (or why it could not start) for TakeTestEnd().
    void EndTest(TestEnd end);
    // Runs the test on the line (the thread's own call); false when a stop
    // of the thread came during it. *ran: the test's own exchanges.
    bool RunTest(const SessionPlan& plan, int fd, const steptest::LinkCounters& before, Micros offset,
                 steptest::LinkCounters* ran);

    Connection connection_;
    Micros listenUs_ = 1000000;
    serial::OpenedLine line_;
    int wakeFd_ = -1;
    std::atomic<Phase> phase_{Phase::Closed};
    // Set as run() returns: what it did is visible to the thread that
    // waited for it (a handover the sanitizers see, unlike QThread's own).
    std::atomic<bool> finished_{true};

    std::mutex commandsMutex_;
    std::atomic<bool> commandsPosted_{false};
    std::vector<Command> commands_;

    std::mutex batchMutex_;
    LiveBatch batch_;
    bool notified_ = false;  // a dataReady() waits to be taken

    std::mutex testMutex_;
    TestEnd testEnd_;
    std::function<void(steptest::RunSummary&)> testAmend_;  // under testMutex_

    // The last request a connection left without an answer, and the
    // device: the next connection to it may hear the answer.
    std::string leftOn_;
    std::optional<rtu::RequestFrame> leftUnanswered_;
};

}  // namespace diagnostics
