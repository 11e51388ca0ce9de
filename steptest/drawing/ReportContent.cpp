/*
 * Turns a run's summary into the report's finished texts and tables, so that what is left is to
 * lay them out. BuildReport gathers the facts, calls one builder per table, passes the curves
 * through and words the verdict last. Figures take their titles, units and decimals from the
 * shared field tables. An optional comparison with an earlier run adds rows to the step table and
 * columns to the ramp table. In every table the marked list must stay as long as the rows, one
 * flag for each.
 */
#include "ReportContent.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "Limits.h"

namespace steptest {

namespace {

// The report's words in the reader's language (as written without a
// translator); every literal passed here is listed for lupdate.
QString Tr(const char* text) { return QCoreApplication::translate("steptest::Report", text); }
std::string S(const QString& text) { return text.toStdString(); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// A field's column title, translated as the window translates it, with its unit.
std::string Title(const char* title, const char* unit) {
    // The title is looked up in the fields' own translation context, not the report's, and a null
    // or empty unit leaves it without brackets.
    const QString t = QCoreApplication::translate(kFieldTitleContext, title);
    return S(unit && *unit ? Tr("%1 (%2)").arg(t, QString::fromUtf8(unit)) : t);
}

// The string behind c_str() lives only until this call is over, so FixedText may read the pointer
// but must not keep it.
std::string Fixed(double v, int decimals) { return FixedText(v, decimals, S(Tr("n/a")).c_str()); }

std::string Count(std::uint64_t v) { return std::to_string(static_cast<unsigned long long>(v)); }

// A compared figure's decimals: its field's, the same in every column.
int Decimals(const CompareRow& r) { return FormatOfFigure(r.figure, r.group == "ramp").decimals; }

std::string ChangeText(const CompareRow& r) {
    // NaN is caught first because it compares false with 0 and would pass for a negative change. A
    // change of 0.5 for the worse, at one decimal, reads "+0.5 *"; a negative one brings its own
    // minus sign.
    if (std::isnan(r.change)) return S(Tr("n/a"));
    return (r.change >= 0 ? "+" : "") + Fixed(r.change, Decimals(r)) + (r.worse ? " *" : "");
}

// The step table's figure columns, in order.
const char* const kStepColumns[] = {"final_change_pct", "travel_gain", "dead_time_ms", "t63_ms",
                                    "t86_ms",           "t98_ms",      "overshoot_pct", "settling_ms"};

// "Ramp", "Dead band": a row name starting in capitals.
std::string Capital(std::string text) {
    // Only a plain a to z is raised. The bytes of a multi-byte UTF-8 letter lie outside that
    // range, so a translated name starting with one is left whole.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// A step's name: "10 -> 20", with what kept its figures from being whole.
std::string StepName(const SummaryStep& s) {
    std::string name = PlainNumber(s.fromPct) + " -> " + PlainNumber(s.toPct);
    // The plus sign is added by hand, as a negative number brings its own: a step of 5 from 98 cut
    // at the end reads "98 -> 100 (clipped: +5 asked)".
    if (s.clipped)
        name += S(Tr(" (clipped: %1 asked)").arg(Q((s.requestedPct > 0 ? "+" : "") + PlainNumber(s.requestedPct))));
    // Not measured takes precedence, so a step never carries both remarks.
    if (!s.measured) name += S(Tr(" (not measured)"));
    else if (!s.settled) name += S(Tr(" (not settled)"));
    return name;
}

// The steps, and with a comparison two more rows each: the earlier value
// and the change (a change for the worse marked *, its row in bold).
ReportTable StepTable(const RunSummary& summary, const Comparison* cmp) {
    ReportTable t;
    t.title = S(Tr("Step response"));
    // Must equal the number of rows pushed per step below: the step itself, and with a comparison
    // the before and change rows.
    t.rowsPerItem = cmp ? 3 : 1;
    t.columns = {Title(StepField("step_pct").title, "%")};
    // Column 0 holds the step's name, so the figure kStepColumns[k] stands in column k + 1. The
    // rows below are filled in the same order.
    for (const char* key : kStepColumns) t.columns.push_back(Title(StepField(key).title, StepField(key).unit));
    int index = 0;
    for (const SummaryStep& s : summary.steps) {
        std::vector<std::string> row{StepName(s)};
        for (const char* key : kStepColumns) {
            const RunField<SummaryStep>& c = StepField(key);
            row.push_back(Fixed(c.Value(s), c.decimals));
        }
        t.rows.push_back(row);
        t.marked.push_back(false);
        if (cmp) {
            // Sized like the step's row, so a figure the comparison lacks leaves an empty cell and
            // the columns still line up.
            std::vector<std::string> before(row.size()), change(row.size());
            before[0] = "   " + S(Tr("before"));
            change[0] = "   " + S(Tr("change"));
            bool worse = false;
            for (const CompareRow& r : cmp->rows) {
                // A compared row names its step by position in summary.steps, counted from 0.
                if (r.step != index) continue;
                for (std::size_t k = 0; k < std::size(kStepColumns); ++k) {
                    if (r.figure != kStepColumns[k]) continue;
                    before[k + 1] = Fixed(r.before, Decimals(r));
                    change[k + 1] = ChangeText(r);
                    worse = worse || r.worse;
                }
            }
            t.rows.push_back(before);
            t.marked.push_back(false);
            t.rows.push_back(change);
            // Only the change row is marked, and one worse figure is enough; the step's own row
            // and the earlier values stay plain.
            t.marked.push_back(worse);
        }
        ++index;
    }
    return t;
}

ReportTable RampTableFor(const RunSummary& summary, const Comparison* cmp) {
    ReportTable t;
    t.half = true;
    t.columns = {S(Tr("Figure")), S(Tr("Value")), S(Tr("Where"))};
    // With a comparison: the earlier value and the change of each figure.
    std::vector<std::string> keys;  // per row, the figure compared ("" none)
    // SIZE_MAX means no such row: it is never below the row count, so the test further down then
    // marks nothing.
    std::size_t tooFast = SIZE_MAX;  // the row that says the ramp was too fast, in bold
    if (const std::optional<SummaryRamp>& ramp = summary.ramp) {
        // All three values go into one arg() call, which fills %1 to %3 in a single pass and
        // leaves the bare percent signs alone: "Ramp 10 -> 90 % at 0.5 %/s".
        t.title = S(Tr("Ramp %1 -> %2 % at %3 %/s")
                        .arg(Q(PlainNumber(ramp->loPct)), Q(PlainNumber(ramp->hiPct)), Q(PlainNumber(ramp->ratePctPerS)))) +
                  (ramp->autoRate ? S(Tr(" (auto)")) : "") + (ramp->complete ? "" : S(Tr(" (cut short)")));
        // The extra text is dropped along with the place when the place was not measured, so no
        // direction is left standing alone.
        const auto where = [](const RampValue& v, const std::string& extra = {}) {
            return v.Measured() ? S(Tr("at %1 %").arg(Q(PlainNumber(v.value)))) + extra : std::string();
        };
        // Each figure to its field's decimals, named by its title.
        const auto value = [&ramp](const char* key) {
            // The key must name a field held as a RampValue, since the pointer is followed without
            // a test.
            const RunField<SummaryRamp>& f = RampField(key);
            const RampValue& v = *f.Ref(*ramp).ramp;
            if (!v.Measured()) return S(Tr("n/a"));
            return Fixed(v.value, f.decimals) + (*f.unit ? std::string(" ") + f.unit : std::string());
        };
        const auto name = [](const char* key) {
            return Capital(S(QCoreApplication::translate(kFieldTitleContext, RampField(key).title)));
        };
        // Rows and keys grow together, because the comparison at the end looks up keys[i] for row
        // i. A row pushed without add() has to push its key as well.
        const auto add = [&t, &keys](std::vector<std::string> row, const char* key) {
            t.rows.push_back(std::move(row));
            keys.push_back(key);
        };
        add({name("hysteresis_dead_band_pct"), value("hysteresis_dead_band_pct"), where(ramp->hysteresisAtPct)},
            "hysteresis_dead_band_pct");
        // Taken by position: the third reversal field gives the title and decimals for
        // r.deadBandPct below, so a change in the order of those fields has to be carried over
        // here.
        const RunField<SummaryReversal>& reversal = ReversalFields()[2];
        for (std::size_t i = 0; i < ramp->reversals.size(); ++i) {
            const SummaryReversal& r = ramp->reversals[i];
            // Each reversal has its row, but only the last one carries the key dead_band_pct. The
            // compared dead band therefore appears once, beside the last reversal, however many
            // there are.
            add({S((r.direction > 0 ? Tr("%1 up from %2 %") : Tr("%1 down from %2 %"))
                       .arg(Q(Capital(S(QCoreApplication::translate(kFieldTitleContext, reversal.title)))),
                            Q(PlainNumber(r.atPct)))),
                 r.deadBandPct.Measured() ? Fixed(r.deadBandPct.value, reversal.decimals) + " %" : S(Tr("n/a")), ""},
                i + 1 == ramp->reversals.size() ? "dead_band_pct" : "");
        }
        add({name("linearity_pct"), value("linearity_pct"), where(ramp->linearityAtPct)}, "linearity_pct");
        add({name("linearity_fit_pct"), value("linearity_fit_pct"), where(ramp->linearityFitAtPct)},
            "linearity_fit_pct");
        add({name("travel_gain"), value("travel_gain"), ""}, "travel_gain");
        add({name("resolution_pct"), value("resolution_pct"), ""}, "resolution_pct");
        add({name("lag_pct"), value("lag_pct"),
             where(ramp->lagAtPct, ramp->lagDirection == 0 ? "" : ramp->lagDirection > 0 ? S(Tr(" up")) : S(Tr(" down")))},
            "lag_pct");
        // Whether the valve followed the ramp (nothing in a summary from before).
        if (ramp->valveLagS.Measured()) {
            // The empty key keeps this row out of the comparison, as it does for the other rows
            // about following the ramp.
            add({name("valve_lag_s"), value("valve_lag_s"),
                 ramp->valveLagFrom == "steps" ? S(Tr("the steps' T63")) : S(Tr("the ramp's own"))},
                "");
            add({name("lag_each_way_pct"), value("lag_each_way_pct"), S(Tr("each way"))}, "");
            if (ramp->tooFast) {
                // Taken before add(), so it is the index of the row about to be pushed.
                tooFast = t.rows.size();
                // The lag counts each way, up and down, so between the two directions it adds up
                // to twice its value: 0.4 % each way is shown as 0.8 %.
                add({S(Tr("TOO FAST for the valve")),
                     S(Tr("lag up to %1 %").arg(Q(Fixed(2 * ramp->lagEachWayPct.value, RampField("lag_each_way_pct").decimals)))),
                     S(Tr("in hysteresis, dead band"))},
                    "");
                if (ramp->followRatePctPerS.Measured())
                    add({S(Tr("The valve follows at")), value("follow_rate_pct_per_s"), S(Tr("or slower"))}, "");
            }
        } else if (!ramp->valveLagS.reason.empty()) {
            // A lag that is missing with a reason gets a row saying so; one without a reason gets
            // none.
            add({S(Tr("Valve lag: %1").arg(Q(ramp->valveLagS.reason))), "", ""}, "");
        }
        // Why a figure is missing, once each.
        for (const RampValue* v : {&ramp->hysteresisDeadBandPct, &ramp->linearityPct, &ramp->resolutionPct})
            if (!v->Measured()) add({S(Tr("n/a: %1").arg(Q(v->reason))), "", ""}, "");
    } else {
        t.title = S(Tr("Ramp"));
        t.rows.push_back({S(Tr("no ramp in this run")), "", ""});
        keys.push_back("");
    }
    if (summary.deadBand) {
        t.rows.push_back({S(Tr("Dead-band search")), PlainNumber(summary.deadBand->deadBandPct) + " %",
                          S(Tr("at %1 %").arg(Q(PlainNumber(summary.deadBand->reversalAtPct))))});
        // Not a figure's name but a word of its own, matched below by the comparison's group.
        keys.push_back("search");
    }
    // Sized only now that every row is in, so the mark for a ramp that was too fast is set after
    // it.
    t.marked.assign(t.rows.size(), false);
    if (tooFast < t.marked.size()) t.marked[tooFast] = true;
    if (!cmp) return t;
    t.columns = {S(Tr("Figure")), S(Tr("Value")), S(Tr("Where")), S(Tr("Before")), S(Tr("Change"))};
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        // The rows were built with three cells; the two new ones stay empty where nothing was
        // compared.
        t.rows[i].resize(5);
        for (const CompareRow& r : cmp->rows) {
            const bool search = keys[i] == "search" && r.group == "dead-band search";
            // The group has to match as well as the figure, because travel_gain is a figure of the
            // steps too. The search row takes what its group holds, whatever the figure's name.
            if (!search && (r.group != "ramp" || keys[i].empty() || r.figure != keys[i])) continue;
            t.rows[i][3] = Fixed(r.before, Decimals(r));
            t.rows[i][4] = ChangeText(r);
            // This overwrites the flag, yet the row in bold for a ramp that was too fast keeps its
            // own: its key is empty, so no compared row reaches this point for it.
            t.marked[i] = r.worse;
        }
    }
    return t;
}

ReportTable LimitTable(const RunSummary& summary) {
    ReportTable t;
    t.title = S(Tr("Limits"));
    t.half = true;
    t.columns = {S(Tr("Limit")), S(Tr("Result"))};
    // Limits not given and limits all met are different results: the first shows a dash, the
    // second, an empty list of failures, shows a pass.
    if (!summary.limits) {
        t.rows.push_back({S(Tr("no limits given")), "-"});
        t.marked.push_back(false);
        return t;
    }
    for (const std::string& f : summary.limits->failures) {
        t.rows.push_back({f, S(Tr("FAIL"))});
        t.marked.push_back(true);
    }
    if (t.rows.empty()) {
        t.rows.push_back({S(Tr("every limit met")), S(Tr("pass"))});
        t.marked.push_back(false);
    }
    return t;
}

// The steps by operating point and direction, in the order they were made:
// how many, T63/T86/T98, overshoot and dead time as mean and worst (the
// largest) over the given figures not found next to a gap of lost answers,
// and how many of the limits' failures name one of the group's steps.
ReportTable GroupTable(const RunSummary& summary) {
    ReportTable t;
    t.title = S(Tr("Step response by operating point and direction, mean / worst (every step on the following pages)"));
    t.columns = {Title(StepField("point_pct").title, "%"), S(Tr("Direction")), S(Tr("Steps"))};
    struct Figure {
        const char* key;
        double (*value)(const SummaryStep&);
    };
    // A time that was not given or is flagged becomes kNotMeasured here and so drops out of both
    // mean and worst. Overshoot has no such flag and is passed on as it is.
    static const Figure figures[] = {
        {"t63_ms", [](const SummaryStep& s) { return s.t63.Given() && !s.t63.flagged ? s.t63.ms : kNotMeasured; }},
        {"t86_ms", [](const SummaryStep& s) { return s.t86.Given() && !s.t86.flagged ? s.t86.ms : kNotMeasured; }},
        {"t98_ms", [](const SummaryStep& s) { return s.t98.Given() && !s.t98.flagged ? s.t98.ms : kNotMeasured; }},
        {"overshoot_pct", [](const SummaryStep& s) { return s.overshootPct; }},
        {"dead_time_ms", [](const SummaryStep& s) { return s.dead.Given() && !s.dead.flagged ? s.dead.ms : kNotMeasured; }},
    };
    for (const Figure& f : figures) {
        const RunField<SummaryStep>& field = StepField(f.key);
        t.columns.push_back(Title(field.title, field.unit));
    }
    t.columns.push_back(S(Tr("Failures")));

    // Which steps the limits failed ("step 3 (+10.0 %): ..."), counted per step.
    std::vector<int> failedOf(summary.steps.size(), 0);
    if (summary.limits)
        for (const std::string& f : summary.limits->failures) {
            unsigned long n = 0;
            char open = 0;
            // Reads the number and the next character that is not a blank: "step 3 (+10.0 %)"
            // gives 3 and an opening bracket and counts for failedOf[2]. Text of another form is
            // not counted. The range test keeps n - 1 inside the vector.
            if (std::sscanf(f.c_str(), "step %lu %c", &n, &open) == 2 && open == '(' && n >= 1 &&
                n <= failedOf.size())
                ++failedOf[n - 1];
        }

    struct Key {
        double point;
        int direction;
    };
    std::vector<Key> keys;
    for (const SummaryStep& s : summary.steps) {
        const Key k{s.pointPct, s.Direction()};
        // A group is entered when first met, which gives the order of the rows: steps at 25 up, 25
        // down, 50 up and 25 up make three groups. Points are compared exactly, here and in the
        // loop below.
        if (std::none_of(keys.begin(), keys.end(),
                         [&k](const Key& o) { return o.point == k.point && o.direction == k.direction; }))
            keys.push_back(k);
    }
    for (const Key& k : keys) {
        std::vector<const SummaryStep*> steps;
        int failed = 0;
        for (std::size_t i = 0; i < summary.steps.size(); ++i) {
            const SummaryStep& s = summary.steps[i];
            if (s.pointPct != k.point || s.Direction() != k.direction) continue;
            steps.push_back(&s);
            failed += failedOf[i];
        }
        std::vector<std::string> row{PlainNumber(k.point), S(k.direction > 0 ? Tr("up") : Tr("down")),
                                     std::to_string(steps.size())};
        for (const Figure& f : figures) {
            double sum = 0, worst = kNotMeasured;
            int n = 0;
            for (const SummaryStep* s : steps) {
                // Such a step still counts in the Steps column, though not in the figures.
                if (!s->measured) continue;
                const double v = f.value(*s);
                // False only for NaN, the value of a figure that was not measured. Times of 120,
                // 180 and NaN give a mean of 150 and a worst of 180.
                if (!(v == v)) continue;
                sum += v;
                ++n;
                // worst starts as NaN, which is unequal to itself, so the first value is always
                // taken and later ones only when larger.
                if (!(worst == worst) || v > worst) worst = v;
            }
            const int decimals = StepField(f.key).decimals;
            // With no usable value the text replaces the division by zero.
            row.push_back(n == 0 ? S(Tr("n/a")) : Fixed(sum / n, decimals) + " / " + Fixed(worst, decimals));
        }
        // Counts failures, not steps: one step that misses two limits adds 2.
        row.push_back(failed == 0 ? "-" : S(Tr("%1 failed").arg(failed)));
        t.rows.push_back(row);
        t.marked.push_back(failed > 0);
    }
    return t;
}

std::vector<std::string> LineStats(const RunSummary& s) {
    const SummaryLine& l = s.line;
    std::vector<std::string> out;
    // Counts are printed as whole numbers through Count, measured values through PlainNumber. The
    // order of the arguments must follow the numbered places in the text, which a translation may
    // move about.
    out.push_back(S(Tr("samples %1 at %2/s, %3 of the line's %4/s; interval p50 %5 ms; turnaround p50 %6 ms, p99 %7 ms")
                        .arg(Q(Count(l.samples)), Q(PlainNumber(l.samplesPerS)), Q(PlainNumber(l.ratioToLimit)),
                             Q(PlainNumber(l.lineLimitPerS)), Q(PlainNumber(l.sampleIntervalP50Ms)),
                             Q(PlainNumber(l.turnaroundP50Ms)), Q(PlainNumber(l.turnaroundP99Ms)))));
    out.push_back(S(Tr("requests %1 (status %2, setpoint %3), answers %4, timeouts %5, exceptions %6, CRC failures %7, foreign %8, late %9")
                        .arg(Q(Count(l.requests)), Q(Count(l.statusRequests)), Q(Count(l.setpointRequests)),
                             Q(Count(l.answers)), Q(Count(l.timeouts)), Q(Count(l.exceptions)), Q(Count(l.crcFailures)),
                             Q(Count(l.foreignFrames)), Q(Count(l.lateFrames)))));
    out.push_back(S(Tr("alarms: signal loss in %1 samples, supply pressure low in %2 samples")
                        .arg(Q(Count(s.signalLossSamples)), Q(Count(s.pressureLowSamples)))));
    return out;
}

// The outcome and the label as words of the page; what is stored keeps its own spelling.
QString OutcomeText(Outcome o) {
    // There is no default case, so a compiler can warn when an outcome is added without its words.
    // Until then the stored name is printed.
    switch (o) {
    case Outcome::Completed: return Tr("completed");
    case Outcome::Interrupted: return Tr("interrupted");
    case Outcome::LineFailed: return Tr("line_failed");
    case Outcome::InProgress: return Tr("in_progress");
    }
    return Q(OutcomeName(o));
}

QString LabelText(RunLabel l) {
    switch (l) {
    case RunLabel::AsFound: return Tr("as found");
    case RunLabel::AsLeft: return Tr("as left");
    case RunLabel::Routine: return Tr("routine");
    // No word of its own: it falls through to the stored spelling. BuildReport leaves the label
    // out of the facts in this case.
    case RunLabel::None: break;
    }
    return Q(LabelName(l, LabelSpelling::Text));
}

QString VerdictText(Verdict v) {
    switch (v) {
    case Verdict::Incomplete: return Tr("INCOMPLETE");
    case Verdict::NoLimits: return Tr("NO LIMITS");
    case Verdict::Pass: return Tr("PASS");
    case Verdict::Fail: return Tr("FAIL");
    }
    return Q(VerdictName(v));
}

}  // namespace

ReportContent BuildReport(const RunSummary& summary, const std::vector<Sample>& samples,
                          const std::vector<RampPoint>& rampCurve) {
    ReportContent c;
    c.title = S(Tr("Valve positioner test report"));
    c.lineTitle = S(Tr("Line"));
    c.footer = S(Tr("positioner-steptest: solid lines rising / position, dashed falling / setpoint"));
    // This text and the next two keep their places for numbers and titles unfilled, since the
    // division into pages is not known here.
    c.pageOf = S(Tr("page %1 of %2"));
    c.continued = S(Tr("%1 (continued)"));
    c.continuesOn = S(Tr("... continued on page %1"));
    // Which run a page after the first belongs to.
    c.pageHead = (summary.tag.empty() ? "" : summary.tag + ", ") + summary.device + "  " + LocalText(summary.started);
    const QString outcome = OutcomeText(summary.outcome);
    c.facts = {{S(Tr("Device")), S(Tr("%1, station %2").arg(Q(summary.device), QString::number(summary.address)))},
               {S(Tr("Line")), summary.format},
               {S(Tr("Date")), LocalText(summary.started)},
               {S(Tr("Computer")), summary.computer},
               {S(Tr("Outcome")), S(Tr("%1, %2 s").arg(outcome, Q(PlainNumber(summary.durationS))))},
               {S(Tr("Returned to")), PlainNumber(summary.originalPositionPct) + " %" +
                                          (summary.returned ? "" : S(Tr(" (not returned)")))}};
    // What the history files the run under, when it has.
    if (!summary.tag.empty()) c.facts.push_back({S(Tr("Valve")), summary.tag});
    if (summary.label != RunLabel::None) c.facts.push_back({S(Tr("Label")), S(LabelText(summary.label))});
    if (!summary.operatorName.empty()) c.facts.push_back({S(Tr("Operator")), summary.operatorName});
    if (!summary.note.empty()) c.notes.push_back({S(Tr("Note")), summary.note});

    // Points into the summary and is null without a comparison; it is used only during this call.
    const Comparison* cmp = summary.comparison ? &*summary.comparison : nullptr;
    const ReportTable stepTable = StepTable(summary, cmp);
    if (!stepTable.rows.empty()) {
        // The index is taken before the push, so it is the step table's own place in the list.
        // With no steps, the index keeps its default and the groups stay empty.
        c.stepTable = static_cast<int>(c.tables.size());
        c.tables.push_back(stepTable);
        c.stepGroups = GroupTable(summary);
    }
    // This table and the next are added for every run; without a ramp or limits they hold a row
    // that says so.
    c.tables.push_back(RampTableFor(summary, cmp));
    c.tables.push_back(LimitTable(summary));
    if (cmp) {
        const QString against =
            cmp->againstStarted.empty() ? Q(cmp->against) : Tr("%1 of %2").arg(Q(cmp->against), Q(cmp->againstStarted));
        c.notes.push_back({S(Tr("Compared")),
                           S(Tr("with %1: %2 worse than the tolerance, marked *").arg(against, QString::number(cmp->worse)))});
    }
    c.samples = samples;
    // Milliseconds to whole microseconds, 1234.5 becoming 1234500. Rounding keeps a product that
    // falls just short of a whole number from losing one.
    for (const SummaryStep& s : summary.steps) c.stepStarts.push_back(std::llround(s.startMs * 1000.0));
    c.ramp = summary.ramp;
    c.rampCurve = rampCurve;
    c.lineStats = LineStats(summary);

    // The verdict is the limits': a run that did not finish is not judged.
    const Verdict v = VerdictOf(summary);
    c.verdict = S(VerdictText(v));
    switch (v) {
    case Verdict::Incomplete:
        // A run still going has its own sentence; otherwise the outcome's translated word
        // completes it, as in "the run interrupted".
        c.verdictNote = S(summary.outcome == Outcome::InProgress ? Tr("the run is still in progress")
                                                                 : Tr("the run %1").arg(outcome));
        break;
    case Verdict::NoLimits: c.verdictNote = S(Tr("figures recorded, no limits given")); break;
    case Verdict::Pass: c.verdictNote = S(Tr("every limit met")); break;
    case Verdict::Fail: {
        // Relies on VerdictOf answering Fail only when the summary has limits, as they are read
        // here without a test.
        const int n = static_cast<int>(summary.limits->failures.size());
        c.verdictNote = S(n == 1 ? Tr("1 limit not met") : Tr("%1 limits not met").arg(n));
        break;
    }
    }
    // Added to whatever the verdict is, without changing it: a run that passes can read "every
    // limit met; 2 worse than before".
    if (cmp && cmp->worse > 0) c.verdictNote += S(Tr("; %1 worse than before").arg(cmp->worse));
    return c;
}

}  // namespace steptest
