// A run of the step sequence or the ramp against the simulator's valve model
// on a simulated clock, sampled as the line samples it: one exchange per
// period, the position taken when the station answers. Slow valves cost no
// wall time.
#pragma once

#include <algorithm>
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
            valve.Command(*sp, t + kWriteUs / 2);
            t += kWriteUs;
            course.OnSetpointSent(*sp, t);
            course.OnSetpointConfirmed(*sp);
            writes.push_back(*sp);
            continue;
        }
        const int pos = valve.ReportedAt(t + kExchangeUs / 2);
        t += kExchangeUs;
        course.OnSample(t, pos, false, false);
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

}  // namespace simrun
