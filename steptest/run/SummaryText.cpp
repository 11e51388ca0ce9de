/*
 * Prints a run's summary as terminal text, section by section, into one growing string.
 * SummaryTable draws the step table in fixed columns, then the groups, the return, the line
 * statistics and the limits, skipping several sections when they have no data. RampTable does the
 * same for the ramp and ends with RampFollowingLines, which says how much of the figures is the
 * valve's lag. Titles, units and decimals come from field descriptions looked up by key or
 * position, so a change there shows here.
 */
#include "SummaryText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AdapterNotes.h"
#include "RunFields.h"

namespace steptest {

namespace {

// The step table's figure columns, in order.
const char* const kTableColumns[] = {"dead_time_ms", "t63_ms",     "t86_ms",      "t98_ms",
                                     "overshoot_pct", "final_change_pct", "travel_gain", "settling_ms"};

// A column's width: its title, its unit, or six characters, whichever is
// wider (a wider figure widens its cell).
int Width(const RunField<SummaryStep>& f) {
    // The 2 is for the brackets that SummaryTable puts around the unit: "ms" needs four
    // characters, so a short title still gets the minimum of six.
    return static_cast<int>(std::max({std::strlen(f.title), std::strlen(f.unit) + 2, std::size_t{6}}));
}

// A figure for the table, to its field's decimals: "-" when not measured; a
// time ends in "*" when found next to a gap in the samples.
std::string Cell(const RunField<SummaryStep>& f, const SummaryStep& s) {
    const FieldRef v = f.Ref(s);
    // The first reading that moved: "<=44", to the whole ms above it.
    const bool atSample = v.time && v.time->Given() && v.time->atSample;
    // The 1e-9 keeps a whole number with floating-point noise from being pushed up by a full
    // millisecond: 44.0000000001 stays 44, while 43.2 becomes 44.
    const std::string text =
        atSample ? "<=" + FixedText(std::ceil(v.time->ms - 1e-9), 0) : FixedText(f.Value(s), f.decimals);
    char cell[64];
    // A time gets one character more than its width, a star or a space, so that the digits line up
    // whether it is flagged or not.
    std::snprintf(cell, sizeof cell, "  %*s%s", Width(f), text.c_str(),
                  v.time ? (v.time->Given() && v.time->flagged ? "*" : " ") : "");
    return cell;
}

// "+12.0", "-3.0" to the decimals, "-" when not known.
std::string Signed(double v, int decimals) {
    if (std::isnan(v)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%+.*f", decimals, RoundTo(v, decimals));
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
    // Both heading lines start with the 22 characters that the step number and the from and to
    // values fill in each row below (1 + 2 + 3 + 5 + 4 + 5 + 2). Changing that row format means
    // changing this title as well.
    std::string titles = " step   from -> to (%)", units = std::string(titles.size(), ' ');
    for (const char* key : kTableColumns) {
        const RunField<SummaryStep>& f = StepField(key);
        const std::string unit = *f.unit ? std::string("(") + f.unit + ")" : std::string();
        // Holds the place of Cell's star. Cell decides by v.time and the heading by kind, so a
        // field of kind Time must also give a time reference, or its column shifts by one.
        const char* mark = f.kind == FieldKind::Time ? " " : "";
        std::snprintf(line, sizeof line, "  %*s%s", Width(f), f.title, mark);
        titles += line;
        std::snprintf(line, sizeof line, "  %*s%s", Width(f), unit.c_str(), mark);
        units += line;
    }
    t += titles + "\n" + units + "\n";
    bool flagged = false, atSample = false;
    const int pct = StepField("from_pct").decimals;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const SummaryStep& f = r.steps[i];
        flagged = flagged || f.AnyFlagged();
        atSample = atSample || (f.dead.Given() && f.dead.atSample);
        std::string note = f.reason;
        // A clipped step can also carry a reason; the "; " is put in only then. With one decimal,
        // a step of 10 cut to 5 reads "CLIPPED at the end of travel: +10.0 % asked, +5.0 % made".
        if (f.clipped) {
            char clip[96];
            std::snprintf(clip, sizeof clip, "%sCLIPPED at the end of travel: %+.*f %% asked, %+.*f %% made",
                          note.empty() ? "" : "; ", pct, f.requestedPct, pct, f.stepPct);
            note += clip;
        }
        std::snprintf(line, sizeof line, " %2zu   %5.*f -> %5.*f  ", i + 1, pct, f.fromPct, pct, f.toPct);
        std::string row = line;
        for (const char* key : kTableColumns) row += Cell(StepField(key), f);
        if (!note.empty()) row += "  " + note;
        t += row + "\n";
    }
    if (flagged) t += "* found next to a gap of more than three sample periods (answers lost): not as sure\n";
    if (atSample)
        t += "<= the first reading that moved: the valve started within the sample interval before it (gap_ms)\n";
    // By operating point and direction; up against down where both are there.
    const RunField<SummaryGroup>&dead = GroupField("dead_time_ms"), &t86 = GroupField("t86_ms"),
                                 &gain = GroupField("travel_gain");
    for (const SummaryGroup& g : r.groups) {
        std::snprintf(line, sizeof line, "at %5.1f %% %-4s %d step%s: dead %s ms, T86 %s ms, gain %s\n", g.pointPct,
                      g.direction > 0 ? "up" : "down", g.steps, g.steps == 1 ? "" : "s",
                      FixedText(g.deadTimeMs, dead.decimals).c_str(), FixedText(g.t86Ms, t86.decimals).c_str(),
                      FixedText(g.gain, gain.decimals).c_str());
        t += line;
    }
    for (const SummaryAsymmetry& a : r.asymmetry) {
        // An operating point with neither difference known gets no line; with one known, Signed
        // prints the other as "-".
        if (std::isnan(a.deadUpMinusDownMs) && std::isnan(a.t86UpMinusDownMs)) continue;
        // Entries 1 and 2 of AsymmetryFields are taken by position, so the order of that list must
        // stay as it is for the decimals to fit.
        std::snprintf(line, sizeof line, "at %5.1f %% up - down: dead %s ms, T86 %s ms\n", a.pointPct,
                      Signed(a.deadUpMinusDownMs, AsymmetryFields()[1].decimals).c_str(),
                      Signed(a.t86UpMinusDownMs, AsymmetryFields()[2].decimals).c_str());
        t += line;
    }
    if (r.deadBand) {
        // Without a found reversal the figure is only a lower bound: the search went that far and
        // nothing moved.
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
    // The first case that fits wins: still going, then confirmed, then wanted but not confirmed,
    // then not wanted. When the run is over and the original position is not known (NaN), no line
    // is printed.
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
    const std::string perS = FixedText(c.samplesPerS, LineFields()[1].decimals),
                      limit = FixedText(c.lineLimitPerS, LineFields()[3].decimals);
    char rate[96];
    // 45 samples/s against a limit of 60 gives 75 %. A limit of zero or less prints 0 % instead of
    // dividing by it.
    if (c.pseudoTerminal)
        std::snprintf(rate, sizeof rate, "a pseudo-terminal has no line time; a real line allows %s/s", limit.c_str());
    else
        std::snprintf(rate, sizeof rate, "%.0f %% of the line's %s/s",
                      c.lineLimitPerS > 0 ? 100.0 * c.samplesPerS / c.lineLimitPerS : 0.0, limit.c_str());
    std::snprintf(line, sizeof line,
                  "line: %zu samples, %s/s (%s); %llu requests, %llu answers, "
                  "%llu timeouts, %llu CRC failures, %llu foreign, %llu late\n",
                  c.samples, perS.c_str(), rate, static_cast<unsigned long long>(c.requests),
                  static_cast<unsigned long long>(c.answers), static_cast<unsigned long long>(c.timeouts),
                  static_cast<unsigned long long>(c.crcFailures), static_cast<unsigned long long>(c.foreignFrames),
                  static_cast<unsigned long long>(c.lateFrames));
    t += line;
    // The check also guards the division: 20 ms gives 50.0/s, and an interval of zero prints no
    // line.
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

// unit must not be null; an empty one also drops the space, so a figure without a unit ends at its
// last digit.
std::string RampValueText(const RampValue& f, int decimals, const char* unit) {
    if (!f.Measured()) return "n/a (" + f.reason + ")";
    return FixedText(f.value, decimals) + (*unit ? " " : "") + unit;
}

std::string RampRateText(double pctPerS) {
    char text[32];
    // Two decimals, three where the rate has them (a rate chosen from the lag).
    const bool third = std::fabs(pctPerS * 100.0 - std::round(pctPerS * 100.0)) > 1e-6;
    // 0.5 gives 50 hundredths, a whole number, so "0.50 %/s"; 0.181 gives 18.1, which is 0.1 off,
    // so "0.181 %/s". The 1e-6 absorbs products such as 0.07 * 100 that miss the whole number by
    // rounding.
    std::snprintf(text, sizeof text, "%.*f %%/s", third ? 3 : 2, pctPerS);
    return text;
}

// Tells three cases apart: no lag value and no reason either gives nothing, an unmeasured valve
// lag gives one n/a line with its reason, and otherwise the lag, its effect at this rate and a
// verdict follow.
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
    // The position trails the ramp on the way up and on the way down, in opposite directions, so
    // the gap between the two legs grows by twice the lag: 0.40 % each way can make up 0.80 % of
    // the hysteresis.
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
    // Entries 0 and 1 must be the low and the high end of the ramp, as they are taken by position
    // for their decimals.
    const std::vector<RunField<SummaryRamp>>& fields = RampFields();
    const std::string lo = FixedText(f.loPct, fields[0].decimals), hi = FixedText(f.hiPct, fields[1].decimals);
    std::string how;
    if (f.autoRate)
        how = f.valveLagFrom == "steps" ? " (auto: from the steps' lag)" : " (auto: no step showed the valve's lag, the default rate)";
    std::string t = "ramp " + lo + " -> " + hi + " -> " + lo + " % at " + RampRateText(f.ratePctPerS) + how +
                    (f.complete ? "" : " (cut short)") + "\n";
    const auto line = [&t](const std::string& name, const std::string& value, const std::string& where = {}) {
        char text[256];
        std::snprintf(text, sizeof text, "  %-24s %s%s\n", name.c_str(), value.c_str(), where.c_str());
        t += text;
    };
    const auto value = [&f](const char* key) {
        const RunField<SummaryRamp>& x = RampField(key);
        return RampValueText(*x.Ref(f).ramp, x.decimals, x.unit);
    };
    // Empty when the place was not measured, so that the line does not give a second n/a after its
    // figure.
    const auto at = [&f, &value](const char* key) {
        return RampField(key).Ref(f).ramp->Measured() ? " at " + value(key) : std::string();
    };
    line(RampField("hysteresis_dead_band_pct").title, value("hysteresis_dead_band_pct"), at("hysteresis_at_pct"));
    // One line for each reversal, with its direction and the position it started from in the name;
    // entry 0 gives that position's decimals, entry 2 the dead band's title, decimals and unit.
    for (const SummaryReversal& r : f.reversals) {
        const RunField<SummaryReversal>& db = ReversalFields()[2];
        line(std::string(db.title) + (r.direction > 0 ? " up" : " down") + " from " +
                 FixedText(r.atPct, ReversalFields()[0].decimals),
             RampValueText(r.deadBandPct, db.decimals, db.unit));
    }
    line(RampField("linearity_pct").title, value("linearity_pct"), at("linearity_at_pct"));
    line(RampField("linearity_fit_pct").title, value("linearity_fit_pct"), at("linearity_fit_at_pct"));
    line(RampField("travel_gain").title, value("travel_gain"));
    line(RampField("resolution_pct").title, value("resolution_pct"));
    std::string lagWhere = at("lag_at_pct");
    if (f.lagPct.Measured()) lagWhere += f.lagDirection > 0 ? " (rising)" : " (falling)";
    line(RampField("lag_pct").title, value("lag_pct"), lagWhere);
    t += RampFollowingLines(f);
    return t;
}

}  // namespace steptest
