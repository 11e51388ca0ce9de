#include "ValveDynamics.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Below this the valve counts as settled on its target (tenths, tenths/s).
constexpr double kSettled = 1e-6;
// Longest integration step where no closed form covers the whole interval
// (second order: the travel stops and the rate limit act between steps).
constexpr double kMaxStepS = 0.001;

}  // namespace

double DynamicsSettings::Damping() const {
    if (overshootPercent <= 0.0 || overshootPercent >= 100.0) return 0.0;
    const double l = std::log(overshootPercent / 100.0);
    return -l / std::sqrt(kPi * kPi + l * l);
}

ValveDynamics::ValveDynamics(double startTenths, const DynamicsSettings& settings)
    : s_(settings),
      x_(std::clamp(startTenths, 0.0, kMaxPosition)),
      target_(x_),
      lastSetpoint_(x_) {
    zeta_ = s_.Damping();
    Micros tauUs = s_.timeConstantUs;
    if (zeta_ > 0.0 && tauUs <= 0) tauUs = DynamicsSettings::kDefaultSecondOrderTauUs;
    tau_ = static_cast<double>(tauUs) / 1e6;
    rate_ = std::max(0.0, s_.ratePercentPerSecond * 10.0);
    band_ = std::max(0.0, s_.deadBandPercent * 10.0);
    step_ = std::max(0.0, s_.resolutionPercent * 10.0);
    gain_ = s_.gain > 0.0 ? s_.gain : 1.0;
}

// Where the valve goes for a setpoint: its travel scaled by the gain, within
// the stops. The dead band acts on the setpoint, before the gain.
double ValveDynamics::Travel(double sp) const { return std::clamp(sp * gain_, 0.0, kMaxPosition); }

void ValveDynamics::Command(double setpointTenths, Micros now) {
    Advance(now);
    const double sp = std::clamp(setpointTenths, 0.0, kMaxPosition);
    if (s_.deadTimeUs <= 0 && pending_.empty()) {
        Act(sp);
        return;
    }
    pending_.push_back({t_ + s_.deadTimeUs, sp});
    Advance(t_);  // a zero dead time behind earlier ones acts now
}

double ValveDynamics::ExactAt(Micros now) {
    Advance(now);
    return x_;
}

std::uint16_t ValveDynamics::ReportedAt(Micros now) {
    double p = ExactAt(now);
    if (step_ > 0.0) p = std::round(p / step_) * step_;
    return static_cast<std::uint16_t>(std::lround(std::clamp(p, 0.0, kMaxPosition)));
}

void ValveDynamics::Advance(Micros to) {
    if (!started_) {
        started_ = true;
        t_ = to;
    }
    for (;;) {
        while (!pending_.empty() && pending_.front().acts <= t_) {
            Act(pending_.front().setpoint);
            pending_.pop_front();
        }
        if (to <= t_) return;
        const Micros next = pending_.empty() ? to : std::min(to, pending_.front().acts);
        Integrate(static_cast<double>(next - t_) / 1e6);
        t_ = next;
    }
}

void ValveDynamics::Act(double sp) {
    FollowDeadBand(sp);
    if (zeta_ <= 0.0 && tau_ <= 0.0 && rate_ <= 0.0) x_ = target_;  // no limit at all: at once
}

// The dead band: after the setpoint turns back, the target stays until the
// setpoint is more than the band away from where it turned.
void ValveDynamics::FollowDeadBand(double sp) {
    const double last = lastSetpoint_;
    lastSetpoint_ = sp;
    if (band_ <= 0.0) {
        target_ = Travel(sp);
        return;
    }
    if (sp == last) return;
    const int dir = sp > last ? 1 : -1;
    if (!held_ && direction_ != 0 && dir != direction_) {
        held_ = true;
        heldDirection_ = dir;
        pivot_ = last;
    }
    if (held_) {
        const double away = (sp - pivot_) * heldDirection_;
        if (away > band_) {
            direction_ = heldDirection_;  // through the band: a move the new way
        } else if (away < 0.0) {
            direction_ = -heldDirection_;  // back past the turning point: the old way on
        } else {
            return;  // within the band: the valve stays
        }
        held_ = false;
    } else {
        direction_ = dir;
    }
    target_ = Travel(sp);
}

void ValveDynamics::Integrate(double seconds) {
    const auto settle = [this] {
        if (std::fabs(x_ - target_) >= kSettled || std::fabs(v_) >= kSettled) return false;
        x_ = target_;
        v_ = 0.0;
        return true;
    };
    if (seconds <= 0.0 || settle()) return;
    if (zeta_ > 0.0) {
        while (seconds > 0.0 && !settle()) {
            const double dt = std::min(seconds, kMaxStepS);
            SecondOrderStep(dt);
            Clamp();
            seconds -= dt;
        }
    } else {
        if (tau_ > 0.0) LagStep(seconds, rate_);
        else RateStep(seconds, rate_);
        Clamp();
    }
    settle();
}

// No lag: straight at the rate, or at once without one.
void ValveDynamics::RateStep(double seconds, double rate) {
    const double gap = target_ - x_;
    v_ = 0.0;
    if (rate <= 0.0 || std::fabs(gap) <= rate * seconds) {
        x_ = target_;
        return;
    }
    x_ += std::copysign(rate * seconds, gap);
    v_ = std::copysign(rate, gap);
}

// First order, exact over any interval: while the lag would move faster than
// the rate, the valve moves at the rate; the exponential takes over once the
// gap is rate * tau.
void ValveDynamics::LagStep(double seconds, double rate) {
    double gap = x_ - target_;
    if (rate > 0.0 && std::fabs(gap) > rate * tau_) {
        const double linear = (std::fabs(gap) - rate * tau_) / rate;
        if (seconds <= linear) {
            x_ -= std::copysign(rate * seconds, gap);
            v_ = -std::copysign(rate, gap);
            return;
        }
        gap = std::copysign(rate * tau_, gap);
        seconds -= linear;
    }
    gap *= std::exp(-seconds / tau_);
    x_ = target_ + gap;
    v_ = -gap / tau_;
}

// Underdamped second order x'' = wn^2 (r - x) - 2 zeta wn x', solved exactly
// over the step from the current position and velocity; then the rate limit.
void ValveDynamics::SecondOrderStep(double dt) {
    const double wn = 1.0 / tau_;
    const double sigma = zeta_ * wn;
    const double wd = wn * std::sqrt(1.0 - zeta_ * zeta_);
    const double a = x_ - target_;
    const double b = (v_ + sigma * a) / wd;
    const double decay = std::exp(-sigma * dt);
    const double c = std::cos(wd * dt), s = std::sin(wd * dt);
    double x = target_ + decay * (a * c + b * s);
    double v = decay * ((b * wd - sigma * a) * c - (a * wd + sigma * b) * s);
    if (rate_ > 0.0) {
        const double most = rate_ * dt;
        if (std::fabs(x - x_) > most) x = x_ + std::copysign(most, x - x_);
        v = std::clamp(v, -rate_, rate_);
    }
    x_ = x;
    v_ = v;
}

// The valve's travel stops.
void ValveDynamics::Clamp() {
    if (x_ < 0.0) {
        x_ = 0.0;
        v_ = std::max(v_, 0.0);
    } else if (x_ > kMaxPosition) {
        x_ = kMaxPosition;
        v_ = std::min(v_, 0.0);
    }
}

}  // namespace sim
