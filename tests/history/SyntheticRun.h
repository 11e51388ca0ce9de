// Runs made up for the history's tests and benchmark: 8 steps of 10 % up
// and down around 30, 50 and 70 %, a dead-band search, figures that follow
// the run's number, and optionally ~1,000 samples a step as samples.csv.
#pragma once

#include <cstdio>
#include <string>

#include "HistoryTypes.h"

namespace history::testing {

inline std::string RunIdFor(long long n) {
    // The fixed part is 24 characters and the padded number 12, which gives the 36 of a UUID as
    // long as n has at most 12 digits.
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", n);
    return id;
}

// "2026-01-01T08:00:00Z" plus n days (n < 28 * 12 * 50).
inline std::string DayTime(int n) {
    // Each month has 28 days, so no date is invalid: n = 27 is 28 January, n = 28 is 1 February
    // and n = 336 is 1 January 2027.
    const int year = 2026 + n / (28 * 12), month = n / 28 % 12 + 1, day = n % 28 + 1;
    char t[32];
    std::snprintf(t, sizeof t, "%04d-%02d-%02dT08:00:00Z", year, month, day);
    return t;
}

inline RunRecord SyntheticRun(const std::string& tag, long long n, int day, int samplesPerStep = 0) {
    RunRecord r;
    r.runId = RunIdFor(n);
    r.tag = tag;
    r.startedUtc = DayTime(day);
    r.utcOffsetMin = 60;
    r.device = "/dev/ttyUSB0";
    r.station = 1;
    r.lineFormat = "19200 8N1";
    r.computer = "laptop-7";
    r.operatorName = "Li Wei";
    r.label = n % 3 == 0 ? "as-found" : n % 3 == 1 ? "as-left" : "routine";
    r.outcome = "completed";
    r.verdict = "passed";
    r.programVersion = "2.1";
    r.summarySchema = 1;
    r.durationS = 96.5;
    // The lower end of each step: the pair at 30 goes from 30 to 40 and back.
    const double points[] = {30, 30, 50, 50, 70, 70, 50, 50};
    std::string csv = "time_ms,setpoint_tenths,position_tenths,signal_loss,pressure_low\n";
    double t = 0;
    for (int i = 0; i < 8; ++i) {
        StepRow s;
        s.index = i + 1;
        s.sizePct = 10;
        s.direction = i % 2 ? "down" : "up";
        s.pointPct = points[i];
        s.fromPct = s.direction == "up" ? s.pointPct : s.pointPct + 10;
        s.toPct = s.direction == "up" ? s.pointPct + 10 : s.pointPct;
        s.deadTimeMs = 100 + (n % 50);
        s.t63Ms = 400 + (n % 100);
        // Adding i makes the steps differ within a run: n = 5 gives 705 to 712.
        s.t86Ms = 700 + (n % 100) + i;
        s.t98Ms = 1100 + (n % 100);
        s.overshootPct = 1.5;
        s.travelGain = 0.98;
        s.settlingMs = 1500;
        s.moved = s.settled = true;
        r.steps.push_back(s);
        // t is not reset between steps, so time keeps rising through the file.
        for (int k = 0; k < samplesPerStep; ++k, t += 12.5) {
            char line[80];
            // The setpoint sits at the target while the position climbs evenly and stops one part
            // short: 30 to 40 % in 4 samples gives 300, 325, 350, 375.
            std::snprintf(line, sizeof line, "%.3f,%d,%d,0,0\n", t, static_cast<int>(s.toPct * 10),
                          static_cast<int>(s.fromPct * 10 + (s.toPct - s.fromPct) * 10 * k / samplesPerStep));
            csv += line;
        }
    }
    r.deadBand.tested = r.deadBand.found = true;
    r.deadBand.deadBandPct = 0.5 + (n % 10) * 0.1;
    r.deadBand.reversalAtPct = 50;
    r.summaryJson = "{\"outcome\": \"completed\", \"run\": " + std::to_string(n) + "}";
    // Without samples csv holds only its heading, so the record's samples stay unset.
    if (samplesPerStep > 0) {
        r.samplesCsv = csv;
        r.sampleCount = 8LL * samplesPerStep;
    }
    r.source = "positioner-steptest";
    return r;
}

}  // namespace history::testing
