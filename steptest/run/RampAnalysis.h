// Figures of a ramp (the positioner signature) from position against
// setpoint: a pure function over the samples and the ramp's window, so that
// it can be checked against the valve model.
//
// Each setpoint of the ramp is held for one increment; the position at the
// end of that hold (the last sample before the next write) is the curve's
// point for that setpoint and direction. From those points:
// - hysteresis + dead band: the largest gap between the rising and the
//   falling curve at the same setpoint;
// - dead band: after each reversal, the largest setpoint change that did not
//   move the valve by one count;
// - linearity: the mean of the two curves (which takes the hysteresis out)
//   against the setpoint, and against its least-squares straight line, whose
//   slope is the travel gain; over the setpoints where both curves follow
//   the ramp (the dead band after each turn left out);
// - resolution: the smallest change between two readings in the ramp's
//   direction once the valve follows the ramp;
// - lag: the largest distance of the position behind the setpoint once the
//   valve follows the ramp, and where (a gain error adds to it on one leg).
// - following: a valve with dead time Td and time constant tau runs
//   rate x (Td + tau) behind a ramp each way, so the gap between the curves
//   holds twice that on top of the hysteresis and dead band, and the valve
//   passes a turn by about that much before it comes back: both figures
//   are inflated by the lag. The valve's lag is taken from the steps of the
//   same run (the median T63 of the smallest steps that moved: Td + tau of a
//   first-order valve), else from the ramp itself (the mean distance behind
//   the ramp over the half of each leg furthest from its turn, which a gain
//   error moves one way on one leg and the other way on the other, read as
//   a first-order valve chasing the ramp's increments). More than one
//   increment behind: the ramp was too fast for the valve.
// A figure that cannot be found is NaN with a reason.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "RampCourse.h"
#include "StepAnalysis.h"
#include "StepSequence.h"

namespace steptest {

struct RampFigure {
    double value;        // NaN: not measured
    std::string reason;  // why not
    bool Measured() const { return value == value; }
};

// One setpoint of the ramp: the position at the end of its hold each way.
struct RampPoint {
    int setpoint = 0;   // tenths
    int rising = -1;    // tenths, -1: no sample
    int falling = -1;
};

struct RampReversal {
    int setpoint = 0;    // where the setpoint turned, tenths
    int direction = 0;   // of the setpoint after the turn: +1 up, -1 down
    RampFigure deadBandPct;
};

struct RampFigures {
    double loPct = 0, hiPct = 0, ratePctPerS = 0;
    bool complete = false;          // the ramp ran to its end
    bool autoRate = false;          // its rate was chosen from the steps' lag (RampWindow)
    std::size_t samples = 0;
    std::vector<RampPoint> points;  // ordered by setpoint
    std::vector<RampReversal> reversals;
    RampFigure hysteresisDeadBandPct, hysteresisAtPct;
    RampFigure deadBandPct;         // the largest of the reversals'
    RampFigure linearityPct, linearityAtPct;        // mean curve against the setpoint
    RampFigure linearityFitPct, linearityFitAtPct;  // ... against its straight line
    RampFigure travelGain, offsetPct;               // the line: position = offset + gain x setpoint
    RampFigure resolutionPct;
    RampFigure lagPct, lagAtPct;    // largest lag behind the ramp and the setpoint where
    int lagDirection = 0;           // +1 while rising, -1 while falling
    RampFigure lagS;                // the lag as time at the ramp's rate

    // Whether the valve followed the ramp.
    RampFigure valveLagS;           // its dead time + time constant
    std::string valveLagFrom;       // "steps" (their T63) or "ramp" (its own lag); empty: not measured
    RampFigure lagEachWayPct;       // rate x valveLagS: how far behind the ramp the valve runs each way
    bool tooFast = false;           // more than one increment behind: dead band and hysteresis include the lag
    RampFigure followRatePctPerS;   // the rate at which it stays within one increment (FollowingRate)
};

// samples: the whole run, ordered by time; the setpoint of each sample is
// the one written last. stepsLagS: the valve's lag from the steps of the
// same run (StepsLagS), NaN when they showed none.
RampFigures AnalyzeRamp(const std::vector<Sample>& samples, const RampWindow& window,
                        double stepsLagS = std::numeric_limits<double>::quiet_NaN());

// The valve's lag (s) the steps showed: the median T63 of the smallest steps
// that moved with a T63 found away from any gap of lost answers. NaN when
// none did. Steps that cannot be measured are left out.
double StepsLagS(const std::vector<Sample>& samples, const std::vector<StepRecord>& steps,
                 const AnalysisSettings& settings);

}  // namespace steptest
