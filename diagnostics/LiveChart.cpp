/*
 * Draws position and setpoint against time from a queue of samples kept in time order. Append()
 * adds at the back and drops old samples and marks at the front; paintEvent() derives the visible
 * span from the newest sample and the window length, finds the first visible sample by binary
 * search and draws from there. New samples and marks ask for no repaint, except when a restarted
 * clock clears the chart.
 */
#include "LiveChart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace diagnostics {

namespace {
constexpr Micros kSecond = 1000000;
}

LiveChart::LiveChart(QWidget* parent) : QWidget(parent) {
    // Qt then does not erase the background, so paintEvent() must fill the whole widget, as it
    // does before drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(tr("Setpoint and position chart"));
}

void LiveChart::Append(const std::vector<LiveSample>& samples) {
    for (const LiveSample& s : samples) {
        // A new connection starts its clock again: the chart starts over.
        if (!samples_.empty() && s.t < samples_.back().t) Clear();
        samples_.push_back(s);
    }
    if (samples_.empty()) return;
    // With the newest sample at 700 s, what lies before 95 s goes: the longest window and 5 s to
    // spare are kept.
    const Micros keepFrom = samples_.back().t - (kLongestWindowS + 5) * kSecond;
    while (!samples_.empty() && samples_.front().t < keepFrom) samples_.pop_front();
    while (!marks_.empty() && marks_.front().t < keepFrom) marks_.pop_front();
}

void LiveChart::Clear() {
    samples_.clear();
    marks_.clear();
    update();
}

void LiveChart::AddMark(Micros t, const QString& label) { marks_.push_back({t, label}); }

void LiveChart::SetWindowSeconds(int seconds) {
    // 5 becomes 10 and 900 becomes 600: not longer than what Append() keeps, and not zero, since
    // paintEvent() divides by the span.
    windowS_ = std::clamp(seconds, kShortestWindowS, kLongestWindowS);
    update();
}

// Counts the gaps, not the samples: 41 samples spread evenly over exactly 1 s give 40 a second.
double LiveChart::SamplesPerSecond() const {
    if (samples_.size() < 2) return 0.0;
    const Micros end = samples_.back().t;
    std::size_t n = 0;
    Micros first = end;
    for (auto it = samples_.rbegin(); it != samples_.rend() && end - it->t <= kSecond; ++it) {
        ++n;
        first = it->t;
    }
    // A single sample in the last second, or several with the same time, leaves no gap to divide
    // by.
    if (n < 2 || end == first) return 0.0;
    return static_cast<double>(n - 1) * 1e6 / static_cast<double>(end - first);
}

void LiveChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect all = rect();
    p.fillRect(all, palette().base());
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("100 %")) + 8;
    const int bottom = fm.height() + 6;
    const QRect plot = all.adjusted(left, 6, -8, -bottom);
    if (plot.width() < 10 || plot.height() < 10) return;

    const Micros span = static_cast<Micros>(windowS_) * kSecond;
    // Until the window is full the axis begins at 0: with 60 s shown and the newest sample at 20
    // s, the curve ends a third of the way across. At 90 s the span is 30 to 90 s.
    const Micros end = samples_.empty() ? span : std::max(samples_.back().t, span);
    const Micros begin = end - span;
    const auto X = [&](Micros t) {
        return plot.left() + static_cast<double>(t - begin) * plot.width() / static_cast<double>(span);
    };
    const auto Y = [&](int tenths) { return plot.bottom() - tenths * plot.height() / 1000.0; };

    // Grid: every 25 %, and ten divisions of time.
    p.setPen(QPen(palette().mid().color(), 0, Qt::DotLine));
    for (int v = 0; v <= 1000; v += 250) {
        p.drawLine(QPointF(plot.left(), Y(v)), QPointF(plot.right(), Y(v)));
        p.setPen(palette().text().color());
        p.drawText(QRect(0, int(Y(v)) - fm.height() / 2, left - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1 %").arg(v / 10));
        p.setPen(QPen(palette().mid().color(), 0, Qt::DotLine));
    }
    for (int i = 0; i <= 10; ++i) {
        const double x = plot.left() + i * plot.width() / 10.0;
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    p.setPen(palette().text().color());
    p.drawRect(plot);
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), fm.height()), Qt::AlignLeft,
               tr("-%1 s").arg(windowS_));
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), fm.height()), Qt::AlignRight, tr("now"));

    // Step marks.
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 0, Qt::DashLine));
    for (const Mark& m : marks_) {
        if (m.t < begin || m.t > end) continue;
        const double x = X(m.t);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.drawText(QPointF(x + 2, plot.top() + fm.ascent()), m.label);
    }

    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, false);
    const auto first = std::lower_bound(samples_.begin(), samples_.end(), begin,
                                        [](const LiveSample& s, Micros t) { return s.t < t; });

    // Setpoint: a step line where it is known.
    QPainterPath setpoint;
    bool open = false;
    double lastY = 0;
    for (auto it = first; it != samples_.end(); ++it) {
        if (it->setpoint < 0) {
            open = false;
            continue;
        }
        const double x = X(it->t), y = Y(it->setpoint);
        if (!open) setpoint.moveTo(x, y);
        else if (y != lastY) {
            // Along at the old height, then up or down at the new sample's time, so a change shows
            // as a vertical edge and not a slope.
            setpoint.lineTo(x, lastY);
            setpoint.lineTo(x, y);
        }
        open = true;
        lastY = y;
    }
    // Unchanged setpoints add no points, so the last level is drawn out to the newest sample here.
    if (open && !samples_.empty()) setpoint.lineTo(X(samples_.back().t), lastY);
    p.setPen(QPen(QColor(0x20, 0x60, 0xC0), 2));
    p.drawPath(setpoint);

    // Position: the lowest and highest of each pixel column, joined.
    QPolygonF line;
    int column = -1;
    int lo = 0, hi = 0;
    // Samples 498, 503 and 500 in one column give two points, 498 and 503, so a short peak is not
    // lost; a constant column gives one.
    const auto flush = [&] {
        if (column < 0) return;
        line << QPointF(plot.left() + column, Y(lo));
        if (hi != lo) line << QPointF(plot.left() + column, Y(hi));
    };
    for (auto it = first; it != samples_.end(); ++it) {
        const int c = static_cast<int>(X(it->t)) - plot.left();
        if (c != column) {
            flush();
            column = c;
            lo = hi = it->position;
        } else {
            lo = std::min(lo, it->position);
            hi = std::max(hi, it->position);
        }
    }
    // No later column comes to close the last one.
    flush();
    p.setPen(QPen(QColor(0xD0, 0x40, 0x20), 2));
    p.drawPolyline(line);
}

}  // namespace diagnostics
