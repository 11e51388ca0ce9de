#include "TrendPlot.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CivilDate.h"
#include "PlotFrame.h"

namespace history {

namespace {

const QColor kAsFound(220, 110, 0);
const QColor kAsLeft(20, 140, 60);
const QColor kRoutine(40, 90, 200);
const QColor kEvent(150, 40, 150);

// A label other than the two named ones is drawn as routine.
QColor LabelColor(const std::string& label) {
    if (label == "as-found") return kAsFound;
    if (label == "as-left") return kAsLeft;
    return kRoutine;
}

using plain::DaysFromCivil;

}  // namespace

// Days since 1970 with the time of day as a fraction: 17:30:00 adds 63000 / 86400, about 0.729. A
// plain date, as an event may have, stands at midnight. Text without a usable date gives NAN,
// which callers must test for with isnan.
double DayNumber(const std::string& t) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    const int n = std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &m, &d, &hh, &mm, &ss);
    if (n < 3 || m < 1 || m > 12 || d < 1 || d > 31) return NAN;
    return static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d))) +
           (n == 6 ? (hh * 3600 + mm * 60 + ss) / 86400.0 : 0.0);
}

void ValueRange(double* y0, double* y1) {
    if (*y0 >= 0) *y0 = 0.0;
    const double pad = (*y1 - *y0) * 0.08;
    if (*y0 < 0) *y0 -= pad;
    *y1 += pad;
}

std::vector<double> SpreadSameDay(const std::vector<TrendPoint>& points, std::vector<double> xs, double gap) {
    for (std::size_t i = 1; i < points.size() && i < xs.size(); ++i)
        if (points[i].atUtc.compare(0, 10, points[i - 1].atUtc, 0, 10) == 0 && xs[i] < xs[i - 1] + gap)
            xs[i] = xs[i - 1] + gap;
    return xs;
}

void PaintTrend(QPainter& p, const QRectF& area, const TrendChart& c) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, Qt::white);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(area.left() + 10, area.top() + 6, area.width() - 20, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(c.title));
    const QRectF plot(area.left() + 70, area.top() + 34, area.width() - 90, area.height() - 84);

    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const TrendPoint& t : c.points) {
        const double x = DayNumber(t.atUtc);
        if (std::isnan(x)) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        if (t.value) {
            y0 = std::min(y0, *t.value);
            y1 = std::max(y1, *t.value);
        }
    }
    if (!std::isfinite(x0)) {
        p.drawText(plot, Qt::AlignCenter, QString::fromStdString(c.words.noRuns));
        p.restore();
        return;
    }
    if (x1 - x0 < 1) x1 = x0 + 1;
    const double xpad = (x1 - x0) * 0.03;
    x0 -= xpad;
    x1 += xpad;
    if (!std::isfinite(y0)) y0 = 0, y1 = 1;
    if (y1 - y0 < 1e-9) y0 -= 0.5, y1 += 0.5;
    // Figures that are never negative are drawn from zero: a growth shows as
    // it is. The room above the highest point is a share of the range drawn,
    // so that no point sits on the frame.
    ValueRange(&y0, &y1);
    // The step test's plots' axes and tick steps; the time axis is labelled by months.
    steptest::PlotAxes axes;
    axes.area = plot;
    axes.x0 = x0, axes.x1 = x1, axes.y0 = y0, axes.y1 = y1;
    auto X = [&axes](double d) { return axes.X(d); };
    auto Y = [&axes](double v) { return axes.Y(v); };

    // Grid and axes.
    QFont small = font;
    small.setPixelSize(11);
    p.setFont(small);
    const double ys = steptest::NiceStep(y1 - y0, 8);
    for (double y = std::ceil(y0 / ys) * ys; y <= y1 + 1e-9; y += ys) {
        p.setPen(QPen(QColor(225, 225, 225), 1));
        p.drawLine(QPointF(plot.left(), Y(y)), QPointF(plot.right(), Y(y)));
        p.setPen(Qt::black);
        p.drawText(QRectF(plot.left() - 64, Y(y) - 8, 58, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(y, 'g', 4));
    }
    // Month starts along the time axis (every few months on a long span).
    {
        int y = 0, m = 0, d = 0;
        const long long first = static_cast<long long>(std::floor(x0));
        // The date of `first`, walking from 1970 in whole months.
        for (y = 1970;; ++y)
            if (DaysFromCivil(y + 1, 1, 1) > first) break;
        for (m = 1; m < 12; ++m)
            if (DaysFromCivil(y, static_cast<unsigned>(m + 1), 1) > first) break;
        d = 1;
        const double months = (x1 - x0) / 30.4;
        const int every = months <= 14 ? 1 : months <= 40 ? 3 : 12;
        for (int i = 0; i < 600; ++i) {
            if (++m > 12) m = 1, ++y;
            const double day = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
            if (day > x1) break;
            if ((m - 1) % every != 0) continue;
            p.setPen(QPen(QColor(235, 235, 235), 1));
            p.drawLine(QPointF(X(day), plot.top()), QPointF(X(day), plot.bottom()));
            p.setPen(Qt::black);
            char text[32];
            std::snprintf(text, sizeof text, "%04d-%02d", y, m);
            p.drawText(QRectF(X(day) - 30, plot.bottom() + 4, 60, 16), Qt::AlignCenter, text);
        }
    }
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(plot);
    p.save();
    p.translate(area.left() + 14, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2, -8, plot.height(), 16), Qt::AlignCenter,
               QString::fromStdString(c.figure + (c.unit.empty() ? "" : " (" + c.unit + ")")));
    p.restore();

    // Each point where its time is, in the list's order: points of one day
    // kept apart (the day's as-found run, its event, its as-left run).
    std::vector<double> xs;
    for (const TrendPoint& t : c.points) xs.push_back(X(DayNumber(t.atUtc)));
    xs = SpreadSameDay(c.points, xs, 10.0);

    // Maintenance events: a dashed line and the name, staggered so that
    // events close together stay readable.
    int row = 0;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        const TrendPoint& t = c.points[i];
        if (t.event.empty()) continue;
        const double x = xs[i];
        p.setPen(QPen(kEvent, 1.5, Qt::DashLine));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(kEvent);
        const QString text = QString::fromStdString(t.atUtc.substr(0, 10) + " " + t.event);
        const double w = QFontMetricsF(small).horizontalAdvance(text) + 8;
        const double left = x + 4 + w > plot.right() ? x - 4 - w : x + 4;
        p.drawText(QRectF(left, plot.top() + 4 + 16 * (row++ % 3), w, 16), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    // The runs.
    QPainterPath line;
    bool started = false;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        const TrendPoint& t = c.points[i];
        if (!t.event.empty() || !t.value) continue;
        const QPointF at(xs[i], Y(*t.value));
        if (started) line.lineTo(at);
        else line.moveTo(at), started = true;
    }
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        const TrendPoint& t = c.points[i];
        if (!t.event.empty() || !t.value) continue;
        p.setPen(Qt::NoPen);
        p.setBrush(LabelColor(t.label));
        p.drawEllipse(QPointF(xs[i], Y(*t.value)), 3.5, 3.5);
    }
    // Key.
    double kx = plot.left();
    const double ky = plot.bottom() + 26;
    for (const auto& [name, colour] : {std::pair<const std::string*, QColor>{&c.words.asFound, kAsFound},
                                       {&c.words.asLeft, kAsLeft}, {&c.words.routine, kRoutine}}) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QPointF(kx + 5, ky + 8), 4, 4);
        p.setPen(Qt::black);
        p.drawText(QRectF(kx + 14, ky, 80, 16), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(*name));
        kx += 90;
    }
    p.setPen(QPen(kEvent, 1.5, Qt::DashLine));
    p.drawLine(QPointF(kx, ky + 8), QPointF(kx + 14, ky + 8));
    p.setPen(Qt::black);
    p.drawText(QRectF(kx + 18, ky, 160, 16), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(c.words.maintenance));
    p.restore();
}

QByteArray TrendPng(const TrendChart& chart, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // An image that could not be made, for instance with a width of 0, gives an empty result, as a
    // failed save does.
    if (image.isNull()) return {};
    image.fill(Qt::white);
    {
        // The braces end the painter before the image is saved; it must not still be painting
        // then.
        QPainter p(&image);
        PaintTrend(p, QRectF(0, 0, width, height), chart);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes;
}

}  // namespace history
