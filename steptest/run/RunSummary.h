// The record of one run: who made it, when and on what, every figure of the
// steps, the dead-band search and the ramp, the line's statistics, the
// limits' result and the comparison with an earlier run. Typed, and held
// at the precision summary.json keeps, so that a summary read back from its
// file equals the one that was written, and a window, the history, the
// report and the terminal all show the same numbers.
//
// A figure that could not be measured is NaN (null in the file), with the
// reason beside it where there is one. The run's raw results (the analyses'
// figures, the samples, the counters) are summarised once, by SummariseRun.
// Plain C++: no Qt, no I/O, no clock; the run's identity (id, start time,
// computer) is made by the program and handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "AdapterNotes.h"
#include "Compare.h"
#include "MasterLink.h"
#include "RampAnalysis.h"
#include "StepAnalysis.h"
#include "StepSequence.h"

namespace steptest {

// NaN: a figure that was not measured (null in the file).
inline constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

// The version of the summary's layout this program writes. Files without
// one are of version 1 (before the run's identity was recorded).
inline constexpr int kSummarySchema = 2;

// The decimals the record keeps each kind of figure to: summary.json's
// precision. Which figure keeps which is said once, in the field table
// (RunFields.h); the record is rounded to them where it is made, and every
// surface prints them so.
struct Decimals {
    static constexpr int kPct = 1;           // setpoints, positions, operating points, the dead band, counts
    static constexpr int kLevelPct = 2;      // a step's initial and final position and its change
    static constexpr int kMs = 1;            // times, sample gaps, hold, settling
    static constexpr int kStartMs = 3;       // when a step started: to the microsecond
    static constexpr int kOvershootPct = 1;
    static constexpr int kGain = 3;
    static constexpr int kRatePctPerS = 3;   // the speed at a step's end
    static constexpr int kFineMs = 2;        // sample period and interval, turnaround
    static constexpr int kPerS = 2;          // samples per second, the line's limit
    static constexpr int kRatio = 3;
    static constexpr int kDurationS = 3;
    static constexpr int kRampPct = 2;       // the ramp's figures in %
    static constexpr int kRampAtPct = 1;     // where on the ramp
    static constexpr int kRampGain = 4;
    static constexpr int kRampLagS = 2;
    static constexpr int kCompared = 4;      // a comparison's values and changes
};

// InProgress: the run is still going (a window saves its summary from the
// start and after each step); it ends as one of the others.
enum class Outcome { Completed, Interrupted, LineFailed, InProgress };
// "completed", "interrupted", "line_failed", "in_progress".
const char* OutcomeName(Outcome o);

// Why the run was made; set by whoever files it (the history). Each
// surface keeps its own spelling of it, converted here only.
enum class RunLabel { None, AsFound, AsLeft, Routine };
enum class LabelSpelling {
    Summary,  // summary.json: "as_found", "as_left", "routine"
    Word,     // the command line and the history: "as-found", "as-left", "routine"
    Text,     // a window and the report: "as found", "as left", "routine"
};
// The label as that surface spells it; "" for None.
const char* LabelName(RunLabel l, LabelSpelling spelling = LabelSpelling::Summary);
// Reads a label as that surface spells it (and only so). False for any
// other text, "" included.
bool ParseLabel(const std::string& text, LabelSpelling spelling, RunLabel* out);
// "as-found, as-left or routine": what ParseLabel takes, for a message.
std::string LabelChoices(LabelSpelling spelling);

// When the run started: the moment in UTC and the offset of the local
// clock then, so that both the instant and the technician's wall time are
// kept.
struct StartTime {
    bool known = false;
    std::int64_t utcSeconds = 0;  // since 1970-01-01 00:00:00 UTC
    int offsetMinutes = 0;        // local time = UTC + offset
};
// "2026-12-15 18:30:00 +0100" (local time with its offset), "" when not known.
std::string LocalText(const StartTime& t);
// "2026-12-15T17:30:00Z", "" when not known.
std::string UtcText(const StartTime& t);
// Reads LocalText's form back. False when it is not that.
bool ParseLocalText(const std::string& text, StartTime* t);

// One measured time of a step and the sample interval it was found from.
struct StepTime {
    double ms = kNotMeasured;     // from the end of the setpoint write
    double gapMs = kNotMeasured;  // the widest sample interval it was found from, or next to
    bool flagged = false;         // that gap is more than three sample periods
    // ms is the first reading that showed it (no finer than the sampling:
    // it happened within gapMs before). Not kept in summary.json, whose
    // gap_ms says the same interval.
    bool atSample = false;
    bool Given() const { return ms == ms; }
};

struct SummaryStep {
    double fromPct = 0, toPct = 0, stepPct = 0;
    double startMs = 0;   // the end of the setpoint write, from the start of the run
    double holdMs = 0;    // until the step was left
    bool settled = true;  // false: left while the valve was still moving
    bool moved = false;   // the change reached one count
    double initialPct = 0, finalPct = 0, changePct = 0;
    double gain = 0;
    StepTime dead, t63, t86, t98;
    double overshootPct = 0, settlingMs = 0;
    std::size_t samples = 0;
    double maxSampleGapMs = 0;
    double pointPct = 0;      // the operating point the step was made around
    bool noMovement = false;  // ended early, or the change stayed under one count
    std::string reason;       // why figures are missing; "" when none are
    double endRatePctPerS = 0;
    double countPct = 0.1;    // the resolution the readings showed
    double samplePeriodMs = 0;
    // False: the run cannot say what the valve did in this step (its
    // setpoint write was never confirmed and the line went silent); its
    // figures are NaN, `reason` says why, and it counts nowhere.
    bool measured = true;
    // It would have passed the end of travel (0 or 100 %) and was made only
    // to it (--clip-at-travel-end): requestedPct was asked for, stepPct made.
    bool clipped = false;
    double requestedPct = 0;
    int Direction() const { return toPct >= fromPct ? 1 : -1; }
    bool AnyFlagged() const { return dead.flagged || t63.flagged || t86.flagged || t98.flagged; }
};

// Steps by operating point and direction: means over the given and unflagged
// figures (NaN when there are none).
struct SummaryGroup {
    double pointPct = 0;
    int direction = 1;  // +1 up, -1 down
    int steps = 0;
    int measured = 0;   // of them with a given, unflagged T86
    double deadTimeMs = 0, t86Ms = 0, gain = 0;
};

struct SummaryAsymmetry {
    double pointPct = 0;
    double deadUpMinusDownMs = 0;  // NaN unless both directions have figures
    double t86UpMinusDownMs = 0;
};

struct SummaryDeadBand {
    bool found = false;
    double deadBandPct = 0;  // with found false: the search's range, which did not move the valve
    double reversalAtPct = 0;
};

struct SummaryLine {
    std::size_t samples = 0;
    double samplesPerS = 0;
    double sampleIntervalP50Ms = kNotMeasured;  // NaN: fewer than two samples
    double lineLimitPerS = 0;           // status exchanges the line allows
    double ratioToLimit = kNotMeasured;
    bool pseudoTerminal = false;        // no line time of its own: the limit holds on a real line
    std::uint64_t requests = 0, statusRequests = 0, setpointRequests = 0, answers = 0, exceptions = 0,
                  timeouts = 0, crcFailures = 0, foreignFrames = 0, lateFrames = 0;
    double turnaroundP50Ms = kNotMeasured, turnaroundP99Ms = kNotMeasured;
};

struct SummaryAdapter {
    std::uint64_t echoes = 0;
    std::uint64_t garbageBytes = 0;
    bool usb = false;
    int latencyTimerMs = -1;  // -1: none to read
};

// The limits' result; absent when no limits were given or the run did not
// finish.
struct LimitResult {
    std::vector<std::string> failures;  // one line each; empty: passed
    bool Passed() const { return failures.empty(); }
};

// A figure of the ramp: NaN with the reason when not measured.
struct RampValue {
    double value = kNotMeasured;
    std::string reason;
    bool Measured() const { return value == value; }
};

struct SummaryReversal {
    double atPct = 0;
    int direction = 1;  // of the setpoint after the turn
    RampValue deadBandPct;
};

struct SummaryRamp {
    double loPct = 0, hiPct = 0, ratePctPerS = 0;
    bool complete = false;
    std::size_t samples = 0;
    RampValue hysteresisDeadBandPct, hysteresisAtPct, deadBandPct;
    std::vector<SummaryReversal> reversals;
    RampValue linearityPct, linearityAtPct, linearityFitPct, linearityFitAtPct;
    RampValue travelGain, offsetPct, resolutionPct;
    RampValue lagPct, lagAtPct;
    int lagDirection = 0;  // +1 rising, -1 falling, 0 with no lag measured
    RampValue lagS;
    // Whether the valve followed the ramp (RampFigures); in files from
    // before: not measured, without a reason.
    RampValue valveLagS;
    std::string valveLagFrom;  // "steps" or "ramp"
    RampValue lagEachWayPct;
    bool tooFast = false;
    RampValue followRatePctPerS;
    bool autoRate = false;     // the rate was chosen from the steps' lag (--ramp LO,HI,auto)
};

struct RunSummary {
    // Who and what.
    int schema = kSummarySchema;  // of the file it was read from; what it is written as is always kSummarySchema
    std::string programVersion;   // "2.1"; empty in files of schema 1
    std::string runId;            // a UUID made when the run started
    StartTime started;
    std::string computer;
    std::string tag;              // the valve's tag, when the run is filed in a history
    RunLabel label = RunLabel::None;
    std::string operatorName;
    std::string note;             // --note

    std::string device;
    std::string format;           // "19200 8N1"
    int address = 1;
    Outcome outcome = Outcome::Completed;
    std::string failure;          // why the line failed, or the signal that ended the run
    double durationS = 0;         // first request to the end
    double originalPositionPct = kNotMeasured;  // where the valve was found
    bool returned = false;        // the station confirmed the valve's return there
    bool returnWanted = false;    // a return was due (not --stay, something written)
    double lastPositionPct = kNotMeasured;  // where the valve was last read

    std::vector<SummaryStep> steps;
    std::vector<SummaryGroup> groups;
    std::vector<SummaryAsymmetry> asymmetry;
    std::optional<SummaryDeadBand> deadBand;  // absent: not tested
    std::size_t signalLossSamples = 0;
    std::size_t pressureLowSamples = 0;
    SummaryLine line;
    SummaryAdapter adapter;
    std::optional<LimitResult> limits;
    std::optional<SummaryRamp> ramp;
    std::optional<Comparison> comparison;

};

// Field for field; NaN equals NaN (both "not measured").
bool operator==(const RunSummary& a, const RunSummary& b);
inline bool operator!=(const RunSummary& a, const RunSummary& b) { return !(a == b); }
// The name of the first field in which they differ ("steps[2].t86.ms"); empty when equal.
std::string FirstDifference(const RunSummary& a, const RunSummary& b);

// What a run leaves behind, raw: the program (or a window) fills it in and
// SummariseRun makes the record of it.
struct RunResult {
    std::string device;
    std::string format;
    int address = 1;
    Outcome outcome = Outcome::Completed;
    std::string failure;
    Micros durationUs = 0;
    std::vector<StepRecord> steps;
    std::vector<StepFigures> figures;      // per step, from AnalyzeStep
    std::vector<std::string> notMeasured;  // per step (or empty): why it cannot be measured, "" when it can
    DeadBandResult deadBand;
    std::optional<RampFigures> ramp;
    int originalPosition = -1;             // tenths, -1 unknown
    bool returned = false;
    bool returnWanted = false;
    int lastPosition = -1;                 // tenths, -1 unknown
    std::vector<Sample> samples;           // every sample of the run, steps and ramp, in time order
    LinkCounters counters;
    std::vector<Micros> turnarounds;       // end of request to end of answer, per answer
    Micros charUs = 0, silenceUs = 0;      // of the line's format
    bool pseudoTerminal = false;
    AdapterFacts adapter;
};

// The record of the run (identity fields empty: the caller sets them).
RunSummary SummariseRun(const RunResult& r);
// The steps with their groups and asymmetry, as SummariseRun makes them.
void SummariseSteps(RunSummary& s, const std::vector<StepRecord>& steps, std::vector<StepFigures> figures,
                    const std::vector<std::string>& notMeasured = {});
SummaryRamp SummariseRamp(const RampFigures& f);

// Status exchanges per second the line allows: request, 3.5 characters,
// answer, 3.5 characters.
double LineLimitPerSecond(Micros charUs, Micros silenceUs);
// What the samples alone give, as SummariseRun takes it: the alarm counts,
// how many, how fast (against the line's limit, samples per second) and
// their median interval, not yet rounded (the line's fields round them).
// Also for a run completed from its samples.csv.
void TakeSampleFigures(const std::vector<Sample>& samples, double limitPerS, RunSummary* s);
// p in 0..100 of the values (nearest rank); -1 when empty.
double PercentileMs(std::vector<Micros> values, double p);

// v to the given decimals (no "-0"); NaN and infinities stay NaN. The
// precision of every figure of the record.
double RoundTo(double v, int decimals);

}  // namespace steptest
