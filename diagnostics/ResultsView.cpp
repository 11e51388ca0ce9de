#include "ResultsView.h"

#include <QBrush>
#include <QCoreApplication>
#include <QColor>
#include <QHeaderView>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <cmath>

#include "Limits.h"

namespace diagnostics {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("diagnostics::ResultsView", text); }

// A figure found next to a gap of lost answers, and one not measured.
const QColor kFlaggedInk(176, 88, 0);
const QColor kNotMeasuredInk(110, 110, 110);

QTableWidgetItem* Item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

QString NotMeasuredTip(const steptest::SummaryStep& f) {
    return f.reason.empty() ? Tr("not measured in this step") : QString::fromStdString(f.reason);
}

QTableWidgetItem* NotMeasured(const steptest::SummaryStep& f) {
    QTableWidgetItem* item = Item(Tr("not measured"));
    item->setForeground(kNotMeasuredInk);
    item->setToolTip(NotMeasuredTip(f));
    return item;
}

QTableWidgetItem* TimeItem(const steptest::SummaryStep& f, const steptest::StepTime& t) {
    if (!t.Given()) return NotMeasured(f);
    if (!t.flagged) return Item(Fixed(t.ms, steptest::Decimals::kMs));
    QTableWidgetItem* item = Item(Fixed(t.ms, steptest::Decimals::kMs) + QStringLiteral("*"));
    item->setForeground(kFlaggedInk);
    if (std::isnan(t.gapMs))
        item->setToolTip(Tr("found next to a gap in the samples, more than three sample periods: answers were "
                            "lost, not as sure"));
    else
        item->setToolTip(Tr("found next to a gap of %1 ms in the samples, more than three sample periods: answers "
                            "were lost, not as sure")
                             .arg(Fixed(t.gapMs, steptest::Decimals::kMs)));
    return item;
}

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
    table->setSpan(row, kFromToColumn, 1, kFigureColumns - kFromToColumn);
}

QString RampText(const QString& name, const steptest::RampValue& v, int decimals, const QString& unit,
                 const steptest::RampValue* where = nullptr) {
    if (!v.Measured())
        return v.reason.empty() ? Tr("%1: not measured").arg(name)
                                : Tr("%1: not measured (%2)").arg(name, QString::fromStdString(v.reason));
    QString text = name + QStringLiteral(": ") + Fixed(v.value, decimals) + unit;
    if (where && where->Measured())
        text += Tr(" at %1 %").arg(Fixed(where->value, steptest::Decimals::kRampAtPct));
    return text;
}

void AddRamp(QTableWidget* table, const steptest::SummaryRamp& r) {
    const QString ramp = Tr("Ramp");
    QString head = Tr("%1 -> %2 -> %1 % at %3 %/s")
                       .arg(Fixed(r.loPct, steptest::Decimals::kPct), Fixed(r.hiPct, steptest::Decimals::kPct),
                            Fixed(r.ratePctPerS, 2));
    if (!r.complete) head += Tr(" (cut short)");
    AddAcross(table, ramp, head);
    const QString pct = QStringLiteral(" %");
    const int d = steptest::Decimals::kRampPct;
    AddAcross(table, ramp,
              RampText(Tr("hysteresis + dead band"), r.hysteresisDeadBandPct, d, pct, &r.hysteresisAtPct));
    AddAcross(table, ramp, RampText(Tr("dead band"), r.deadBandPct, d, pct));
    AddAcross(table, ramp, RampText(Tr("linearity"), r.linearityPct, d, pct, &r.linearityAtPct));
    AddAcross(table, ramp, RampText(Tr("linearity (best line)"), r.linearityFitPct, d, pct, &r.linearityFitAtPct));
    AddAcross(table, ramp, RampText(Tr("travel gain"), r.travelGain, steptest::Decimals::kGain, QString()));
    AddAcross(table, ramp, RampText(Tr("resolution"), r.resolutionPct, d, pct));
    QString lag = RampText(Tr("largest lag"), r.lagPct, d, pct, &r.lagAtPct);
    if (r.lagPct.Measured() && r.lagDirection != 0) lag += r.lagDirection > 0 ? Tr(" (rising)") : Tr(" (falling)");
    AddAcross(table, ramp, lag);
}

}  // namespace

void ShowFigures(QTableWidget* table, const steptest::RunSummary& s) {
    table->setSortingEnabled(false);
    table->clearSpans();
    table->setRowCount(0);
    table->setColumnCount(kFigureColumns);
    table->setHorizontalHeaderLabels({Tr("Step"), Tr("From -> to (%)"), Tr("Dead time (ms)"), Tr("T63 (ms)"),
                                      Tr("T86 (ms)"), Tr("T98 (ms)"), Tr("Overshoot (%)"), Tr("Settling (ms)"),
                                      Tr("Gain"), Tr("Reason")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);

    table->setRowCount(static_cast<int>(s.steps.size()));
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const steptest::SummaryStep& f = s.steps[i];
        const int row = static_cast<int>(i);
        table->setItem(row, kStepColumn, Item(QString::number(i + 1)));
        const int d = steptest::Decimals::kPct;
        table->setItem(row, kFromToColumn,
                       Item(QStringLiteral("%1 -> %2").arg(Fixed(f.fromPct, d), Fixed(f.toPct, d))));
        if (!f.measured) {
            // Nothing of this step can be told: one cell across the figures.
            const QString reason = QString::fromStdString(f.reason);
            QTableWidgetItem* item = Item(reason.isEmpty() ? Tr("not measured") : Tr("not measured: %1").arg(reason));
            item->setForeground(kNotMeasuredInk);
            item->setToolTip(NotMeasuredTip(f));
            table->setItem(row, kDeadColumn, item);
            table->setSpan(row, kDeadColumn, 1, kFigureColumns - kDeadColumn);
            continue;
        }
        table->setItem(row, kDeadColumn, TimeItem(f, f.dead));
        table->setItem(row, kT63Column, TimeItem(f, f.t63));
        table->setItem(row, kT86Column, TimeItem(f, f.t86));
        table->setItem(row, kT98Column, TimeItem(f, f.t98));
        table->setItem(row, kOvershootColumn, ValueItem(f, f.overshootPct, steptest::Decimals::kOvershootPct));
        table->setItem(row, kSettlingColumn, ValueItem(f, f.settlingMs, steptest::Decimals::kMs));
        table->setItem(row, kGainColumn, ValueItem(f, f.gain, steptest::Decimals::kGain));
        table->setItem(row, kReasonColumn, Item(QString::fromStdString(f.reason)));
    }

    if (s.deadBand) {
        const steptest::SummaryDeadBand& b = *s.deadBand;
        const int d = steptest::Decimals::kPct;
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
        const std::vector<std::string>& failures = s.limits->failures;
        QString text = Tr("Failed: %1").arg(QString::fromStdString(failures.front()));
        if (failures.size() > 1) text += Tr(" (+%1 more)").arg(failures.size() - 1);
        return text;
    }
    case steptest::Verdict::Incomplete: break;
    }
    return Tr("The run did not finish: not held against the limits");
}

}  // namespace diagnostics
