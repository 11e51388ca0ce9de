// The course of a ramp (the positioner signature), without a clock: the
// valve is brought to HI and then to LO (so that the ramp starts with a
// reversal that has passed any dead band), held until it settles, then the setpoint climbs from LO to HI
// and comes back to LO in increments at a steady rate. Each increment is
// due at a fixed time from the start of the ramp, so late writes do not
// slow the ramp down. The program feeds it samples and the writes it made;
// it says which setpoint to write and when.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "StepAnalysis.h"
#include "TestProcedure.h"

namespace steptest {

// The default rate: a valve whose dead time and time constant add up to
// kNominalLagS stays within one 0.1 % increment of the ramp at it.
inline constexpr double kNominalLagS = 1.0;
inline constexpr double kDefaultRampRatePctPerS = 0.1;
// The rates a ramp may run at.
inline constexpr double kMinRampRatePctPerS = 0.01;
inline constexpr double kMaxRampRatePctPerS = 10.0;

struct RampConfig {
    int lo = 0;                  // tenths
    int hi = 1000;               // tenths, above lo
    double ratePctPerS = kDefaultRampRatePctPerS;  // speed of the setpoint
    // The rate is chosen when the ramp begins, from the valve's lag the
    // steps before it showed (ChooseRate); ratePctPerS until then.
    bool autoRate = false;
    int increment = 1;           // tenths per write
    int approach = 0;            // tenths above LO the valve comes from; 0: from HI
    double bandPct = 0.2;        // settled: the position stays within this spread ...
    Micros settleUs = 1000000;   // ... for this long
    Micros maxHoldUs = 10000000; // the approach moves on after this even when not settled
    Micros resendUs = 2000000;   // the setpoint is written again this often while held

    // How long each increment is held.
    Micros DwellUs() const;
    // The whole ramp, up and down, without the approach.
    Micros RampUs() const;
};

// Where the ramp was on the run's clock.
struct RampWindow {
    Micros riseStart = 0;  // the valve settled at LO: the rising half begins
    Micros fallStart = 0;  // the first write below HI
    Micros end = 0;        // LO held for one increment
    int lo = 0, hi = 0;    // tenths
    double ratePctPerS = 0;
    int increment = 1;
    bool complete = false; // the ramp ran to its end
    // The rate was chosen from the valve's lag (the steps' T63): that lag,
    // NaN when the steps showed none and the rate stayed the default.
    bool autoRate = false;
    double autoLagS = 0;
};

enum class RampPhase { WaitFirst, Above, ToLow, Rising, Falling, Done };

class RampCourse : public TestProcedure {
public:
    explicit RampCourse(const RampConfig& config);

    // The procedure's calls (TestProcedure). The ramp moves on by its own
    // clock: an answered write changes nothing; Abort ends it where it is.
    void OnSample(Micros t, int position, bool signalLoss, bool pressureLow) override;
    std::optional<int> WriteWanted(Micros now) const override;
    void OnSetpointSent(int setpoint, Micros requestEnd) override;
    void OnSetpointUnconfirmed(int setpoint) override;
    void OnSetpointConfirmed(int) override {}
    void Abort() override;
    // The ramp follows other writes: the setpoint the valve has now (shown
    // with the samples until the ramp's first write).
    void Follow(int writtenSetpoint) { written_ = target_ = writtenSetpoint; }
    // With autoRate, before the ramp's first write: the rate at which a
    // valve lagging lagS (its dead time and time constant) stays within one
    // increment of the ramp; lagS NaN (not measured) keeps the default.
    void ChooseRate(double lagS);
    const RampConfig& config() const { return config_; }

    RampPhase phase() const { return phase_; }
    bool Done() const override { return phase_ == RampPhase::Done; }
    int target() const override { return target_; }
    const std::vector<Sample>& samples() const { return samples_; }
    const RampWindow& window() const { return window_; }
    std::string PhaseText() const override;

private:
    void Enter(RampPhase phase);
    void SetTarget(int target);
    bool Stable(Micros now, int band) const;
    void Advance(Micros now);
    int DueSetpoint(Micros now) const;

    RampConfig config_;
    RampPhase phase_ = RampPhase::WaitFirst;
    std::vector<Sample> samples_;
    RampWindow window_;
    int target_ = 0;
    bool awaitingWrite_ = false;
    bool resendNow_ = false;
    int written_ = -1;
    Micros lastWriteAt_ = 0;
    Micros phaseT0_ = 0;
};

// Validates a ramp: 0 <= LO < HI <= 1000 tenths, a rate of 0.01 to 10 %/s.
// Empty when good, else why not.
std::string CheckRamp(const RampConfig& config);

// The rate (%/s) at which a valve lagging lagS seconds behind its setpoint
// is `increment` tenths behind the ramp: increment / 10 / lagS, held within
// the rates a ramp may run at. NaN when lagS is not a positive number.
double FollowingRate(double lagS, int increment = 1);

}  // namespace steptest
