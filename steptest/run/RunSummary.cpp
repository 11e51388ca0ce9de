/*
 * Turns the raw results of a run into the record that is kept, and compares two such records.
 * SummariseRun copies the plain values and leaves the steps to SummariseSteps, the ramp to
 * SummariseRamp and the samples to TakeSampleFigures; figures are worked out in full precision and
 * rounded through the RunFields tables only at the end of each part. FirstDifference walks the
 * same tables to name the first field that differs, and equality of two records rests on it. The
 * small functions between them turn outcomes, labels and start times into text, labels and times
 * back again, and supply the rounding and percentiles.
 */
#include "RunSummary.h"

#include "RunFields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CivilDate.h"

namespace steptest {

namespace {

using plain::CivilFromDays;
using plain::DaysFromCivil;

// Prints seconds as date and time with `between` separating the two: a space for local text, "T"
// for UTC. No zone is applied here; the caller shifts the seconds first.
std::string DateTime(std::int64_t seconds, const char* between) {
    // Division in C++ truncates towards zero, so negative seconds are moved down first to get the
    // day they fall in. For -1 this gives day -1 and a rest of 86399, which is 23:59:59 of the day
    // before; otherwise the rest would be negative.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, &y, &m, &d);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u%s%02lld:%02lld:%02lld", static_cast<long long>(y), m, d, between,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

// NaN is unequal to itself. Without the second test a figure not measured in either record would
// count as a difference, and a record would not equal its own copy.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Walks two summaries side by side and keeps the name of the first field
// that differs.
class Differ {
public:
    // Empty means no difference so far. Each check looks at it before writing, so the earliest
    // name stays and the order of the calls decides which one is reported.
    std::string first;
    template <typename T>
    void Field(const std::string& name, const T& a, const T& b) {
        if (first.empty() && !(a == b)) first = name;
    }
    // Overload resolution prefers this to the template for doubles, which is what lets unmeasured
    // figures compare as equal.
    void Field(const std::string& name, double a, double b) {
        if (first.empty() && !Same(a, b)) first = name;
    }
    // atSample is not compared, so two times that differ only there count as equal.
    void Time(const std::string& name, const StepTime& a, const StepTime& b) {
        Field(name + ".ms", a.ms, b.ms);
        Field(name + ".gap_ms", a.gapMs, b.gapMs);
        Field(name + ".flagged", a.flagged, b.flagged);
    }
    void Value(const std::string& name, const RampValue& a, const RampValue& b) {
        Field(name, a.value, b.value);
        Field(name + ".reason", a.reason, b.reason);
    }
    template <typename T, typename F>
    void List(const std::string& name, const std::vector<T>& a, const std::vector<T>& b, F each) {
        // The sizes go first: if they differ, `first` is set and the loop below does not start.
        // Entry 2 of "steps" is passed on as "steps[2]", and a differing T63 in it ends up as
        // "steps[2].t63.ms".
        Field(name + ".size", a.size(), b.size());
        for (std::size_t i = 0; i < a.size() && i < b.size() && first.empty(); ++i)
            each(name + "[" + std::to_string(i) + "]", a[i], b[i]);
    }
    template <typename T, typename F>
    void Optional(const std::string& name, const std::optional<T>& a, const std::optional<T>& b, F each) {
        // When just one side has the part, the name reported is for example "ramp present", and
        // `each` is not called, as it needs both values.
        Field(name + " present", a.has_value(), b.has_value());
        if (a && b && first.empty()) each(name, *a, *b);
    }
};

// Every field of a table, side by side.
template <typename R>
void Fields(Differ& d, const std::string& n, const R& a, const R& b, const std::vector<RunField<R>>& fields) {
    // The run's own fields are passed with an empty name and so appear without a leading dot.
    const std::string p = n.empty() ? std::string() : n + ".";
    for (const RunField<R>& f : fields) {
        // Both references come from the same row, hence the same member, so the pointer that is
        // set in x is set in y too. That is why testing x alone is enough before y is
        // dereferenced.
        const FieldRef x = f.Ref(a), y = f.Ref(b);
        const std::string name = p + f.key;
        if (x.number) d.Field(name, *x.number, *y.number);
        else if (x.time) d.Time(p + f.TimeName(), *x.time, *y.time);
        else if (x.ramp) d.Value(name, *x.ramp, *y.ramp);
        else if (x.size || x.count) d.Field(name, x.Count(), y.Count());
        else if (x.integer) d.Field(name, *x.integer, *y.integer);
        else if (x.flag) d.Field(name, *x.flag, *y.flag);
        else if (x.text) d.Field(name, *x.text, *y.text);
        // Only SummaryRamp has `reversals`, so the access must be discarded at compile time for
        // the other records or they would not build. The row itself has an empty reference and
        // passes through the chain above untouched. The other two places need nothing here: gaps
        // and flags are compared with each time, reasons with each ramp value.
        if constexpr (std::is_same_v<R, SummaryRamp>)
            if (f.kind == FieldKind::Reversals)
                d.List(name, a.reversals, b.reversals,
                       [&d](const std::string& m, const SummaryReversal& u, const SummaryReversal& v) {
                           // Calls Fields again with the reversal's own table, which has no nested
                           // list, so this goes one level deep.
                           Fields(d, m, u, v, ReversalFields());
                       });
    }
}

StepTime TimeOf(const Crossing& c) {
    StepTime t;
    // A crossing that was not reached returns a default StepTime, so its gap, flag and sample
    // index are not carried into the record.
    if (std::isnan(c.ms)) return t;
    t.ms = c.ms;
    t.gapMs = c.gapMs;
    t.flagged = c.flagged;
    t.atSample = c.atSample;
    return t;
}

// Sets either the value or the reason and leaves the other at its default, so a measured figure
// carries no reason.
RampValue ValueOf(const RampFigure& f) {
    RampValue v;
    if (f.Measured()) v.value = f.value;
    else v.reason = f.reason;
    return v;
}

// Positions come in tenths of a percent, and a negative one means none was read: 655 gives 65.5, 0
// is a real 0.0, -1 gives not measured.
double Pct(int tenths) { return tenths < 0 ? kNotMeasured : tenths / 10.0; }

}  // namespace

const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::Completed: return "completed";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::LineFailed: return "line_failed";
    case Outcome::InProgress: return "in_progress";
    }
    // Reached only by a value outside the enumerators above. There is no default case, so a
    // compiler can warn when an outcome is added without a name.
    return "?";
}

const char* LabelName(RunLabel l, LabelSpelling spelling) {
    // By spelling: summary.json's, the command line's and the history's, a window's.
    static const char* const kAsFound[] = {"as_found", "as-found", "as found"};
    static const char* const kAsLeft[] = {"as_left", "as-left", "as left"};
    // The spelling's numeric value is the index, so the enumerators must keep the order of the two
    // arrays, and a new spelling needs an entry in both.
    const int i = static_cast<int>(spelling);
    switch (l) {
    case RunLabel::None: return "";
    case RunLabel::AsFound: return kAsFound[i];
    case RunLabel::AsLeft: return kAsLeft[i];
    case RunLabel::Routine: return "routine";
    }
    return "";
}

// Tries the very texts LabelName gives, so reading and writing stay in step. The match is exact
// and within one spelling: "as-found" is refused where "as_found" is expected. RunLabel::None is
// not tried, so an empty text returns false, and on false `out` is left alone.
bool ParseLabel(const std::string& text, LabelSpelling spelling, RunLabel* out) {
    for (const RunLabel l : {RunLabel::AsFound, RunLabel::AsLeft, RunLabel::Routine})
        if (text == LabelName(l, spelling)) {
            *out = l;
            return true;
        }
    return false;
}

std::string LabelChoices(LabelSpelling spelling) {
    // The first piece has to be a std::string, since two char pointers cannot be added. The
    // command line's spelling gives "as-found, as-left or routine".
    return std::string(LabelName(RunLabel::AsFound, spelling)) + ", " + LabelName(RunLabel::AsLeft, spelling) +
           " or " + LabelName(RunLabel::Routine, spelling);
}

std::string LocalText(const StartTime& t) {
    if (!t.known) return {};
    // Hours and minutes are split from the absolute offset and the sign is printed apart. An
    // offset of -30 would otherwise give 0 hours and lose its sign; here it prints "-0030", and
    // -210 prints "-0330".
    const int off = std::abs(t.offsetMinutes);
    char zone[16];
    std::snprintf(zone, sizeof zone, " %c%02d%02d", t.offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    // The seconds are moved by the offset before printing, so the text shows local clock time
    // followed by its zone. The cast makes the multiplication 64 bits wide.
    return DateTime(t.utcSeconds + static_cast<std::int64_t>(t.offsetMinutes) * 60, " ") + zone;
}

std::string UtcText(const StartTime& t) { return t.known ? DateTime(t.utcSeconds, "T") + "Z" : std::string(); }

// Reads back what LocalText prints. `t` is written only after all the checks have passed, so a
// refused text leaves it unchanged.
bool ParseLocalText(const std::string& text, StartTime* t) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, zh = 0, zm = 0, used = 0;
    char sign = 0;
    // %n is not counted among the nine conversions and is reached only when they all matched.
    // Comparing `used` with the size refuses trailing text, and the fixed length of 25 (19 for
    // date and time, a space, 5 for the zone) refuses fields written with fewer digits, which %2d
    // would accept.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%2d%2d%n", &y, &mo, &d, &h, &mi, &s, &sign, &zh, &zm,
                    &used) != 9 ||
        static_cast<std::size_t>(used) != text.size() || text.size() != 25 || (sign != '+' && sign != '-') ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || zh > 23 || zm > 59)
        return false;
    const int offset = (sign == '-' ? -1 : 1) * (zh * 60 + zm);
    const std::int64_t local = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                               h * 3600 + mi * 60 + s;
    t->known = true;
    t->offsetMinutes = offset;
    // The reverse of the shift in LocalText: 02:00:00 +0200 has an offset of 120 minutes, so 7200
    // s are taken off and 00:00:00 UTC of the same day is left.
    t->utcSeconds = local - static_cast<std::int64_t>(offset) * 60;
    return true;
}

// An infinity becomes not measured as well, so no infinite figure gets through into a record.
// Halves go away from zero. 65.54 to one decimal: 655.4 rounds to 655 and gives 65.5. `decimals`
// must not be kAsGiven, which RoundFields and FixedText deal with beforehand.
double RoundTo(double v, int decimals) {
    if (!std::isfinite(v)) return kNotMeasured;
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(v * scale) / scale;
    // Negative zero compares equal to 0.0, so this returns a positive zero for a case such as
    // -0.04 to one decimal.
    return rounded == 0.0 ? 0.0 : rounded;  // no "-0.0"
}

double LineLimitPerSecond(Micros charUs, Micros silenceUs) {
    // The shortest time one status reading can take on the line: the characters of request and
    // answer plus two silences, in microseconds. An exchange of 20000 us gives a limit of 50 per
    // second.
    const double exchangeUs = static_cast<double>(charUs) * (rtu::kRequestLength + rtu::status::kLength) +
                              2.0 * static_cast<double>(silenceUs);
    // Zero stands for no known limit, and TakeSampleFigures then leaves the ratio to it
    // unmeasured.
    return exchangeUs > 0 ? 1e6 / exchangeUs : 0;
}

// Nearest rank: the result is one of the values, without interpolation. The vector is taken by
// value because it gets sorted. -1 means there were none, and the callers turn it into
// kNotMeasured.
double PercentileMs(std::vector<Micros> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    // Of 4 values, p 50 gives rank 2 and so index 1, and p 99 gives ceil(3.96) = 4, the last. The
    // clamp keeps a rank of 0 from wrapping round when 1 is taken off the unsigned index.
    const std::size_t i = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return static_cast<double>(values[i]) / 1000.0;
}

// Returns an empty string when nothing differs. Identity and outcome are listed by hand, so a new
// member of that sort has to be added here; one that has a row in a table is compared without
// further work.
std::string FirstDifference(const RunSummary& a, const RunSummary& b) {
    Differ d;
    d.Field("schema_version", a.schema, b.schema);
    d.Field("program_version", a.programVersion, b.programVersion);
    d.Field("run_id", a.runId, b.runId);
    d.Field("started.known", a.started.known, b.started.known);
    d.Field("started.utc", a.started.utcSeconds, b.started.utcSeconds);
    d.Field("started.offset", a.started.offsetMinutes, b.started.offsetMinutes);
    d.Field("computer", a.computer, b.computer);
    d.Field("tag", a.tag, b.tag);
    d.Field("label", a.label, b.label);
    d.Field("operator", a.operatorName, b.operatorName);
    d.Field("note", a.note, b.note);
    d.Field("device", a.device, b.device);
    d.Field("format", a.format, b.format);
    d.Field("address", a.address, b.address);
    d.Field("outcome", a.outcome, b.outcome);
    d.Field("failure", a.failure, b.failure);
    Fields(d, "", a, b, RunFigureFields());
    d.List("steps", a.steps, b.steps, [&d](const std::string& n, const SummaryStep& x, const SummaryStep& y) {
        Fields(d, n, x, y, StepFields());
    });
    d.List("groups", a.groups, b.groups, [&d](const std::string& n, const SummaryGroup& x, const SummaryGroup& y) {
        Fields(d, n, x, y, GroupFields());
    });
    d.List("asymmetry", a.asymmetry, b.asymmetry,
           [&d](const std::string& n, const SummaryAsymmetry& x, const SummaryAsymmetry& y) {
               Fields(d, n, x, y, AsymmetryFields());
           });
    d.Optional("dead_band", a.deadBand, b.deadBand,
               [&d](const std::string& n, const SummaryDeadBand& x, const SummaryDeadBand& y) {
                   Fields(d, n, x, y, DeadBandFields());
               });
    Fields(d, "alarms", a, b, AlarmFields());
    Fields(d, "line", a.line, b.line, LineFields());
    Fields(d, "adapter", a.adapter, b.adapter, AdapterFields());
    // Of the limits only the list of failures is compared.
    d.Optional("limits", a.limits, b.limits, [&d](const std::string& n, const LimitResult& x, const LimitResult& y) {
        d.Field(n + ".failures", x.failures, y.failures);
    });
    d.Optional("ramp", a.ramp, b.ramp, [&d](const std::string& n, const SummaryRamp& x, const SummaryRamp& y) {
        Fields(d, n, x, y, RampFields());
    });
    d.Optional("comparison", a.comparison, b.comparison,
               [&d](const std::string& n, const Comparison& x, const Comparison& y) {
                   d.Field(n + ".against", x.against, y.against);
                   d.Field(n + ".against_started", x.againstStarted, y.againstStarted);
                   d.List(n + ".rows", x.rows, y.rows,
                          [&d](const std::string& r, const CompareRow& p, const CompareRow& q) { d.Field(r, p, q); });
                   // Comes after the named parts on purpose: it compares the whole Comparison, so
                   // if it ran first it would hide which row or text differs.
                   d.Field(n, x, y);  // the tolerance and the count
               });
    return d.first;
}

// Inherits the rules of the walk: two unmeasured figures are equal, and what FirstDifference does
// not look at does not count.
bool operator==(const RunSummary& a, const RunSummary& b) { return FirstDifference(a, b).empty(); }

// `figures` is a copy that is changed on the way: unmeasured steps are blanked in it, and the
// groups are then formed from it. Previous steps, groups and asymmetry in `s` are replaced.
void SummariseSteps(RunSummary& s, const std::vector<StepRecord>& steps, std::vector<StepFigures> figures,
                    const std::vector<std::string>& notMeasured) {
    s.steps.clear();
    // Only steps that have figures are summarised: with 5 steps and 4 figures the last step is
    // left out. The resize keeps points, windows and figures equally long, as they are matched by
    // index when grouped.
    const std::size_t n = std::min(steps.size(), figures.size());
    figures.resize(n);
    std::vector<int> points;
    std::vector<StepWindow> windows;
    for (std::size_t i = 0; i < n; ++i) {
        const StepRecord& r = steps[i];
        StepFigures& f = figures[i];
        const StepWindow& w = r.window;
        // What the step's record lets stand (a step cut short before its
        // readings showed the valve move is not measured).
        const StepFigures judged = JudgeStep(r, f);
        // A reason handed in by the caller comes before the one from JudgeStep. notMeasured may be
        // shorter than the steps; an absent or empty entry means no objection.
        const std::string why = i < notMeasured.size() && !notMeasured[i].empty() ? notMeasured[i]
                                : judged.measured                                 ? std::string()
                                                                                  : judged.reason;
        // The empty text is what makes a step measured, so whatever refuses a step has to give a
        // reason.
        const bool measured = why.empty();
        // `f` refers to figures[i], so the judged figures are also what the grouping below works
        // with.
        if (measured) f = judged;  // a step cut short says how it ended
        if (!measured) {
            // Nothing the samples say about this step can stand: no figure
            // of it goes anywhere.
            StepFigures none;
            // What is kept describes the step and its sampling: its size, the starting position,
            // count, sample number, period and widest gap. Everything that describes the valve's
            // response is cleared.
            none.stepPct = f.stepPct;
            none.initialPct = f.initialPct;
            none.finalPct = none.changePct = none.gain = none.endRatePctPerS = kNotMeasured;
            none.deadTimeMs = none.t63Ms = none.t86Ms = none.t98Ms = none.overshootPct = none.settlingMs = kNotMeasured;
            // The crossings are cleared along with the plain times because TimeOf looks only at
            // these; a NaN here also drops their gaps and flags.
            none.dead.ms = none.t63.ms = none.t86.ms = none.t98.ms = kNotMeasured;
            none.moved = false;
            none.settled = false;
            none.countPct = f.countPct;
            none.samples = f.samples;
            none.samplePeriodMs = f.samplePeriodMs;
            none.maxSampleGapMs = f.maxSampleGapMs;
            none.reason = why;
            // Written back into the list so that the groups cannot take in the refused figures
            // either.
            f = none;
        }
        SummaryStep x;
        x.fromPct = w.fromSetpoint / 10.0;
        x.toPct = w.toSetpoint / 10.0;
        x.stepPct = f.stepPct;
        // Times are in microseconds and setpoints in tenths of a percent: a setpoint of 505 is
        // kept as 50.5 and a t0 of 2500000 as 2500 ms.
        x.startMs = static_cast<double>(w.t0) / 1000.0;
        x.holdMs = static_cast<double>(w.end - w.t0) / 1000.0;
        x.settled = r.settled;
        x.moved = f.moved;
        x.initialPct = f.initialPct;
        x.finalPct = f.finalPct;
        x.changePct = f.changePct;
        x.gain = f.gain;
        x.dead = TimeOf(f.dead);
        x.t63 = TimeOf(f.t63);
        x.t86 = TimeOf(f.t86);
        x.t98 = TimeOf(f.t98);
        x.overshootPct = f.overshootPct;
        x.settlingMs = f.settlingMs;
        x.samples = f.samples;
        x.maxSampleGapMs = f.maxSampleGapMs;
        x.pointPct = r.point / 10.0;
        // An unmeasured step has moved == false too, but that says nothing about the valve, so it
        // must not be reported as a step without movement.
        x.noMovement = measured && (r.noMovement || !f.moved);
        x.reason = f.reason;
        x.endRatePctPerS = f.endRatePctPerS;
        x.countPct = f.countPct;
        x.samplePeriodMs = f.samplePeriodMs;
        x.measured = measured;
        x.clipped = r.clipped;
        x.requestedPct = r.clipped ? r.requested / 10.0 : x.stepPct;
        // Rounds only the record's copy; the figures in `f` keep full precision for the grouping.
        RoundFields(x, StepFields());
        s.steps.push_back(x);
        points.push_back(r.point);
        windows.push_back(w);
    }
    // By operating point and direction, from the unrounded figures.
    const std::vector<StepGroup> groups = GroupSteps(points, windows, figures);
    s.groups.clear();
    for (const StepGroup& g : groups) {
        // Filled by position, so the order here has to follow the members of SummaryGroup. The
        // direction is brought to +1 or -1.
        s.groups.push_back(
            {g.point / 10.0, g.direction > 0 ? 1 : -1, g.steps, g.measured, g.deadTimeMs, g.t86Ms, g.gain});
        RoundFields(s.groups.back(), GroupFields());
    }
    s.asymmetry.clear();
    // Worked out from `groups`, not from s.groups, so that the differences are not taken between
    // rounded values.
    for (const PointAsymmetry& a : Asymmetry(groups)) {
        s.asymmetry.push_back({a.point / 10.0, a.deadUpMinusDownMs, a.t86UpMinusDownMs});
        RoundFields(s.asymmetry.back(), AsymmetryFields());
    }
}

SummaryRamp SummariseRamp(const RampFigures& f) {
    SummaryRamp r;
    r.loPct = f.loPct;
    r.hiPct = f.hiPct;
    r.ratePctPerS = f.ratePctPerS;
    r.complete = f.complete;
    r.samples = f.samples;
    r.hysteresisDeadBandPct = ValueOf(f.hysteresisDeadBandPct);
    r.hysteresisAtPct = ValueOf(f.hysteresisAtPct);
    r.deadBandPct = ValueOf(f.deadBandPct);
    for (const RampReversal& v : f.reversals) {
        // Each reversal is rounded as it is added, because the ramp's own table does not reach
        // into the list.
        r.reversals.push_back({v.setpoint / 10.0, v.direction > 0 ? 1 : -1, ValueOf(v.deadBandPct)});
        RoundFields(r.reversals.back(), ReversalFields());
    }
    r.linearityPct = ValueOf(f.linearityPct);
    r.linearityAtPct = ValueOf(f.linearityAtPct);
    r.linearityFitPct = ValueOf(f.linearityFitPct);
    r.linearityFitAtPct = ValueOf(f.linearityFitAtPct);
    r.travelGain = ValueOf(f.travelGain);
    r.offsetPct = ValueOf(f.offsetPct);
    r.resolutionPct = ValueOf(f.resolutionPct);
    r.lagPct = ValueOf(f.lagPct);
    r.lagAtPct = ValueOf(f.lagAtPct);
    // Without a measured lag there is no direction to give, and 0 stands for none. Otherwise the
    // sign alone counts.
    r.lagDirection = f.lagPct.Measured() ? (f.lagDirection > 0 ? 1 : -1) : 0;
    r.lagS = ValueOf(f.lagS);
    r.valveLagS = ValueOf(f.valveLagS);
    r.valveLagFrom = f.valveLagFrom;
    r.lagEachWayPct = ValueOf(f.lagEachWayPct);
    r.tooFast = f.tooFast;
    r.followRatePctPerS = ValueOf(f.followRatePctPerS);
    r.autoRate = f.autoRate;
    // Comes after all figures are in place. The rate keeps its exact value, as its row is marked
    // kAsGiven.
    RoundFields(r, RampFields());
    return r;
}

// Leaves its figures unrounded; SummariseRun rounds the line's part afterwards. `limit` is the
// line's limit per second, 0 if there is none.
void TakeSampleFigures(const std::vector<Sample>& samples, double limit, RunSummary* s) {
    // Set to zero before counting, so that a second call on the same record does not add to the
    // first.
    s->signalLossSamples = s->pressureLowSamples = 0;
    for (const Sample& x : samples) {
        s->signalLossSamples += x.signalLoss ? 1 : 0;
        s->pressureLowSamples += x.pressureLow ? 1 : 0;
    }
    SummaryLine& l = s->line;
    l.samples = samples.size();
    double perSecond = 0;
    if (samples.size() >= 2) {
        const double span = static_cast<double>(samples.back().t - samples.front().t) / 1e6;
        // Samples are the ends of intervals, so 11 samples over 1 s are 10 per second. With fewer
        // than two, or all at one time, the rate stays 0.
        if (span > 0) perSecond = static_cast<double>(samples.size() - 1) / span;
        std::vector<Micros> intervals;
        // Pairs whose time does not advance are left out of the median. If that leaves none,
        // PercentileMs answers -1 and the interval is kept as not measured.
        for (std::size_t i = 1; i < samples.size(); ++i)
            if (samples[i].t > samples[i - 1].t) intervals.push_back(samples[i].t - samples[i - 1].t);
        const double p50 = PercentileMs(intervals, 50);
        l.sampleIntervalP50Ms = p50 < 0 ? kNotMeasured : p50;
    }
    l.samplesPerS = perSecond;
    // Taken from the unrounded rate and limit, so it can differ slightly from the quotient of the
    // two kept figures.
    l.ratioToLimit = limit > 0 ? perSecond / limit : kNotMeasured;
}

// Fills in what the run itself knows. Schema, run id, start time, computer, tag, label, operator
// and note are not set here and remain at their defaults.
RunSummary SummariseRun(const RunResult& r) {
    RunSummary s;
    s.device = r.device;
    s.format = r.format;
    s.address = r.address;
    s.outcome = r.outcome;
    s.failure = r.failure;
    s.durationS = static_cast<double>(r.durationUs) / 1e6;
    s.originalPositionPct = Pct(r.originalPosition);
    s.returned = r.returned;
    s.returnWanted = r.returnWanted;
    s.lastPositionPct = Pct(r.lastPosition);
    SummariseSteps(s, r.steps, r.figures, r.notMeasured);
    // The part exists only when the search was made. It may still say found == false, which is a
    // different result from not having searched.
    if (r.deadBand.tested) {
        s.deadBand = SummaryDeadBand{r.deadBand.found, r.deadBand.deadBand / 10.0, r.deadBand.reversalSetpoint / 10.0};
        RoundFields(*s.deadBand, DeadBandFields());
    }
    SummaryLine& l = s.line;
    const double limit = LineLimitPerSecond(r.charUs, r.silenceUs);
    l.lineLimitPerS = limit;
    // Needs the limit worked out above for the ratio, and gets it unrounded. It also writes into
    // s.line, the same object `l` refers to.
    TakeSampleFigures(r.samples, limit, &s);
    l.pseudoTerminal = r.pseudoTerminal;
    const LinkCounters& c = r.counters;
    l.requests = c.requests;
    l.statusRequests = c.statusRequests;
    l.setpointRequests = c.setpointRequests;
    l.answers = c.answers;
    l.exceptions = c.exceptions;
    l.timeouts = c.timeouts;
    l.crcFailures = c.crcFailures;
    l.foreignFrames = c.foreignFrames;
    l.lateFrames = c.lateFrames;
    const double p50 = PercentileMs(r.turnarounds, 50), p99 = PercentileMs(r.turnarounds, 99);
    l.turnaroundP50Ms = p50 < 0 ? kNotMeasured : p50;
    l.turnaroundP99Ms = p99 < 0 ? kNotMeasured : p99;
    // Filled by position in the order of SummaryAdapter's members: two counts from the link, then
    // two facts about the adapter.
    s.adapter = {c.echoes, c.garbageBytes, r.adapter.usb, r.adapter.latencyTimerMs};
    if (r.ramp) s.ramp = SummariseRamp(*r.ramp);
    // The record's precision, once: the steps, groups and ramp are rounded
    // as they are summarised.
    RoundFields(s, RunFigureFields());
    // Must stay behind the last assignment to the line's figures, since anything set later would
    // be kept unrounded.
    RoundFields(s.line, LineFields());
    return s;
}

}  // namespace steptest
