// As found / as left: this run's figures next to an earlier run's, both as
// typed summaries (the earlier one read from its folder). Steps are matched
// by where they started and ended (step size, operating point and
// direction; repeated steps in turn), the ramp and the dead-band search as a
// whole. A step that could not be measured brings no figures. A change for
// the worse by more than its tolerance is marked:
// - times (dead time, T63, T86, T98, settling): longer by more than
//   timePct % of the earlier value and by more than 20 ms;
// - positions in % (dead band, hysteresis, linearity, resolution, lag):
//   larger by more than positionPct;
// - overshoot (% of the step): larger by more than overshootPct;
// - travel gain: further from 1 by more than gain.
#pragma once

#include <string>
#include <vector>

namespace steptest {

struct RunSummary;

struct CompareTolerance {
    double timePct = 20.0;
    double positionPct = 0.2;
    double gain = 0.02;
    double overshootPct = 2.0;
};

// A time is worse only when it is also longer by this much.
inline constexpr double kCompareTimeFloorMs = 20.0;

// "TIME_PCT[,POSITION_PCT[,GAIN[,OVERSHOOT_PCT]]]", each not negative.
bool ParseCompareTolerance(const std::string& text, CompareTolerance* out, std::string* error);

struct CompareRow {
    std::string group;   // "step 50.0 -> 51.0 %", "ramp", "dead-band search"
    std::string figure;  // the summary's key ("t86_ms")
    std::string unit;    // "ms", "%", ""
    double before = 0;   // NaN: not given
    double now = 0;
    double change = 0;   // now - before (to 0.0001), NaN unless both
    bool worse = false;  // by more than its tolerance
    std::string note;    // "not in the earlier run" ...
    int step = -1;       // index of the step in this run's steps, -1: not a step of this run
};

struct Comparison {
    std::string against;         // the earlier folder
    std::string againstStarted;  // its start time, if it says
    CompareTolerance tolerance;
    std::vector<CompareRow> rows;
    int worse = 0;
};

bool operator==(const CompareRow& a, const CompareRow& b);
bool operator==(const Comparison& a, const Comparison& b);

Comparison Compare(const RunSummary& before, const RunSummary& now, const CompareTolerance& tolerance);

std::string ComparisonTable(const Comparison& c);

}  // namespace steptest
