/*
 * Words the keeper's report on each run left in progress as one sentence and pairs it with the
 * run's folder. The completing itself is the keeper's work; the entries keep the order of its
 * reports.
 */
#include "RunRecovery.h"

namespace diagnostics {

namespace {

std::string Samples(std::size_t n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

}  // namespace

std::string RecoveryText(const steptest::CompletedRun& r) {
    const std::string left = "Run " + r.name + " was left in progress";
    if (!r.completed) return left + " and could not be completed: " + (r.problem ? Describe(*r.problem) : "") + ".";
    // Each note stays empty when there is nothing to add and otherwise brings its own leading ";
    // ", so the final sentence can join them without a check.
    std::string samplesNote;
    using S = steptest::CompletedRun::Samples;
    if (r.samplesFile == S::Missing) samplesNote = "; it has no samples.csv";
    else if (r.samplesFile == S::Unreadable) samplesNote = "; its samples.csv could not be read: " + r.samplesWhy;
    std::string plotNote;
    if (r.plot) {
        plotNote = r.plot->kind == steptest::KeptProblem::Kind::NotDrawn ? "; response.png not drawn: " + r.plot->detail
                                                                         : "; " + Describe(*r.plot);
    }
    return left + ": completed as cut from its " + Samples(r.samples) + samplesNote + plotNote + ".";
}

std::vector<CompletedRun> CompleteUnfinishedRuns(const std::string& root) {
    std::vector<CompletedRun> out;
    for (const steptest::CompletedRun& r : steptest::CompleteUnfinishedRuns(root))
        out.push_back({r.folder, RecoveryText(r)});
    return out;
}

}  // namespace diagnostics
