/*
 * Takes a valve through approach, rise and fall as a state machine without a clock: the caller
 * passes in every time. OnSample stores readings and moves the phases on, WriteWanted names the
 * setpoint to write, and OnSetpointSent reports it back, which starts the settling time or the
 * falling half. Once the rise begins, the due setpoint follows from the time since riseStart
 * alone. The constructor takes the config as it is, so CheckRamp's rules are a precondition.
 */
#include "RampCourse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace steptest {

namespace {

// Rounds up, so a short last increment counts: 0 to 10 by 3 gives 4. An increment of zero would
// divide by zero.
int Increments(const RampConfig& c) { return (c.hi - c.lo + c.increment - 1) / c.increment; }

}  // namespace

Micros RampConfig::DwellUs() const {
    return static_cast<Micros>(std::llround(increment / 10.0 / ratePctPerS * 1e6));
}

// Both legs share HI but LO is held at each end: 4 increments give 9 dwells.
Micros RampConfig::RampUs() const { return (2 * Increments(*this) + 1) * DwellUs(); }

std::string CheckRamp(const RampConfig& c) {
    if (c.lo < 0 || c.hi > 1000 || c.lo >= c.hi) return "the ramp needs 0 <= LO < HI <= 100 %";
    // Negated so that a NaN rate is refused too.
    if (!(c.ratePctPerS >= kMinRampRatePctPerS && c.ratePctPerS <= kMaxRampRatePctPerS))
        return "the ramp rate must be 0.01 to 10 %/s";
    if (c.increment < 1) return "the ramp increment must be at least 0.1 %";
    return {};
}

double FollowingRate(double lagS, int increment) {
    if (!(lagS > 0) || !std::isfinite(lagS)) return std::numeric_limits<double>::quiet_NaN();
    const double rate = increment / 10.0 / lagS;
    // To the 0.001 %/s the summary keeps the rate to, down: never faster than the lag allows.
    const double kept = std::floor(rate * 1000.0) / 1000.0;
    return std::clamp(kept, kMinRampRatePctPerS, kMaxRampRatePctPerS);
}

RampCourse::RampCourse(const RampConfig& config) : config_(config) {
    window_.lo = config.lo;
    window_.hi = config.hi;
    window_.ratePctPerS = config.ratePctPerS;
    window_.increment = config.increment;
    window_.autoRate = config.autoRate;
    window_.autoLagS = std::numeric_limits<double>::quiet_NaN();
}

void RampCourse::ChooseRate(double lagS) {
    // The dwell derives from the rate, so changing it after the start would shift setpoints
    // already due.
    if (!config_.autoRate || phase_ != RampPhase::WaitFirst) return;
    window_.autoLagS = lagS;
    const double rate = FollowingRate(lagS, config_.increment);
    // False for NaN, which keeps the configured rate.
    if (rate == rate) config_.ratePctPerS = rate;
    window_.ratePctPerS = config_.ratePctPerS;
}

void RampCourse::OnSample(Micros t, int position, bool signalLoss, bool pressureLow) {
    // Stored before the phase changes, so the reading carries the setpoint in force when it was
    // taken.
    samples_.push_back({t, written_, position, signalLoss, pressureLow});
    if (phase_ == RampPhase::WaitFirst) {
        Enter(RampPhase::Above);
        SetTarget(config_.approach > 0 ? std::min(config_.hi, config_.lo + config_.approach) : config_.hi);
        return;
    }
    Advance(t);
}

// With LO 0, HI 10 and increment 3, dwells 0 to 4 give 0, 3, 6, 9, 10 and dwells 5 to 8 give 7, 4,
// 1, 0. The clamps absorb the short last increment and hold LO afterwards.
int RampCourse::DueSetpoint(Micros now) const {
    const int n = Increments(config_);
    const Micros dwell = std::max<Micros>(1, config_.DwellUs());
    const Micros k = std::max<Micros>(0, (now - window_.riseStart) / dwell);
    if (k <= n) return std::min(config_.hi, config_.lo + static_cast<int>(k) * config_.increment);
    const int back = static_cast<int>(std::min<Micros>(k - n, n));
    return std::max(config_.lo, config_.hi - back * config_.increment);
}

std::optional<int> RampCourse::WriteWanted(Micros now) const {
    switch (phase_) {
    case RampPhase::WaitFirst:
    case RampPhase::Done: return std::nullopt;
    case RampPhase::Rising:
    case RampPhase::Falling: {
        const int due = DueSetpoint(now);
        // Compares with the setpoint due now, so increments missed by a late caller are skipped,
        // not caught up.
        if (due != written_ || resendNow_) return due;
        break;
    }
    case RampPhase::Above:
    case RampPhase::ToLow:
        if (awaitingWrite_ || resendNow_) return target_;
        break;
    }
    if (now - lastWriteAt_ >= config_.resendUs) return written_;
    return std::nullopt;
}

void RampCourse::OnSetpointSent(int setpoint, Micros requestEnd) {
    written_ = setpoint;
    lastWriteAt_ = requestEnd;
    resendNow_ = false;
    if (phase_ == RampPhase::Rising || phase_ == RampPhase::Falling) {
        target_ = setpoint;
        // Values below HI occur on both legs; only the time since riseStart tells a falling write
        // from a rising one.
        if (phase_ == RampPhase::Rising && setpoint < config_.hi &&
            requestEnd - window_.riseStart > Increments(config_) * config_.DwellUs()) {
            Enter(RampPhase::Falling);
            window_.fallStart = requestEnd;
        }
        return;
    }
    // Repeats of the held setpoint stop here, otherwise each would restart the settling time.
    if (!awaitingWrite_ || setpoint != target_) return;
    awaitingWrite_ = false;
    phaseT0_ = requestEnd;
}

void RampCourse::OnSetpointUnconfirmed(int setpoint) {
    // Must run before written_ is cleared below, since it compares against it. Samples taken
    // meanwhile carry -1, which the ramp analysis skips.
    if (setpoint == written_ || setpoint == target_) resendNow_ = true;
    if (setpoint == written_) written_ = -1;  // not known to have arrived
}

void RampCourse::Abort() {
    if (phase_ == RampPhase::Done) return;
    // Only a ramp under way gets an end; complete stays false.
    if (phase_ == RampPhase::Rising || phase_ == RampPhase::Falling)
        window_.end = samples_.empty() ? window_.riseStart : samples_.back().t;
    Enter(RampPhase::Done);
}

std::string RampCourse::PhaseText() const {
    char text[96];
    switch (phase_) {
    case RampPhase::WaitFirst: return "ramp: starting";
    case RampPhase::Above:
    case RampPhase::ToLow:
        std::snprintf(text, sizeof text, "ramp: moving to %.1f %%", target_ / 10.0);
        return text;
    case RampPhase::Rising:
        std::snprintf(text, sizeof text, "ramp up to %.1f %% at %.3g %%/s", config_.hi / 10.0, config_.ratePctPerS);
        return text;
    case RampPhase::Falling:
        std::snprintf(text, sizeof text, "ramp down to %.1f %% at %.3g %%/s", config_.lo / 10.0, config_.ratePctPerS);
        return text;
    case RampPhase::Done: return "ramp done";
    }
    return {};
}

void RampCourse::Enter(RampPhase phase) { phase_ = phase; }

void RampCourse::SetTarget(int target) {
    target_ = target;
    awaitingWrite_ = true;
}

bool RampCourse::Stable(Micros now, int band) const {
    // A full settling time must pass after the write, so the readings compared below all follow
    // it.
    if (now - phaseT0_ < config_.settleUs) return false;
    int lo = 1 << 30, hi = -(1 << 30), n = 0;
    for (auto it = samples_.rbegin(); it != samples_.rend() && it->t >= now - config_.settleUs; ++it) {
        lo = std::min(lo, it->position);
        hi = std::max(hi, it->position);
        ++n;
    }
    // One reading has no spread and proves nothing, so two are needed.
    return n >= 2 && hi - lo <= band;
}

void RampCourse::Advance(Micros now) {
    if (samples_.empty()) return;
    switch (phase_) {
    case RampPhase::Above:
    case RampPhase::ToLow: {
        if (awaitingWrite_) return;
        // On its target within the band and steady; away from it (a dead
        // band, a slow valve) only when it no longer moves at all.
        const int band = static_cast<int>(std::lround(config_.bandPct * 10.0));
        const bool there = std::abs(samples_.back().position - target_) <= band;
        // maxHoldUs bounds the wait, so a valve that never settles cannot stall the approach.
        if (!Stable(now, there ? band : 0) && now - phaseT0_ < config_.maxHoldUs) return;
        if (phase_ == RampPhase::Above) {
            Enter(RampPhase::ToLow);
            SetTarget(config_.lo);
        } else {
            Enter(RampPhase::Rising);
            // Time zero for every due setpoint; LO is already written, so the first new write
            // comes one dwell later.
            window_.riseStart = now;
        }
        return;
    }
    case RampPhase::Rising:
    case RampPhase::Falling:
        // Ends by elapsed time, whatever the valve's position.
        if (now - window_.riseStart >= config_.RampUs()) {
            window_.end = now;
            window_.complete = true;
            Enter(RampPhase::Done);
        }
        return;
    case RampPhase::WaitFirst:
    case RampPhase::Done: return;
    }
}

}  // namespace steptest
