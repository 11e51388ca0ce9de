// The rows of a valve's history as the store keeps them: valves, maintenance
// events, runs with their figures as typed fields (per step, the dead-band
// search, the ramp), the run's files, and the corrections made to runs.
// A figure that was not measured is empty (std::nullopt) with its reason.
// The store's own records: what a program's run becomes in them is the
// filing part's (filing/), not the store's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace history {

// A run's outcome while it goes on: a run so marked is never stored.
inline constexpr const char* kOutcomeInProgress = "in_progress";

struct Valve {
    std::string tag;  // "FV-101"
    std::string description;
    std::string site;
    std::string unit;
    std::string notes;
};

struct MaintenanceEvent {
    long long id = 0;     // given by the store
    std::string tag;
    std::string onDate;   // "2026-03-14" (or a UTC time "2026-03-14T09:00:00Z")
    std::string what;     // "repacked", "positioner replaced", ...
    std::string byWhom;
    std::string note;
    std::string recordedUtc;
};

struct StepRow {
    int index = 0;  // 1, 2, ... in the run's order
    double sizePct = 0;  // the setpoint change's size, > 0
    std::string direction = "up";  // "up" or "down"
    double pointPct = 0;  // operating point
    double fromPct = 0, toPct = 0;
    std::optional<double> deadTimeMs, t63Ms, t86Ms, t98Ms, overshootPct, travelGain, settlingMs;
    bool moved = false;
    bool settled = false;
    std::string flagged;  // "t86_ms,t98_ms": times found next to a gap in the samples
    std::string reason;   // why a figure is missing; empty when all were measured
};

struct DeadBandRow {
    bool tested = false;
    bool found = false;
    std::optional<double> deadBandPct, reversalAtPct;
};

struct RampRow {
    bool present = false;
    std::optional<double> hysteresisDeadBandPct, deadBandPct, linearityPct, travelGain, resolutionPct;
    std::string notMeasured;  // "dead_band_pct: no reversal; ..." for the figures left empty
};

// A run as stored: its row (who, when, on what, how it ended, the dead-band
// search and the ramp), its steps' rows and its files.
struct RunRecord {
    std::string runId;       // UUID, "0b6e...-..."
    std::string tag;         // the valve
    std::string startedUtc;  // "2026-12-15T17:30:00Z"
    std::optional<int> utcOffsetMin;  // the local offset at the start: +60 for +0100
    std::string device;
    std::optional<int> station;
    std::string lineFormat;  // "19200 8N1"
    std::string computer;
    std::string operatorName;
    std::string note;
    std::string label = "routine";  // "as-found", "as-left" or "routine"
    std::string outcome;     // "completed", "interrupted", "line_failed" (kOutcomeInProgress is never stored)
    std::string verdict;     // "passed", "failed" or "" (no limits checked)
    std::string programVersion;
    int summarySchema = 0;   // 0: a summary.json without a schema version
    std::optional<double> durationS;
    long long sampleCount = 0;
    std::vector<StepRow> steps;
    DeadBandRow deadBand;
    RampRow ramp;
    std::string summaryJson;  // the run's summary as written
    std::string samplesCsv;   // the run's samples as written (may be empty)
    std::string source;       // where it came from: "positioner-steptest", a folder imported

    // Kept by the store, read back only.
    bool invalid = false;
    std::string storedUtc;
};

struct Correction {
    std::string runId;
    std::string kind;  // "move" or "invalidate"
    std::string fromTag, toTag;  // a move's valves
    std::string who;
    std::string atUtc;
    std::string why;
};

// One run's line in a valve's list.
struct RunListRow {
    std::string runId;
    std::string startedUtc;
    std::optional<int> utcOffsetMin;
    std::string label;
    std::string outcome;
    std::string verdict;
    std::string operatorName;
    int steps = 0;
    std::optional<double> deadBandPct;  // the search's, else the ramp's
    bool invalid = false;
};

// A point of a trend: one valid run's figure (the mean over its matching
// steps for a step figure), or a maintenance event in between.
struct TrendPoint {
    std::string atUtc;  // the run's start, or the event's date
    std::string runId;  // empty for an event
    std::string label;
    std::optional<double> value;  // empty: not measured in that run
    int steps = 0;                // step figures: how many steps gave the value
    std::string event;            // an event's "what (by whom)"
};

}  // namespace history
