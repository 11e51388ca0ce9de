// What a run leaves behind: the samples as CSV, the figures as JSON and as a
// table for the terminal. Text only; the plot is drawn elsewhere.
#pragma once

#include <string>
#include <vector>

#include "AdapterNotes.h"
#include "MasterLink.h"
#include "Outcome.h"
#include "StepAnalysis.h"
#include "StepSequence.h"

namespace steptest {

struct RunSummary {
    std::string device;
    std::string format;          // "19200 8N1"
    int address = 1;
    Outcome outcome = Outcome::Completed;
    std::string failure;         // why the line failed
    double durationS = 0;        // first request to the end
    double samplingS = 0;        // first to last status answer
    std::vector<StepRecord> steps;
    std::vector<StepFigures> figures;
    DeadBandResult deadBand;
    int originalPosition = -1;   // tenths, -1 unknown
    bool returned = false;       // the station confirmed the valve's return there
    bool returnWanted = false;   // a return was due (not --stay, something written)
    int lastPosition = -1;       // tenths: where the valve was last read, -1 unknown
    bool pseudoTerminal = false; // the device is a pty: no line time
    std::size_t signalLossSamples = 0;
    std::size_t pressureLowSamples = 0;
    std::size_t samples = 0;
    LinkCounters counters;
    AdapterFacts adapter;
    double samplesPerSecond = 0;    // over the whole run, setpoint writes and all
    double sampleIntervalP50Ms = -1; // the typical interval between two samples
    double lineLimitPerSecond = 0;  // status exchanges the line allows
    double turnaroundP50Ms = -1, turnaroundP99Ms = -1;
    bool limitsChecked = false;
    std::vector<std::string> limitFailures;
};

// Status exchanges per second the line allows: request, 3.5 characters,
// answer, 3.5 characters.
double LineLimitPerSecond(Micros charUs, Micros silenceUs);
// p in 0..100 of the values (nearest rank); -1 when empty.
double PercentileMs(std::vector<Micros> values, double p);

std::string SamplesCsvHeader();
std::string SamplesCsvLine(const Sample& s);
std::string SummaryJson(const RunSummary& r);
std::string SummaryTable(const RunSummary& r);

}  // namespace steptest
