/*
 * Holds limits against a run summary and derives the verdict. CheckLimits() collects a message per
 * failure, ApplyLimits() stores them in the summary, and VerdictOf() reads only what is stored
 * there. ApplyLimits() must therefore run first, or a completed run without a stored result comes
 * out as NoLimits.
 */
#include "Limits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace steptest {

const char* FigureName(Figure f) {
    switch (f) {
    case Figure::DeadTime: return "dead_time";
    case Figure::T63: return "t63";
    case Figure::T86: return "t86";
    case Figure::T98: return "t98";
    case Figure::Overshoot: return "overshoot";
    case Figure::Settling: return "settling";
    case Figure::DeadBand: return "dead_band";
    }
    return "?";
}

// Each limit is checked against every step of its size, so one limit can bring several messages. A
// message longer than the buffer is cut.
std::vector<std::string> CheckLimits(const std::vector<Limit>& limits, const RunSummary& s) {
    std::vector<std::string> failed;
    char text[320];
    for (const Limit& l : limits) {
        if (l.figure == Figure::DeadBand) {
            // The dead band belongs to the run, so stepSize plays no part. The 1e-9 lets a value
            // equal to the limit but for floating-point rounding pass.
            if (!s.deadBand || !s.deadBand->found) {
                std::snprintf(text, sizeof text, "dead band: not measured (limit %.1f %%)", l.max);
                failed.push_back(text);
            } else if (s.deadBand->deadBandPct > l.max + 1e-9) {
                std::snprintf(text, sizeof text, "dead band: %.1f %% > %.1f %%", s.deadBand->deadBandPct, l.max);
                failed.push_back(text);
            }
            continue;
        }
        bool matched = false;
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            const SummaryStep& f = s.steps[i];
            // Whole tenths without direction: 52.0 to 50.0 gives 20. Rounding is needed because a
            // difference such as 50.3 - 50.0 may fall just under 0.3.
            const long size = std::labs(std::lround((f.toPct - f.fromPct) * 10.0));
            if (l.stepSize != 0 && size != l.stepSize) continue;
            // Set before the figure is judged, so a step that was made but not measured does not
            // also count as missing.
            matched = true;
            double v = 0;
            const StepTime* time = nullptr;  // the times carry their sample gaps
            switch (l.figure) {
            case Figure::DeadTime: time = &f.dead; break;
            case Figure::T63: time = &f.t63; break;
            case Figure::T86: time = &f.t86; break;
            case Figure::T98: time = &f.t98; break;
            case Figure::Overshoot: v = f.overshootPct; break;
            case Figure::Settling: v = f.settlingMs; break;
            case Figure::DeadBand: break;
            }
            // For overshoot and settling `time` stays null, and the gap check below does not
            // apply.
            if (time) v = time->ms;
            const char* unit = l.figure == Figure::Overshoot ? "%" : "ms";
            const double change = f.toPct - f.fromPct;
            // The order matters: an unmeasured step gives its reason first, and NaN must be caught
            // before the comparison, since NaN > max is false and would pass.
            if (!f.measured) {
                std::snprintf(text, sizeof text, "step %zu (%+.1f %%): %s not measured: %s (limit %g %s)", i + 1,
                              change, FigureName(l.figure), f.reason.c_str(), l.max, unit);
                failed.push_back(text);
            } else if (std::isnan(v)) {
                std::snprintf(text, sizeof text, "step %zu (%+.1f %%): %s not measured (limit %g %s)", i + 1, change,
                              FigureName(l.figure), l.max, unit);
                failed.push_back(text);
            } else if (time && time->flagged) {
                // Found across lost answers: the number is not a measurement
                // the limit can be held against.
                std::snprintf(text, sizeof text,
                              "step %zu (%+.1f %%): %s not measured: next to a %.0f ms gap in the samples, "
                              "read %.1f ms (limit %g %s)",
                              i + 1, change, FigureName(l.figure), time->gapMs, v, l.max, unit);
                failed.push_back(text);
            } else if (v > l.max) {
                std::snprintf(text, sizeof text, "step %zu (%+.1f %%): %s %.1f %s > %g %s", i + 1, change,
                              FigureName(l.figure), v, unit, l.max, unit);
                failed.push_back(text);
            }
        }
        // A limit that met no step fails instead of passing unnoticed; a stepSize of 20 is
        // reported as 2.0 %.
        if (!matched) {
            std::snprintf(text, sizeof text, "limits line %d: no step of %.1f %% was made", l.line, l.stepSize / 10.0);
            failed.push_back(text);
        }
    }
    return failed;
}

// An old result is dropped first, so judging again with no limits leaves none behind.
void ApplyLimits(const std::vector<Limit>& limits, RunSummary& s) {
    s.limits.reset();
    if (limits.empty() || s.outcome != Outcome::Completed) return;
    s.limits = LimitResult{CheckLimits(limits, s)};
}

// An unfinished run is Incomplete even if the summary holds a limit result.
Verdict VerdictOf(const RunSummary& s) {
    if (s.outcome != Outcome::Completed) return Verdict::Incomplete;
    if (!s.limits) return Verdict::NoLimits;
    return s.limits->Passed() ? Verdict::Pass : Verdict::Fail;
}

const char* VerdictName(Verdict v) {
    switch (v) {
    case Verdict::Incomplete: return "INCOMPLETE";
    case Verdict::NoLimits: return "NO LIMITS";
    case Verdict::Pass: return "PASS";
    case Verdict::Fail: return "FAIL";
    }
    return "?";
}

}  // namespace steptest
