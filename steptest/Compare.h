// As found / as left: this run's figures next to an earlier run's, read from
// the summary.json of its output folder. Steps are matched by where they
// started and ended (step size, operating point and direction; repeated
// steps in turn), the ramp and the dead-band search as a whole. A change
// for the worse by more than its tolerance is marked:
// - times (dead time, T63, T86, T98, settling): longer by more than
//   timePct % of the earlier value and by more than 20 ms;
// - positions in % (dead band, hysteresis, linearity, resolution, lag):
//   larger by more than positionPct;
// - overshoot (% of the step): larger by more than overshootPct;
// - travel gain: further from 1 by more than gain.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace steptest {

struct CompareTolerance {
    double timePct = 20.0;
    double positionPct = 0.2;
    double gain = 0.02;
    double overshootPct = 2.0;
};

// "TIME_PCT[,POSITION_PCT[,GAIN[,OVERSHOOT_PCT]]]", each not negative.
bool ParseCompareTolerance(const std::string& text, CompareTolerance* out, std::string* error);

struct CompareRow {
    std::string group;   // "step 50.0 -> 51.0 %", "ramp", "dead-band search"
    std::string figure;  // the summary's key ("t86_ms")
    std::string unit;    // "ms", "%", ""
    double before;       // NaN: not given
    double now;
    double change;       // now - before, NaN unless both
    bool worse = false;  // by more than its tolerance
    std::string note;    // "not in the earlier run" ...
    int step = -1;       // index of the step in this run's "steps", -1: not a step of this run
};

struct Comparison {
    std::string against;           // the earlier folder
    std::string againstStarted;    // its start time, if it says
    std::string againstDevice;
    CompareTolerance tolerance;
    std::vector<CompareRow> rows;
    int worse = 0;
};

// Reads DIR/summary.json of an earlier run. False with a one-line reason
// when the folder or the file is missing, or the file is not a summary of
// this program.
bool LoadSummary(const std::string& dir, nlohmann::json* summary, std::string* error);

// Both summaries as written by this program.
Comparison Compare(const nlohmann::json& before, const nlohmann::json& now, const CompareTolerance& tolerance);

nlohmann::json ComparisonJson(const Comparison& c);
std::string ComparisonTable(const Comparison& c);

}  // namespace steptest
