/*
 * Draws the last seconds of setpoint and position as a chart that scrolls with the newest sample.
 * Append() and AddMark() only store data, apart from a restart of the clock; Tick(), called
 * regularly, decides whether enough has changed to ask for a repaint. paintEvent() keeps the still
 * parts in a pixmap, draws the moving parts over it, and notes what it painted for the next
 * Tick(). Samples are held in time order, which the searches for the first visible one depend on.
 * Positions and setpoints are in tenths of a percent.
 */
#include "LiveChart.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>

namespace diagnostics {

namespace {
constexpr Micros kSecond = 1000000;
}

LiveChart::LiveChart(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the widget before painting, so paintEvent() has to cover the whole area
    // itself.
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
    // Keeps a few seconds more than the longest window, so that changing to a wider view shows the
    // history at once. It is independent of the window chosen now.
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
    windowS_ = std::clamp(seconds, kShortestWindowS, kLongestWindowS);
    update();
}

// Counts the intervals, not the samples, over the last second. Samples 50 ms apart put 21 in that
// second, both ends included: 20 intervals over 1000000 us give 20 per second. Fewer than two
// samples, or samples that share one time, give 0.
double LiveChart::SamplesPerSecond() const {
    if (samples_.size() < 2) return 0.0;
    const Micros end = samples_.back().t;
    std::size_t n = 0;
    Micros first = end;
    for (auto it = samples_.rbegin(); it != samples_.rend() && end - it->t <= kSecond; ++it) {
        ++n;
        first = it->t;
    }
    if (n < 2 || end == first) return 0.0;
    return static_cast<double>(n - 1) * 1e6 / static_cast<double>(end - first);
}

void LiveChart::SetFollow(bool follow) {
    follow_ = follow;
    update();
}

bool LiveChart::Tick() {
    const YAxis axis = Axis();
    const bool axesChanged = !painted_ || axis.lowest != backgroundKey_.lowest ||
                             axis.highest != backgroundKey_.highest || axis.tick != backgroundKey_.tick ||
                             size() != backgroundKey_.size || windowS_ != backgroundKey_.windowS;
    if (axesChanged) {
        update();
        return true;
    }
    // A pixel of the plot stands for span / width of time: less than that
    // since the last paint moves nothing on the screen yet.
    const Micros span = static_cast<Micros>(windowS_) * kSecond;
    const Micros moved = ViewEnd() - paintedEnd_;
    // Multiplied out so that no fraction is lost. With a 60 s window on 600 pixels, a pixel is 100
    // ms: 50 ms of new data gives 30000000, below the span of 60000000, and nothing is repainted.
    // A negative move means that the chart has started over.
    const bool shifted = plot_.width() <= 0 || moved < 0 || moved * plot_.width() >= span;
    if (!shifted && marks_.size() == paintedMarks_) return false;
    // Only the plot moves, so the labels around it are left alone. The two extra pixels take in
    // the width of lines at the edge.
    update(plot_.adjusted(-2, -2, 2, 2));
    return true;
}

Micros LiveChart::ViewEnd() const {
    // With no samples the view runs from 0 to the window's length.
    if (samples_.empty()) return static_cast<Micros>(windowS_) * kSecond;
    return samples_.back().t;
}

LiveChart::YAxis LiveChart::Axis() const {
    YAxis axis;
    if (!follow_ || samples_.empty()) return axis;
    const Micros begin = ViewBegin();
    int lo = INT_MAX, hi = INT_MIN;
    for (auto it = std::lower_bound(samples_.begin(), samples_.end(), begin,
                                    [](const LiveSample& s, Micros t) { return s.t < t; });
         it != samples_.end(); ++it) {
        lo = std::min(lo, it->position);
        hi = std::max(hi, it->position);
        // A negative setpoint means that it is not known, and must not pull the axis down.
        if (it->setpoint >= 0) {
            lo = std::min(lo, it->setpoint);
            hi = std::max(hi, it->setpoint);
        }
    }
    if (lo > hi) return axis;
    // At least 2 % in view, a tenth of the range spare on each side, on
    // round ticks.
    const int spare = std::max(2, (hi - lo) / 10);
    lo -= spare;
    hi += spare;
    if (hi - lo < 20) {
        const int mid = (lo + hi) / 2;
        lo = mid - 10;
        hi = mid + 10;
    }
    static constexpr int kTicks[] = {1, 2, 5, 10, 20, 25, 50, 100, 250};
    int tick = 250;
    for (int t : kTicks)
        if ((hi - lo) / t <= 6) {
            tick = t;
            break;
        }
    // Integer division cuts towards zero, so negative values need their own branch to round down:
    // -3 with a tick of 5 gives -5. The spare below a position near 0 makes such values. Rounding
    // up is done by negating before and after.
    const auto floorTo = [](int v, int t) { return v >= 0 ? v / t * t : -((-v + t - 1) / t) * t; };
    axis.lowest = floorTo(lo, tick);
    axis.highest = -floorTo(-hi, tick);
    axis.tick = tick;
    return axis;
}

void LiveChart::changeEvent(QEvent* event) {
    // The cache key holds neither colours nor font, so the pixmap is dropped here to have it drawn
    // anew.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) background_ = QPixmap();
    QWidget::changeEvent(event);
}

void LiveChart::paintEvent(QPaintEvent*) {
    const QRect all = rect();
    const QFontMetrics fm(font());
    const YAxis axis = Axis();
    // Ticks of whole percents need no decimals; a tick of 5 or 25 tenths does, or neighbouring
    // labels could read the same.
    const int decimals = axis.tick % 10 == 0 ? 0 : 1;
    const auto yText = [decimals](int v) { return QStringLiteral("%1 %").arg(v / 10.0, 0, 'f', decimals); };
    const int left = std::max(fm.horizontalAdvance(yText(axis.lowest)), fm.horizontalAdvance(yText(axis.highest))) + 8;
    const int legend = fm.height() + 4;
    const int bottom = fm.height() + 6;
    const QRect plot = all.adjusted(left, legend + 4, -8, -bottom);
    // Too small for a plot, but the area must still be filled, as nothing else clears it.
    if (plot.width() < 10 || plot.height() < 10) {
        QPainter p(this);
        p.fillRect(all, palette().base());
        return;
    }

    const Micros span = static_cast<Micros>(windowS_) * kSecond;
    const Micros end = ViewEnd();
    const Micros begin = end - span;
    const auto X = [&](Micros t) {
        return plot.left() + static_cast<double>(t - begin) * plot.width() / static_cast<double>(span);
    };
    const double range = std::max(1, axis.highest - axis.lowest);
    const auto Y = [&](int tenths) { return plot.bottom() - (tenths - axis.lowest) * plot.height() / range; };
    const QColor setpointInk(0x20, 0x60, 0xC0), positionInk(0xD0, 0x40, 0x20);

    // What does not move with the samples (the legend, the grid, the axes'
    // labels) is drawn once per size, axis and window, and kept.
    const double ratio = devicePixelRatioF();
    const Background key{all.size(), axis.lowest, axis.highest, axis.tick, windowS_, isEnabled(), ratio};
    if (background_.isNull() || !(key == backgroundKey_)) {
        backgroundKey_ = key;
        // Allocated in device pixels and marked with the ratio, so text stays sharp on a scaled
        // screen. The ratio is in the key, so a move to a different screen redraws it.
        background_ = QPixmap(all.size() * ratio);
        background_.setDevicePixelRatio(ratio);
        background_.fill(palette().base().color());
        QPainter p(&background_);
        p.setFont(font());
        // The legend over the plot: what each line is.
        {
            int x = plot.left();
            const int y = 2 + fm.ascent();
            const auto entry = [&](const QColor& ink, Qt::PenStyle style, const QString& name) {
                p.setPen(QPen(ink, 2, style));
                p.drawLine(QPointF(x, y - fm.ascent() / 2.0 + 1), QPointF(x + 24, y - fm.ascent() / 2.0 + 1));
                p.setPen(palette().text().color());
                p.drawText(QPointF(x + 28, y), name);
                x += 28 + fm.horizontalAdvance(name) + 16;
            };
            entry(setpointInk, Qt::SolidLine, tr("setpoint (confirmed)"));
            entry(positionInk, Qt::SolidLine, tr("position"));
            if (!isEnabled()) {
                p.setPen(palette().text().color());
                p.drawText(QPointF(x, y), tr("(not live)"));
            }
        }

        // Grid: the axis's ticks, and ten divisions of time.
        p.setPen(QPen(palette().mid().color(), 0, Qt::DotLine));
        for (int v = axis.lowest; v <= axis.highest; v += axis.tick) {
            p.drawLine(QPointF(plot.left(), Y(v)), QPointF(plot.right(), Y(v)));
            p.setPen(palette().text().color());
            p.drawText(QRect(0, int(Y(v)) - fm.height() / 2, left - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                       yText(v));
            // The label was drawn in the text colour with the same painter, so the dotted pen is
            // put back for the next line.
            p.setPen(QPen(palette().mid().color(), 0, Qt::DotLine));
        }
        for (int i = 0; i <= 10; ++i) {
            const double x = plot.left() + i * plot.width() / 10.0;
            p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        }
        p.setPen(palette().text().color());
        p.drawRect(plot);
        // Time labels every second division, in seconds before the newest sample.
        for (int i = 0; i <= 10; i += 2) {
            const double x = plot.left() + i * plot.width() / 10.0;
            const double before = windowS_ * (10 - i) / 10.0;
            const QString text = i == 10 ? tr("now") : tr("-%1 s").arg(before, 0, 'f', before < 10 ? 1 : 0);
            const int w = fm.horizontalAdvance(text);
            // The first label starts at its line and the last ends at it, so neither sticks out
            // past the plot; the others are centred.
            const double at = i == 0 ? x : i == 10 ? x - w : x - w / 2.0;
            p.drawText(QPointF(at, plot.bottom() + 3 + fm.ascent()), text);
        }
    }
    QPainter p(this);
    p.drawPixmap(0, 0, background_);
    // Tick() compares against these, so they are set on each full paint.
    plot_ = plot;
    paintedEnd_ = end;
    paintedMarks_ = marks_.size();
    painted_ = true;

    // Step marks.
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 0, Qt::DashLine));
    for (const Mark& m : marks_) {
        // A mark later than the newest sample is left out until the view reaches it.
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
        // An unknown setpoint breaks the path, and the next known one starts a new piece. Within a
        // piece a change is drawn as a level run up to its time and then a vertical jump, not as a
        // slope.
        if (!open) setpoint.moveTo(x, y);
        else if (y != lastY) {
            setpoint.lineTo(x, lastY);
            setpoint.lineTo(x, y);
        }
        open = true;
        lastY = y;
    }
    // Equal values add no points, so the last level still has to be drawn up to the newest sample.
    if (open && !samples_.empty()) setpoint.lineTo(X(samples_.back().t), lastY);
    p.setPen(QPen(setpointInk, 2));
    p.drawPath(setpoint);

    // Position: the lowest and highest of each pixel column, joined.
    QPolygonF line;
    int column = -1;
    int lo = 0, hi = 0;
    // Gives at most two points per pixel column, so the line's size depends on the width and not
    // on the number of samples, and short peaks stay visible. Positions 500, 507 and 503 in one
    // column become 500 and 507.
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
    // The last column is not followed by a change of column, so it is written out here.
    flush();
    p.setPen(QPen(positionInk, 2));
    p.drawPolyline(line);
}

}  // namespace diagnostics
