// The valve itself: a setpoint, a feedback position that follows it (at a
// fixed travel rate, or through the response model of ValveDynamics), and
// the two alarms the positioner reports. Positions are in tenths of a
// percent (0..1000); time is whatever monotonic microsecond count the caller
// uses.
#pragma once

#include <cstdint>

#include "LineTiming.h"
#include "ValveDynamics.h"

namespace sim {

class PositionerModel {
public:
    static constexpr std::uint16_t kMaxPosition = 1000;

    // ratePercentPerSecond <= 0 moves the valve to a new setpoint at once.
    PositionerModel(std::uint16_t startPosition, double ratePercentPerSecond);
    PositionerModel(std::uint16_t startPosition, const DynamicsSettings& dynamics);

    // Takes a new setpoint at `now`, clamped to 0..1000; returns what it kept.
    std::uint16_t SetSetpoint(std::uint16_t tenths, Micros now);
    std::uint16_t Setpoint() const { return setpoint_; }

    // Feedback at `now`, rounded to whole tenths (or the resolution). Times
    // before the latest one the model has seen count as that moment.
    std::uint16_t PositionAt(Micros now) { return valve_.ReportedAt(now); }
    // Whether the position may still change without a new setpoint (as of
    // the latest time asked about).
    bool Moving() const { return !valve_.Settled(); }

    bool SignalLoss() const { return signalLoss_; }
    bool PressureLow() const { return pressureLow_; }
    void SetSignalLoss(bool on) { signalLoss_ = on; }
    void SetPressureLow(bool on) { pressureLow_ = on; }

private:
    ValveDynamics valve_;
    std::uint16_t setpoint_;
    bool signalLoss_ = false;
    bool pressureLow_ = false;
};

}  // namespace sim
