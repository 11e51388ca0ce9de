/*
 * Fills the Results tab's two tables and words its one-line texts from the typed summary and
 * comparison. ShowFigures writes one row per step and then appends spanning rows for the dead band
 * and the ramp, while ShowComparison lists the figures beside an earlier run's. MarkWorse goes
 * back to the cells ShowFigures made and finds them by step index and column, so it has to run
 * after it and for the same run. Titles, units and decimals are looked up by field key, and
 * kFigureFields ties those keys to columns. English texts inside the data are matched here and
 * translated.
 */
#include "ResultsView.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QColor>
#include <QHeaderView>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <cmath>
#include <regex>

#include "Limits.h"
#include "RunFields.h"

namespace diagnostics {

namespace {

// Free functions have no tr() of their own, so they share this one context. The translations are
// looked up under exactly this name.
QString Tr(const char* text) { return QCoreApplication::translate("diagnostics::ResultsView", text); }

// A figure found next to a gap of lost answers, and one not measured.
const QColor kFlaggedInk(176, 88, 0);
const QColor kNotMeasuredInk(110, 110, 110);

QTableWidgetItem* Item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // The editable flag is left out, so a cell can be selected but not typed into.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QString Fixed(double v, int decimals) { return QString::fromStdString(steptest::FixedText(v, decimals)); }

// The figure columns and their fields (steptest/run/RunFields).
struct FigureField {
    FigureColumn column;
    const char* key;
};
// The order of the entries is free, since each names its column. The header titles, the step cells
// and MarkWorse's lookup all go through this table, so a new figure column needs an entry here as
// well as its enum value.
const FigureField kFigureFields[] = {
    {kDeadColumn, "dead_time_ms"},      {kT63Column, "t63_ms"},           {kT86Column, "t86_ms"},
    {kT98Column, "t98_ms"},             {kOvershootColumn, "overshoot_pct"}, {kSettlingColumn, "settling_ms"},
    {kGainColumn, "travel_gain"},
};

// "Dead time (ms)": the field's title, translated, with its unit.
QString ColumnTitle(const char* title, const char* unit) {
    // The title is translated in the fields' own context, the "(unit)" pattern around it in this
    // file's. A field with an empty unit shows its bare title.
    const QString t = QCoreApplication::translate(steptest::kFieldTitleContext, title);
    return *unit ? Tr("%1 (%2)").arg(t, QString::fromUtf8(unit)) : t;
}

int DecimalsOf(const char* key) { return steptest::StepField(key).decimals; }
int RampDecimals(const char* key) { return steptest::RampField(key).decimals; }

QString NotMeasuredTip(const steptest::SummaryStep& f) {
    return f.reason.empty() ? Tr("not measured in this step") : QString::fromStdString(f.reason);
}

QTableWidgetItem* NotMeasured(const steptest::SummaryStep& f) {
    QTableWidgetItem* item = Item(Tr("not measured"));
    item->setForeground(kNotMeasuredInk);
    item->setToolTip(NotMeasuredTip(f));
    return item;
}

// Three outcomes: a time not given becomes "not measured" with the step's reason, a plain one is
// just its number, and a flagged one gets a star, the flagged ink and a tooltip. With one decimal,
// a flagged 12.5 reads "12.5*".
QTableWidgetItem* TimeItem(const steptest::SummaryStep& f, const steptest::StepTime& t, int decimals) {
    if (!t.Given()) return NotMeasured(f);
    if (!t.flagged) return Item(Fixed(t.ms, decimals));
    QTableWidgetItem* item = Item(Fixed(t.ms, decimals) + QStringLiteral("*"));
    item->setForeground(kFlaggedInk);
    // NaN here means the gap's length is not known, so the tooltip speaks of a gap without giving
    // a number.
    if (std::isnan(t.gapMs))
        item->setToolTip(Tr("found next to a gap in the samples, more than three sample periods: answers were "
                            "lost, not as sure"));
    else
        item->setToolTip(Tr("found next to a gap of %1 ms in the samples, more than three sample periods: answers "
                            "were lost, not as sure")
                             .arg(Fixed(t.gapMs, decimals)));
    return item;
}

// Plain values carry NaN for "not measured", where a StepTime is asked through Given().
QTableWidgetItem* ValueItem(const steptest::SummaryStep& f, double v, int decimals) {
    if (std::isnan(v)) return NotMeasured(f);
    return Item(Fixed(v, decimals));
}

// A row after the steps: a name in the first column, the text across the rest.
void AddAcross(QTableWidget* table, const QString& name, const QString& text, const QString& tip = {}) {
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, kStepColumn, Item(name));
    QTableWidgetItem* item = Item(text);
    if (!tip.isEmpty()) item->setToolTip(tip);
    table->setItem(row, kFromToColumn, item);
    // The span runs from column 1 to the last of the 10 columns, so it is 9 wide. Only its first
    // cell holds an item.
    table->setSpan(row, kFromToColumn, 1, kFigureColumns - kFromToColumn);
}

// Builds "name: value unit", for example "linearity: 1.2 % at 48 %" when `where` is given and was
// itself measured. An unmeasured value gives its reason in brackets, if it has one, and `where` is
// then ignored. The position takes the decimals of hysteresis_at_pct whichever figure it belongs
// to.
QString RampText(const QString& name, const steptest::RampValue& v, int decimals, const QString& unit,
                 const steptest::RampValue* where = nullptr) {
    if (!v.Measured())
        return v.reason.empty() ? Tr("%1: not measured").arg(name)
                                : Tr("%1: not measured (%2)").arg(name, QString::fromStdString(v.reason));
    QString text = name + QStringLiteral(": ") + Fixed(v.value, decimals) + unit;
    if (where && where->Measured())
        text += Tr(" at %1 %").arg(Fixed(where->value, RampDecimals("hysteresis_at_pct")));
    return text;
}

void AddRamp(QTableWidget* table, const steptest::SummaryRamp& r) {
    const QString ramp = Tr("Ramp");
    // %1 stands twice in the pattern and one argument fills both, as the ramp goes up and comes
    // back to where it began: with one decimal, 20 and 80 at 0.5 read "20.0 -> 80.0 -> 20.0 % at
    // 0.50 %/s".
    QString head = Tr("%1 -> %2 -> %1 % at %3 %/s")
                       .arg(Fixed(r.loPct, RampDecimals("lo_pct")), Fixed(r.hiPct, RampDecimals("hi_pct")),
                            QString::number(r.ratePctPerS, 'f', 2));
    if (!r.complete) head += Tr(" (cut short)");
    AddAcross(table, ramp, head);
    const QString pct = QStringLiteral(" %");
    AddAcross(table, ramp,
              RampText(Tr("hysteresis + dead band"), r.hysteresisDeadBandPct, RampDecimals("hysteresis_dead_band_pct"),
                       pct, &r.hysteresisAtPct));
    AddAcross(table, ramp, RampText(Tr("dead band"), r.deadBandPct, RampDecimals("dead_band_pct"), pct));
    AddAcross(table, ramp,
              RampText(Tr("linearity"), r.linearityPct, RampDecimals("linearity_pct"), pct, &r.linearityAtPct));
    AddAcross(table, ramp,
              RampText(Tr("linearity (best line)"), r.linearityFitPct, RampDecimals("linearity_fit_pct"), pct,
                       &r.linearityFitAtPct));
    AddAcross(table, ramp, RampText(Tr("travel gain"), r.travelGain, RampDecimals("travel_gain"), QString()));
    AddAcross(table, ramp, RampText(Tr("resolution"), r.resolutionPct, RampDecimals("resolution_pct"), pct));
    QString lag = RampText(Tr("largest lag"), r.lagPct, RampDecimals("lag_pct"), pct, &r.lagAtPct);
    // The direction is added only to a lag that was measured: above zero is rising, below zero
    // falling, and zero leaves it out.
    if (r.lagPct.Measured() && r.lagDirection != 0) lag += r.lagDirection > 0 ? Tr(" (rising)") : Tr(" (falling)");
    AddAcross(table, ramp, lag);
}

}  // namespace

void ShowFigures(QTableWidget* table, const steptest::RunSummary& s) {
    // With sorting on, a row could move as soon as one of its cells is set, and the next cells
    // would land in another row. MarkWorse also counts on row i being step i.
    table->setSortingEnabled(false);
    // The table is refilled for each run, so spans of the earlier one must not cover cells of the
    // new one.
    table->clearSpans();
    table->setRowCount(0);
    table->setColumnCount(kFigureColumns);
    QStringList titles;
    // Blank titles first, so that every column index below is valid whatever order the titles are
    // set in.
    for (int c = 0; c < kFigureColumns; ++c) titles << QString();
    titles[kStepColumn] = Tr("Step");
    titles[kFromToColumn] = Tr("From -> to (%)");
    titles[kReasonColumn] = Tr("Reason");
    for (const FigureField& c : kFigureFields) {
        const auto& f = steptest::StepField(c.key);
        titles[c.column] = ColumnTitle(f.title, f.unit);
    }
    table->setHorizontalHeaderLabels(titles);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);

    // Only the steps get rows here. AddAcross appends the dead band and ramp rows afterwards,
    // which keeps the steps at rows 0 to n - 1.
    table->setRowCount(static_cast<int>(s.steps.size()));
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const steptest::SummaryStep& f = s.steps[i];
        const int row = static_cast<int>(i);
        table->setItem(row, kStepColumn, Item(QString::number(i + 1)));
        const int d = DecimalsOf("from_pct");
        table->setItem(row, kFromToColumn,
                       Item(QStringLiteral("%1 -> %2").arg(Fixed(f.fromPct, d), Fixed(f.toPct, d))));
        if (!f.measured) {
            // Nothing of this step can be told: one cell across the figures.
            const QString reason = QString::fromStdString(f.reason);
            QTableWidgetItem* item = Item(reason.isEmpty() ? Tr("not measured") : Tr("not measured: %1").arg(reason));
            item->setForeground(kNotMeasuredInk);
            item->setToolTip(NotMeasuredTip(f));
            table->setItem(row, kDeadColumn, item);
            // Spans columns 2 to 9, 8 in all. The Reason column is covered too, since the reason
            // already stands in the text.
            table->setSpan(row, kDeadColumn, 1, kFigureColumns - kDeadColumn);
            // The covered cells to the right get no item, so item() returns null for them;
            // MarkWorse tests for that.
            continue;
        }
        for (const FigureField& c : kFigureFields) {
            const auto& field = steptest::StepField(c.key);
            // A time figure comes back as a StepTime, which can carry the gap flag. For the others
            // `time` is null and the plain number is read instead.
            const steptest::FieldRef v = field.Ref(f);
            table->setItem(row, c.column,
                           v.time ? TimeItem(f, *v.time, field.decimals)
                                  : ValueItem(f, field.Value(f), field.decimals));
        }
        table->setItem(row, kReasonColumn, Item(QString::fromStdString(f.reason)));
    }

    if (s.deadBand) {
        const steptest::SummaryDeadBand& b = *s.deadBand;
        const int d = steptest::DeadBandField("dead_band_pct").decimals;
        // When no reversal moved the valve, deadBandPct is a lower bound and is worded as "more
        // than".
        const QString text = b.found
                                 ? Tr("%1 % (reversal at %2 %)").arg(Fixed(b.deadBandPct, d), Fixed(b.reversalAtPct, d))
                                 : Tr("more than %1 % (no movement)").arg(Fixed(b.deadBandPct, d));
        AddAcross(table, Tr("Dead band"), text);
    }
    if (s.ramp) AddRamp(table, *s.ramp);
    table->resizeColumnsToContents();
}

QString VerdictText(const steptest::RunSummary& s) {
    const QString failure = QString::fromStdString(s.failure);
    // How the run ended is settled before the limits are looked at: the unfinished outcomes return
    // here with their own sentence, and Completed goes on to the verdict.
    switch (s.outcome) {
    case steptest::Outcome::Interrupted:
        return failure.isEmpty() ? Tr("Stopped before the end: not held against the limits")
                                 : Tr("Stopped: %1; not held against the limits").arg(failure);
    case steptest::Outcome::LineFailed:
        return failure.isEmpty() ? Tr("Cut: the line failed; not held against the limits")
                                 : Tr("Cut: the line failed (%1); not held against the limits").arg(failure);
    case steptest::Outcome::InProgress: return Tr("In progress: not held against the limits yet");
    case steptest::Outcome::Completed:
        break;
    }
    switch (steptest::VerdictOf(s)) {
    case steptest::Verdict::NoLimits: return Tr("No limits set");
    case steptest::Verdict::Pass: return Tr("Passed the limits");
    case steptest::Verdict::Fail: {
        // Relies on VerdictOf giving Fail only when limits are present and at least one failure is
        // listed. Three failures show the first one followed by "(+2 more)".
        const std::vector<std::string>& failures = s.limits->failures;
        QString text = Tr("Failed: %1").arg(QString::fromStdString(failures.front()));
        if (failures.size() > 1) text += Tr(" (+%1 more)").arg(failures.size() - 1);
        return text;
    }
    case steptest::Verdict::Incomplete: break;
    }
    // An Incomplete verdict ends here although the outcome said Completed.
    return Tr("The run did not finish: not held against the limits");
}

namespace {

const QColor kWorseInk(180, 20, 20);

// A figure's title in the window's language, from its summary key.
QString FigureTitle(const steptest::CompareRow& r) {
    // The group decides where the key is looked up, because a key can exist in more than one set:
    // "travel_gain" is both a step field and a ramp field. A field without a title falls back to
    // the raw key.
    const char* title = nullptr;
    const char* unit = "";
    if (r.group == "ramp") {
        const auto& f = steptest::RampField(r.figure);
        title = f.title;
        unit = f.unit;
    } else if (r.group == "dead-band search") {
        const auto& f = steptest::DeadBandField(r.figure);
        title = f.title;
        unit = f.unit;
    } else {
        const auto& f = steptest::StepField(r.figure);
        title = f.title;
        unit = f.unit;
    }
    if (!title || !*title) return QString::fromStdString(r.figure);
    return ColumnTitle(title, unit);
}

// The group as the comparison names it ("step 50.0 -> 51.0 %", "ramp",
// "dead-band search"), in the window's language.
QString GroupTitle(const steptest::CompareRow& r) {
    if (r.group == "ramp") return Tr("Ramp");
    if (r.group == "dead-band search") return Tr("Dead-band search");
    // Static, so the pattern is compiled once and not for every row. The numbers are taken over as
    // text, which keeps the decimals they were written with.
    static const std::regex step(R"(step (\S+) -> (\S+) %)");
    std::smatch m;
    if (std::regex_match(r.group, m, step)) {
        const QString fromTo = Tr("%1 -> %2 %").arg(QString::fromStdString(m[1]), QString::fromStdString(m[2]));
        // r.step counts from 0. For "step 50.0 -> 51.0 %" with r.step 2 this gives "Step 3: 50.0
        // -> 51.0 %"; with a negative r.step, "Step 50.0 -> 51.0 %".
        return r.step >= 0 ? Tr("Step %1: %2").arg(r.step + 1).arg(fromTo) : Tr("Step %1").arg(fromTo);
    }
    return QString::fromStdString(r.group);
}

// The comparison's notes (steptest/run/Compare), in the window's language.
QString NoteText(const std::string& note) {
    // The notes are compared whole, so these texts must stay the same as those the comparison
    // writes. A note that matches none of them is shown as it came.
    if (note == "not in the earlier run") return Tr("not in the earlier run");
    if (note == "not in this run") return Tr("not in this run");
    if (note == "not measured in either run") return Tr("not measured in either run");
    if (note == "not measured before") return Tr("not measured before");
    if (note == "not measured now") return Tr("not measured now");
    return QString::fromStdString(note);
}

// Each figure to its own decimals, the change to the same with its sign.
QString CompareValue(const steptest::CompareRow& r, double v, bool sign) {
    if (std::isnan(v)) return QStringLiteral("-");
    const int decimals = steptest::FormatOfFigure(r.figure, r.group == "ramp").decimals;
    QString text = Fixed(v, decimals);
    // The sign is judged on the formatted text, so it agrees with what is shown. A change of 0.5
    // reads "+0.5", and one of zero gets a plus too.
    if (sign && !text.startsWith(QLatin1Char('-'))) text.prepend(QLatin1Char('+'));
    return text;
}

QTableWidgetItem* NumberItem(const QString& text) {
    QTableWidgetItem* item = Item(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// Looks at the key alone, so a ramp's "travel_gain" also finds the gain column. MarkWorse
// therefore tests the step before it asks.
int ColumnOfFigure(const std::string& key) {
    for (const FigureField& f : kFigureFields)
        if (key == f.key) return f.column;
    return -1;
}

}  // namespace

QColor WorseInk() { return kWorseInk; }

void ShowComparison(QTableWidget* table, const steptest::Comparison& c) {
    table->setSortingEnabled(false);
    table->clearSpans();
    table->setRowCount(0);
    table->setColumnCount(kComparisonColumns);
    QStringList titles;
    for (int i = 0; i < kComparisonColumns; ++i) titles << QString();
    titles[kCompareGroupColumn] = Tr("Part of the run");
    titles[kCompareFigureColumn] = Tr("Figure");
    titles[kCompareBeforeColumn] = Tr("Earlier");
    titles[kCompareNowColumn] = Tr("Now");
    titles[kCompareChangeColumn] = Tr("Change");
    titles[kCompareNoteColumn] = Tr("Worse or note");
    table->setHorizontalHeaderLabels(titles);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->setRowCount(static_cast<int>(c.rows.size()));
    std::string group;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const steptest::CompareRow& r = c.rows[i];
        const int row = static_cast<int>(i);
        // The group named on its first row only, as the terminal's table.
        table->setItem(row, kCompareGroupColumn, Item(r.group != group ? GroupTitle(r) : QString()));
        // Each row is compared only with the one before it, so the rows of a group must be
        // adjacent; a group that came back later would be named again.
        group = r.group;
        table->setItem(row, kCompareFigureColumn, Item(FigureTitle(r)));
        table->setItem(row, kCompareBeforeColumn, NumberItem(CompareValue(r, r.before, false)));
        table->setItem(row, kCompareNowColumn, NumberItem(CompareValue(r, r.now, false)));
        table->setItem(row, kCompareChangeColumn, NumberItem(CompareValue(r, r.change, true)));
        QString note = NoteText(r.note);
        // A worse row keeps its note in brackets, and a row that is not worse shows the note
        // alone, or nothing.
        if (r.worse) note = note.isEmpty() ? Tr("worse") : Tr("worse (%1)").arg(note);
        QTableWidgetItem* noteItem = Item(note);
        table->setItem(row, kCompareNoteColumn, noteItem);
        if (r.worse) {
            const QString tip = Tr("worse than the earlier run by more than the tolerance");
            // Starts after the group cell, which names the whole group and not this figure. The
            // cells must already be set, as item() is used without a null test.
            for (int col = kCompareFigureColumn; col < kComparisonColumns; ++col) {
                table->item(row, col)->setForeground(kWorseInk);
                table->item(row, col)->setToolTip(tip);
            }
            QFont bold = noteItem->font();
            bold.setBold(true);
            noteItem->setFont(bold);
        }
    }
    table->resizeColumnsToContents();
}

QString ComparisonHeadline(const steptest::Comparison& c) {
    const QString against = QString::fromStdString(c.against);
    // The last argument feeds %n, so a translation can choose the plural form for the count.
    const QString worse =
        QCoreApplication::translate("diagnostics::ResultsView", "%n figure(s) worse than the tolerance", nullptr, c.worse);
    if (c.againstStarted.empty()) return Tr("Compared with %1: %2").arg(against, worse);
    // All three texts go in with one arg call, so a "%1" inside a run's name is not taken for a
    // placeholder.
    return Tr("Compared with %1 (started %2): %3").arg(against, QString::fromStdString(c.againstStarted), worse);
}

int MarkWorse(QTableWidget* figures, const steptest::Comparison& c) {
    int marked = 0;
    for (const steptest::CompareRow& r : c.rows) {
        // Rows without a step of their own have no cell here. The upper bound also counts the dead
        // band and ramp rows, so the comparison has to belong to the run on show.
        if (!r.worse || r.step < 0 || r.step >= figures->rowCount()) continue;
        const int column = ColumnOfFigure(r.figure);
        if (column < 0) continue;
        QTableWidgetItem* item = figures->item(r.step, column);
        // Null for the cells covered by an unmeasured step's span.
        if (!item) continue;
        item->setForeground(kWorseInk);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        const QString tip = Tr("worse than the earlier run: %1 before, %2 now (%3)")
                                .arg(CompareValue(r, r.before, false), CompareValue(r, r.now, false),
                                     CompareValue(r, r.change, true));
        // Added below any tooltip already there, so a flagged time keeps its gap warning. Its star
        // stays as well, though its ink is replaced. A second call without a fresh ShowFigures
        // would add the line again.
        item->setToolTip(item->toolTip().isEmpty() ? tip : item->toolTip() + QLatin1Char('\n') + tip);
        ++marked;
    }
    // Can be lower than the comparison's own count, since worse ramp figures have no cell to mark.
    return marked;
}

}  // namespace diagnostics
