/*
 * Runs a valve through a plan of setpoint moves as a state machine stepped by incoming readings.
 * OnSample stores each reading and passes it to Advance, which decides whether the current target
 * is finished; NextStep then picks the next one and SetTarget leaves it pending. WriteWanted
 * offers the pending target to the caller, and nothing advances until OnSetpointSent reports that
 * write, because its end time is the zero of every wait. Abort and LineLost cut a run short and
 * mark the step record, which JudgeStep later uses to decide which analysed figures may stand.
 */
#include "StepSequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace steptest {

int ClampSetpoint(int tenths) { return std::clamp(tenths, 0, 1000); }

// A reason already recorded in notMeasured wins over the cut. A cut step loses its figures only
// when the analysis saw no movement; one that had begun to move falls through to the end, where at
// most its reason is replaced.
StepFigures JudgeStep(const StepRecord& r, StepFigures f) {
    std::string why = r.notMeasured;
    if (why.empty() && r.cut != StepCut::None && !f.moved)
        why = r.cut == StepCut::Stopped ? "interrupted" : r.silent.empty() ? "the line was lost" : r.silent;
    if (!why.empty()) {
        // Nothing the samples say about this step can stand; what they are
        // (how many, how far apart, where the valve was before) is kept.
        StepFigures none;
        // A fresh StepFigures starts out as measured and settled with zeros for figures, so each
        // of these has to be overwritten or the step would read as a real result of 0 ms.
        none.measured = none.moved = none.settled = false;
        none.reason = "not measured: " + why;
        none.stepPct = f.stepPct;
        none.initialPct = f.initialPct;
        for (double* v : {&none.finalPct, &none.changePct, &none.gain, &none.endRatePctPerS, &none.deadTimeMs,
                          &none.t63Ms, &none.t86Ms, &none.t98Ms, &none.overshootPct, &none.settlingMs})
            *v = std::nan("");
        for (Crossing* c : {&none.dead, &none.t63, &none.t86, &none.t98}) c->ms = std::nan("");
        none.countPct = f.countPct;
        none.samples = f.samples;
        none.samplePeriodMs = f.samplePeriodMs;
        none.maxSampleGapMs = f.maxSampleGapMs;
        return none;
    }
    // A step that was already flat when it was cut keeps the reason the analysis gave it.
    if (r.cut != StepCut::None && !f.settled) {
        // Left before it could settle: not "still moving at the end of the hold".
        f.reason = r.cut == StepCut::Stopped ? "interrupted before it settled"
                   : r.silent.empty()       ? "the line was lost before it settled"
                                            : "the line was lost before it settled (" + r.silent + ")";
    }
    return f;
}

std::vector<int> NamedSteps(const std::string& name) {
    // The setpoint is written in 0.1 % counts: the smallest step is 0.2 %.
    if (name == "small") return {2, -2, 5, -5, 10, -10, 20, -20};
    if (name == "standard") return {10, -10, 20, -20, 50, -50, 100, -100};
    if (name == "large") return {50, -50, 100, -100, 200, -200};
    return {};
}

StepSequence::StepSequence(const SequenceConfig& config) : config_(config) {
    std::vector<int> points = config_.points;
    if (points.empty()) points.push_back(config_.startSetpoint);
    // The first point gets no move entry, since OnSample heads for point_ on the first reading.
    // Points {300, 500} with steps {10, -10} give (300, +10), (300, -10), (500, 0), (500, +10),
    // (500, -10); NextStep takes a delta of 0 as the move to the point.
    for (std::size_t k = 0; k < points.size(); ++k) {
        const int point = ClampSetpoint(points[k]);
        if (k > 0) plan_.push_back({point, 0});
        for (int d : config_.steps) plan_.push_back({point, d});
    }
    point_ = ClampSetpoint(points.front());
}

// Counts planned steps, including those NextStep skips at the end of the range, so it can exceed
// the number of records. stepIndex_ advances over skipped steps too, which keeps "step 3/8"
// consistent.
int StepSequence::stepCount() const {
    int n = 0;
    for (const Move& m : plan_) n += m.delta != 0 ? 1 : 0;
    return n;
}

void StepSequence::OnSample(Micros t, int position, bool signalLoss, bool pressureLow) {
    if (!samples_.empty()) {
        const int d = std::abs(position - samples_.back().position);
        // gcd(0, d) is d, so the first change sets the value and later ones refine it: readings
        // 500, 504, 510 give 4, then 2. It stays 0 until the reading changes, hence the max(1,
        // resolution_) where it is used.
        if (d > 0) resolution_ = std::gcd(resolution_, d);
    }
    samples_.push_back({t, written_, position, signalLoss, pressureLow});
    // The first reading is where the valve was found and is what the run returns to. Advance is
    // not called, as the target just set has not been written.
    if (phase_ == Phase::WaitFirst) {
        originalPosition_ = position;
        Enter(Phase::ToStart);
        SetTarget(point_);
        return;
    }
    Advance(t);
}

std::optional<int> StepSequence::WriteWanted(Micros now) const {
    if (phase_ == Phase::WaitFirst || phase_ == Phase::Done) return std::nullopt;
    if (awaitingWrite_ || resendNow_) return target_;
    // Return has no periodic re-send: its setpoint goes out once, then again only after
    // OnSetpointUnconfirmed asks for it.
    if (phase_ != Phase::Return && now - lastWriteAt_ >= config_.resendUs) return target_;
    return std::nullopt;
}

void StepSequence::OnSetpointSent(int setpoint, Micros requestEnd) {
    written_ = setpoint;
    lastWriteAt_ = requestEnd;
    resendNow_ = false;
    // A re-send of the current target stops here. It renews lastWriteAt_, but must not restart the
    // step's clock or its reference position.
    if (!awaitingWrite_ || setpoint != target_) return;
    awaitingWrite_ = false;
    phaseT0_ = requestEnd;
    positionAtT0_ = samples_.empty() ? 0 : samples_.back().position;
    // Index of the next reading to arrive, so Flat looks only at readings stored after this write.
    phaseSample_ = samples_.size();
    stepConfirmed_ = false;
    lastReadAt_ = requestEnd;
    gapFrom_ = gapTo_ = -1;
    // Replaces the provisional start NextStep put in the record when it chose the step.
    if (phase_ == Phase::Steps && !records_.empty()) records_.back().window.t0 = requestEnd;
}

void StepSequence::OnSetpointUnconfirmed(int setpoint) {
    if (setpoint == target_ && phase_ != Phase::Done) resendNow_ = true;
}

void StepSequence::OnSetpointConfirmed(int setpoint) {
    if (phase_ == Phase::Steps && !awaitingWrite_ && setpoint == target_) stepConfirmed_ = true;
    if (phase_ != Phase::Return || awaitingWrite_ || setpoint != target_) return;
    returnConfirmed_ = true;
    Enter(Phase::Done);
}

void StepSequence::Abort() {
    if (phase_ == Phase::Done || phase_ == Phase::Return) return;
    if (phase_ == Phase::DeadBand) deadBand_.tested = false;  // cut short: no result
    if (phase_ == Phase::Steps && !records_.empty()) {
        if (awaitingWrite_) {
            records_.pop_back();  // never written
        } else {
            StepRecord& r = records_.back();
            // With no reading since the write, the last sample is older than phaseT0_; the max
            // keeps the window from ending before it starts.
            r.window.end = samples_.empty() ? phaseT0_ : std::max(phaseT0_, samples_.back().t);
            r.window.settled = r.settled = false;
            // A cut set by LineLost is kept, so LineLost has to be called before Abort; afterwards
            // the phase is no longer Steps and it returns false.
            if (r.cut == StepCut::None) r.cut = StepCut::Stopped;
        }
    }
    // With written_ below 0 no setpoint has been sent, so there is no move to undo.
    if (config_.stay || !haveOriginal() || written_ < 0) {
        Enter(Phase::Done);
        return;
    }
    Enter(Phase::Return);
    SetTarget(originalPosition_);
}

bool StepSequence::LineLost(const std::string& silent) {
    if (phase_ != Phase::Steps || records_.empty() || awaitingWrite_) return false;
    StepRecord& r = records_.back();
    r.cut = StepCut::LineLost;
    r.silent = stepConfirmed_ ? silent : "setpoint not confirmed, " + silent;
    return true;
}

std::string StepSequence::PhaseText() const {
    char text[96];
    switch (phase_) {
    case Phase::WaitFirst: return "waiting for the first answer";
    case Phase::ToStart:
        std::snprintf(text, sizeof text, "moving to the %s %.1f %%",
                      config_.points.size() > 1 ? "operating point" : "start position", target_ / 10.0);
        return text;
    case Phase::Steps:
        std::snprintf(text, sizeof text, "step %d/%d (%+.1f %%)", stepIndex_ + 1, stepCount(),
                      plan_[static_cast<std::size_t>(planIndex_)].delta / 10.0);
        return text;
    case Phase::DeadBand: return "dead-band search";
    case Phase::Return:
        std::snprintf(text, sizeof text, "returning to %.1f %%", target_ / 10.0);
        return text;
    case Phase::Done: return "done";
    }
    return {};
}

void StepSequence::Enter(Phase phase) { phase_ = phase; }

void StepSequence::SetTarget(int target) {
    target_ = target;
    awaitingWrite_ = true;
}

// True when the reading has levelled off since the current target was written. It says nothing of
// where it levelled off: a valve that has not begun to move is flat too, so callers combine it
// with a test of position.
bool StepSequence::Flat(Micros now) const {
    const Micros age = now - phaseT0_;
    if (age < config_.settleUs || phaseSample_ >= samples_.size()) return false;
    const int count = std::max(1, resolution_);
    // T63 so far: when the reading first came 63 % of the way it has come.
    const int y0 = positionAtT0_;
    // Measured against the way come so far, as the final position is unknown. From 500 to 520 the
    // mark is 12.6, first passed at 513; if that was 2 s after the write, the window becomes 6 s.
    const double sofar = std::abs(samples_.back().position - y0);
    Micros t63 = 0;
    for (std::size_t i = phaseSample_; i < samples_.size(); ++i) {
        if (std::abs(samples_[i].position - y0) >= 0.63 * sofar) {
            t63 = samples_[i].t - phaseT0_;
            break;
        }
    }
    const Micros window = std::max(config_.settleUs, 3 * t63);
    // Also guarantees that the window below does not reach back before the write.
    if (age < window) return false;
    int lo = 1 << 30, hi = -(1 << 30);
    double sumOld = 0, sumNew = 0;
    int nOld = 0, nNew = 0;
    for (auto it = samples_.rbegin(); it != samples_.rend() && it->t >= now - window; ++it) {
        lo = std::min(lo, it->position);
        hi = std::max(hi, it->position);
        if (it->t >= now - window / 2) {
            sumNew += it->position;
            ++nNew;
        } else {
            sumOld += it->position;
            ++nOld;
        }
    }
    // Each half needs two readings, so sparse sampling cannot pass as flat; such a phase runs on
    // to maxHoldUs.
    if (nOld < 2 || nNew < 2 || hi - lo > count) return false;
    // Catches a creep the spread lets through. With a count of 1, an old half at 510 and a new
    // half at 511 spread by one count, but their means differ by 1, not under 0.5. Flicker between
    // 510 and 511 in both halves passes.
    return std::fabs(sumNew / nNew - sumOld / nOld) < count / 2.0;
}

void StepSequence::Advance(Micros now) {
    if (awaitingWrite_ || samples_.empty() || phase_ == Phase::Return || phase_ == Phase::Done) return;
    const int pos = samples_.back().position;
    const int band = std::max(1, static_cast<int>(std::lround(config_.bandPct * 10.0)));
    const Micros age = now - phaseT0_;
    // Moved far enough that a stable position is the new one, not the old.
    auto moved = [&](int change) {
        // Small steps need a smaller threshold than the band: with a band of 2, a change of 2 asks
        // for 1 and a change of 50 asks for 2.
        const int threshold = std::max(1, std::min(band, std::abs(change) / 2));
        return std::abs(pos - positionAtT0_) >= threshold;
    };

    switch (phase_) {
    case Phase::ToStart: {
        // Being near the target covers a valve that was there already; having moved covers one
        // that comes to rest away from its setpoint.
        const bool there = std::abs(pos - target_) <= band || moved(target_ - positionAtT0_);
        if ((Flat(now) && there) || age >= config_.maxHoldUs) NextStep(now);
        break;
    }
    case Phase::Steps: {
        StepRecord& r = records_.back();
        if (samples_.back().t <= phaseT0_) break;  // read before the write: says nothing of the step
        // Keeps the widest gap over the limit. lastReadAt_ starts at the write, so a late first
        // reading counts as a gap as well.
        if (now - lastReadAt_ > config_.lostAfterUs && now - lastReadAt_ > gapTo_ - gapFrom_) {
            gapFrom_ = lastReadAt_;
            gapTo_ = now;
        }
        lastReadAt_ = now;
        const int count = std::max(1, resolution_);
        const bool changed = std::abs(pos - positionAtT0_) >= count;
        if (changed && !firstChangeSeen_) {
            firstChangeSeen_ = true;
            // Carried across steps, so one slow start lengthens the wait of all later ones. With
            // settleUs at 1 s and 0.8 s seen, stillWait is 8 s.
            deadSeenUs_ = std::max(deadSeenUs_, age);
        }
        const bool settled = Flat(now) && moved(r.window.toSetpoint - r.window.fromSetpoint);
        const Micros stillWait = std::max(3 * config_.settleUs, 10 * deadSeenUs_);
        // Still only when the readings covered the whole wait.
        const bool still = !firstChangeSeen_ && gapFrom_ < 0 && age >= stillWait;
        if (settled || still || age >= config_.maxHoldUs) {
            r.window.end = now;
            r.settled = r.window.settled = settled || still;
            r.noMovement = still;
            // Reached only through maxHoldUs: no change was seen, but readings were missing, so
            // neither movement nor its absence can be claimed.
            if (!settled && !still && !firstChangeSeen_ && gapFrom_ >= 0) {
                char why[80];
                std::snprintf(why, sizeof why, "no reading from %.1f s to %.1f s", static_cast<double>(gapFrom_) / 1e6,
                              static_cast<double>(gapTo_) / 1e6);
                r.notMeasured = why;
            }
            // NextStep may append to records_ and so invalidate r; do not use r after this call.
            NextStep(now);
        }
        break;
    }
    case Phase::DeadBand: {
        // Must match the direction chosen in StartDeadBand, or the search would not begin with a
        // reversal.
        const int dir = deadBand_.reversalSetpoint >= 1000 - (config_.deadBandMax + 10) ? -1 : 1;
        if (dbStage_ == DbStage::Out || dbStage_ == DbStage::Back) {
            if (!((Flat(now) && moved(config_.deadBandMax + 10)) || age >= config_.maxHoldUs)) break;
            if (dbStage_ == DbStage::Out) {
                dbStage_ = DbStage::Back;
                SetTarget(deadBand_.reversalSetpoint);
            } else {
                dbStage_ = DbStage::Search;
                dbReference_ = pos;
                SetTarget(deadBand_.reversalSetpoint + dir);
            }
            break;
        }
        const int change = std::abs(target_ - deadBand_.reversalSetpoint);
        if (std::abs(pos - dbReference_) >= 1) {
            deadBand_.found = true;
            // The last increment is the one that moved the valve, so it is not counted: from 500,
            // movement at 504 gives 3. If the search reaches deadBandMax without movement, the
            // whole change is stored and found stays false.
            deadBand_.deadBand = change - 1;
            NextStep(now);
        } else if (age >= config_.deadBandDwellUs) {
            if (change >= config_.deadBandMax) {
                deadBand_.deadBand = change;
                NextStep(now);
            } else {
                // The write of the new target resets phaseT0_, so each increment gets its full
                // dwell.
                SetTarget(target_ + dir);
            }
        }
        break;
    }
    default:
        break;
    }
}

// Goes to the next plan entry that needs a write, then to the dead-band search if asked for, then
// to the return, or straight to Done when the valve is to stay.
void StepSequence::NextStep(Micros now) {
    if (phase_ == Phase::DeadBand) {
        Enter(Phase::Return);
    } else {
        while (++planIndex_ < static_cast<int>(plan_.size())) {
            const Move& m = plan_[static_cast<std::size_t>(planIndex_)];
            if (m.delta == 0) {
                point_ = m.point;
                Enter(Phase::ToStart);
                SetTarget(m.point);
                return;
            }
            ++stepIndex_;
            // Steps add to the last setpoint, not to the position read. From 990, +20 becomes 1000
            // and is marked clipped; from 1000 it changes nothing and leaves no record.
            const int to = ClampSetpoint(target_ + m.delta);
            if (to == target_) continue;  // nothing left to move at the end of the range
            StepRecord r;
            r.window.fromSetpoint = target_;
            r.window.toSetpoint = to;
            r.window.t0 = now;
            r.window.end = now;
            r.point = point_;
            r.requested = m.delta;
            r.clipped = to != target_ + m.delta;
            // The record exists before its setpoint is written, which is why Abort removes it
            // while the write is still pending.
            records_.push_back(r);
            Enter(Phase::Steps);
            SetTarget(to);
            firstChangeSeen_ = false;
            return;
        }
        if (config_.deadBandTest) {
            StartDeadBand(now);
            return;
        }
        Enter(Phase::Return);
    }
    if (config_.stay || !haveOriginal()) {
        Enter(Phase::Done);
        return;
    }
    SetTarget(originalPosition_);
}

void StepSequence::StartDeadBand(Micros now) {
    (void)now;
    Enter(Phase::DeadBand);
    deadBand_.tested = true;
    deadBand_.reversalSetpoint = target_;
    const int approach = config_.deadBandMax + 10;
    // Goes down when there is no room above. With deadBandMax 20 the approach is 30: from 500 the
    // targets are 530, 500, 501, 502 and on; from 980 they are 950, 980, 979 and on.
    const int dir = target_ >= 1000 - approach ? -1 : 1;
    // Out past the search range, back to the start: the last movement is
    // then opposite to the search, which begins with a reversal.
    dbStage_ = DbStage::Out;
    SetTarget(ClampSetpoint(target_ + dir * approach));
}

}  // namespace steptest
