// A run of the step sequence or the ramp against the simulator's valve model
// on a simulated clock, sampled as the line samples it: one exchange per
// period, the position taken when the station answers. Every time the
// course is told is the model's own (a write acts when the course is told it
// left, a sample is the position at its time), so that figures can be held
// to the model's closed forms. Slow valves cost no wall time.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "RampAnalysis.h"
#include "RampCourse.h"
#include "StepAnalysis.h"
#include "StepSequence.h"
#include "TestProcedure.h"
#include "ValveDynamics.h"

namespace simrun {

constexpr steptest::Micros kExchangeUs = 14600;  // one status exchange at 19200 baud
constexpr steptest::Micros kWriteUs = 16000;     // a setpoint write and its answer

// Drives any procedure; the station answers every write.
inline std::vector<int> Drive(steptest::TestProcedure& course, sim::ValveDynamics& valve, steptest::Micros t, steptest::Micros giveUp) {
    std::vector<int> writes;
    while (!course.Done() && t < giveUp) {
        if (auto sp = course.WriteWanted(t)) {
            t += kWriteUs;
            valve.Command(*sp, t);
            course.OnSetpointSent(*sp, t);
            course.OnSetpointConfirmed(*sp);
            writes.push_back(*sp);
            continue;
        }
        t += kExchangeUs;
        course.OnSample(t, valve.ReportedAt(t), false, false);
    }
    return writes;
}

struct RampRun {
    steptest::RampFigures figures;
    steptest::RampWindow window;
    std::vector<steptest::Sample> samples;
    std::vector<int> writes;
};

inline RampRun Ramp(const sim::DynamicsSettings& model, const steptest::RampConfig& config, int startTenths = 0) {
    sim::ValveDynamics valve(startTenths, model);
    steptest::RampCourse course(config);
    RampRun run;
    const steptest::Micros t0 = 1000000;
    run.writes = Drive(course, valve, t0, t0 + 3 * config.RampUs() + 600000000);
    run.window = course.window();
    run.samples = course.samples();
    run.figures = steptest::AnalyzeRamp(run.samples, run.window);
    return run;
}

struct StepRun {
    std::vector<steptest::StepRecord> steps;
    std::vector<steptest::StepFigures> figures;
    std::vector<steptest::Sample> samples;
};

inline StepRun Steps(const sim::DynamicsSettings& model, const steptest::SequenceConfig& config) {
    sim::ValveDynamics valve(0, model);  // the sequence brings it to the start
    steptest::StepSequence seq(config);
    Drive(seq, valve, 1000000, 1000000 + 600000000);
    StepRun run;
    run.steps = seq.steps();
    run.samples = seq.samples();
    steptest::AnalysisSettings a;
    a.bandPct = config.bandPct;
    a.finalWindowUs = config.settleUs;
    for (const auto& r : run.steps) run.figures.push_back(steptest::AnalyzeStep(run.samples, r.window, a));
    return run;
}

// --- what the sampling allows a step's figure --------------------------------

// A response read off its exact curve on a 0.1 ms grid from the step's write.
struct ModelCurve {
    std::vector<double> x;  // tenths, every 100 us from the write
    double At(double ms) const {
        const double i = std::clamp(ms * 10, 0.0, static_cast<double>(x.size() - 1));
        const std::size_t k = std::min(static_cast<std::size_t>(i), x.size() - 2);
        return x[k] + (i - static_cast<double>(k)) * (x[k + 1] - x[k]);
    }
    double Time(double level, int sign) const {
        for (std::size_t i = 1; i < x.size(); ++i)
            if (sign * (x[i] - level) >= 0) {
                const double frac = (level - x[i - 1]) / (x[i] - x[i - 1]);
                return (static_cast<double>(i - 1) + frac) * 0.1;  // ms
            }
        return NAN;
    }
};

// The exact curve of y (tenths, of ms since the write) up to spanMs.
inline ModelCurve CurveOf(const std::function<double(double)>& y, double spanMs) {
    ModelCurve c;
    for (double t = 0; t <= spanMs; t += 0.1) c.x.push_back(y(t));
    return c;
}

// The time at `level` on the chord through (ta, ya) and (tb, yb).
inline double Chord(double level, double ta, double ya, double tb, double yb) {
    return ta + (level - ya) / (yb - ya) * (tb - ta);
}

// What the sampling allows a crossing of `level` (tenths), read in counts of
// `count` from samples `gapMs` apart (the widest interval the figure was
// found from or next to). The reading rounds to a count, so a change of it
// says that the valve passed the middle between the two readings somewhere
// between the two samples: the analysis places it halfway, within half
// their interval (share x gap). Between two such points the figure lies on
// their chord, off the curve by the curve's bend: the chord through the
// curve's crossings of the half-count levels either side of `level` (a
// valve slower than a count per sample: a staircase), or through the curve
// one interval either side (a faster one), whichever is wider. `c` is the
// model's exact response in the step; a step that began a little off rest
// crosses `level` off the closed form `want` by that much more. NaN when
// the curve does not reach `level`.
inline double AllowedCrossing(const ModelCurve& c, double want, double level, int sign, double count, double gapMs,
                       double share) {
    const double t = c.Time(level, sign);
    const double rest = std::fabs(t - want);  // the step began a little off rest
    const double a = (std::floor(level / count - 0.5) + 0.5) * count;  // a <= level < a + count
    const double near = sign > 0 ? a : a + count, far = sign > 0 ? a + count : a;
    const double tNear = c.Time(near, sign), tFar = c.Time(far, sign);
    if (std::isnan(t) || std::isnan(tNear)) return NAN;
    // Past the last change of the reading the figure is read where the
    // reading reached its last count: anywhere in that interval, and off
    // by the time from that count's half-count level to `level`.
    if (std::isnan(tFar)) return gapMs + std::fabs(t - tNear) + rest;
    double bend = std::fabs(Chord(level, tNear, near, tFar, far) - t);
    const double t0 = std::max(0.0, t - gapMs), t1 = t + gapMs;
    if (c.At(t1) != c.At(t0)) bend = std::max(bend, std::fabs(Chord(level, t0, c.At(t0), t1, c.At(t1)) - t));
    return share * gapMs + bend + rest;
}

// The start of movement: the reading first passes its threshold (a count,
// or 2 % of the change) somewhere in one sample interval (share x gap), and
// the early slope is traced back from there to the initial position. On a
// staircase (the next change of the reading more than an interval or two
// later) it is the chord through the first two changes, off the dead time
// by the curve's bend at its start (a first order bends away, a second
// order starts flat); on a faster valve it is kept within the interval in
// which the reading passed the threshold, which may lie as long after the
// dead time as the valve needs to come half a count short of the
// threshold. Both in the exact response `c`, so that any creep left from
// the step before counts too.
inline double AllowedDeadPast(const ModelCurve& c, double deadMs, int from, int to, double threshold, double count,
                       double gapMs, double share) {
    const int sign = to > from ? 1 : -1;
    const double la = from + sign * (threshold - count / 2), lb = from + sign * (threshold + count / 2);
    const double ta = c.Time(la, sign), tb = c.Time(lb, sign);
    if (std::isnan(ta)) return NAN;
    const double interval = std::fabs(ta - deadMs);
    if (std::isnan(tb)) return share * gapMs + interval;  // a change of one count: read where the reading changed
    const double staircase = std::fabs(Chord(from, ta, la, tb, lb) - deadMs);
    double bend = 0;
    if (tb - ta > 2 * gapMs) bend = staircase;
    else if (tb - ta < gapMs) bend = interval;
    else bend = std::max(staircase, interval);
    return share * gapMs + bend;
}

// The threshold is 2 % of the change measured: where that is a whole count
// for the step, a measured change a little larger makes it the next count,
// and either may be the one.
inline double AllowedDead(const ModelCurve& c, double deadMs, int from, int to, double count, double gapMs, double share) {
    const double counts = 0.02 * std::fabs(to - from) / count;
    double allowed =
        AllowedDeadPast(c, deadMs, from, to, std::max(1.0, std::ceil(counts - 1e-9)) * count, count, gapMs, share);
    if (counts > 0.5 && std::fabs(counts - std::round(counts)) < 1e-6)
        allowed = std::max(allowed, AllowedDeadPast(c, deadMs, from, to, (std::round(counts) + 1) * count, count,
                                                    gapMs, share));
    return allowed;
}

}  // namespace simrun
