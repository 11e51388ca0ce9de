// Command line of positioner-steptest (the limits file is read by LimitsFile).
#pragma once

#include <string>
#include <vector>

#include <optional>

#include "Compare.h"
#include "RampCourse.h"
#include "MasterLink.h"
#include "RunSummary.h"
#include "SerialLine.h"
#include "StepAnalysis.h"
#include "StepSequence.h"
#include "TestRun.h"

namespace steptest {

inline constexpr const char* kProgram = "positioner-steptest";

struct Options {
    int port = 1;               // --port N (the console's naming)
    std::string device;         // --device PATH (wins over --port)
    serial::LineFormat line;
    std::uint8_t address = 1;
    Micros timeoutUs = 0;       // 0: line time of the answer + 100 ms
    Micros lostAfterUs = 3000000;
    SequenceConfig sequence;
    std::string outDir;
    bool force = false;         // --force: an --out folder holding a run is cleared of it first
    std::string limitsFile;
    std::optional<RampConfig> ramp;  // --ramp LO,HI[,RATE]: after the steps
    std::string compareDir;          // --compare DIR: an earlier run's --out
    CompareTolerance compareTolerance;
    std::string reportFile;          // --report FILE.pdf
    std::string note;                // --note TEXT, on the report
    std::string tag;                 // --tag TAG: the run filed in the history under the valve TAG
    RunLabel label = RunLabel::None; // --label as-found|as-left|routine
    std::string operatorName;        // --operator NAME
    std::string db;                  // --db PATH: the history (else $VALVE_HISTORY_DB, else the default)
    std::string compareRun;          // --compare-run as-found|last|RUN-ID: an earlier run in the history
    EchoMode echo = EchoMode::Auto;  // --echo on|off|auto
    bool find = false;               // --find: look for the positioner instead of a test
    bool clipAtTravelEnd = false;    // --clip-at-travel-end: a step past 0 or 100 % is made to the end
    std::string recordLine;          // --record-line FILE: the line's record (a developer's option)
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    bool ok = false;
    Options options;
    std::string error;  // one line
};

// args excludes the program name; "--name value" and "--name=value".
ParsedOptions ParseOptions(const std::vector<std::string>& args);
// The device the options name (--device, or --port's first that exists).
std::string DeviceOf(const Options& o);
// What the run is to do, on `device`.
RunPlan PlanOf(const Options& o, const std::string& device);
std::string UsageText();
// "positioner-steptest (valve-console) 2.1"
std::string VersionText();

// "+1", "-0.5", "2" ... in percent, to tenths. False unless it is a number
// with at most one decimal.
bool ParsePercent(const std::string& text, int* tenths);
// "LO,HI[,RATE]" in % and %/s: 0 <= LO < HI <= 100, RATE 0.01 .. 10 or
// "auto" (chosen from the steps' lag when the ramp begins).
bool ParseRamp(const std::string& text, RampConfig* ramp, std::string* error);

// Every step of the sequence from where the one before it ends (the start,
// or each operating point in turn), held against the travel lowest ..
// highest (tenths): empty when none passes it, else which step would and
// where to. With clip, none is refused: such a step is made to the end.
std::string CheckTravelEnds(const SequenceConfig& sequence, bool clip, int lowest = 0, int highest = 1000);

// "25,50,75": operating points, each 0.0 .. 100.0 %.
bool ParsePoints(const std::string& text, std::vector<int>* points, std::string* error);
// "+1,-1,+2": each non-zero, at most 100 %; "none": no steps.
bool ParseSteps(const std::string& text, std::vector<int>* steps, std::string* error);

}  // namespace steptest
