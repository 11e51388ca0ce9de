// One step test from the first request to the valve's return, without a
// line and without a clock. A driver (the command-line program's loop, a
// window's timer or thread, a replay of a recorded line) owns both; it feeds
// the run what it read and the time, asks what to write, and tells it when
// the write left:
//
//   run.Begin(now);
//   loop:
//     run.Stop(now, ...)            a stop request (Ctrl+C, a window's button)
//     run.OnBytes(data, n, now)     each read, as it comes
//     bytes = run.Advance(now)      the clock after reading: timeouts, the
//                                   lost line, the next request
//     if bytes: write them; run.OnWritten(lastByteOnTheLine)
//               (or run.OnLineBroken(now, why) when the write failed)
//     if run.Finished(now): break
//     sleep until bytes arrive or run.WakeAt(now)
//   run.End(now);
//
// Every figure is taken from the times the driver gives: a driver that
// writes a little later than it was asked to shifts nothing, as long as it
// says when the write's last byte was on the line. What happens is told to
// an observer as it happens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AdapterNotes.h"
#include "LineClient.h"
#include "MasterLink.h"
#include "RunSummary.h"
#include "RampAnalysis.h"
#include "RampCourse.h"
#include "SerialLine.h"
#include "StepAnalysis.h"
#include "StepSequence.h"
#include "TestCourse.h"

namespace steptest {

// What a run is to do, as a window or the command line fills it.
struct RunPlan {
    std::uint8_t address = 1;
    serial::LineFormat line;      // for the line's timing
    std::string device;           // named in the messages
    Micros timeoutUs = 0;         // 0: the answer's line time + 100 ms
    Micros lostAfterUs = 3000000; // no good answer for this long: the line has failed
    EchoMode echo = EchoMode::Auto;
    SequenceConfig sequence;
    std::optional<RampConfig> ramp;  // after the steps
};


// What the run cannot learn from the line, for its summary.
struct RunContext {
    std::string started;    // "2026-12-15 18:30:00 +0100"
    std::string computer;
    std::string note;
    bool pseudoTerminal = false;
    AdapterFacts adapter;
};

// Where the run stands, for a progress line.
struct RunProgress {
    std::string phase;    // "step 3/8 (+2.0 %)"
    int target = 0;       // tenths
    int position = -1;    // tenths, -1 before the first answer
    bool written = false; // a setpoint has been sent (target means nothing before)
    bool done = false;
};

// Told what happens, in the order it happens. Every call has a default that
// does nothing.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // A status answer was taken (the steps' or the ramp's last sample).
    virtual void OnSample(const Sample&) {}
    virtual void OnStepStarted(std::size_t /*index*/, const StepRecord&) {}
    virtual void OnStepFinished(std::size_t /*index*/, const StepRecord&, const StepFigures&) {}
    // What the run is doing changed.
    virtual void OnPhase(Micros /*now*/, const RunProgress&) {}
    // The adapter hands requests back (said once).
    virtual void OnEcho() {}
    // The line failed (no answers, or the device went away).
    virtual void OnLineLost(Micros /*now*/, const std::string& /*why*/) {}
    // The run has ended; returned: the station confirmed the valve's return.
    virtual void OnFinished(Micros /*now*/, bool /*returned*/) {}
};

class TestRun : public LineClient {
public:
    explicit TestRun(const RunPlan& plan, RunObserver* observer = nullptr);

    // The driver's calls (LineClient). A stop request sends the valve back
    // within a bounded time; a second one while that goes on ends the run at
    // once. End() tells the steps not yet told, then the end.
    void Begin(Micros now) override;
    void Stop(Micros now, StopRequest request) override;
    void OnBytes(const std::uint8_t* data, std::size_t n, Micros now) override;
    void OnLineBroken(Micros now, const std::string& why) override;
    std::vector<std::uint8_t> Advance(Micros now) override;
    void OnWritten(Micros lastByteAt) override;
    bool Finished(Micros now) const override;
    Micros WakeAt(Micros now) const override;
    void End(Micros now) override;

    Micros LineTimeUs(std::size_t n) const override { return plan_.line.CharsUs(static_cast<int>(n)); }

    const RunPlan& plan() const { return plan_; }
    RunProgress Progress() const;
    Outcome outcome() const { return outcome_; }
    const std::string& failure() const { return failure_; }
    // The run's length: Begin() to End().
    Micros durationUs() const { return endedAt_ - begunAt_; }
    const TestCourse& course() const { return course_; }
    const StepSequence& sequence() const { return course_.sequence(); }
    const MasterLink& link() const { return link_; }
    const std::vector<Micros>& turnarounds() const { return turnarounds_; }
    // The figures of step i (as the summary and the step's line give them).
    StepFigures Figures(std::size_t i) const;
    // The steps' and the ramp's samples, in order.
    std::vector<Sample> AllSamples() const;
    // The ramp's figures, when a ramp ran far enough to have any.
    std::optional<RampFigures> Ramp() const;
    // A return was due (not --stay, and something was written).
    bool ReturnWanted() const;
    // "returned to 50.0 %: confirmed by the station ...", "left at 50.0 % ..." ...
    std::string EndText() const;

private:
    void Handle(const LinkEvent& ev, Micros now);
    void LineFailed(const std::string& why, bool canWrite, Micros now);
    Micros ReturnBudgetUs(bool lineQuiet) const;
    void NoteEcho();
    // After the writes of a turn: steps ended, the phase.
    void AfterTurn(Micros now);
    void TellStartedSteps();
    void TellFinishedSteps(bool all);

    RunPlan plan_;
    RunObserver* observer_;
    RunObserver none_;
    MasterLink link_;
    TestCourse course_;
    Outcome outcome_ = Outcome::Completed;
    std::string failure_;
    bool ending_ = false;
    bool echoNoted_ = false;
    bool hungUp_ = false;
    Micros begunAt_ = 0;
    Micros endedAt_ = 0;
    Micros endBy_ = 0;
    Micros lastGood_ = 0;
    Micros turnAt_ = 0;           // the time of the turn whose write is out
    int pendingSetpoint_ = -1;    // the setpoint write in flight, if any
    int writing_ = -1;            // the setpoint Advance() handed out, until OnWritten
    bool writeOut_ = false;       // Advance() handed out bytes
    std::uint8_t lastException_ = 0;
    std::string lastPhase_;
    bool phaseTold_ = false;
    std::size_t startedSteps_ = 0;
    std::size_t reportedSteps_ = 0;
    std::vector<Micros> turnarounds_;
};

// What the run leaves behind, raw, for SummariseRun: the figures as the
// samples give them, and the reason of a step that was not measured.
RunResult ResultOf(const TestRun& run, const RunContext& context);

// "the line went away (/dev/ttyUSB0: hang-up)"
std::string LineGoneText(const std::string& device, const std::string& error);
// "cannot write to /dev/ttyUSB0: Input/output error"
std::string WriteFailedText(const std::string& device, const std::string& error);
// "step 3/8 50.0 -> 52.0 %: dead 40 ms, T63 ..." (without a newline)
std::string StepLine(std::size_t index, int count, const StepRecord& step, const StepFigures& f);

}  // namespace steptest
