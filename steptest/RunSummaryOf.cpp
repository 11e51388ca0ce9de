/*
 * Boils a finished run down to one flat record, then turns that record into the JSON document kept
 * with the run. SummaryOf reads the plan, sequence, course and link counters and derives rates and
 * percentiles from the samples. SummaryDocument starts from that record and adds what the run
 * itself does not know, plus the ramp when there is one.
 */
#include "RunSummaryOf.h"

#include "RampReport.h"

namespace steptest {

RunSummary SummaryOf(const TestRun& run, const RunContext& context, const std::vector<Limit>& limits) {
    const RunPlan& plan = run.plan();
    const StepSequence& seq = run.sequence();
    RunSummary r;
    r.device = plan.device;
    r.format = plan.line.Describe();
    r.address = plan.address;
    r.outcome = run.outcome();
    r.failure = run.failure();
    r.durationS = static_cast<double>(run.durationUs()) / 1e6;
    r.steps = seq.steps();
    // Filled in step order, so figures[i] belongs to steps[i].
    for (std::size_t i = 0; i < r.steps.size(); ++i) r.figures.push_back(run.Figures(i));
    r.deadBand = seq.deadBand();
    // -1 stands for an original position the sequence does not have.
    r.originalPosition = seq.haveOriginal() ? seq.originalPosition() : -1;
    r.returned = run.course().returnConfirmed();
    // The ramp's samples count with the steps' for the alarms and the line.
    const std::vector<Sample> all = run.AllSamples();
    r.returnWanted = run.ReturnWanted();
    r.lastPosition = run.course().lastPosition();
    r.pseudoTerminal = context.pseudoTerminal;
    for (const auto& s : all) {
        r.signalLossSamples += s.signalLoss ? 1 : 0;
        r.pressureLowSamples += s.pressureLow ? 1 : 0;
    }
    r.samples = all.size();
    r.counters = run.link().counters();
    r.adapter = context.adapter;
    if (r.samples >= 2) {
        r.samplingS = static_cast<double>(all.back().t - all.front().t) / 1e6;
        // n samples span n - 1 intervals: 101 samples over 2 s make 50 per second. Samples that
        // all share one time would divide by zero, so they set no rate.
        if (r.samplingS > 0) r.samplesPerSecond = static_cast<double>(r.samples - 1) / r.samplingS;
        std::vector<Micros> intervals;
        for (std::size_t i = 1; i < all.size(); ++i)
            if (all[i].t > all[i - 1].t) intervals.push_back(all[i].t - all[i - 1].t);
        r.sampleIntervalP50Ms = PercentileMs(intervals, 50);
    }
    r.lineLimitPerSecond = LineLimitPerSecond(plan.line.CharsUs(1), plan.line.FrameSilenceUs());
    r.turnaroundP50Ms = PercentileMs(run.turnarounds(), 50);
    r.turnaroundP99Ms = PercentileMs(run.turnarounds(), 99);
    // A run that was stopped or failed is not judged, even when limits were given.
    if (!limits.empty() && run.outcome() == Outcome::Completed) {
        r.limitsChecked = true;
        r.limitFailures = CheckLimits(limits, r.steps, r.figures, r.deadBand);
    }
    return r;
}

nlohmann::json SummaryDocument(const RunSummary& r, const RunContext& context, const std::optional<RampFigures>& ramp) {
    nlohmann::json summary = nlohmann::json::parse(SummaryJson(r));
    summary["started"] = context.started;
    summary["computer"] = context.computer;
    if (!context.note.empty()) summary["note"] = context.note;
    if (ramp) summary["ramp"] = RampJson(*ramp);
    return summary;
}

}  // namespace steptest
