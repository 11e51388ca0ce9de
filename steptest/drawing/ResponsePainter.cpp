#include "ResponsePainter.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>

#include "OffscreenGui.h"

namespace steptest {

namespace {

const QColor kSetpointColor(40, 90, 200);
const QColor kPositionColor(210, 50, 40);
const QColor kT63Color(20, 150, 60);
const QColor kT86Color(230, 140, 0);

struct Frame {
    QRectF area;
    double t0, t1;  // ms
    double y0, y1;  // %
    double X(double tMs) const { return area.left() + (tMs - t0) / (t1 - t0) * area.width(); }
    double Y(double pct) const { return area.bottom() - (pct - y0) / (y1 - y0) * area.height(); }
};

double NiceStep(double range, int ticks) {
    const double raw = range / ticks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

void DrawAxes(QPainter& p, const Frame& f, bool labels) {
    p.setPen(QPen(QColor(225, 225, 225), 1));
    const double ys = NiceStep(f.y1 - f.y0, 5);
    const double xs = NiceStep(f.t1 - f.t0, 8);
    QFont small = p.font();
    small.setPixelSize(labels ? 12 : 10);
    p.setFont(small);
    for (double y = std::ceil(f.y0 / ys) * ys; y <= f.y1; y += ys) {
        p.setPen(QPen(QColor(225, 225, 225), 1));
        p.drawLine(QPointF(f.area.left(), f.Y(y)), QPointF(f.area.right(), f.Y(y)));
        p.setPen(Qt::black);
        p.drawText(QRectF(f.area.left() - 58, f.Y(y) - 8, 54, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(y, 'f', ys < 1 ? 1 : 0));
    }
    for (double x = std::ceil(f.t0 / xs) * xs; x <= f.t1; x += xs) {
        p.setPen(QPen(QColor(225, 225, 225), 1));
        p.drawLine(QPointF(f.X(x), f.area.top()), QPointF(f.X(x), f.area.bottom()));
        p.setPen(Qt::black);
        const double shown = labels ? x / 1000.0 : x;
        p.drawText(QRectF(f.X(x) - 40, f.area.bottom() + 2, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(shown, 'f', labels ? (xs < 1000 ? 1 : 0) : 0));
    }
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f.area);
}

// Setpoint as held values (unless drawn by the caller), position as
// measured, within [from, to] ms.
void DrawCurves(QPainter& p, const Frame& f, const std::vector<Sample>& samples, double fromMs, double toMs,
                bool setpoint = true) {
    QPainterPath sp, pos;
    bool spStarted = false, posStarted = false;
    double lastSp = 0;
    for (const Sample& s : samples) {
        const double t = static_cast<double>(s.t) / 1000.0;
        if (t < fromMs || t > toMs) continue;
        const QPointF pt(f.X(t), f.Y(s.position / 10.0));
        if (posStarted) pos.lineTo(pt); else pos.moveTo(pt);
        posStarted = true;
        if (s.setpoint < 0) continue;
        const double y = f.Y(s.setpoint / 10.0);
        if (!spStarted) {
            sp.moveTo(f.X(t), y);
        } else if (y != lastSp) {
            sp.lineTo(f.X(t), lastSp);
            sp.lineTo(f.X(t), y);
        } else {
            sp.lineTo(f.X(t), y);
        }
        spStarted = true;
        lastSp = y;
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kSetpointColor, 1.6));
    if (setpoint) p.drawPath(sp);
    p.setPen(QPen(kPositionColor, 1.6));
    p.drawPath(pos);
}

// A time marked by a dashed line, labelled in the half of the panel that the
// curve has left by then (the bottom for a rising step, the top for a falling
// one), so that the label covers none of the curve.
void Marker(QPainter& p, const Frame& f, double tMs, const QColor& c, const QString& label, int row, bool atBottom) {
    if (std::isnan(tMs) || tMs < f.t0 || tMs > f.t1) return;
    p.setPen(QPen(c, 1.2, Qt::DashLine));
    p.drawLine(QPointF(f.X(tMs), f.area.top()), QPointF(f.X(tMs), f.area.bottom()));
    // On a white ground, so that a grid line under it does not hide it.
    const QPointF at(f.X(tMs) + 3, atBottom ? f.area.bottom() - 6 - 12 * row : f.area.top() + 12 + 12 * row);
    QRectF box = p.fontMetrics().boundingRect(label);
    box.moveTo(at.x() - 1, at.y() - p.fontMetrics().ascent());
    box.setWidth(box.width() + 2);
    p.fillRect(box, Qt::white);
    p.setPen(c);
    p.drawText(at, label);
}

}  // namespace

std::string WriteResponsePlot(const cli::WholeFile& file, const std::vector<Sample>& samples,
                              const std::vector<StepRecord>& steps, const std::vector<StepFigures>& figures,
                              const std::string& title) {
    if (samples.empty()) return "no samples to plot";
    EnsureGuiApplication();

    const int perRow = std::clamp(static_cast<int>(steps.size()), 1, 4);
    const int rows = (static_cast<int>(steps.size()) + perRow - 1) / perRow;
    const int width = 1400, topHeight = 380, panelHeight = 260;
    QImage image(width, topHeight + rows * panelHeight + 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QFont font = p.font();
    font.setPixelSize(15);
    p.setFont(font);
    p.drawText(QRectF(70, 6, width - 90, 22), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(title));
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(kSetpointColor);
    p.drawText(QPointF(width - 520, 22), "setpoint");
    p.setPen(kPositionColor);
    p.drawText(QPointF(width - 440, 22), "position");
    p.setPen(kT63Color);
    p.drawText(QPointF(width - 360, 22), "T63");
    p.setPen(kT86Color);
    p.drawText(QPointF(width - 310, 22), "T86");
    p.setPen(Qt::black);
    p.drawText(QPointF(width - 260, 22), "(% against time)");

    // The whole run.
    double lo = 1e9, hi = -1e9;
    for (const Sample& s : samples) {
        lo = std::min(lo, s.position / 10.0);
        hi = std::max(hi, s.position / 10.0);
        if (s.setpoint >= 0) {
            lo = std::min(lo, s.setpoint / 10.0);
            hi = std::max(hi, s.setpoint / 10.0);
        }
    }
    const double tFirst = static_cast<double>(samples.front().t) / 1000.0;
    const double tLast = std::max(tFirst + 1.0, static_cast<double>(samples.back().t) / 1000.0);
    const double pad = std::max(0.5, (hi - lo) * 0.08);
    Frame all{QRectF(70, 36, width - 90, topHeight - 80), tFirst, tLast, lo - pad, hi + pad};
    DrawAxes(p, all, true);
    p.setPen(Qt::black);
    p.drawText(QRectF(70, topHeight - 26, width - 90, 18), Qt::AlignHCenter, "time (s)");
    DrawCurves(p, all, samples, tFirst, tLast);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const double t = static_cast<double>(steps[i].window.t0) / 1000.0;
        p.setPen(Qt::black);
        p.drawText(QPointF(all.X(t) + 2, all.area.bottom() - 4), QString::number(i + 1));
    }

    // One panel per step, from just before it to its end.
    for (std::size_t i = 0; i < steps.size() && i < figures.size(); ++i) {
        const StepWindow& w = steps[i].window;
        const StepFigures& fig = figures[i];
        const int col = static_cast<int>(i) % perRow, row = static_cast<int>(i) / perRow;
        const double pw = (width - 20.0) / perRow;
        const QRectF area(10 + col * pw + 62, topHeight + row * panelHeight + 24, pw - 80, panelHeight - 64);
        const double start = static_cast<double>(w.t0) / 1000.0;
        const double hold = std::max(50.0, static_cast<double>(w.end - w.t0) / 1000.0);
        const double from = start - 0.08 * hold, to = start + hold;
        double plo = std::min(w.fromSetpoint, w.toSetpoint) / 10.0, phi = std::max(w.fromSetpoint, w.toSetpoint) / 10.0;
        for (const Sample& s : samples) {
            const double t = static_cast<double>(s.t) / 1000.0;
            if (t < from || t > to) continue;
            plo = std::min(plo, s.position / 10.0);
            phi = std::max(phi, s.position / 10.0);
        }
        const double ppad = std::max(0.1, (phi - plo) * 0.1);
        Frame f{area, from - start, to - start, plo - ppad, phi + ppad};
        // Panel times count from the step (ms).
        std::vector<Sample> shifted;
        for (const Sample& s : samples) {
            const double t = static_cast<double>(s.t) / 1000.0;
            if (t < from - 50 || t > to + 50) continue;
            Sample c = s;
            c.t = s.t - w.t0;
            shifted.push_back(c);
        }
        DrawAxes(p, f, false);
        // Within a step the setpoint changes once, at the write.
        p.setPen(QPen(kSetpointColor, 1.6));
        p.drawPolyline(QPolygonF({QPointF(f.X(f.t0), f.Y(w.fromSetpoint / 10.0)), QPointF(f.X(0), f.Y(w.fromSetpoint / 10.0)),
                                  QPointF(f.X(0), f.Y(w.toSetpoint / 10.0)), QPointF(f.X(f.t1), f.Y(w.toSetpoint / 10.0))}));
        DrawCurves(p, f, shifted, f.t0, f.t1, false);
        QFont pf = p.font();
        pf.setPixelSize(11);
        p.setFont(pf);
        // A time found next to a gap in the samples is marked with '*'.
        auto label = [](const char* name, const Crossing& c) {
            return QString("%1 %2%3").arg(name).arg(c.ms, 0, 'f', 0).arg(c.flagged ? " * (gap)" : "");
        };
        const bool rising = w.toSetpoint > w.fromSetpoint;
        Marker(p, f, fig.t63.ms, kT63Color, label("T63", fig.t63), rising ? 1 : 0, rising);
        Marker(p, f, fig.t86.ms, kT86Color, label("T86", fig.t86), rising ? 0 : 1, rising);
        if (!fig.reason.empty()) {
            // Figures that are not given say why, where they would be.
            QString why = QString::fromStdString(fig.reason);
            if (fig.moved) {
                QStringList missing;
                if (std::isnan(fig.t63.ms)) missing << "T63";
                if (std::isnan(fig.t86.ms)) missing << "T86";
                if (std::isnan(fig.t98.ms)) missing << "T98";
                if (std::isnan(fig.gain)) missing << "gain";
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
        p.drawText(QRectF(area.left(), area.top() - 20, area.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QString("step %1: %2 \u2192 %3 %  (ms)")
                       .arg(i + 1)
                       .arg(w.fromSetpoint / 10.0, 0, 'f', 1)
                       .arg(w.toSetpoint / 10.0, 0, 'f', 1));
    }
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return "cannot encode the image";
    if (const int e = file.Write(png.toStdString())) return file.WriteError(e);
    return {};
}

}  // namespace steptest
