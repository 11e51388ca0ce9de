// The valve itself: a setpoint, a feedback position that travels toward it at
// a fixed rate, and the two alarms the positioner reports. Positions are in
// tenths of a percent (0..1000); time is whatever monotonic microsecond count
// the caller uses.
#pragma once

#include <cstdint>

#include "LineTiming.h"

namespace sim {

class PositionerModel {
public:
    static constexpr std::uint16_t kMaxPosition = 1000;

    // ratePercentPerSecond <= 0 moves the valve to a new setpoint at once.
    PositionerModel(std::uint16_t startPosition, double ratePercentPerSecond);

    // Takes a new setpoint at `now`, clamped to 0..1000; returns what it kept.
    std::uint16_t SetSetpoint(std::uint16_t tenths, Micros now);
    std::uint16_t Setpoint() const { return setpoint_; }

    // Feedback at `now`, rounded to whole tenths. Times before the last
    // setpoint change count as that moment.
    std::uint16_t PositionAt(Micros now) const;

    bool SignalLoss() const { return signalLoss_; }
    bool PressureLow() const { return pressureLow_; }
    void SetSignalLoss(bool on) { signalLoss_ = on; }
    void SetPressureLow(bool on) { pressureLow_ = on; }

private:
    double ExactPositionAt(Micros now) const;

    double tenthsPerUs_;
    double anchorPosition_;  // where the valve was at anchorTime_
    Micros anchorTime_ = 0;
    std::uint16_t setpoint_;
    bool signalLoss_ = false;
    bool pressureLow_ = false;
};

}  // namespace sim
