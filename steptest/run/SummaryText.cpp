#include "SummaryText.h"

#include <cmath>
#include <cstdio>

#include "AdapterNotes.h"

namespace steptest {

namespace {

// Fixed width for the table: "-" when not measured.
std::string Cell(double v, int decimals, int width) {
    char text[48];
    if (std::isnan(v)) std::snprintf(text, sizeof text, "%*s", width, "-");
    else std::snprintf(text, sizeof text, "%*.*f", width, decimals, v);
    return text;
}

// A time for the table: "-" when not given, "*" after one found next to a
// gap in the samples.
std::string TimeCell(const StepTime& c, int width) {
    char text[48];
    if (!c.Given()) std::snprintf(text, sizeof text, "%*s ", width, "-");
    else std::snprintf(text, sizeof text, "%*.0f%s", width, c.ms, c.flagged ? "*" : " ");
    return text;
}

// "+12", "-3", "-" when not known.
std::string Signed(double v) {
    if (std::isnan(v)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%+.0f", v);
    return text;
}

}  // namespace

std::string SummaryTable(const RunSummary& r, const std::string& latencyTimerCommand) {
    std::string t;
    char line[512];
    const bool going = r.outcome == Outcome::InProgress;
    std::snprintf(line, sizeof line, "%s, %s, station %d: %s%s\n", r.device.c_str(), r.format.c_str(), r.address,
                  OutcomeName(r.outcome), going ? " (the steps finished so far)" : "");
    t += line;
    t += " step   from -> to (%)    dead    T63     T86     T98   overshoot  change  gain  settling\n";
    t += "                           (ms)    (ms)    (ms)    (ms)     (%)      (%)            (ms)\n";
    bool flagged = false;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const SummaryStep& f = r.steps[i];
        flagged = flagged || f.AnyFlagged();
        std::string note = f.reason;
        if (f.clipped) {
            char clip[96];
            std::snprintf(clip, sizeof clip, "%sCLIPPED at the end of travel: %+.1f %% asked, %+.1f %% made",
                          note.empty() ? "" : "; ", f.requestedPct, f.stepPct);
            note += clip;
        }
        std::snprintf(line, sizeof line, " %2zu  %5.1f -> %5.1f %s %s %s %s %s  %s %s %s%s%s\n", i + 1, f.fromPct,
                      f.toPct, TimeCell(f.dead, 6).c_str(), TimeCell(f.t63, 6).c_str(), TimeCell(f.t86, 6).c_str(),
                      TimeCell(f.t98, 6).c_str(), Cell(f.overshootPct, 1, 7).c_str(), Cell(f.changePct, 2, 6).c_str(),
                      Cell(f.gain, 2, 5).c_str(), Cell(f.settlingMs, 0, 8).c_str(), note.empty() ? "" : "  ",
                      note.c_str());
        t += line;
    }
    if (flagged) t += "* found next to a gap of more than three sample periods (answers lost): not as sure\n";
    // By operating point and direction; up against down where both are there.
    for (const SummaryGroup& g : r.groups) {
        std::snprintf(line, sizeof line, "at %5.1f %% %-4s %d step%s: dead %s ms, T86 %s ms, gain %s\n", g.pointPct,
                      g.direction > 0 ? "up" : "down", g.steps, g.steps == 1 ? "" : "s",
                      Cell(g.deadTimeMs, 0, 1).c_str(), Cell(g.t86Ms, 0, 1).c_str(), Cell(g.gain, 2, 1).c_str());
        t += line;
    }
    for (const SummaryAsymmetry& a : r.asymmetry) {
        if (std::isnan(a.deadUpMinusDownMs) && std::isnan(a.t86UpMinusDownMs)) continue;
        std::snprintf(line, sizeof line, "at %5.1f %% up - down: dead %s ms, T86 %s ms\n", a.pointPct,
                      Signed(a.deadUpMinusDownMs).c_str(), Signed(a.t86UpMinusDownMs).c_str());
        t += line;
    }
    if (r.deadBand) {
        if (r.deadBand->found)
            std::snprintf(line, sizeof line, "dead band: %.1f %% (reversal at %.1f %%)\n", r.deadBand->deadBandPct,
                          r.deadBand->reversalAtPct);
        else
            std::snprintf(line, sizeof line, "dead band: more than %.1f %% (no movement)\n", r.deadBand->deadBandPct);
        t += line;
    }
    std::snprintf(line, sizeof line, "alarms: 4-20 mA signal loss in %zu samples, supply pressure low in %zu\n",
                  r.signalLossSamples, r.pressureLowSamples);
    t += line;
    if (going) {
        t += "returned: not yet, the run is still going\n";
    } else if (!std::isnan(r.originalPositionPct)) {
        char at[32] = "unknown";
        if (!std::isnan(r.lastPositionPct)) std::snprintf(at, sizeof at, "%.1f %%", r.lastPositionPct);
        if (r.returned)
            std::snprintf(line, sizeof line, "returned: to %.1f %%, confirmed by the station\n", r.originalPositionPct);
        else if (r.returnWanted)
            std::snprintf(line, sizeof line, "returned: not confirmed: the valve may still be at %s\n", at);
        else
            std::snprintf(line, sizeof line, "returned: no, left at %s\n", at);
        t += line;
    }
    const SummaryLine& c = r.line;
    // A pseudo-terminal carries bytes without line time: the line's limit
    // holds on a real line only.
    char rate[96];
    if (c.pseudoTerminal)
        std::snprintf(rate, sizeof rate, "a pseudo-terminal has no line time; a real line allows %.1f/s",
                      c.lineLimitPerS);
    else
        std::snprintf(rate, sizeof rate, "%.0f %% of the line's %.1f/s",
                      c.lineLimitPerS > 0 ? 100.0 * c.samplesPerS / c.lineLimitPerS : 0.0, c.lineLimitPerS);
    std::snprintf(line, sizeof line,
                  "line: %zu samples, %.1f/s (%s); %llu requests, %llu answers, "
                  "%llu timeouts, %llu CRC failures, %llu foreign, %llu late\n",
                  c.samples, c.samplesPerS, rate, static_cast<unsigned long long>(c.requests),
                  static_cast<unsigned long long>(c.answers), static_cast<unsigned long long>(c.timeouts),
                  static_cast<unsigned long long>(c.crcFailures), static_cast<unsigned long long>(c.foreignFrames),
                  static_cast<unsigned long long>(c.lateFrames));
    t += line;
    if (c.sampleIntervalP50Ms > 0) {
        std::snprintf(line, sizeof line, "sample interval p50 %.2f ms (%.1f/s)\n", c.sampleIntervalP50Ms,
                      1000.0 / c.sampleIntervalP50Ms);
        t += line;
    }
    if (c.turnaroundP50Ms >= 0) {
        std::snprintf(line, sizeof line, "turnaround (end of request to end of answer): p50 %.2f ms, p99 %.2f ms\n",
                      c.turnaroundP50Ms, c.turnaroundP99Ms);
        t += line;
    }
    AdapterFacts adapter;
    adapter.usb = r.adapter.usb;
    adapter.latencyTimerMs = r.adapter.latencyTimerMs;
    adapter.latencyTimerCommand = latencyTimerCommand;
    LinkCounters counters;
    counters.echoes = r.adapter.echoes;
    counters.garbageBytes = r.adapter.garbageBytes;
    t += AdapterSummaryLines(adapter, counters);
    if (r.limits) {
        if (r.limits->Passed()) t += "limits: PASS\n";
        for (const std::string& f : r.limits->failures) t += "limits: FAIL " + f + "\n";
    }
    return t;
}

std::string RampValueText(const RampValue& f, int decimals, const char* unit) {
    if (!f.Measured()) return "n/a (" + f.reason + ")";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s%s", decimals, f.value, *unit ? " " : "", unit);
    return text;
}

std::string RampRateText(double pctPerS) {
    char text[32];
    // Two decimals, three where the rate has them (a rate chosen from the lag).
    const bool third = std::fabs(pctPerS * 100.0 - std::round(pctPerS * 100.0)) > 1e-6;
    std::snprintf(text, sizeof text, "%.*f %%/s", third ? 3 : 2, pctPerS);
    return text;
}

std::string RampFollowingLines(const SummaryRamp& f) {
    if (!f.lagEachWayPct.Measured() && f.lagEachWayPct.reason.empty()) return {};  // a file from before
    std::string t;
    char text[400];
    if (!f.valveLagS.Measured()) {
        std::snprintf(text, sizeof text, "  %-24s n/a (%s)\n", "valve lag", f.valveLagS.reason.c_str());
        return text;
    }
    std::snprintf(text, sizeof text, "  %-24s %.2f s (%s)\n", "valve lag", f.valveLagS.value,
                  f.valveLagFrom == "steps" ? "the steps' T63" : "the ramp's own lag; without steps it cannot be told from a backlash");
    t += text;
    std::snprintf(text, sizeof text, "  %-24s %.2f %% each way at %s\n", "behind the ramp", f.lagEachWayPct.value,
                  RampRateText(f.ratePctPerS).c_str());
    t += text;
    const std::string follow = f.followRatePctPerS.Measured() ? RampRateText(f.followRatePctPerS.value) : std::string();
    if (f.tooFast) {
        std::snprintf(text, sizeof text,
                      "  TOO FAST for the valve: up to %.2f %% of the hysteresis + dead band and of each dead band\n"
                      "  after a turn is its lag (%.2f %% each way); the valve follows at %s or slower\n"
                      "  (--ramp LO,HI,auto)\n",
                      2 * f.lagEachWayPct.value, f.lagEachWayPct.value, follow.c_str());
    } else {
        std::snprintf(text, sizeof text, "  the valve follows the ramp: its lag is within one 0.1 %% increment\n");
    }
    t += text;
    return t;
}

std::string RampTable(const SummaryRamp& f) {
    char head[200];
    std::string how;
    if (f.autoRate)
        how = f.valveLagFrom == "steps" ? " (auto: from the steps' lag)" : " (auto: no step showed the valve's lag, the default rate)";
    std::snprintf(head, sizeof head, "ramp %.1f -> %.1f -> %.1f %% at %s%s%s\n", f.loPct, f.hiPct, f.loPct,
                  RampRateText(f.ratePctPerS).c_str(), how.c_str(), f.complete ? "" : " (cut short)");
    std::string t = head;
    const auto line = [&t](const char* name, const std::string& value, const std::string& where = {}) {
        char text[256];
        std::snprintf(text, sizeof text, "  %-24s %s%s\n", name, value.c_str(), where.c_str());
        t += text;
    };
    const auto at = [](const RampValue& where) {
        return where.Measured() ? " at " + RampValueText(where, 1, "%") : std::string();
    };
    line("hysteresis + dead band", RampValueText(f.hysteresisDeadBandPct, 2, "%"), at(f.hysteresisAtPct));
    for (const SummaryReversal& r : f.reversals) {
        char name[48];
        std::snprintf(name, sizeof name, "dead band %s from %.1f", r.direction > 0 ? "up" : "down", r.atPct);
        line(name, RampValueText(r.deadBandPct, 2, "%"));
    }
    line("linearity", RampValueText(f.linearityPct, 2, "%"), at(f.linearityAtPct));
    line("linearity (best line)", RampValueText(f.linearityFitPct, 2, "%"), at(f.linearityFitAtPct));
    line("travel gain", RampValueText(f.travelGain, 3, ""));
    line("resolution", RampValueText(f.resolutionPct, 2, "%"));
    std::string lagWhere = at(f.lagAtPct);
    if (f.lagPct.Measured()) lagWhere += f.lagDirection > 0 ? " (rising)" : " (falling)";
    line("largest lag", RampValueText(f.lagPct, 2, "%"), lagWhere);
    t += RampFollowingLines(f);
    return t;
}

}  // namespace steptest
