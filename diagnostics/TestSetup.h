// A test as the Tests panel sets it up, turned into the step test's own
// command line so that the window's test is read, checked and planned by the
// same code as positioner-steptest's (the same defaults, the same messages),
// and the setpoints it will write, held against the travel limits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "LineWorker.h"
#include "RampCourse.h"
#include "StepSequence.h"

namespace diagnostics {

struct TestForm {
    std::string sequence = "standard";  // small, standard, large, custom, none
    std::string customSteps;            // "+1,-1,+5,-5" for custom
    double startPct = 50.0;
    std::string points;                 // "25,50,75"; empty: the start position
    int settleMs = 1000;
    int maxHoldMs = 60000;
    bool deadBand = false;
    double deadBandMaxPct = 2.0;
    bool ramp = false;
    double rampLoPct = 30.0, rampHiPct = 70.0, rampRatePctPerS = 0.1;  // positioner-steptest's default
    std::string limitsFile;
    std::string tag;
    std::string kind = "routine";       // routine, as found, as left
};

// The step test's arguments for the form on the connection (device, format,
// station), without --out.
std::vector<std::string> TestArgs(const TestForm& form, const Connection& connection);

// The lowest and highest setpoint (tenths) the test will write: the start or
// operating points, every step from there, the dead-band search, the ramp.
struct SetpointRange {
    int lowest = 1000;
    int highest = 0;
};
SetpointRange PlannedRange(const steptest::SequenceConfig& sequence, const std::optional<steptest::RampConfig>& ramp);

// The step test's refusal of a form ("option --steps expects steps such as
// +1,-1,+2,-2 (...), got '+3,zero'") said with the name of the panel's field
// ("Custom steps: expects steps such as ..."). Text that names no option is
// returned as it is.
std::string FormWords(const std::string& optionError);

// Empty when the range lies within lowest..highest (tenths), else why not.
std::string CheckTravel(const SetpointRange& range, int lowest, int highest);

}  // namespace diagnostics
