#include "PositionerModel.h"

#include <algorithm>
#include <cmath>

namespace sim {

PositionerModel::PositionerModel(std::uint16_t startPosition, double ratePercentPerSecond)
    : tenthsPerUs_(ratePercentPerSecond * 10.0 / 1e6),
      anchorPosition_(std::min<std::uint16_t>(startPosition, kMaxPosition)),
      setpoint_(std::min<std::uint16_t>(startPosition, kMaxPosition)) {}

std::uint16_t PositionerModel::SetSetpoint(std::uint16_t tenths, Micros now) {
    if (now < anchorTime_) now = anchorTime_;
    anchorPosition_ = ExactPositionAt(now);
    anchorTime_ = now;
    setpoint_ = std::min<std::uint16_t>(tenths, kMaxPosition);
    return setpoint_;
}

double PositionerModel::ExactPositionAt(Micros now) const {
    const double target = setpoint_;
    if (tenthsPerUs_ <= 0.0) return target;
    const double elapsed = static_cast<double>(std::max<Micros>(0, now - anchorTime_));
    const double travel = elapsed * tenthsPerUs_;
    if (target > anchorPosition_) return std::min(target, anchorPosition_ + travel);
    return std::max(target, anchorPosition_ - travel);
}

std::uint16_t PositionerModel::PositionAt(Micros now) const {
    const double p = std::clamp(ExactPositionAt(now), 0.0, static_cast<double>(kMaxPosition));
    return static_cast<std::uint16_t>(std::lround(p));
}

}  // namespace sim
