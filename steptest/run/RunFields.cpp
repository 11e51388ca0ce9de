/*
 * Builds the tables that describe each record of a run, one row per field, and offers the lookups,
 * rounding and number printing that rest on them. A row binds a key, unit, decimals and store
 * names to a function that reaches the struct member, so the code that walks a table needs no
 * knowledge of the struct itself. Each table is a static built on the first call and handed out by
 * const reference, so rows and references to them stay valid while the program runs. RoundRecord
 * applies the tables to a whole record, and FixedText prints with the same decimals, so that a
 * kept figure and its text agree.
 */
#include "RunFields.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace steptest {

namespace {

// The context literal has to equal kFieldTitleContext, since a window looks a title up under that
// name. The macro yields the plain text alone, so the tables hold English.
#define TITLE(text) STEPTEST_TR_NOOP("RunFields", text)

using D = Decimals;
using K = FieldKind;

// A row for something in the object that is not one member. Its `at` stays null, so Ref gives an
// empty FieldRef: RoundFields passes over it, and whoever walks the table must recognise it by its
// kind.
template <typename Record>
RunField<Record> Place(const char* key, FieldKind kind, const char* column = nullptr) {
    return {key, kind, "", 0, nullptr, column, nullptr, 0, nullptr};
}

// f, read as `missing` from a file without it.
template <typename Record>
RunField<Record> Missing(RunField<Record> f, double missing) {
    // FigureField sets this to kNotMeasured, so a row wrapped in Missing is the exception where
    // absence means a real number. The row came in by value, so only this copy changes.
    f.missing = missing;
    return f;
}

// A linear search by content that returns the first match. The reference points into the table's
// static vector, so a caller may hold on to it. `table` only serves the message.
template <typename Record>
const RunField<Record>& Find(const std::vector<RunField<Record>>& fields, const std::string& key, const char* table) {
    for (const RunField<Record>& f : fields)
        if (key == f.key) return f;
    std::fprintf(stderr, "no field \"%s\" among the %s\n", key.c_str(), table);
    // abort does not return, which is why no value has to be made up for an unknown key.
    std::abort();
}

}  // namespace

const std::vector<RunField<RunSummary>>& RunFigureFields() {
    // The member pointer given as template argument settles both the record type and, through the
    // member's type, the kind. A file without a duration reads as 0 s, while the two positions
    // read as not measured.
    static const std::vector<RunField<RunSummary>> f = {
        Missing(FigureField<&RunSummary::durationS>("duration_s", "s", D::kDurationS, TITLE("Duration"), "duration_s"), 0),
        FigureField<&RunSummary::originalPositionPct>("original_position_pct", "%", D::kPct, TITLE("Found at")),
        ItemField<&RunSummary::returned>("returned"),
        ItemField<&RunSummary::returnWanted>("return_wanted"),
        FigureField<&RunSummary::lastPositionPct>("last_position_pct", "%", D::kPct, TITLE("Last position")),
    };
    return f;
}

const std::vector<RunField<RunSummary>>& AlarmFields() {
    // Neither row names a store column, so these counts are not kept in the history's store; a
    // file without them reads as 0.
    static const std::vector<RunField<RunSummary>> f = {
        ItemField<&RunSummary::signalLossSamples>("signal_loss_samples"),
        ItemField<&RunSummary::pressureLowSamples>("pressure_low_samples"),
    };
    return f;
}

const std::vector<RunField<SummaryStep>>& StepFields() {
    using S = SummaryStep;
    // Row order is also the order in which FirstDifference checks a step, so moving a row can
    // change which field it names. "settled" and "measured" read as true from a file without them,
    // the other flags as false. Rows with an export name as last argument are those the history
    // exports; those with only a column are just stored. The "gap_ms" row also stands for
    // "flagged", whose store column it names.
    static const std::vector<RunField<S>> f = {
        FigureField<&S::fromPct>("from_pct", "%", D::kPct, TITLE("From"), "from_pct"),
        FigureField<&S::toPct>("to_pct", "%", D::kPct, TITLE("To"), "to_pct"),
        // The store keeps the size (either direction) and the direction apart.
        FigureField<&S::stepPct>("step_pct", "%", D::kPct, TITLE("Step"), "step_pct", "step_pct"),
        FigureField<&S::startMs>("start_ms", "ms", D::kStartMs, TITLE("Start")),
        FigureField<&S::holdMs>("hold_ms", "ms", D::kMs, TITLE("Hold")),
        ItemField<&S::settled>("settled", 1, "settled"),
        ItemField<&S::moved>("moved", 0, "moved"),
        FigureField<&S::initialPct>("initial_pct", "%", D::kLevelPct, TITLE("Initial position")),
        FigureField<&S::finalPct>("final_pct", "%", D::kLevelPct, TITLE("Final position")),
        FigureField<&S::changePct>("final_change_pct", "%", D::kLevelPct, TITLE("Change")),
        FigureField<&S::gain>("travel_gain", "", D::kGain, TITLE("Gain"), "travel_gain", "travel_gain"),
        FigureField<&S::dead>("dead_time_ms", "ms", D::kMs, TITLE("Dead time"), "dead_time_ms", "dead_time_ms"),
        FigureField<&S::t63>("t63_ms", "ms", D::kMs, TITLE("T63"), "t63_ms", "t63_ms"),
        FigureField<&S::t86>("t86_ms", "ms", D::kMs, TITLE("T86"), "t86_ms", "t86_ms"),
        FigureField<&S::t98>("t98_ms", "ms", D::kMs, TITLE("T98"), "t98_ms", "t98_ms"),
        FigureField<&S::overshootPct>("overshoot_pct", "%", D::kOvershootPct, TITLE("Overshoot"), "overshoot_pct",
                                      "overshoot_pct"),
        FigureField<&S::settlingMs>("settling_ms", "ms", D::kMs, TITLE("Settling"), "settling_ms", "settling_ms"),
        ItemField<&S::samples>("samples"),
        FigureField<&S::maxSampleGapMs>("max_sample_gap_ms", "ms", D::kMs, TITLE("Widest sample gap")),
        FigureField<&S::pointPct>("point_pct", "%", D::kPct, TITLE("Operating point"), "point_pct", "point_pct"),
        ItemField<&S::noMovement>("no_movement"),
        ItemField<&S::reason>("reason", 0, "reason"),
        FigureField<&S::endRatePctPerS>("end_rate_pct_per_s", "%/s", D::kRatePctPerS, TITLE("Speed at the end")),
        FigureField<&S::countPct>("count_pct", "%", D::kPct, TITLE("Count")),
        FigureField<&S::samplePeriodMs>("sample_period_ms", "ms", D::kFineMs, TITLE("Sample period")),
        // The times' widest sample intervals, and those flagged (the store: "t86_ms,t98_ms").
        Place<S>("gap_ms", K::TimeGaps, "flagged"),
        ItemField<&S::measured>("measured", 1),
        // Made only to the end of travel (--clip-at-travel-end): the step asked for.
        ItemField<&S::clipped>("clipped"),
        FigureField<&S::requestedPct>("requested_step_pct", "%", D::kPct, TITLE("Step asked for")),
    };
    return f;
}

const std::vector<RunField<SummaryGroup>>& GroupFields() {
    using G = SummaryGroup;
    // The direction's kind is given by hand because ItemField goes by the member's type alone and
    // would treat it as a plain number instead of "up" or "down". No row has a column, so groups
    // are not kept in the history's store.
    static const std::vector<RunField<G>> f = {
        FigureField<&G::pointPct>("point_pct", "%", D::kPct, TITLE("Operating point")),
        ItemField<&G::direction>("direction", 0, nullptr, K::Direction),
        ItemField<&G::steps>("steps"),
        ItemField<&G::measured>("measured"),
        FigureField<&G::deadTimeMs>("dead_time_ms", "ms", D::kMs, TITLE("Dead time")),
        FigureField<&G::t86Ms>("t86_ms", "ms", D::kMs, TITLE("T86")),
        FigureField<&G::gain>("travel_gain", "", D::kGain, TITLE("Gain")),
    };
    return f;
}

const std::vector<RunField<SummaryAsymmetry>>& AsymmetryFields() {
    using A = SummaryAsymmetry;
    // A difference may be negative; RoundTo rounds halves away from zero, so swapping the two
    // sides changes only the sign of the kept figure.
    static const std::vector<RunField<A>> f = {
        FigureField<&A::pointPct>("point_pct", "%", D::kPct, TITLE("Operating point")),
        FigureField<&A::deadUpMinusDownMs>("dead_time_up_minus_down_ms", "ms", D::kMs, TITLE("Dead time up - down")),
        FigureField<&A::t86UpMinusDownMs>("t86_up_minus_down_ms", "ms", D::kMs, TITLE("T86 up - down")),
    };
    return f;
}

const std::vector<RunField<SummaryDeadBand>>& DeadBandFields() {
    using B = SummaryDeadBand;
    // The store's columns carry a "db_" prefix that the keys do not, because the ramp has a dead
    // band under the same key, "dead_band_pct". The export name is the bare key; the ramp's has
    // "ramp." in front.
    static const std::vector<RunField<B>> f = {
        ItemField<&B::found>("found", 0, "db_found"),
        FigureField<&B::deadBandPct>("dead_band_pct", "%", D::kPct, TITLE("Dead band"), "db_dead_band_pct",
                                     "dead_band_pct"),
        FigureField<&B::reversalAtPct>("reversal_at_pct", "%", D::kPct, TITLE("Reversal at"), "db_reversal_at_pct"),
    };
    return f;
}

const std::vector<RunField<SummaryLine>>& LineFields() {
    using L = SummaryLine;
    // Only the two rates wrapped in Missing read as 0; the interval, the ratio and the turnarounds
    // read as not measured. The ratio has no unit, so its title prints without brackets.
    static const std::vector<RunField<L>> f = {
        ItemField<&L::samples>("samples", 0, "sample_count"),
        // A file without them: none per second, no limit (not "not measured").
        Missing(FigureField<&L::samplesPerS>("samples_per_s", "/s", D::kPerS, TITLE("Samples per second")), 0),
        FigureField<&L::sampleIntervalP50Ms>("sample_interval_p50_ms", "ms", D::kFineMs,
                                             TITLE("Sample interval p50")),
        Missing(FigureField<&L::lineLimitPerS>("line_limit_per_s", "/s", D::kPerS, TITLE("The line's limit")), 0),
        FigureField<&L::ratioToLimit>("ratio_to_limit", "", D::kRatio, TITLE("Of the line's limit")),
        ItemField<&L::pseudoTerminal>("pseudo_terminal"),  // no line time of its own: the limit holds on a real line
        ItemField<&L::requests>("requests"),
        ItemField<&L::statusRequests>("status_requests"),
        ItemField<&L::setpointRequests>("setpoint_requests"),
        ItemField<&L::answers>("answers"),
        ItemField<&L::exceptions>("exceptions"),
        ItemField<&L::timeouts>("timeouts"),
        ItemField<&L::crcFailures>("crc_failures"),
        ItemField<&L::foreignFrames>("foreign_frames"),
        ItemField<&L::lateFrames>("late_frames"),
        FigureField<&L::turnaroundP50Ms>("turnaround_p50_ms", "ms", D::kFineMs, TITLE("Turnaround p50")),
        FigureField<&L::turnaroundP99Ms>("turnaround_p99_ms", "ms", D::kFineMs, TITLE("Turnaround p99")),
    };
    return f;
}

const std::vector<RunField<SummaryAdapter>>& AdapterFields() {
    using A = SummaryAdapter;
    // -1 as the value for an absent key matters here: IntegerOrNone takes a negative number as
    // none, whereas the usual 0 would read as a timer of 0 ms.
    static const std::vector<RunField<A>> f = {
        ItemField<&A::echoes>("echoes"),
        ItemField<&A::garbageBytes>("garbage_bytes"),
        ItemField<&A::usb>("usb"),
        ItemField<&A::latencyTimerMs>("latency_timer_ms", -1, nullptr, K::IntegerOrNone),
    };
    return f;
}

const std::vector<RunField<SummaryRamp>>& RampFields() {
    using R = SummaryRamp;
    // The rate is the one row with kAsGiven, so RoundFields leaves it as it is. Several titles are
    // just "at": such a row gives the position of the figure in front of it and depends on that
    // order. Export names with "ramp." avoid a clash with the step's "travel_gain" and the
    // dead-band search's "dead_band_pct". Each reversal has its own fields in ReversalFields; the
    // "reversals" row only marks where the list goes.
    static const std::vector<RunField<R>> f = {
        FigureField<&R::loPct>("lo_pct", "%", D::kPct, TITLE("From")),
        FigureField<&R::hiPct>("hi_pct", "%", D::kPct, TITLE("To")),
        FigureField<&R::ratePctPerS>("rate_pct_per_s", "%/s", kAsGiven, TITLE("Rate")),
        ItemField<&R::complete>("complete"),
        ItemField<&R::samples>("samples"),
        Place<R>("not_measured", K::NotMeasured, "ramp_not_measured"),
        FigureField<&R::hysteresisDeadBandPct>("hysteresis_dead_band_pct", "%", D::kRampPct,
                                               TITLE("hysteresis + dead band"), "ramp_hysteresis_dead_band_pct",
                                               "hysteresis_dead_band_pct"),
        FigureField<&R::hysteresisAtPct>("hysteresis_at_pct", "%", D::kRampAtPct, TITLE("at")),
        FigureField<&R::deadBandPct>("dead_band_pct", "%", D::kRampPct, TITLE("dead band"), "ramp_dead_band_pct",
                                     "ramp.dead_band_pct"),
        Place<R>("reversals", K::Reversals),
        FigureField<&R::linearityPct>("linearity_pct", "%", D::kRampPct, TITLE("linearity"), "ramp_linearity_pct",
                                      "linearity_pct"),
        FigureField<&R::linearityAtPct>("linearity_at_pct", "%", D::kRampAtPct, TITLE("at")),
        FigureField<&R::linearityFitPct>("linearity_fit_pct", "%", D::kRampPct, TITLE("linearity (best line)")),
        FigureField<&R::linearityFitAtPct>("linearity_fit_at_pct", "%", D::kRampAtPct, TITLE("at")),
        FigureField<&R::travelGain>("travel_gain", "", D::kRampGain, TITLE("travel gain"), "ramp_travel_gain",
                                    "ramp.travel_gain"),
        FigureField<&R::offsetPct>("offset_pct", "%", D::kRampPct, TITLE("offset")),
        FigureField<&R::resolutionPct>("resolution_pct", "%", D::kRampPct, TITLE("resolution"),
                                       "ramp_resolution_pct", "resolution_pct"),
        FigureField<&R::lagPct>("lag_pct", "%", D::kRampPct, TITLE("largest lag")),
        FigureField<&R::lagAtPct>("lag_at_pct", "%", D::kRampAtPct, TITLE("at")),
        ItemField<&R::lagDirection>("lag_direction", 0, nullptr, K::Direction),
        FigureField<&R::lagS>("lag_s", "s", D::kRampLagS, TITLE("lag in time")),
        // Whether the valve followed the ramp.
        FigureField<&R::valveLagS>("valve_lag_s", "s", D::kRampLagS, TITLE("valve lag")),
        ItemField<&R::valveLagFrom>("valve_lag_from"),
        FigureField<&R::lagEachWayPct>("lag_each_way_pct", "%", D::kRampPct, TITLE("behind the ramp")),
        ItemField<&R::tooFast>("too_fast"),
        FigureField<&R::followRatePctPerS>("follow_rate_pct_per_s", "%/s", D::kRatePctPerS,
                                           TITLE("rate the valve follows")),
        ItemField<&R::autoRate>("rate_auto"),
    };
    return f;
}

const std::vector<RunField<SummaryReversal>>& ReversalFields() {
    using V = SummaryReversal;
    // These rows apply to one reversal at a time. Rounding a ramp with RampFields does not reach
    // them, so each reversal has to be rounded on its own.
    static const std::vector<RunField<V>> f = {
        FigureField<&V::atPct>("at_pct", "%", D::kPct, TITLE("at")),
        ItemField<&V::direction>("direction", 0, nullptr, K::Direction),
        FigureField<&V::deadBandPct>("dead_band_pct", "%", D::kRampPct, TITLE("dead band")),
    };
    return f;
}

// The text given to Find ends up in the message printed before the program stops, as in: no field
// "x" among the step's fields.
const RunField<SummaryStep>& StepField(const std::string& key) { return Find(StepFields(), key, "step's fields"); }
const RunField<SummaryRamp>& RampField(const std::string& key) { return Find(RampFields(), key, "ramp's fields"); }
const RunField<SummaryDeadBand>& DeadBandField(const std::string& key) {
    return Find(DeadBandFields(), key, "dead-band search's fields");
}
const RunField<SummaryGroup>& GroupField(const std::string& key) { return Find(GroupFields(), key, "group's fields"); }

FigureFormat FormatOfFigure(const std::string& key, bool ramp) {
    // A generic lambda, because each table has its own record type. It writes `out` only on a hit,
    // so a failed search leaves the defaults in place. Rows that are no figure are skipped:
    // "samples" is in both the step's and the ramp's table as a count and so ends with the
    // defaults.
    const auto look = [&key](const auto& fields, FigureFormat* out) {
        for (const auto& f : fields)
            if (f.IsFigure() && key == f.key) {
                *out = {f.unit, f.decimals};
                return true;
            }
        return false;
    };
    FigureFormat out;
    // `ramp` decides which table is asked, and the other one is not tried. "dead_band_pct" shows
    // why: with ramp true it gets the ramp's decimals, with false it is not among the step's
    // fields and is found in the dead-band table below.
    const bool found = ramp ? look(RampFields(), &out) : look(StepFields(), &out);
    if (!found) look(DeadBandFields(), &out);
    return out;
}

const std::vector<IdentityColumn>& IdentityColumns() {
    // Names part in a few rows: "address" is "station" outside summary.json, "limits" is
    // "verdict", and "format" is "line_format" in the store but "format" in the bundle. "started"
    // gives two rows, the UTC time and the offset. Rows with nullptr at the end are left out of
    // the CSV only.
    static const std::vector<IdentityColumn> c = {
        {"tag", "tag", "tag", "tag"},  // the valve's (valves.tag)
        {"run_id", "run_id", "run_id", "run_id"},
        {"started_utc", "started_utc", "started_utc", "started_utc"},
        {"started", "utc_offset_min", "utc_offset_min", "utc_offset_min"},  // its offset
        {"label", "label", "label", "label"},
        {"outcome", "outcome", "outcome", "outcome"},
        {"limits", "verdict", "verdict", "verdict"},  // "passed", "failed" or none
        {"operator", "operator", "operator", "operator"},
        {"note", "note", "note", "note"},
        {"device", "device", "device", nullptr},
        {"address", "station", "station", nullptr},
        {"format", "line_format", "format", nullptr},
        {"computer", "computer", "computer", nullptr},
        {"program_version", "program_version", "program_version", nullptr},
        {"schema_version", "summary_schema", "summary_schema_version", nullptr},
    };
    return c;
}

// Each part is rounded in place and by itself; groups and asymmetry are not worked out anew from
// the rounded steps. The alarm and adapter tables are not walked because they hold only counts, a
// flag and an integer, which RoundFields would not touch.
void RoundRecord(RunSummary& s) {
    RoundFields(s, RunFigureFields());
    for (SummaryStep& x : s.steps) RoundFields(x, StepFields());
    for (SummaryGroup& x : s.groups) RoundFields(x, GroupFields());
    for (SummaryAsymmetry& x : s.asymmetry) RoundFields(x, AsymmetryFields());
    // The dead-band search and the ramp are optional and may only be dereferenced when present.
    if (s.deadBand) RoundFields(*s.deadBand, DeadBandFields());
    RoundFields(s.line, LineFields());
    if (s.ramp) {
        RoundFields(*s.ramp, RampFields());
        for (SummaryReversal& x : s.ramp->reversals) RoundFields(x, ReversalFields());
    }
}

std::string FixedText(double v, int decimals, const char* none) {
    // This test comes first so that the caller's `none` also stands for an infinity, and for an
    // unmeasured value in a kAsGiven field, where PlainNumber would say "n/a".
    if (!std::isfinite(v)) return none;
    // kAsGiven is -1 and must not go further: RoundTo would round to tens, and printf takes a
    // negative precision as none given and prints six decimals.
    if (decimals == kAsGiven) return PlainNumber(v);
    char s[48];
    // Rounding before printing keeps the text equal to the record's own rounding and removes a
    // negative zero: -0.04 with one decimal gives "0.0", not "-0.0".
    std::snprintf(s, sizeof s, "%.*f", decimals, RoundTo(v, decimals));
    return s;
}

std::string PlainNumber(double v) {
    if (!std::isfinite(v)) return "n/a";
    char s[48];
    // Adds decimals until the text reads back as exactly the same double. 12.25 fails with none
    // and with one and stops at "12.25"; 50 stops at once with "50".
    for (int decimals = 0; decimals <= 17; ++decimals) {
        std::snprintf(s, sizeof s, "%.*f", decimals, v);
        if (std::strtod(s, nullptr) == v) break;
    }
    std::string t = s;
    // A whole number gets ".0", so 50 becomes "50.0".
    if (t.find('.') == std::string::npos) t += ".0";
    // Has to follow the step above: negative zero prints as "-0", compares equal to v at once, and
    // only takes the form tested here after ".0" is added.
    if (t == "-0.0") t = "0.0";
    return t;
}

// A null title counts as empty, and a null or empty unit adds no brackets, which is how ratios and
// gains come out as the bare title.
std::string TitleWithUnit(const char* title, const char* unit) {
    std::string t = title ? title : "";
    if (unit && *unit) t += std::string(" (") + unit + ")";
    return t;
}

}  // namespace steptest
