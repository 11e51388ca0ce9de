/*
 * Goes through the limits one by one and rewrites the table cells of figures that did not pass. A
 * dead band limit concerns one row, the one after the steps; the other limits are held against the
 * steps of their size, and a step's row is its index. A step or figure without a measurement
 * counts as not passed. Marks are appended to what a cell already says, so a second call on the
 * same table would add them again.
 */
#include "FailureMarks.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <cmath>
#include <cstdlib>

#include "ResultsView.h"

namespace diagnostics {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("diagnostics::ResultsView", text); }

const QColor kFailedInk(0xB0, 0x00, 0x00);
const QColor kFailedGround(0xFF, 0xE4, 0xE0);

int ColumnOf(steptest::Figure f) {
    switch (f) {
    case steptest::Figure::DeadTime: return kDeadColumn;
    case steptest::Figure::T63: return kT63Column;
    case steptest::Figure::T86: return kT86Column;
    case steptest::Figure::T98: return kT98Column;
    case steptest::Figure::Overshoot: return kOvershootColumn;
    case steptest::Figure::Settling: return kSettlingColumn;
    case steptest::Figure::DeadBand: break;
    }
    // Reached for the dead band, which has no column of its own here; MarkFailures() deals with it
    // before it asks for a column.
    return -1;
}

QString Limit(double max) { return QString::number(max, 'g', 6); }

void Mark(QTableWidgetItem* item, const QString& suffix, const QString& tip) {
    if (!item) return;
    item->setText(item->text() + suffix);
    item->setForeground(kFailedInk);
    item->setBackground(kFailedGround);
    QFont bold = item->font();
    bold.setBold(true);
    item->setFont(bold);
    // The newest words go on top; an earlier tooltip, such as that of another limit on the same
    // cell, stays below.
    item->setToolTip(item->toolTip().isEmpty() ? tip : tip + QLatin1Char('\n') + item->toolTip());
}

}  // namespace

int MarkFailures(QTableWidget* table, const steptest::RunSummary& s, const std::vector<steptest::Limit>& limits) {
    int marked = 0;
    for (const steptest::Limit& l : limits) {
        if (l.figure == steptest::Figure::DeadBand) {
            if (!s.deadBand) continue;
            // The 1e-9 absorbs rounding: against a limit of 0.5, 0.5000000001 still passes and
            // 0.51 fails. A search that found no dead band fails whatever its number.
            const bool failed = !s.deadBand->found || s.deadBand->deadBandPct > l.max + 1e-9;
            if (!failed) continue;
            // The dead band's row follows the steps.
            const int row = static_cast<int>(s.steps.size());
            if (row < table->rowCount()) {
                Mark(table->item(row, kFromToColumn), Tr("  (limit %1 %: failed)").arg(Limit(l.max)),
                     Tr("Failed: the limit is %1 %").arg(Limit(l.max)));
                ++marked;
            }
            continue;
        }
        const int column = ColumnOf(l.figure);
        for (std::size_t i = 0; i < s.steps.size() && static_cast<int>(i) < table->rowCount(); ++i) {
            const steptest::SummaryStep& f = s.steps[i];
            // The size in whole tenths of a percent, without direction: 50 to 47.5 gives -25 and
            // so 25, which matches a stepSize of 25. Rounding keeps a step of 2.4999 from missing
            // it. A stepSize of 0 takes steps of all sizes.
            const long size = std::labs(std::lround((f.toPct - f.fromPct) * 10.0));
            if (l.stepSize != 0 && size != l.stepSize) continue;
            const int row = static_cast<int>(i);
            const QString unit = l.figure == steptest::Figure::Overshoot ? QStringLiteral("%") : QStringLiteral("ms");
            if (!f.measured) {
                // The step's one cell across the figures.
                Mark(table->item(row, kDeadColumn),
                     Tr("  (%1 limit %2 %3: not passed)")
                         .arg(QString::fromLatin1(steptest::FigureName(l.figure)), Limit(l.max), unit),
                     Tr("Not passed: not measured, the limit is %1 %2").arg(Limit(l.max), unit));
                ++marked;
                continue;
            }
            double v = 0;
            const steptest::StepTime* time = nullptr;
            switch (l.figure) {
            case steptest::Figure::DeadTime: time = &f.dead; break;
            case steptest::Figure::T63: time = &f.t63; break;
            case steptest::Figure::T86: time = &f.t86; break;
            case steptest::Figure::T98: time = &f.t98; break;
            case steptest::Figure::Overshoot: v = f.overshootPct; break;
            case steptest::Figure::Settling: v = f.settlingMs; break;
            case steptest::Figure::DeadBand: break;
            }
            if (time) v = time->ms;
            // NaN has to be asked for first: NaN > max is false, so an unmeasured figure would
            // otherwise pass.
            const bool notMeasured = std::isnan(v) || (time && time->flagged);
            if (!notMeasured && !(v > l.max)) continue;
            Mark(table->item(row, column), notMeasured ? Tr(" (limit %1)").arg(Limit(l.max))
                                                       : Tr(" > %1").arg(Limit(l.max)),
                 notMeasured ? Tr("Not passed: not measured, the limit is %1 %2").arg(Limit(l.max), unit)
                             : Tr("Failed: the limit is %1 %2").arg(Limit(l.max), unit));
            ++marked;
        }
    }
    return marked;
}

}  // namespace diagnostics
