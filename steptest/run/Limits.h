// Pass/fail, decided in one place: the limits (read from the limits file)
// held against the typed summary, and the run's verdict from the result.
#pragma once

#include <string>
#include <vector>

#include "RunSummary.h"

namespace steptest {

// A pass/fail limit: the figure of every step of a size (or of all steps),
// or the dead band, may not exceed max.
enum class Figure { DeadTime, T63, T86, T98, Overshoot, Settling, DeadBand };
struct Limit {
    int stepSize = 0;   // tenths, either direction; 0 = every step
    Figure figure = Figure::T86;
    double max = 0;     // ms, or % for overshoot and dead band
    int line = 0;       // in the file
};

const char* FigureName(Figure f);

// One message per limit not passed ("step 3 (+2.0 %): t86 512.3 ms > 400 ms");
// a figure not given, or flagged (found next to a gap of lost answers), or of
// a step that could not be measured, is "not measured" and does not pass.
// Empty when everything passed.
std::vector<std::string> CheckLimits(const std::vector<Limit>& limits, const RunSummary& s);

// Holds the limits against a finished run and keeps the result in the
// summary; a run that did not finish is not judged (no result).
void ApplyLimits(const std::vector<Limit>& limits, RunSummary& s);

enum class Verdict {
    Incomplete,  // the run did not finish
    NoLimits,    // figures recorded, no limits given
    Pass,
    Fail,
};
Verdict VerdictOf(const RunSummary& s);
// "INCOMPLETE", "NO LIMITS", "PASS", "FAIL".
const char* VerdictName(Verdict v);

}  // namespace steptest
