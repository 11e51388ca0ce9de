/*
 * Runs the line as a state machine that a driver turns: bytes arrive through OnBytes, Advance
 * moves time on and returns the request to send, and WakeAt says when the next turn is due. Before
 * polling, bytes pass through the splitter and decoder in search of another master; while polling
 * they go to link_, whose events end in Handle. A setpoint waits in pendingWrite_, moves to
 * inFlight_ when sent, and its outcome leaves through Result. Handoffs and permission to poll are
 * only noted when asked for and carried out in a later Advance.
 */
#include "LiveLine.h"

#include <algorithm>

#include "AdapterNotes.h"

namespace diagnostics {

namespace {

// Nothing due: looked at again after this long all the same.
constexpr Micros kNapUs = 1000000;

steptest::LinkTiming TimingOf(const serial::LineFormat& format) {
    steptest::LinkTiming timing;
    timing.charUs = format.CharsUs(1);
    timing.silenceUs = format.FrameSilenceUs();
    return timing;
}

}  // namespace

// A null observer is replaced by the do-nothing none_, so the calls through observer_ need no
// check.
LiveLine::LiveLine(const LiveSettings& settings, LiveObserver* observer)
    : settings_(settings),
      observer_(observer ? observer : &none_),
      link_(settings.station, TimingOf(settings.format)),
      splitter_(settings.format) {}

void LiveLine::Begin(Micros now) {
    if (!begun_) {
        begun_ = true;
        listenEnd_ = now + settings_.listenUs;
        return;
    }
    if (phase_ != Phase::Polling || !takenBack_) return;
    // Back from a test: the silence counts from here, and the test's last
    // exchange is given its gap before the next request.
    takenBack_ = false;
    // Without this restart the time spent in the test would count as silence and could be reported
    // at the next turn.
    lastGood_ = now;
    notBefore_ = now + settings_.format.FrameSilenceUs();
    if (silent_) {
        silent_ = false;
        observer_->OnSilence(now, {});
    }
}

// Both kinds of stop count alike: from the first, Advance sends nothing more; from the second,
// Finished no longer waits for an answer.
void LiveLine::Stop(Micros, steptest::StopRequest) { ++stops_; }

void LiveLine::OnBytes(const std::uint8_t* data, std::size_t n, Micros now) {
    if (phase_ == Phase::Listening || phase_ == Phase::AnotherMaster) {
        // The whole chunk shares one arrival time, so the last field marks each byte that followed
        // another in the same chunk.
        for (std::size_t k = 0; k < n; ++k) splitter_.Push({now, data[k], false, k > 0}, &frames_);
        TakeFrames(now);
    } else if (phase_ == Phase::Polling) {
        Handle(link_.OnBytes(data, n, now), now);
    }
}

void LiveLine::OnLineBroken(Micros now, const std::string& why) {
    if (phase_ == Phase::Ended) return;
    // Set before the results go out, so a write asked for from within a callback is turned down as
    // NotPolling instead of being queued on a dead line.
    phase_ = Phase::Ended;
    lost_ = why;
    if (inFlight_ >= 0) Result(inFlight_, WriteOutcome::Closed);
    inFlight_ = -1;
    if (pendingWrite_ >= 0) Result(pendingWrite_, WriteOutcome::Closed);
    pendingWrite_ = -1;
    observer_->OnLineLost(now, why);
}

std::vector<std::uint8_t> LiveLine::Advance(Micros now) {
    if (phase_ == Phase::Listening || phase_ == Phase::AnotherMaster) Listen(now);
    if (phase_ != Phase::Polling) return {};
    // Takes at most two events that fall due at the same moment, and stops early when there is
    // none.
    for (int i = 0; i < 2; ++i) {
        const steptest::LinkEvent ev = link_.OnTime(now);
        if (ev.kind == steptest::EventKind::None) break;
        Handle(ev, now);
    }
    // Said once per silence, since silent_ holds it back until a good answer. With 3000000 and the
    // last good answer at 10 s, the first turn at or after 13 s reports it.
    if (!silent_ && now - lastGood_ >= settings_.silentAfterUs) {
        silent_ = true;
        observer_->OnSilence(now, steptest::NoAnswerReason(link_.counters(), settings_.station, settings_.device,
                                                           settings_.format.Describe()));
    }
    // Past this point the link is free to send, so a handoff can't cut into an exchange. After a
    // stop neither a handoff nor a request gets through.
    if (stops_ > 0 || now < notBefore_ || !link_.CanSend(now)) return {};
    if (handoffWanted_) {
        // Between two exchanges: the test takes the line from here.
        handoffWanted_ = false;
        phase_ = Phase::HandedOver;
        // A write queued before the handoff was asked for is dropped with an outcome; it does not
        // wait for the test to end.
        if (pendingWrite_ >= 0) Result(pendingWrite_, WriteOutcome::TestRunning);
        pendingWrite_ = -1;
        return {};
    }
    // Reckoned from the line speed because the bytes have not been written yet; OnWritten passes
    // on the time of the last byte later.
    const Micros requestEnd = now + LineTimeUs(rtu::kRequestLength);
    rtu::RequestFrame frame;
    // A waiting write goes ahead of the next status request, and takes its place for this
    // exchange.
    if (pendingWrite_ >= 0) {
        frame = link_.BeginSetpoint(static_cast<std::uint16_t>(pendingWrite_), requestEnd);
        inFlight_ = pendingWrite_;
        pendingWrite_ = -1;
    } else {
        frame = link_.BeginStatus(requestEnd);
    }
    lastRequest_ = frame;
    lastAnswered_ = false;
    return {frame.begin(), frame.end()};
}

void LiveLine::OnWritten(Micros lastByteAt) { link_.RequestLeft(lastByteAt); }

bool LiveLine::Finished(Micros) const {
    if (phase_ == Phase::Ended || phase_ == Phase::HandedOver) return true;
    if (stops_ == 0) return false;
    // After a single stop only a polled link still waiting for its answer keeps the run going.
    return stops_ > 1 || phase_ != Phase::Polling || link_.state() != steptest::MasterLink::State::Waiting;
}

// Takes the earliest time that matters in this phase, at most kNapUs ahead and never before now.
// With now at 5.0 s, the last good answer at 2.5 s and a 3 s limit, the silence check gives 5.5 s,
// ahead of the 6.0 s nap.
Micros LiveLine::WakeAt(Micros now) const {
    Micros wake = now + kNapUs;
    const auto take = [&wake](Micros t) { wake = std::min(wake, t); };
    switch (phase_) {
    case Phase::Listening:
        // A frame still open at the end of the listening time is heard out.
        if (!splitter_.Deadline()) take(listenEnd_);
        [[fallthrough]];
    case Phase::AnotherMaster:
        if (const auto d = splitter_.Deadline()) take(*d);
        if (allowWanted_) take(now);
        break;
    case Phase::Polling: {
        if (const Micros d = link_.NextDeadline(); d >= 0) take(d);
        if (!silent_) take(lastGood_ + settings_.silentAfterUs);
        const bool idle = link_.state() == steptest::MasterLink::State::Idle;
        // A notBefore_ already past becomes now through the max below, so an idle link gets its
        // next request without a nap.
        if (idle && stops_ == 0) take(notBefore_);
        break;
    }
    case Phase::HandedOver:
    case Phase::Ended:
        break;
    }
    return std::max(wake, now);
}

void LiveLine::End(Micros) {
    // A handed-over line must keep its phase when the driver ends the run, or TakeBack would have
    // nothing to resume.
    if (phase_ == Phase::HandedOver) return;
    phase_ = Phase::Ended;
    if (inFlight_ >= 0) Result(inFlight_, WriteOutcome::Closed);
    inFlight_ = -1;
    if (pendingWrite_ >= 0) Result(pendingWrite_, WriteOutcome::Closed);
    pendingWrite_ = -1;
}

void LiveLine::AllowPolling() {
    // Permission given in any other phase is not remembered.
    if (phase_ == Phase::AnotherMaster) allowWanted_ = true;
}

void LiveLine::WriteSetpoint(int setpoint) {
    if (setpoint < 0 || setpoint > 1000) return Result(setpoint, WriteOutcome::OutOfRange);
    if (phase_ == Phase::HandedOver) return Result(setpoint, WriteOutcome::TestRunning);
    if (phase_ != Phase::Polling || stops_ > 0) return Result(setpoint, WriteOutcome::NotPolling);
    if (handoffWanted_) return Result(setpoint, WriteOutcome::TestRunning);
    // Only one write can wait: 400 followed by 550 before the next turn reports 400 as Replaced
    // and sends 550. One already in flight is untouched.
    if (pendingWrite_ >= 0) Result(pendingWrite_, WriteOutcome::Replaced);
    pendingWrite_ = setpoint;
}

bool LiveLine::RequestHandoff() {
    if (phase_ != Phase::Polling || stops_ > 0) return false;
    handoffWanted_ = true;
    return true;
}

bool LiveLine::CancelHandoff() {
    const bool was = handoffWanted_;
    handoffWanted_ = false;
    return was;
}

void LiveLine::TakeBack() {
    if (phase_ != Phase::HandedOver) return;
    phase_ = Phase::Polling;
    // No time is known here, so Begin restarts the silence count and the gap.
    takenBack_ = true;
}

std::optional<rtu::RequestFrame> LiveLine::Unanswered() const {
    if (lastAnswered_) return std::nullopt;
    return lastRequest_;
}

void LiveLine::Listen(Micros now) {
    // Frames that the passing of time has completed are taken first, since one may switch the
    // phase to AnotherMaster and so keep the next step from starting to poll.
    splitter_.Idle(now, &frames_);
    TakeFrames(now);
    if (phase_ == Phase::Listening && now >= listenEnd_ && !splitter_.Deadline()) StartPolling(now);
    else if (phase_ == Phase::AnotherMaster && allowWanted_) StartPolling(now);
}

void LiveLine::TakeFrames(Micros now) {
    for (monitor::RawFrame& f : frames_) {
        const monitor::Decoded d = decoder_.Decode(std::move(f));
        // A request with a good CRC, or a station's answer to one: a master
        // other than this window is on the line.
        if (!d.crcOk || !(monitor::IsRequest(d.kind) || monitor::IsAnswer(d.kind))) continue;
        // Asked before heardFrame_ is set, because only the first frame with a good CRC can
        // qualify.
        const bool late = IsLateAnswer(d);
        heardFrame_ = true;
        if (late) {
            ++lateAnswers_;
            continue;
        }
        const bool first = phase_ == Phase::Listening;
        if (first) phase_ = Phase::AnotherMaster;
        observer_->OnForeignFrame(now, d.Describe(), first);
    }
    frames_.clear();
}

bool LiveLine::IsLateAnswer(const monitor::Decoded& d) const {
    // Only the first frame heard, only while listening, and only an answer
    // to the very request that was left.
    if (heardFrame_ || phase_ != Phase::Listening || !settings_.leftUnanswered) return false;
    const rtu::RequestFrame& left = *settings_.leftUnanswered;
    // The answer to a write repeats the request whole (heard alone, it
    // reads as a request).
    if (left[1] == rtu::kFnSetpoint && std::equal(left.begin(), left.end(), d.frame.bytes.begin(), d.frame.bytes.end()))
        return true;
    if (!monitor::IsAnswer(d.kind) || !d.station || !d.function) return false;
    // A request addressed to 0 names no single station, so the answering address is not compared.
    if (left[0] != 0 && *d.station != left[0]) return false;
    // An exception carries the function code with its top bit set: 0x83 masked gives 0x03, the
    // code of the request.
    if ((*d.function & 0x7F) != left[1]) return false;
    // A write is answered by its copy (above) or an exception.
    return d.kind == monitor::Kind::Exception || left[1] != rtu::kFnSetpoint;
}

void LiveLine::StartPolling(Micros now) {
    allowWanted_ = false;
    phase_ = Phase::Polling;
    lastGood_ = now;
    observer_->OnPollingStarted(now);
}

void LiveLine::Handle(const steptest::LinkEvent& ev, Micros now) {
    using steptest::EventKind;
    if (ev.kind == EventKind::None) return;
    // Even an exception or a damaged answer settles the request for Unanswered, but only a status
    // or an echo restarts the silence count below.
    if (ev.kind != EventKind::Timeout) lastAnswered_ = true;
    if (ev.kind == EventKind::Status || ev.kind == EventKind::Echo) {
        lastGood_ = now;
        if (silent_) {
            silent_ = false;
            observer_->OnSilence(now, {});
        }
    }
    if (ev.kind == EventKind::Status) {
        LiveSample s;
        s.t = ev.requestEnd + settings_.format.FrameSilenceUs();
        s.position = ev.position;
        // Samples carry the confirmed setpoint, so a write still in flight does not show in them
        // yet.
        s.setpoint = confirmed_;
        s.signalLoss = ev.signalLoss;
        s.pressureLow = ev.pressureLow;
        observer_->OnSample(now, s);
        return;
    }
    if (ev.setpointRequest && inFlight_ >= 0) {
        const int sp = inFlight_;
        // Cleared before the outcome is reported, so each write sent gets one result.
        inFlight_ = -1;
        switch (ev.kind) {
        case EventKind::Echo:
            confirmed_ = sp;
            Result(sp, WriteOutcome::Confirmed);
            break;
        case EventKind::Exception: Result(sp, WriteOutcome::Refused, ev.exceptionCode); break;
        case EventKind::Timeout: Result(sp, WriteOutcome::NoAnswer); break;
        default: Result(sp, WriteOutcome::BadAnswer); break;
        }
    }
    observer_->OnExchange(now);
}

void LiveLine::Result(int setpoint, WriteOutcome outcome, std::uint8_t code) {
    WriteResult r;
    r.setpoint = setpoint;
    r.outcome = outcome;
    r.exceptionCode = code;
    observer_->OnWriteResult(r);
}

}  // namespace diagnostics
