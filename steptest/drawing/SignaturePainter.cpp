/*
 * Turns a ramp's paired rising and falling readings into two plots: position against setpoint, and
 * position minus setpoint. Both painters follow the same path: with nothing to plot they draw a
 * frame with a fixed scale and a note; otherwise they work out the ranges, draw the frame, draw
 * the legs on the axes it returns, then add the legend. Readings are in tenths of a percent, axes
 * in percent, and a negative reading counts as missing.
 */
#include "SignaturePainter.h"

#include <QCoreApplication>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "PlotFrame.h"

namespace steptest {

namespace {

// The plots' words in the reader's language (as written without a translator).
QString Tr(const char* text) { return QCoreApplication::translate("steptest::Plots", text); }

// Built once on first call; the curve and its legend entry use the same pen, so the key matches
// the line.
const QPen& RisingPen() {
    static const QPen pen = PagePen(kRisingInk, 4.5);
    return pen;
}
const QPen& FallingPen() {
    static const QPen pen = PagePen(kFallingInk, 4.5, Qt::DashLine);
    return pen;
}
const QPen& IdealPen() {
    static const QPen pen = PagePen(QColor(90, 90, 90), 2, Qt::DotLine);
    return pen;
}

// The ranges both plots share: the setpoint's (padded as the loop's
// position range is) and the deviation's.
struct Ranges {
    double x0, x1, y0, y1;  // the loop
    double d0, d1;          // the deviation
};

Ranges RangesOf(const SummaryRamp& r, const std::vector<RampPoint>& curve) {
    // Starting from the ramp's limits and from zero deviation keeps both limits and the zero line
    // in view, and gives usable ranges even when every reading is missing.
    double lo = r.loPct, hi = r.hiPct, dmin = 0, dmax = 0;
    for (const RampPoint& pt : curve)
        for (int v : {pt.rising, pt.falling}) {
            if (v < 0) continue;
            lo = std::min(lo, v / 10.0);
            hi = std::max(hi, v / 10.0);
            dmin = std::min(dmin, (v - pt.setpoint) / 10.0);
            dmax = std::max(dmax, (v - pt.setpoint) / 10.0);
        }
    // The floor keeps the range from collapsing when the values are flat. A loop from 0 to 100 %
    // gets a pad of 4, so its axis runs from -4 to 104; deviations from -0.5 to 1.5 get 0.24, so
    // theirs runs from -0.74 to 1.74.
    const double pad = std::max(0.2, (hi - lo) * 0.04);
    const double dpad = std::max(0.1, (dmax - dmin) * 0.12);
    return {r.loPct - pad, r.hiPct + pad, lo - pad, hi + pad, dmin - dpad, dmax + dpad};
}

// One leg of the curve (rising or falling), as position or as deviation.
QPainterPath Curve(const PlotAxes& a, const std::vector<RampPoint>& curve, bool rising, bool deviation) {
    QPainterPath path;
    bool started = false;
    for (const RampPoint& pt : curve) {
        const int v = rising ? pt.rising : pt.falling;
        // A missing reading adds no point, so the line runs straight from the reading before it to
        // the one after.
        if (v < 0) continue;
        const QPointF q(a.X(pt.setpoint / 10.0), a.Y((deviation ? v - pt.setpoint : v) / 10.0));
        if (!started) path.moveTo(q);
        else path.lineTo(q);
        started = true;
    }
    return path;
}

void DrawLegs(QPainter& p, const PlotAxes& a, const std::vector<RampPoint>& curve, bool deviation) {
    p.save();
    p.setClipRect(a.area);
    // The reference goes first and the rising leg last, so that the measured curves lie on top
    // where they cross.
    p.setPen(IdealPen());
    if (deviation) p.drawLine(QPointF(a.area.left(), a.Y(0)), QPointF(a.area.right(), a.Y(0)));
    else p.drawLine(QPointF(a.X(a.x0), a.Y(a.x0)), QPointF(a.X(a.x1), a.Y(a.x1)));
    p.setPen(FallingPen());
    p.drawPath(Curve(a, curve, false, deviation));
    p.setPen(RisingPen());
    p.drawPath(Curve(a, curve, true, deviation));
    p.restore();
}

// Called only when there is nothing to plot, so a ramp that is present here means its curve is
// empty.
QString EmptyText(const std::optional<SummaryRamp>& ramp) {
    return ramp ? Tr("no readings during the ramp") : Tr("no ramp in this run");
}

}  // namespace

QRectF PaintSignature(QPainter& p, const QRectF& outer, const std::optional<SummaryRamp>& ramp,
                      const std::vector<RampPoint>& curve) {
    if (!ramp || curve.empty()) {
        const PlotAxes a = DrawFrame(p, outer, Tr("Ramp: position against setpoint"), Tr("setpoint (%)"), Tr("position (%)"), 0,
                                     100, 0, 100);
        EmptyNote(p, a, EmptyText(ramp));
        return a.area;
    }
    const Ranges r = RangesOf(*ramp, curve);
    const PlotAxes a = DrawFrame(p, outer, Tr("Ramp: position against setpoint"), Tr("setpoint (%)"), Tr("position (%)"), r.x0,
                                 r.x1, r.y0, r.y1);
    DrawLegs(p, a, curve, false);
    Legend(p, a, {{RisingPen(), Tr("rising")}, {FallingPen(), Tr("falling")}, {IdealPen(), Tr("position = setpoint")}});
    return a.area;
}

QRectF PaintDeviation(QPainter& p, const QRectF& outer, const std::optional<SummaryRamp>& ramp,
                      const std::vector<RampPoint>& curve) {
    if (!ramp || curve.empty()) {
        const PlotAxes a =
            DrawFrame(p, outer, Tr("Ramp: deviation"), Tr("setpoint (%)"), Tr("position - setpoint (%)"), 0, 100, -1, 1);
        EmptyNote(p, a, EmptyText(ramp));
        return a.area;
    }
    // The same inputs give the same setpoint range as in the loop plot, so the two can be
    // compared.
    const Ranges r = RangesOf(*ramp, curve);
    const PlotAxes a = DrawFrame(p, outer, Tr("Ramp: deviation from the setpoint"), Tr("setpoint (%)"),
                                 Tr("position - setpoint (%)"), r.x0, r.x1, r.d0, r.d1);
    DrawLegs(p, a, curve, true);
    Legend(p, a, {{RisingPen(), Tr("rising")}, {FallingPen(), Tr("falling")}});
    return a.area;
}

}  // namespace steptest
