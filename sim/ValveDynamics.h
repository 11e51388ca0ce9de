// How the valve's position answers its setpoint: a travel-rate limit (the
// plain model), and on request a dead time, a first-order lag, an
// underdamped second-order response, a dead band on reversals and a
// position resolution. I/O-free; positions in tenths of a percent (0..1000),
// time in the caller's monotonic microseconds.
//
// Known answers for a step of the setpoint from rest, without a rate limit:
// - dead time Td, first-order lag with time constant tau: the position
//   reaches 63.2 % of the step at Td + tau, 86.5 % at Td + 2 tau, 98 % at
//   about Td + 3.9 tau;
// - second order with peak overshoot P % (damping
//   zeta = -ln(P/100) / sqrt(pi^2 + ln^2(P/100)), natural frequency
//   wn = 1/tau): the peak is P % of the step beyond the setpoint, at
//   Td + pi / (wn sqrt(1 - zeta^2)).
// With a rate limit the position never moves faster than the rate.
// With a gain error g the valve heads for g x setpoint (0 stays 0; the
// travel stops still hold), so a setpoint S settles at min(100, g S) %.
#pragma once

#include <cstdint>
#include <deque>

#include "LineTiming.h"

namespace sim {

struct DynamicsSettings {
    double ratePercentPerSecond = 20.0;  // travel-rate limit; <= 0: none
    Micros deadTimeUs = 0;               // a setpoint acts this long after it is accepted
    Micros timeConstantUs = 0;           // first-order lag tau; with overshoot 1/wn
    double overshootPercent = 0.0;       // 0 < P < 100: second order; 0: none
    double deadBandPercent = 0.0;        // setpoint change needed after a reversal
    double resolutionPercent = 0.0;      // reported position in steps of this; 0: 0.1 %
    double gain = 1.0;                   // position change per setpoint change (span error)

    // tau with overshoot and no time constant given.
    static constexpr Micros kDefaultSecondOrderTauUs = 200000;

    // Damping ratio for the overshoot (0 without one).
    double Damping() const;
};

class ValveDynamics {
public:
    static constexpr double kMaxPosition = 1000.0;

    ValveDynamics(double startTenths, const DynamicsSettings& settings);

    // A setpoint accepted at `now`; it acts after the dead time. Times before
    // the latest one the model has seen count as that moment.
    void Command(double setpointTenths, Micros now);

    // The model's position at `now` (unrounded), advancing the model to it.
    double ExactAt(Micros now);
    // Velocity in tenths per second at the time the model has reached.
    double Velocity() const { return v_; }
    // The setpoint the valve is heading for now (after dead time and dead band).
    double Target() const { return target_; }
    // At rest on its target with no setpoint waiting out the dead time: the
    // position will not change until the next Command.
    bool Settled() const { return pending_.empty() && x_ == target_ && v_ == 0.0; }

    // What the positioner reports at `now`: the position rounded to the
    // resolution and to whole tenths, within 0..1000.
    std::uint16_t ReportedAt(Micros now);

private:
    struct Pending {
        Micros acts;
        double setpoint;
    };

    void Advance(Micros to);
    void Act(double setpoint);
    void FollowDeadBand(double setpoint);
    double Travel(double setpoint) const;
    void Integrate(double seconds);
    void RateStep(double seconds, double rate);
    void LagStep(double seconds, double rate);
    void SecondOrderStep(double seconds);
    void Clamp();

    DynamicsSettings s_;
    double tau_ = 0.0;    // seconds
    double zeta_ = 0.0;
    double rate_ = 0.0;   // tenths per second, 0: no limit
    double band_ = 0.0;   // tenths
    double step_ = 0.0;   // reported resolution, tenths
    double gain_ = 1.0;

    bool started_ = false;
    Micros t_ = 0;
    double x_;
    double v_ = 0.0;
    double target_;
    std::deque<Pending> pending_;

    // Dead band.
    double lastSetpoint_;
    int direction_ = 0;  // of the last move that acted: +1 opening, -1 closing
    bool held_ = false;  // reversed, waiting for the setpoint to leave the band
    int heldDirection_ = 0;
    double pivot_ = 0.0;  // the setpoint before the reversal
};

}  // namespace sim
