/*
 * Drives a step test as a state machine: wait for the first answer, move to the start, run the
 * steps, optionally search the dead band, then return to the original position. The caller feeds
 * each answer to OnSample, asks WriteWanted whether a setpoint is due, and reports the write
 * through OnSetpointSent or OnSetpointUnconfirmed. SetTarget only arms a write; a phase's clock
 * starts when that write is reported, and Advance judges nothing before then. Setpoints and
 * positions are in tenths of a percent, so 1000 is 100 %.
 */
#include "StepSequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace steptest {

int ClampSetpoint(int tenths) { return std::clamp(tenths, 0, 1000); }

StepSequence::StepSequence(const SequenceConfig& config) : config_(config) {}

void StepSequence::OnSample(Micros t, int position, bool signalLoss, bool pressureLow) {
    // The sample carries the setpoint last sent, not a target still waiting to go out.
    samples_.push_back({t, written_, position, signalLoss, pressureLow});
    if (phase_ == Phase::WaitFirst) {
        originalPosition_ = position;
        Enter(Phase::ToStart);
        SetTarget(ClampSetpoint(config_.startSetpoint));
        return;
    }
    Advance(t);
}

std::optional<int> StepSequence::WriteWanted(Micros now) const {
    if (phase_ == Phase::WaitFirst || phase_ == Phase::Done) return std::nullopt;
    // An armed or unconfirmed target goes out at once; otherwise it is repeated after resendUs.
    // Return has no periodic repeat because its first reported write ends the run.
    if (awaitingWrite_ || resendNow_) return target_;
    if (phase_ != Phase::Return && now - lastWriteAt_ >= config_.resendUs) return target_;
    return std::nullopt;
}

void StepSequence::OnSetpointSent(int setpoint, Micros requestEnd) {
    written_ = setpoint;
    lastWriteAt_ = requestEnd;
    resendNow_ = false;
    // A repeat of a target already under way must not restart the clock, or the step's times would
    // count from the repeat.
    if (!awaitingWrite_ || setpoint != target_) return;
    awaitingWrite_ = false;
    phaseT0_ = requestEnd;
    positionAtT0_ = samples_.empty() ? 0 : samples_.back().position;
    if (phase_ == Phase::Steps && !records_.empty()) records_.back().window.t0 = requestEnd;
    if (phase_ == Phase::Return) Enter(Phase::Done);
}

void StepSequence::OnSetpointUnconfirmed(int setpoint) {
    if (setpoint == target_ && phase_ != Phase::Done) resendNow_ = true;
}

void StepSequence::Abort() {
    if (phase_ == Phase::Done || phase_ == Phase::Return) return;
    if (phase_ == Phase::DeadBand) deadBand_.tested = false;  // cut short: no result
    if (phase_ == Phase::Steps && !records_.empty()) {
        if (awaitingWrite_) {
            records_.pop_back();  // never written
        } else {
            records_.back().window.end = samples_.empty() ? phaseT0_ : samples_.back().t;
        }
    }
    // Targets before Return are clamped to 0 or more, so a negative written_ means nothing was
    // sent and there is nothing to undo.
    if (config_.stay || !haveOriginal() || written_ < 0) {
        Enter(Phase::Done);
        return;
    }
    Enter(Phase::Return);
    SetTarget(originalPosition_);
}

std::string StepSequence::PhaseText() const {
    char text[96];
    switch (phase_) {
    case Phase::WaitFirst: return "waiting for the first answer";
    case Phase::ToStart:
        std::snprintf(text, sizeof text, "moving to the start position %.1f %%", target_ / 10.0);
        return text;
    case Phase::Steps:
        std::snprintf(text, sizeof text, "step %d/%d (%+.1f %%)", stepIndex_ + 1, stepCount(),
                      config_.steps[static_cast<std::size_t>(stepIndex_)] / 10.0);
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

bool StepSequence::Stable(Micros now) const {
    // Waiting a full settleUs after the write keeps samples from before it out of the window
    // below.
    if (now - phaseT0_ < config_.settleUs) return false;
    const int band = static_cast<int>(std::lround(config_.bandPct * 10.0));
    int lo = 1 << 30, hi = -(1 << 30), n = 0;
    for (auto it = samples_.rbegin(); it != samples_.rend() && it->t >= now - config_.settleUs; ++it) {
        lo = std::min(lo, it->position);
        hi = std::max(hi, it->position);
        ++n;
    }
    // One sample alone would show zero spread and pass as stable, so two are needed.
    return n >= 2 && hi - lo <= band;
}

void StepSequence::Advance(Micros now) {
    if (awaitingWrite_ || samples_.empty() || phase_ == Phase::Return || phase_ == Phase::Done) return;
    const int pos = samples_.back().position;
    const int band = std::max(1, static_cast<int>(std::lround(config_.bandPct * 10.0)));
    const Micros age = now - phaseT0_;
    // Moved far enough that a stable position is the new one, not the old.
    auto moved = [&](int change) {
        // Small steps get a lower threshold: with band 5, a change of 10 needs 5 tenths of
        // movement, a change of 4 only 2.
        const int threshold = std::max(1, std::min(band, std::abs(change) / 2));
        return std::abs(pos - positionAtT0_) >= threshold;
    };

    switch (phase_) {
    case Phase::ToStart: {
        // Being near the target also counts, since a valve already at the start need not move.
        const bool there = std::abs(pos - target_) <= band || moved(target_ - positionAtT0_);
        if ((Stable(now) && there) || age >= config_.maxHoldUs) NextStep(now);
        break;
    }
    case Phase::Steps: {
        StepRecord& r = records_.back();
        const bool settled = Stable(now) && moved(r.window.toSetpoint - r.window.fromSetpoint);
        // maxHoldUs ends a step that does not settle; its record is kept with settled false.
        if (settled || age >= config_.maxHoldUs) {
            r.window.end = now;
            r.settled = settled;
            NextStep(now);
        }
        break;
    }
    case Phase::DeadBand: {
        // Must give the same direction as StartDeadBand: with deadBandMax 30, a reversal setpoint
        // of 960 or more searches downwards.
        const int dir = deadBand_.reversalSetpoint >= 1000 - (config_.deadBandMax + 10) ? -1 : 1;
        if (dbStage_ == DbStage::Out || dbStage_ == DbStage::Back) {
            if (!((Stable(now) && moved(config_.deadBandMax + 10)) || age >= config_.maxHoldUs)) break;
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
            // The last change without movement is the dead band: from 500, movement first seen at
            // 503 gives 2, or 0.2 %.
            deadBand_.deadBand = change - 1;
            NextStep(now);
        } else if (age >= config_.deadBandDwellUs) {
            // At the end of the search found is left alone and deadBand holds the largest change
            // tried.
            if (change >= config_.deadBandMax) {
                deadBand_.deadBand = change;
                NextStep(now);
            } else {
                SetTarget(target_ + dir);
            }
        }
        break;
    }
    default:
        break;
    }
}

void StepSequence::NextStep(Micros now) {
    if (phase_ == Phase::DeadBand) {
        Enter(Phase::Return);
    } else {
        while (++stepIndex_ < stepCount()) {
            // Steps add to the last target, not to the start: from 990, +10 gives 1000 and a
            // further +10 is skipped without a record.
            const int to = ClampSetpoint(target_ + config_.steps[static_cast<std::size_t>(stepIndex_)]);
            if (to == target_) continue;  // nothing left to move at the end of the range
            StepRecord r;
            r.window.fromSetpoint = target_;
            r.window.toSetpoint = to;
            // Provisional; OnSetpointSent replaces t0 when the step is written.
            r.window.t0 = now;
            r.window.end = now;
            records_.push_back(r);
            Enter(Phase::Steps);
            SetTarget(to);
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
    const int dir = target_ >= 1000 - approach ? -1 : 1;
    // Out past the search range, back to the start: the last movement is
    // then opposite to the search, which begins with a reversal.
    dbStage_ = DbStage::Out;
    // From 500 with deadBandMax 30 this goes to 540, back to 500, then up in tenths from 501.
    SetTarget(ClampSetpoint(target_ + dir * approach));
}

}  // namespace steptest
