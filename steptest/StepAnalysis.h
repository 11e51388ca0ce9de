// Figures of one setpoint step from the sampled response: a pure function
// over (time, setpoint, position) samples, so that it can be checked
// against exact curves.
//
// Times count from the end of the setpoint write (its last byte on the
// line); a level crossing is placed by linear interpolation between the two
// samples around it, so the figures are finer than the sample period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace steptest {

using Micros = std::int64_t;

struct Sample {
    Micros t = 0;          // since the start of the run
    int setpoint = 0;      // tenths of a percent, as last written
    int position = 0;      // tenths of a percent, as reported
    bool signalLoss = false;
    bool pressureLow = false;
};

struct StepWindow {
    Micros t0 = 0;        // end of the setpoint write
    Micros end = 0;       // when the step was left (next step or the end)
    int fromSetpoint = 0; // tenths
    int toSetpoint = 0;
};

struct AnalysisSettings {
    double bandPct = 0.2;            // settling band around the final position
    Micros finalWindowUs = 1000000;  // the final position is the mean over this tail
                                     // (at most the second half of the step)
};

// NaN marks a figure that could not be measured (the valve did not move, or
// the level was never reached).
struct StepFigures {
    double stepPct = 0;        // setpoint change
    double initialPct = 0;     // position before the step
    double finalPct = 0;       // mean position over the tail of the step
    double changePct = 0;      // final - initial
    double gain = 0;           // change / step
    bool moved = false;        // the change reached one count (0.1 %)
    double deadTimeMs = 0;     // start of movement (past 2 % of the change, at least 0.1 %, traced back)
    double t63Ms = 0, t86Ms = 0, t98Ms = 0;
    double overshootPct = 0;   // peak beyond the final position, % of the change
    double settlingMs = 0;     // from t0 until it stays within the band of the final position
    std::size_t samples = 0;   // samples inside the step
    double maxSampleGapMs = 0; // longest interval between them (missing samples show here)
};

// samples: the whole run, ordered by time.
StepFigures AnalyzeStep(const std::vector<Sample>& samples, const StepWindow& w, const AnalysisSettings& s);

}  // namespace steptest
