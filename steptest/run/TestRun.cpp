/*
 * Drives one test run over the link without reading a clock: the calls bring the time. The caller
 * starts with Begin, then in each turn calls Advance, writes the bytes it returns, reports
 * OnWritten or OnLineBroken, and feeds received bytes to OnBytes until Finished; End closes the
 * run. Link events reach the course through Handle, the course says which setpoint to write, and
 * the observer hears of steps and phases as a turn ends. ResultOf gathers the record, EndText the
 * closing words on the valve.
 */
#include "TestRun.h"

#include "RunFields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace steptest {

namespace {

LinkTiming Timing(const RunPlan& p) {
    LinkTiming t;
    t.echo = p.echo;
    t.charUs = p.line.CharsUs(1);
    t.silenceUs = p.line.FrameSilenceUs();
    t.statusTimeoutUs = p.timeoutUs;
    t.setpointTimeoutUs = p.timeoutUs;
    return t;
}

// The steps' course with the run's lost-line limit: no step is called still
// across a gap in its readings longer than that.
SequenceConfig SequenceOf(const RunPlan& p) {
    SequenceConfig c = p.sequence;
    c.lostAfterUs = p.lostAfterUs;
    return c;
}

// "T63 2499.4 ms", "T63 2499.4* ms" (next to a gap in the samples), "T63 -":
// to the decimals the record keeps it to; "dead <=44 ms" when it is the time
// of the first reading that moved (whole ms, rounded up).
std::string Time(const char* name, const Crossing& c, const char* key) {
    if (std::isnan(c.ms)) return std::string(name) + " -";
    // The first reading that moved: known to the sample interval, no finer.
    if (c.atSample)
        return std::string(name) + " <=" + FixedText(std::ceil(c.ms - 1e-9), 0) + (c.flagged ? "*" : "") + " ms";
    return std::string(name) + " " + FixedText(c.ms, StepField(key).decimals) + (c.flagged ? "*" : "") + " ms";
}

}  // namespace

std::string LineGoneText(const std::string& device, const std::string& error) {
    return "the line went away (" + device + ": " + error + ")";
}

std::string WriteFailedText(const std::string& device, const std::string& error) {
    return "cannot write to " + device + ": " + error;
}

// Setpoints are in tenths of a percent, so 505 prints as 50.5, and index counts from 0. An
// unmeasured step shows only its reason and an unmoved one only that; overshoot and gain are given
// together, when the gain is known.
std::string StepLine(std::size_t index, int count, const StepRecord& r, const StepFigures& f) {
    char head[64];
    std::snprintf(head, sizeof head, "step %zu/%d %.1f -> %.1f %%: ", index + 1, count, r.window.fromSetpoint / 10.0,
                  r.window.toSetpoint / 10.0);
    std::string line = head;
    if (!f.measured) {
        line += f.reason;
    } else if (!f.moved) {
        line += "no movement";
    } else {
        line += Time("dead", f.dead, "dead_time_ms") + ", " + Time("T63", f.t63, "t63_ms") + ", " +
                Time("T86", f.t86, "t86_ms") + ", " + Time("T98", f.t98, "t98_ms");
        if (!std::isnan(f.gain))
            line += ", overshoot " + FixedText(f.overshootPct, StepField("overshoot_pct").decimals) + " %, gain " +
                    FixedText(f.gain, StepField("travel_gain").decimals);
        if (!f.reason.empty()) line += " (" + f.reason + ")";
        if (f.AnyFlagged()) line += " (* next to a gap in the samples)";
    }
    return line;
}

TestRun::TestRun(const RunPlan& plan, RunObserver* observer)
    : plan_(plan),
      observer_(observer ? observer : &none_),
      link_(plan.address, Timing(plan)),
      course_(SequenceOf(plan), plan.ramp) {}

void TestRun::Begin(Micros now) {
    begunAt_ = now;
    // The silence limit counts from here until the first good answer, so Begin must come before
    // the first Advance.
    lastGood_ = now;
}

void TestRun::Stop(Micros now, StopRequest request) {
    // The first request aborts the course and leaves time for the return write; a second one moves
    // the deadline to now, so that Finished turns true at once. After a line failure a request
    // changes nothing.
    if (ending_ && outcome_ == Outcome::Interrupted) {
        endBy_ = now;  // a second request: leave at once
    } else if (outcome_ == Outcome::Completed) {
        outcome_ = Outcome::Interrupted;
        failure_ = request == StopRequest::Interrupt ? "interrupted" : "terminated";
        course_.Abort();
        ending_ = true;
        endBy_ = now + ReturnBudgetUs(false);
    }
}

void TestRun::OnBytes(const std::uint8_t* data, std::size_t n, Micros now) {
    Handle(link_.OnBytes(data, n, now), now);
}

void TestRun::OnLineBroken(Micros now, const std::string& why) {
    LineFailed(why, false, now);
    // OnWritten will not come for this write, so the turn is closed here; clearing writing_ keeps
    // the setpoint from being counted as sent.
    if (writeOut_) {  // the write of this turn failed
        writeOut_ = false;
        writing_ = -1;
        AfterTurn(turnAt_);
    }
}

// canWrite tells a silent station, where the return is still tried, from a device that is gone,
// which ends the run at once through hungUp_.
void TestRun::LineFailed(const std::string& why, bool canWrite, Micros now) {
    // Only the first failure sets the outcome and its reason; a later one can still set hungUp_. A
    // failure after a stop request replaces Interrupted.
    if (outcome_ != Outcome::LineFailed) {
        outcome_ = Outcome::LineFailed;
        failure_ = why;
        char silent[120];
        std::snprintf(silent, sizeof silent, "line silent from %.1f s to %.1f s",
                      static_cast<double>(lastGood_ - begunAt_) / 1e6, static_cast<double>(now - begunAt_) / 1e6);
        // Must come before Abort: the course passes LineLost on only while its steps are running,
        // and Abort may move it past them.
        course_.LineLost(silent);
        observer_->OnLineLost(now, why);
    }
    course_.Abort();
    if (!canWrite) hungUp_ = true;
    if (!ending_) {
        ending_ = true;
        endBy_ = now + (canWrite ? ReturnBudgetUs(true) : 0);
    }
}

// How long the return write is repeated before the run gives up on it: a
// few exchanges with their timeouts, at least 2 s when the line has gone
// quiet (it may come back), 1 s after a stop request (a second one leaves at
// once).
Micros TestRun::ReturnBudgetUs(bool lineQuiet) const {
    // With a timeout of 500 ms and characters of 1 ms, an exchange counts 530 ms: 2.12 s for a
    // quiet line and 1.06 s after a stop. With a timeout of 100 ms the minimums of 2 s and 1 s
    // apply. Without a set timeout, 13 characters plus 100 ms stand for it.
    const Micros timeout = plan_.timeoutUs > 0 ? plan_.timeoutUs : plan_.line.CharsUs(13) + 100000;
    const Micros exchange = plan_.line.CharsUs(30) + timeout;
    return lineQuiet ? std::max<Micros>(2000000, 4 * exchange) : std::max<Micros>(1000000, 2 * exchange);
}

void TestRun::NoteEcho() {
    if (echoNoted_ || !link_.echoSeen()) return;
    echoNoted_ = true;
    observer_->OnEcho();
}

// Only good answers move lastGood_. An exception, a timeout or a bad answer leaves it, so a
// station that answers with nothing but exceptions is also given up after lostAfterUs.
void TestRun::Handle(const LinkEvent& ev, Micros now) {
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
        const Micros t = ev.requestEnd + plan_.line.FrameSilenceUs();
        course_.OnSample(t, ev.position, ev.signalLoss, ev.pressureLow);
        if (course_.HaveSamples()) observer_->OnSample(course_.LastSample());
        break;
    }
    case EventKind::Echo:
        NoteEcho();
        lastGood_ = now;
        turnarounds_.push_back(ev.turnaroundUs);
        if (ev.setpointRequest) course_.OnSetpointConfirmed(pendingSetpoint_);
        break;
    case EventKind::Exception:
        lastException_ = ev.exceptionCode;
        if (ev.setpointRequest) course_.OnSetpointUnconfirmed(pendingSetpoint_);
        break;
    case EventKind::Timeout:
    case EventKind::BadAnswer:
        if (ev.setpointRequest) course_.OnSetpointUnconfirmed(pendingSetpoint_);
        break;
    }
    if (ev.setpointRequest) pendingSetpoint_ = -1;
}

std::vector<std::uint8_t> TestRun::Advance(Micros now) {
    turnAt_ = now;
    writeOut_ = false;
    writing_ = -1;
    // Expired requests are dealt with first: an unanswered write goes back to the course as
    // unconfirmed before WriteWanted is asked below, so it can be repeated in this turn.
    Handle(link_.OnTime(now), now);

    if (!ending_ && now - lastGood_ >= plan_.lostAfterUs) {
        char why[400];
        if (lastException_)
            std::snprintf(why, sizeof why, "station %d answers only with exception %u", plan_.address,
                          static_cast<unsigned>(lastException_));
        else if (!course_.HaveSamples())
            std::snprintf(why, sizeof why, "%s",
                          NoAnswerReason(link_.counters(), plan_.address, plan_.device, plan_.line.Describe()).c_str());
        else
            std::snprintf(why, sizeof why, "no answer from station %d for %.1f s", plan_.address,
                          static_cast<double>(now - lastGood_) / 1e6);
        LineFailed(why, true, now);
    }

    // The run's own end: the return write is repeated for a bounded time.
    if (!ending_ && course_.Returning()) {
        // From here on the silence check above is off and no more status requests go out; only the
        // return write is repeated, until endBy_.
        ending_ = true;
        endBy_ = now + ReturnBudgetUs(true);
    }

    std::vector<std::uint8_t> out;
    if (!hungUp_ && link_.CanSend(now)) {
        // Until the driver says when it left, the request leaves now.
        const Micros end = now + LineTimeUs(rtu::kRequestLength);
        const auto sp = course_.WriteWanted(now);
        if (sp) {
            const auto frame = link_.BeginSetpoint(static_cast<std::uint16_t>(*sp), end);
            out.assign(frame.begin(), frame.end());
            writing_ = *sp;
        } else if (!ending_ && !course_.Done()) {
            const auto frame = link_.BeginStatus(end);
            out.assign(frame.begin(), frame.end());
        }
    }
    // With nothing to send the turn ends here; otherwise OnWritten or OnLineBroken ends it, so the
    // observer hears of the phase as it is after the write.
    if (out.empty()) AfterTurn(now);
    else writeOut_ = true;
    return out;
}

void TestRun::OnWritten(Micros lastByteAt) {
    if (!writeOut_) return;
    writeOut_ = false;
    // Gives the link the time the last byte really left, in place of the estimate from Advance;
    // samples are timed from the end of the request, so an error here would shift them.
    link_.RequestLeft(lastByteAt);
    if (writing_ >= 0) {
        pendingSetpoint_ = writing_;
        course_.OnSetpointSent(writing_, lastByteAt);
        writing_ = -1;
    }
    AfterTurn(turnAt_);
}

void TestRun::AfterTurn(Micros now) {
    TellFinishedSteps(false);
    const RunProgress p = Progress();
    if (!phaseTold_ || p.phase != lastPhase_) {
        phaseTold_ = true;
        lastPhase_ = p.phase;
        observer_->OnPhase(now, p);
    }
}

void TestRun::TellStartedSteps() {
    const auto& steps = course_.sequence().steps();
    while (startedSteps_ < steps.size()) {
        observer_->OnStepStarted(startedSteps_, steps[startedSteps_]);
        ++startedSteps_;
    }
}

void TestRun::TellFinishedSteps(bool all) {
    TellStartedSteps();
    const auto& steps = course_.sequence().steps();
    // While the sequence is in its steps, the last record is the one still running: with 3
    // records, 2 are finished. In later phases, or with all set, every record counts. The empty
    // test keeps the unsigned 0 - 1 from wrapping round to a huge count.
    const std::size_t finished =
        steps.empty() || all ? steps.size() : steps.size() - (course_.sequence().phase() == Phase::Steps ? 1 : 0);
    while (reportedSteps_ < finished) {
        observer_->OnStepFinished(reportedSteps_, steps[reportedSteps_], Figures(reportedSteps_));
        ++reportedSteps_;
    }
}

bool TestRun::Finished(Micros now) const {
    // Done when the course is and its last write has been answered (or
    // given up), or when the time to end has run out.
    const bool idle = link_.state() != MasterLink::State::Waiting;
    return (course_.Done() && idle) || hungUp_ || (ending_ && now >= endBy_);
}

// Takes the earliest of 100 ms from now, the link's next deadline (negative when there is none)
// and the limit now in force: the silence limit during the run, endBy_ while ending. An idle link
// with something to send wakes at once; while ending that needs a wanted write, or the caller
// would spin without sending.
Micros TestRun::WakeAt(Micros now) const {
    Micros wake = now + 100000;
    const Micros next = link_.NextDeadline();
    if (next >= 0) wake = std::min(wake, next);
    if (!ending_) wake = std::min(wake, lastGood_ + plan_.lostAfterUs);
    else wake = std::min(wake, endBy_);
    if (link_.state() == MasterLink::State::Idle && (!ending_ || course_.WriteWanted(now)))
        wake = now;  // something to send
    return wake;
}

void TestRun::End(Micros now) {
    endedAt_ = now;
    // Also closes a step that was cut off, so that each started step is reported finished before
    // OnFinished.
    TellFinishedSteps(true);
    observer_->OnFinished(now, course_.returnConfirmed());
}

RunProgress TestRun::Progress() const {
    RunProgress p;
    p.phase = course_.PhaseText();
    p.target = course_.target();
    p.position = course_.lastPosition();
    p.written = course_.anyWritten();
    p.done = course_.Done();
    return p;
}

// The settings match those in ResultOf, so the line shown during the run and the record agree;
// change them in both places. at() throws for an index without a record.
StepFigures TestRun::Figures(std::size_t i) const {
    const StepRecord& r = course_.sequence().steps().at(i);
    AnalysisSettings a;
    a.bandPct = plan_.sequence.bandPct;
    a.finalWindowUs = plan_.sequence.settleUs;
    return JudgeStep(r, AnalyzeStep(course_.sequence().samples(), r.window, a));
}

// Appending keeps the samples in order of time, since the course feeds the ramp only after the
// steps are done.
std::vector<Sample> TestRun::AllSamples() const {
    std::vector<Sample> all = course_.sequence().samples();
    if (const RampCourse* ramp = course_.ramp()) all.insert(all.end(), ramp->samples().begin(), ramp->samples().end());
    return all;
}

std::optional<RampFigures> TestRun::Ramp() const {
    const RampCourse* ramp = course_.ramp();
    // A riseStart of zero or less is taken as a rise that never began; there are no figures then.
    if (!ramp || ramp->window().riseStart <= 0) return std::nullopt;
    AnalysisSettings a;
    a.bandPct = plan_.sequence.bandPct;
    a.finalWindowUs = plan_.sequence.settleUs;
    const StepSequence& seq = course_.sequence();
    return AnalyzeRamp(ramp->samples(), ramp->window(), StepsLagS(seq.samples(), seq.steps(), a));
}

RunResult ResultOf(const TestRun& run, const RunContext& context) {
    const RunPlan& plan = run.plan();
    const StepSequence& seq = run.sequence();
    RunResult res;
    res.device = plan.device;
    res.format = plan.line.Describe();
    res.address = plan.address;
    res.outcome = run.outcome();
    res.failure = run.failure();
    res.durationUs = run.durationUs();
    res.steps = seq.steps();
    AnalysisSettings a;
    a.bandPct = plan.sequence.bandPct;
    a.finalWindowUs = plan.sequence.settleUs;
    for (const StepRecord& s : res.steps) {
        // figures and notMeasured get one entry per step, at the same index as in steps; an empty
        // text means the step was measured.
        res.figures.push_back(AnalyzeStep(seq.samples(), s.window, a));
        const StepFigures judged = JudgeStep(s, res.figures.back());
        res.notMeasured.push_back(judged.measured ? std::string() : judged.reason);
    }
    res.deadBand = seq.deadBand();
    res.ramp = run.Ramp();
    res.originalPosition = seq.haveOriginal() ? seq.originalPosition() : -1;
    res.returned = run.course().returnConfirmed();
    res.returnWanted = run.ReturnWanted();
    res.lastPosition = run.course().lastPosition();
    // The ramp's samples count with the steps' for the alarms and the line.
    res.samples = run.AllSamples();
    res.counters = run.link().counters();
    res.turnarounds = run.turnarounds();
    res.charUs = plan.line.CharsUs(1);
    res.silenceUs = plan.line.FrameSilenceUs();
    res.pseudoTerminal = context.pseudoTerminal;
    res.adapter = context.adapter;
    return res;
}

// A ramp counts as a reason to return even if the steps wrote nothing. EndText tests the exact
// opposite of this in its middle case, so both must change together.
bool TestRun::ReturnWanted() const {
    const StepSequence& seq = course_.sequence();
    return !plan_.sequence.stay && seq.haveOriginal() && (seq.writtenSetpoint() >= 0 || course_.ramp());
}

// Chooses between three endings: the return was confirmed, no return was due, or one was due but
// not confirmed.
std::string TestRun::EndText() const {
    const StepSequence& seq = course_.sequence();
    char line[300];
    const int at = course_.lastPosition();
    const Micros when = course_.lastPositionAt();
    // Where and when the valve was last read, or that it never was.
    char read[96] = "no position was read";
    char time[32] = "";
    if (at >= 0) {
        std::snprintf(time, sizeof time, "%.3f s", static_cast<double>(when) / 1e6);
        std::snprintf(read, sizeof read, "%.1f %% at %s", at / 10.0, time);
    }
    const bool nothingWritten = !course_.anyWritten();
    if (course_.returnConfirmed()) {
        // The station took the write; where the valve went, the readings after it say.
        const int to = seq.originalPosition();
        // The band in tenths, rounded: 2 % gives 20. With a target of 500, a last reading of 485
        // is "there", while 460 is reported as 4.0 % from it.
        const int band = static_cast<int>(plan_.sequence.bandPct * 10.0 + 0.5);
        int n = std::snprintf(line, sizeof line, "returned to %.1f %%: confirmed by the station; ", to / 10.0);
        const std::size_t rest = sizeof line - static_cast<std::size_t>(n);
        if (at >= 0 && std::abs(at - to) <= band)
            std::snprintf(line + n, rest, "last read there, at %s", read);
        else if (at >= 0)
            std::snprintf(line + n, rest, "not read there yet: last read at %s, %.1f %% from it (it may still travel)",
                          read, std::abs(at - to) / 10.0);
        else
            std::snprintf(line + n, rest, "no position was read");
    } else if (plan_.sequence.stay || !seq.haveOriginal() || (seq.writtenSetpoint() < 0 && !course_.ramp())) {
        // Covers a run told to stay as well as one with nothing to undo. "Left as found" is said
        // only when no setpoint went out in any part of the course.
        if (nothingWritten && at >= 0)
            std::snprintf(line, sizeof line, "left as found: nothing was written; last read at %s", read);
        else if (nothingWritten)
            std::snprintf(line, sizeof line, "left as found: nothing was written and no position was read");
        else if (at >= 0)
            std::snprintf(line, sizeof line, "left at %.1f %% (last read at %s)", at / 10.0, time);
        else
            std::snprintf(line, sizeof line, "left at an unknown position: no position was read");
    } else {
        if (at >= 0)
            std::snprintf(line, sizeof line,
                          "return to %.1f %% not confirmed: the valve may still be at %.1f %% (last read at %s)",
                          seq.originalPosition() / 10.0, at / 10.0, time);
        else
            std::snprintf(line, sizeof line,
                          "return to %.1f %% not confirmed: the valve may still be anywhere (no position was read)",
                          seq.originalPosition() / 10.0);
    }
    return line;
}

}  // namespace steptest
