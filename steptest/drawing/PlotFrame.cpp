/*
 * Draws the shared parts of a plot: grid, tick labels, frame, titles, legend and the note in an
 * empty one. DrawFrame sets aside margins inside the outer rectangle, hands the data area to
 * DrawGrid and returns the axes, which the caller then uses to place its data. The drawing
 * functions leave the painter's pen and font changed, so callers must set their own afterwards.
 */
#include "PlotFrame.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace steptest {

const QColor kPageInk(0, 0, 0);
const QColor kPageGrid(200, 200, 200);
const QColor kRisingInk(20, 60, 160);
const QColor kFallingInk(170, 30, 20);

// Rounds range / ticks up to the next round step, so there are no more divisions than asked: range
// 7 with 5 ticks gives 1.4, and so 2.
double NiceStep(double range, int ticks) {
    // Written as a negation so that NaN is caught along with zero and negative ranges.
    if (!(range > 0)) return 1;
    const double raw = range / ticks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

void DrawGrid(QPainter& p, const PlotAxes& a, const AxisStyle& s) {
    QFont font = p.font();
    font.setPixelSize(s.fontPx);
    p.setFont(font);
    const double xs = NiceStep(a.x1 - a.x0, s.xTicks), ys = NiceStep(a.y1 - a.y0, s.yTicks);
    // Decimals by the step shown: whole numbers from 1 up, then 0.1, 0.01.
    const auto label = [](double v, double step) {
        return QString::number(v, 'f', step < 1 - 1e-9 ? (step < 0.1 - 1e-12 ? 2 : 1) : 0);
    };
    // Ticks are multiples of the step inside the range: 3 to 17 by 5 gives 5, 10, 15. The small
    // margin keeps a last tick that summing has pushed just past the end.
    for (double y = std::ceil(a.y0 / ys) * ys; y <= a.y1 + 1e-9; y += ys) {
        p.setPen(s.grid);
        p.drawLine(QPointF(a.area.left(), a.Y(y)), QPointF(a.area.right(), a.Y(y)));
        p.setPen(s.ink);
        p.drawText(QRectF(a.area.left() - s.yLabelGap - s.yLabelWidth, a.Y(y) - s.labelHeight / 2, s.yLabelWidth,
                          s.labelHeight),
                   Qt::AlignRight | Qt::AlignVCenter, label(y, ys));
    }
    for (double x = std::ceil(a.x0 / xs) * xs; x <= a.x1 + 1e-9; x += xs) {
        p.setPen(s.grid);
        p.drawLine(QPointF(a.X(x), a.area.top()), QPointF(a.X(x), a.area.bottom()));
        p.setPen(s.ink);
        // Decimals follow the scaled step: 200 ms shown as 0.2 s needs one.
        p.drawText(QRectF(a.X(x) - s.xLabelWidth / 2, a.area.bottom() + s.xLabelGap, s.xLabelWidth, s.labelHeight),
                   Qt::AlignHCenter | Qt::AlignTop, label(x * s.xScale, xs * s.xScale));
    }
    p.setPen(s.frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(a.area);
}

QString PageText(const std::string& s) { return QString::fromStdString(s); }

QFont PageFont(int size, bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(size);
    f.setBold(bold);
    return f;
}

QPen PagePen(const QColor& c, double width, Qt::PenStyle style) {
    QPen p(c, width, style);
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

PlotAxes DrawFrame(QPainter& p, const QRectF& outer, const QString& title, const QString& xName, const QString& yName,
                   double x0, double x1, double y0, double y1) {
    // PlotAxes divides by the range, so an empty or reversed one is replaced by a width of 1.
    if (!(x1 > x0)) x1 = x0 + 1;
    if (!(y1 > y0)) y1 = y0 + 1;
    // The margins hold the labels: 82 + 8 of the 95 on the left, and below, 34 for tick labels and
    // 32 for the axis name out of 70.
    const PlotAxes a{QRectF(outer.left() + 95, outer.top() + 50, outer.width() - 110, outer.height() - 120), x0, x1,
                     y0, y1};
    p.setFont(PageFont(30, true));
    p.setPen(kPageInk);
    p.drawText(QRectF(outer.left(), outer.top(), outer.width(), 40), Qt::AlignLeft | Qt::AlignVCenter, title);
    AxisStyle style;
    style.grid = PagePen(kPageGrid, 1.5);
    style.frame = PagePen(kPageInk, 2.5);
    style.ink = kPageInk;
    p.setFont(PageFont(24));
    DrawGrid(p, a, style);
    p.setPen(kPageInk);
    p.drawText(QRectF(a.area.left(), a.area.bottom() + 34, a.area.width(), 32), Qt::AlignHCenter | Qt::AlignTop, xName);
    p.save();
    p.translate(outer.left() + 12, a.area.center().y());
    p.rotate(-90);
    // After the turn the text runs up the page, so the rectangle's width is the area's height.
    p.drawText(QRectF(-a.area.height() / 2, -14, a.area.height(), 32), Qt::AlignCenter, yName);
    p.restore();
    return a;
}

void EmptyNote(QPainter& p, const PlotAxes& a, const QString& text) {
    p.setPen(kPageInk);
    p.setFont(PageFont(30));
    p.drawText(a.area, Qt::AlignCenter, text);
}

void Legend(QPainter& p, const PlotAxes& a, const std::vector<std::pair<QPen, QString>>& items) {
    p.setFont(PageFont(24));
    const QFontMetricsF m(p.font());
    double w = 0;
    for (const auto& it : items) w = std::max(w, m.horizontalAdvance(it.second));
    const QRectF box(a.area.left() + 12, a.area.top() + 12, 90 + w + 20, 12 + 32 * static_cast<double>(items.size()));
    p.setPen(PagePen(kPageInk, 1.2));
    // The white fill hides grid lines and any curve already drawn under the box.
    p.setBrush(Qt::white);
    p.drawRect(box);
    p.setBrush(Qt::NoBrush);
    double y = box.top() + 22;
    for (const auto& it : items) {
        p.setPen(it.first);
        p.drawLine(QPointF(box.left() + 10, y), QPointF(box.left() + 80, y));
        p.setPen(kPageInk);
        p.drawText(QRectF(box.left() + 90, y - 15, w + 10, 30), Qt::AlignLeft | Qt::AlignVCenter, it.second);
        y += 32;
    }
}

}  // namespace steptest
