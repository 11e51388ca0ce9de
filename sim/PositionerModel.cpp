/*
 * Joins a setpoint to a ValveDynamics that does the moving. Start position and setpoints are both
 * capped at kMaxPosition, and valve and setpoint begin at the same value.
 */
#include "PositionerModel.h"

#include <algorithm>

namespace sim {
namespace {

DynamicsSettings RateOnly(double ratePercentPerSecond) {
    DynamicsSettings d;
    d.ratePercentPerSecond = ratePercentPerSecond;
    return d;
}

}  // namespace

PositionerModel::PositionerModel(std::uint16_t startPosition, double ratePercentPerSecond)
    : PositionerModel(startPosition, RateOnly(ratePercentPerSecond)) {}

PositionerModel::PositionerModel(std::uint16_t startPosition, const DynamicsSettings& dynamics)
    : valve_(std::min<std::uint16_t>(startPosition, kMaxPosition), dynamics),
      setpoint_(std::min<std::uint16_t>(startPosition, kMaxPosition)) {}

std::uint16_t PositionerModel::SetSetpoint(std::uint16_t tenths, Micros now) {
    // The valve is commanded with the capped value: 1200 becomes 1000, is sent on as 1000 and is
    // returned as 1000.
    setpoint_ = std::min<std::uint16_t>(tenths, kMaxPosition);
    valve_.Command(setpoint_, now);
    return setpoint_;
}

}  // namespace sim
