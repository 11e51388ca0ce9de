// Figures of one setpoint step from the sampled response: a pure function
// over (time, setpoint, position) samples, so that it can be checked
// against exact curves.
//
// Times count from the end of the setpoint write (its last byte on the
// line). The position comes in counts of the positioner's resolution (0.1 %
// or coarser), so a slow valve shows a staircase: each change of the reading
// says that the true position passed the middle between the two readings
// somewhere between the two samples. Level crossings are placed on the line
// through those midpoints, which keeps T63/T86/T98 right on slow valves;
// on a fast valve (several counts per sample) this is the plain linear
// interpolation between the samples around the crossing.
//
// Every crossing carries the widest sample interval it was found from (and
// the intervals next to it): a figure found across a gap of more than three
// sample periods (dropped answers, a timeout) is flagged, not passed off as
// measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LineTime.h"

namespace steptest {

using serial::Micros;  // monotonic time in microseconds

struct Sample {
    Micros t = 0;          // since the start of the run
    int setpoint = 0;      // tenths of a percent, as last written (-1: none yet)
    int position = 0;      // tenths of a percent, as reported
    bool signalLoss = false;
    bool pressureLow = false;
};

struct StepWindow {
    Micros t0 = 0;        // end of the setpoint write
    Micros end = 0;       // when the step was left (next step or the end)
    int fromSetpoint = 0; // tenths
    int toSetpoint = 0;
    bool settled = true;  // false: the step ended while the valve was still moving
};

struct AnalysisSettings {
    double bandPct = 0.2;            // settling band around the final position
    Micros finalWindowUs = 1000000;  // shortest tail the final position is taken from
};

// One measured time. NaN: not given (see StepFigures::reason).
struct Crossing {
    double ms = 0;
    double gapMs = 0;      // widest sample interval it was found from, or next to
    bool flagged = false;  // gapMs is more than three sample periods
    // ms is the time of the first reading that showed it: it happened
    // within the sample interval before (at most ms, no finer than the
    // sampling).
    bool atSample = false;
};

// NaN marks a figure that could not be measured; `reason` says why.
struct StepFigures {
    double stepPct = 0;        // setpoint change
    double initialPct = 0;     // position before the step
    double finalPct = 0;       // mean position over the flat tail of the step
    double changePct = 0;      // final - initial
    double gain = 0;           // change / step (0 when the valve did not move)
    bool measured = true;      // false: not a measurement at all (reason says why); every figure NaN
    bool moved = false;        // the change reached one count of the resolution
    bool settled = true;       // the tail was flat: final, T86, T98, overshoot, gain and settling hold
    std::string reason;        // why figures are missing ("no movement", "still moving ...")
    double endRatePctPerS = 0; // speed of the position over the tail
    double countPct = 0.1;     // the resolution the readings showed
    double deadTimeMs = 0;     // start of movement (past 2 % of the change, at least one count, traced back)
    double t63Ms = 0, t86Ms = 0, t98Ms = 0;
    Crossing dead, t63, t86, t98;  // the same times with their sample gaps
    double overshootPct = 0;   // peak beyond the final position, % of the change
    double settlingMs = 0;     // from t0 until it stays within the band of the final position
    std::size_t samples = 0;   // samples inside the step
    double samplePeriodMs = 0; // typical interval between them (the median)
    double maxSampleGapMs = 0; // longest interval between them (missing samples show here)
    bool AnyFlagged() const { return dead.flagged || t63.flagged || t86.flagged || t98.flagged; }
};

// samples: the whole run, ordered by time.
StepFigures AnalyzeStep(const std::vector<Sample>& samples, const StepWindow& w, const AnalysisSettings& s);

// The smallest change between two readings in the samples (tenths, at least
// 1): the position's resolution as far as it has shown.
int ResolutionSeen(const std::vector<Sample>& samples);

// Steps grouped by operating point and direction. Means over the figures
// that were given and not flagged (NaN when there are none).
struct StepGroup {
    int point = 0;      // tenths: the operating point the steps were made around
    int direction = 0;  // +1 up, -1 down
    int steps = 0;      // steps in the group
    int measured = 0;   // of them with a given, unflagged T86
    double deadTimeMs = 0, t86Ms = 0, gain = 0;
};

struct PointAsymmetry {
    int point = 0;
    double deadUpMinusDownMs = 0;  // NaN unless both directions have figures
    double t86UpMinusDownMs = 0;
};

std::vector<StepGroup> GroupSteps(const std::vector<int>& points, const std::vector<StepWindow>& windows,
                                  const std::vector<StepFigures>& figures);
std::vector<PointAsymmetry> Asymmetry(const std::vector<StepGroup>& groups);

}  // namespace steptest
