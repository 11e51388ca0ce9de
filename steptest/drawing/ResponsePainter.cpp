#include "ResponsePainter.h"

#include <QCoreApplication>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "PlotFrame.h"

namespace steptest {

namespace {

// The report's plot in the reader's language (as written without a
// translator); the response sheet keeps its own fixed English legend.
QString Tr(const char* text) { return QCoreApplication::translate("steptest::Plots", text); }

// The sheet's colours: one per curve and marker.
const QColor kSetpointColor(40, 90, 200);
const QColor kPositionColor(210, 50, 40);
const QColor kT63Color(20, 150, 60);
const QColor kT86Color(230, 140, 0);

// In the sheet's own units; PaintResponseSheet scales them to the target. The top height holds the
// title and the whole run, the panel height one row of panels with headings and labels.
constexpr int kSheetWidth = 1400, kTopHeight = 380, kPanelHeight = 260;

// The smallest and largest of position and setpoint (in %) over the samples.
void Range(const std::vector<Sample>& samples, double* lo, double* hi) {
    *lo = 1e9;
    *hi = -1e9;
    // With no samples the limits stay inverted at 1e9 and -1e9, so callers deal with an empty list
    // before they come here.
    for (const Sample& s : samples) {
        *lo = std::min(*lo, s.position / 10.0);
        *hi = std::max(*hi, s.position / 10.0);
        // A missing setpoint must not count, or its negative value would pull the lower limit
        // below zero.
        if (s.setpoint >= 0) {
            *lo = std::min(*lo, s.setpoint / 10.0);
            *hi = std::max(*hi, s.setpoint / 10.0);
        }
    }
}

// The sheet's axes: a light grid, small labels.
AxisStyle SheetAxes(bool overview) {
    AxisStyle s;
    s.grid = QPen(QColor(225, 225, 225), 1);
    s.frame = QPen(Qt::black, 1);
    s.fontPx = overview ? 12 : 10;
    s.xTicks = 8;
    s.yTicks = 5;
    s.yLabelWidth = 54;
    s.yLabelGap = 4;
    s.xLabelWidth = 80;
    s.xLabelGap = 2;
    s.labelHeight = 16;
    s.xScale = overview ? 0.001 : 1;  // ms shown as s on the whole run, as ms in the panels
    return s;
}

// Setpoint as held values (unless drawn by the caller), position as
// measured, within [from, to] ms; sample times shifted by `shiftMs`.
void DrawCurves(QPainter& p, const PlotAxes& f, const std::vector<Sample>& samples, double fromMs, double toMs,
                double shiftMs, bool setpoint) {
    QPainterPath sp, pos;
    bool spStarted = false, posStarted = false;
    double lastSp = 0;
    for (const Sample& s : samples) {
        // Subtracting the shift turns run time into time since the step's write: a sample at
        // 5,200,000 us with a shift of 5000 lands at 200 ms.
        const double t = static_cast<double>(s.t) / 1000.0 - shiftMs;
        // Samples outside the window are dropped without interpolation, so a curve starts and ends
        // at the outermost samples inside it.
        if (t < fromMs || t > toMs) continue;
        const QPointF pt(f.X(t), f.Y(s.position / 10.0));
        if (posStarted) pos.lineTo(pt);
        else pos.moveTo(pt);
        posStarted = true;
        // The position has been added by now, so a sample without a setpoint leaves a gap in
        // neither curve; the setpoint line goes on from its last known value at the next sample
        // that has one.
        if (s.setpoint < 0) continue;
        const double y = f.Y(s.setpoint / 10.0);
        if (!spStarted) {
            sp.moveTo(f.X(t), y);
        } else if (y != lastSp) {
            // A change is drawn as a level run and then a jump. Going from 20 % at 0 ms to 60 % at
            // 100 ms adds (100, 20) and (100, 60), where a single line would show a slope that
            // never happened.
            sp.lineTo(f.X(t), lastSp);
            sp.lineTo(f.X(t), y);
        } else {
            sp.lineTo(f.X(t), y);
        }
        spStarted = true;
        lastSp = y;
    }
    p.setBrush(Qt::NoBrush);
    if (setpoint) {
        p.setPen(QPen(kSetpointColor, 1.6));
        p.drawPath(sp);
    }
    p.setPen(QPen(kPositionColor, 1.6));
    p.drawPath(pos);
}

// A time marked by a dashed line, labelled in the half of the panel that the
// curve has left by then (the bottom for a rising step, the top for a falling
// one), so that the label covers none of the curve.
void Marker(QPainter& p, const PlotAxes& f, double tMs, const QColor& c, const QString& label, int row, bool atBottom) {
    // A time that was not found is NaN, and NaN passes both range comparisons as false, so it
    // needs its own test.
    if (std::isnan(tMs) || tMs < f.x0 || tMs > f.x1) return;
    p.setPen(QPen(c, 1.2, Qt::DashLine));
    p.drawLine(QPointF(f.X(tMs), f.area.top()), QPointF(f.X(tMs), f.area.bottom()));
    // On a white ground, so that a grid line under it does not hide it.
    const QPointF at(f.X(tMs) + 3, atBottom ? f.area.bottom() - 6 - 12 * row : f.area.top() + 12 + 12 * row);
    // The bounding box is relative to the text's baseline, where drawText puts the point, so its
    // top is moved to one ascent above that point. The extra 2 in width leaves one unit of white
    // on each side.
    QRectF box = p.fontMetrics().boundingRect(label);
    box.moveTo(at.x() - 1, at.y() - p.fontMetrics().ascent());
    box.setWidth(box.width() + 2);
    p.fillRect(box, Qt::white);
    p.setPen(c);
    p.drawText(at, label);
}

// One step's panel: from just before the write to the step's end, in ms.
void StepPanel(QPainter& p, const QRectF& area, const std::vector<Sample>& samples, const SummaryStep& step,
               std::size_t number) {
    const double start = step.startMs;
    // At least 50 ms, so that a very short step still gets a usable time axis. A NaN hold also
    // ends up as 50, because std::max keeps its first argument when the comparison is false.
    const double hold = std::max(50.0, step.holdMs);
    // A little of the time before the write is shown as well. A step at 5000 ms held for 2000
    // covers 4840 to 7000, and the axis then reads -160 to 2000.
    const double from = start - 0.08 * hold, to = start + hold;
    // Starting from both setpoints keeps their lines in view even when the valve never gets there;
    // the samples then widen the range for an overshoot.
    double plo = std::min(step.fromPct, step.toPct), phi = std::max(step.fromPct, step.toPct);
    for (const Sample& s : samples) {
        const double t = static_cast<double>(s.t) / 1000.0;
        if (t < from || t > to) continue;
        plo = std::min(plo, s.position / 10.0);
        phi = std::max(phi, s.position / 10.0);
    }
    // The least padding keeps the value range from collapsing to nothing when neither setpoint nor
    // position changes.
    const double ppad = std::max(0.1, (phi - plo) * 0.1);
    const PlotAxes f{area, from - start, to - start, plo - ppad, phi + ppad};
    DrawGrid(p, f, SheetAxes(false));
    // Within a step the setpoint changes once, at the write.
    p.setPen(QPen(kSetpointColor, 1.6));
    p.drawPolyline(QPolygonF({QPointF(f.X(f.x0), f.Y(step.fromPct)), QPointF(f.X(0), f.Y(step.fromPct)),
                              QPointF(f.X(0), f.Y(step.toPct)), QPointF(f.X(f.x1), f.Y(step.toPct))}));
    // The setpoint is left out here, as the exact step has just been drawn from the summary; the
    // samples would only show the change at the first sample after it.
    DrawCurves(p, f, samples, f.x0, f.x1, start, false);
    QFont pf = p.font();
    pf.setPixelSize(11);
    p.setFont(pf);
    // A time found next to a gap in the samples is marked with '*'.
    const auto label = [](const char* name, const StepTime& c) {
        // Rounded to whole milliseconds. The text is built for a missing time too, but Marker
        // returns before drawing it.
        return QString("%1 %2%3").arg(name).arg(c.ms, 0, 'f', 0).arg(c.flagged ? " * (gap)" : "");
    };
    const bool rising = step.toPct > step.fromPct;
    // The two labels take different rows, 12 units apart, so that they stay readable when the
    // times are close. Rows count away from the edge, hence the swap: T63 ends up above T86 for
    // both directions.
    Marker(p, f, step.t63.ms, kT63Color, label("T63", step.t63), rising ? 1 : 0, rising);
    Marker(p, f, step.t86.ms, kT86Color, label("T86", step.t86), rising ? 0 : 1, rising);
    if (!step.reason.empty()) {
        // Figures that are not given say why, where they would be.
        QString why = QString::fromStdString(step.reason);
        // A valve that did not move gets the bare reason. Otherwise the missing figures are named
        // first, as in "T86, T98 not given: ...". T98 and the gain have no marker in the panel, so
        // this line is where their absence shows.
        if (step.moved) {
            QStringList missing;
            if (!step.t63.Given()) missing << "T63";
            if (!step.t86.Given()) missing << "T86";
            if (!step.t98.Given()) missing << "T98";
            if (std::isnan(step.gain)) missing << "gain";
            why = missing.join(", ") + " not given: " + why;
        }
        p.setPen(QColor(150, 0, 0));
        // Above the labels of a rising step, which sit at the bottom.
        const double above = rising ? 28 : 0;
        p.drawText(QRectF(area.left() + 4, area.bottom() - 20 - above, area.width() - 8, 16),
                   Qt::AlignLeft | Qt::AlignVCenter, why);
    }
    p.setPen(Qt::black);
    pf.setPixelSize(12);
    p.setFont(pf);
    // The heading lies above the area, in the 24 units PaintResponseSheet keeps free there. The
    // lone percent sign has no digit after it, so arg leaves it as it is.
    p.drawText(QRectF(area.left(), area.top() - 20, area.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
               QString("step %1: %2 \u2192 %3 %  (ms)")
                   .arg(number)
                   .arg(step.fromPct, 0, 'f', 1)
                   .arg(step.toPct, 0, 'f', 1));
}

// Never 0, since the callers divide by it even when there are no steps; from the fifth step on a
// new row begins.
int PerRow(std::size_t steps) { return std::clamp(static_cast<int>(steps), 1, 4); }

}  // namespace

QRectF PaintResponse(QPainter& p, const QRectF& outer, const std::vector<Sample>& samples,
                     const std::vector<Micros>& stepStarts) {
    if (samples.empty()) {
        const PlotAxes a = DrawFrame(p, outer, Tr("Response"), Tr("time (s)"), "%", 0, 1, 0, 100);
        EmptyNote(p, a, Tr("no samples"));
        return a.area;
    }
    const double t0 = static_cast<double>(samples.front().t) / 1e6;
    const double t1 = static_cast<double>(samples.back().t) / 1e6;
    double lo = 0, hi = 0;
    Range(samples, &lo, &hi);
    const double pad = std::max(0.5, (hi - lo) * 0.08);
    const PlotAxes a = DrawFrame(p, outer, Tr("Response: position and setpoint against time"),
                                 Tr("time since the first answer (s)"), "%", 0, std::max(t1 - t0, 0.1),
                                 std::max(0.0, lo - pad), std::min(100.0, hi + pad) + 1e-9);
    p.save();
    p.setClipRect(a.area);
    // Where each step began.
    p.setPen(PagePen(QColor(140, 140, 140), 1.5, Qt::DotLine));
    for (const Micros start : stepStarts) {
        const double x = a.X(static_cast<double>(start) / 1e6 - t0);
        p.drawLine(QPointF(x, a.area.top()), QPointF(x, a.area.bottom()));
    }
    QPainterPath sp, pos;
    bool spStarted = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const double x = a.X(static_cast<double>(s.t) / 1e6 - t0);
        if (i == 0) pos.moveTo(x, a.Y(s.position / 10.0));
        else pos.lineTo(x, a.Y(s.position / 10.0));
        if (s.setpoint < 0) continue;
        const double y = a.Y(s.setpoint / 10.0);
        if (!spStarted) {
            sp.moveTo(x, y);
            spStarted = true;
        } else {
            sp.lineTo(x, sp.currentPosition().y());  // a staircase: the setpoint holds until the next write
            sp.lineTo(x, y);
        }
    }
    const QPen setpointPen = PagePen(kPageInk, 3, Qt::DashLine);
    const QPen positionPen = PagePen(kRisingInk, 4.5);
    p.setPen(setpointPen);
    p.drawPath(sp);
    p.setPen(positionPen);
    p.drawPath(pos);
    p.restore();
    Legend(p, a, {{positionPen, Tr("position")}, {setpointPen, Tr("setpoint")}});
    return a.area;
}

// Six steps make 2 rows of up to 4 panels, so 1400 by 380 + 2 * 260 + 10 = 910. No steps give no
// panel rows and a height of 390. PaintResponseSheet takes its proportions from here, so a target
// of this size is filled without margins.
QSize ResponseSheetSize(std::size_t steps) {
    const int perRow = PerRow(steps);
    const int rows = (static_cast<int>(steps) + perRow - 1) / perRow;
    return QSize(kSheetWidth, kTopHeight + rows * kPanelHeight + 10);
}

void PaintResponseSheet(QPainter& p, const QRectF& target, const std::vector<Sample>& samples,
                        const std::vector<SummaryStep>& steps, const std::string& title) {
    const QSize size = ResponseSheetSize(steps.size());
    const double scale = std::min(target.width() / size.width(), target.height() / size.height());
    p.save();
    p.translate(target.left() + (target.width() - scale * size.width()) / 2,
                target.top() + (target.height() - scale * size.height()) / 2);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, size.width(), size.height()), Qt::white);

    QFont font = p.font();
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(70, 6, kSheetWidth - 90, 22), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(title));
    font.setPixelSize(13);
    p.setFont(font);
    const std::pair<QColor, const char*> legend[] = {{kSetpointColor, "setpoint"},
                                                     {kPositionColor, "position"},
                                                     {kT63Color, "T63"},
                                                     {kT86Color, "T86"},
                                                     {Qt::black, "(% against time)"}};
    // Distances from the sheet's right edge, matched to the legend entries by index; a new entry
    // needs a distance here too.
    const int legendX[] = {520, 440, 360, 310, 260};
    for (std::size_t i = 0; i < std::size(legend); ++i) {
        p.setPen(legend[i].first);
        p.drawText(QPointF(kSheetWidth - legendX[i], 22), legend[i].second);
    }

    // This must come before the first and last samples are read, and it needs its own restore to
    // balance the save above.
    if (samples.empty()) {
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 0, size.width(), kTopHeight), Qt::AlignCenter, "no samples");
        p.restore();
        return;
    }
    // The whole run.
    double lo = 0, hi = 0;
    Range(samples, &lo, &hi);
    const double tFirst = static_cast<double>(samples.front().t) / 1000.0;
    // At least 1 ms after the start, so that the axis has a width even with one sample.
    const double tLast = std::max(tFirst + 1.0, static_cast<double>(samples.back().t) / 1000.0);
    const double pad = std::max(0.5, (hi - lo) * 0.08);
    // Unlike PaintResponse, this axis keeps the samples' own clock instead of starting at zero,
    // and it is not held to 0 to 100 %, so an excursion past either end stays visible.
    const PlotAxes all{QRectF(70, 36, kSheetWidth - 90, kTopHeight - 80), tFirst, tLast, lo - pad, hi + pad};
    DrawGrid(p, all, SheetAxes(true));
    p.setPen(Qt::black);
    p.drawText(QRectF(70, kTopHeight - 26, kSheetWidth - 90, 18), Qt::AlignHCenter, "time (s)");
    DrawCurves(p, all, samples, tFirst, tLast, 0, true);
    // The numbers along the foot of the whole run match those in the panel headings, both counting
    // from 1.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        p.setPen(Qt::black);
        p.drawText(QPointF(all.X(steps[i].startMs) + 2, all.area.bottom() - 4), QString::number(i + 1));
    }

    // One panel per step.
    const int perRow = PerRow(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int col = static_cast<int>(i) % perRow, row = static_cast<int>(i) / perRow;
        const double pw = (kSheetWidth - 20.0) / perRow;
        // The offsets make room for the value labels on the left, the heading above and the time
        // labels below. With 4 panels a row, pw is 345, so areas are 265 wide and start at 72, 417
        // and so on; the second row starts at 380 + 260 + 24 = 664.
        const QRectF area(10 + col * pw + 62, kTopHeight + row * kPanelHeight + 24, pw - 80, kPanelHeight - 64);
        StepPanel(p, area, samples, steps[i], i + 1);
    }
    p.restore();
}

}  // namespace steptest
