#include "ReportPainter.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "OffscreenGui.h"

namespace steptest {

namespace {

// Page geometry, tenths of a millimetre.
constexpr double kWidth = 2100, kHeight = 2970;
constexpr double kMargin = 120;
constexpr double kGap = 40;
constexpr double kResponseH = 500;
constexpr double kRampH = 560;
constexpr double kRowMax = 36, kRowMin = 27;

const QColor kInk(0, 0, 0);
const QColor kGrid(200, 200, 200);
const QColor kRising(20, 60, 160);   // dark blue, solid
const QColor kFalling(170, 30, 20);  // dark red, dashed

QString Q(const std::string& s) { return QString::fromStdString(s); }

QFont Font(int size, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(size);
    f.setBold(bold);
    return f;
}

QPen Pen(const QColor& c, double width, Qt::PenStyle style = Qt::SolidLine) {
    QPen p(c, width, style);
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

double NiceStep(double range, int ticks) {
    if (!(range > 0)) return 1;
    const double raw = range / ticks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

struct Axes {
    QRectF area;
    double x0, x1, y0, y1;
    double X(double x) const { return area.left() + (x - x0) / (x1 - x0) * area.width(); }
    double Y(double y) const { return area.bottom() - (y - y0) / (y1 - y0) * area.height(); }
};

// A framed plot: title above, grid, tick labels, axis names; returns the
// axes for the data. The frame takes `outer`; the data area is inside it.
Axes DrawFrame(QPainter& p, const QRectF& outer, const QString& title, const QString& xName, const QString& yName,
               double x0, double x1, double y0, double y1) {
    if (!(x1 > x0)) x1 = x0 + 1;
    if (!(y1 > y0)) y1 = y0 + 1;
    Axes a{QRectF(outer.left() + 95, outer.top() + 50, outer.width() - 110, outer.height() - 120), x0, x1, y0, y1};
    p.setFont(Font(30, true));
    p.setPen(kInk);
    p.drawText(QRectF(outer.left(), outer.top(), outer.width(), 40), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setFont(Font(24));
    const double xs = NiceStep(x1 - x0, 6), ys = NiceStep(y1 - y0, 5);
    const auto label = [](double v, double step) { return QString::number(v, 'f', step < 1 ? (step < 0.1 ? 2 : 1) : 0); };
    for (double y = std::ceil(y0 / ys) * ys; y <= y1 + 1e-9; y += ys) {
        p.setPen(Pen(kGrid, 1.5));
        p.drawLine(QPointF(a.area.left(), a.Y(y)), QPointF(a.area.right(), a.Y(y)));
        p.setPen(kInk);
        p.drawText(QRectF(a.area.left() - 90, a.Y(y) - 15, 82, 30), Qt::AlignRight | Qt::AlignVCenter, label(y, ys));
    }
    for (double x = std::ceil(x0 / xs) * xs; x <= x1 + 1e-9; x += xs) {
        p.setPen(Pen(kGrid, 1.5));
        p.drawLine(QPointF(a.X(x), a.area.top()), QPointF(a.X(x), a.area.bottom()));
        p.setPen(kInk);
        p.drawText(QRectF(a.X(x) - 60, a.area.bottom() + 4, 120, 30), Qt::AlignHCenter | Qt::AlignTop, label(x, xs));
    }
    p.setPen(Pen(kInk, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(a.area);
    p.setPen(kInk);
    p.drawText(QRectF(a.area.left(), a.area.bottom() + 34, a.area.width(), 32), Qt::AlignHCenter | Qt::AlignTop, xName);
    p.save();
    p.translate(outer.left() + 12, a.area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-a.area.height() / 2, -14, a.area.height(), 32), Qt::AlignCenter, yName);
    p.restore();
    return a;
}

void EmptyNote(QPainter& p, const Axes& a, const QString& text) {
    p.setPen(kInk);
    p.setFont(Font(30));
    p.drawText(a.area, Qt::AlignCenter, text);
}

// A legend in the plot's top left: a line sample of each style and its name.
void Legend(QPainter& p, const Axes& a, const std::vector<std::pair<QPen, QString>>& items) {
    p.setFont(Font(24));
    const QFontMetricsF m(p.font());
    double w = 0;
    for (const auto& it : items) w = std::max(w, m.horizontalAdvance(it.second));
    const QRectF box(a.area.left() + 12, a.area.top() + 12, 90 + w + 20, 12 + 32 * static_cast<double>(items.size()));
    p.setPen(Pen(kInk, 1.2));
    p.setBrush(Qt::white);
    p.drawRect(box);
    p.setBrush(Qt::NoBrush);
    double y = box.top() + 22;
    for (const auto& it : items) {
        p.setPen(it.first);
        p.drawLine(QPointF(box.left() + 10, y), QPointF(box.left() + 80, y));
        p.setPen(kInk);
        p.drawText(QRectF(box.left() + 90, y - 15, w + 10, 30), Qt::AlignLeft | Qt::AlignVCenter, it.second);
        y += 32;
    }
}

QRectF DrawResponse(QPainter& p, const QRectF& outer, const ReportContent& c) {
    if (c.samples.empty()) {
        const Axes a = DrawFrame(p, outer, "Response", "time (s)", "%", 0, 1, 0, 100);
        EmptyNote(p, a, "no samples");
        return a.area;
    }
    const double t0 = static_cast<double>(c.samples.front().t) / 1e6;
    const double t1 = static_cast<double>(c.samples.back().t) / 1e6;
    double lo = 1e9, hi = -1e9;
    for (const Sample& s : c.samples) {
        lo = std::min(lo, s.position / 10.0);
        hi = std::max(hi, s.position / 10.0);
        if (s.setpoint >= 0) {
            lo = std::min(lo, s.setpoint / 10.0);
            hi = std::max(hi, s.setpoint / 10.0);
        }
    }
    const double pad = std::max(0.5, (hi - lo) * 0.08);
    const Axes a = DrawFrame(p, outer, "Response: position and setpoint against time", "time since the first answer (s)",
                             "%", 0, std::max(t1 - t0, 0.1), std::max(0.0, lo - pad), std::min(100.0, hi + pad) + 1e-9);
    p.save();
    p.setClipRect(a.area);
    // Where each step began.
    p.setPen(Pen(QColor(140, 140, 140), 1.5, Qt::DotLine));
    for (const Micros start : c.stepStarts) {
        const double x = a.X(static_cast<double>(start) / 1e6 - t0);
        p.drawLine(QPointF(x, a.area.top()), QPointF(x, a.area.bottom()));
    }
    QPainterPath sp, pos;
    bool spStarted = false;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const Sample& s = c.samples[i];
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
    const QPen setpointPen = Pen(kInk, 3, Qt::DashLine);
    const QPen positionPen = Pen(kRising, 4.5);
    p.setPen(setpointPen);
    p.drawPath(sp);
    p.setPen(positionPen);
    p.drawPath(pos);
    p.restore();
    Legend(p, a, {{positionPen, "position"}, {setpointPen, "setpoint"}});
    return a.area;
}

void DrawRamp(QPainter& p, const QRectF& loopOuter, const QRectF& devOuter, const ReportContent& c, QRectF* loopArea,
              QRectF* devArea) {
    const QPen risingPen = Pen(kRising, 4.5);
    const QPen fallingPen = Pen(kFalling, 4.5, Qt::DashLine);
    const QPen idealPen = Pen(QColor(90, 90, 90), 2, Qt::DotLine);
    if (!c.ramp || c.rampCurve.empty()) {
        const Axes l = DrawFrame(p, loopOuter, "Ramp: position against setpoint", "setpoint (%)", "position (%)", 0, 100, 0, 100);
        EmptyNote(p, l, c.ramp ? "no readings during the ramp" : "no ramp in this run");
        const Axes d = DrawFrame(p, devOuter, "Ramp: deviation", "setpoint (%)", "position - setpoint (%)", 0, 100, -1, 1);
        EmptyNote(p, d, c.ramp ? "no readings during the ramp" : "no ramp in this run");
        *loopArea = l.area;
        *devArea = d.area;
        return;
    }
    const SummaryRamp& r = *c.ramp;
    const std::vector<RampPoint>& points = c.rampCurve;
    double lo = r.loPct, hi = r.hiPct, dmin = 0, dmax = 0;
    for (const RampPoint& pt : points)
        for (int v : {pt.rising, pt.falling}) {
            if (v < 0) continue;
            lo = std::min(lo, v / 10.0);
            hi = std::max(hi, v / 10.0);
            dmin = std::min(dmin, (v - pt.setpoint) / 10.0);
            dmax = std::max(dmax, (v - pt.setpoint) / 10.0);
        }
    const double pad = std::max(0.2, (hi - lo) * 0.04);
    const Axes l = DrawFrame(p, loopOuter, "Ramp: position against setpoint", "setpoint (%)", "position (%)",
                             r.loPct - pad, r.hiPct + pad, lo - pad, hi + pad);
    const double dpad = std::max(0.1, (dmax - dmin) * 0.12);
    const Axes d = DrawFrame(p, devOuter, "Ramp: deviation from the setpoint", "setpoint (%)", "position - setpoint (%)",
                             r.loPct - pad, r.hiPct + pad, dmin - dpad, dmax + dpad);
    *loopArea = l.area;
    *devArea = d.area;
    const auto curve = [&points](const Axes& a, bool rising, bool deviation) {
        QPainterPath path;
        bool started = false;
        for (const RampPoint& pt : points) {
            const int v = rising ? pt.rising : pt.falling;
            if (v < 0) continue;
            const QPointF q(a.X(pt.setpoint / 10.0), a.Y((deviation ? v - pt.setpoint : v) / 10.0));
            if (!started) path.moveTo(q);
            else path.lineTo(q);
            started = true;
        }
        return path;
    };
    for (const Axes* a : {&l, &d}) {
        const bool dev = a == &d;
        p.save();
        p.setClipRect(a->area);
        p.setPen(idealPen);
        if (dev) p.drawLine(QPointF(a->area.left(), a->Y(0)), QPointF(a->area.right(), a->Y(0)));
        else p.drawLine(QPointF(a->X(a->x0), a->Y(a->x0)), QPointF(a->X(a->x1), a->Y(a->x1)));
        p.setPen(fallingPen);
        p.drawPath(curve(*a, false, dev));
        p.setPen(risingPen);
        p.drawPath(curve(*a, true, dev));
        p.restore();
    }
    Legend(p, l, {{risingPen, "rising"}, {fallingPen, "falling"}, {idealPen, "position = setpoint"}});
    Legend(p, d, {{risingPen, "rising"}, {fallingPen, "falling"}});
}

struct TableMetrics {
    double row;
    int font;
};

double TableHeight(std::size_t rows, const TableMetrics& m) {
    return 44 + m.row * (1 + static_cast<double>(rows));
}

// Draws a table; columns share the width by their longest text. Returns the
// height used.
double DrawTable(QPainter& p, const ReportTable& t, std::size_t rows, std::size_t leftOut, const QRectF& at,
                 const TableMetrics& m) {
    p.setPen(kInk);
    p.setFont(Font(30, true));
    p.drawText(QRectF(at.left(), at.top(), at.width(), 40), Qt::AlignLeft | Qt::AlignVCenter, Q(t.title));
    // Columns share the width by their longest text; a table too wide for
    // its place gets a smaller font rather than clipped text.
    int fontSize = m.font;
    std::vector<double> width;
    double total = 0;
    for (;;) {
        const QFontMetricsF fm(Font(fontSize, true));
        width.assign(t.columns.size(), 0);
        for (std::size_t i = 0; i < t.columns.size(); ++i) width[i] = fm.horizontalAdvance(Q(t.columns[i]));
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t i = 0; i < t.columns.size() && i < t.rows[r].size(); ++i)
                width[i] = std::max(width[i], fm.horizontalAdvance(Q(t.rows[r][i])));
        total = 0;
        for (double& w : width) total += (w += 20);
        if (total <= at.width() || fontSize <= 14) break;
        --fontSize;
    }
    const QFont normal = Font(fontSize), bold = Font(fontSize, true);
    // The first column takes what the others leave.
    if (!width.empty() && total <= at.width()) width[0] += at.width() - total;
    double y = at.top() + 44;
    const auto rowAt = [&](const std::vector<std::string>& cells, bool head, bool mark) {
        if (head) {
            p.fillRect(QRectF(at.left(), y, at.width(), m.row), QColor(225, 225, 225));
        }
        p.setFont(head || mark ? bold : normal);
        p.setPen(kInk);
        double x = at.left();
        for (std::size_t i = 0; i < width.size(); ++i) {
            const QString text = i < cells.size() ? Q(cells[i]) : QString();
            const int align = (i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
            p.drawText(QRectF(x + 6, y, width[i] - 12, m.row), align, text);
            x += width[i];
        }
        p.setPen(Pen(head ? kInk : kGrid, head ? 2 : 1.2));
        p.drawLine(QPointF(at.left(), y + m.row), QPointF(at.right(), y + m.row));
        y += m.row;
    };
    rowAt(t.columns, true, false);
    for (std::size_t r = 0; r < rows; ++r) rowAt(t.rows[r], false, r < t.marked.size() && t.marked[r]);
    if (leftOut > 0) {
        p.setFont(Font(m.font));
        p.drawText(QRectF(at.left(), y, at.width(), m.row), Qt::AlignLeft | Qt::AlignVCenter,
                   QString("... %1 more rows in summary.json").arg(leftOut));
        y += m.row;
    }
    return y - at.top();
}

// Lays out a list of tables (half-width ones in pairs) from `top`, within
// `space`; rows that do not fit are left out from the longest tables.
double DrawTables(QPainter& p, const std::vector<ReportTable>& tables, double top, double space, const TableMetrics& m,
                  int* leftOutTotal, bool draw) {
    std::vector<std::size_t> shown(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) shown[i] = tables[i].rows.size();
    const auto height = [&](const std::vector<std::size_t>& rows) {
        double h = 0;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            double one = TableHeight(rows[i] + (rows[i] < tables[i].rows.size() ? 1 : 0), m);
            if (tables[i].half && i + 1 < tables.size() && tables[i + 1].half) {
                one = std::max(one, TableHeight(rows[i + 1] + (rows[i + 1] < tables[i + 1].rows.size() ? 1 : 0), m));
                ++i;
            }
            h += one + kGap;
        }
        return h;
    };
    while (height(shown) > space) {
        auto longest = std::max_element(shown.begin(), shown.end());
        if (*longest == 0) break;
        --*longest;
    }
    const double width = kWidth - 2 * kMargin;
    double y = top;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::size_t left = tables[i].rows.size() - shown[i];
        *leftOutTotal += static_cast<int>(left);
        if (tables[i].half && i + 1 < tables.size() && tables[i + 1].half) {
            const std::size_t left2 = tables[i + 1].rows.size() - shown[i + 1];
            *leftOutTotal += static_cast<int>(left2);
            double h1 = 0, h2 = 0;
            const double half = (width - kGap) / 2;
            if (draw) {
                h1 = DrawTable(p, tables[i], shown[i], left, QRectF(kMargin, y, half, 0), m);
                h2 = DrawTable(p, tables[i + 1], shown[i + 1], left2, QRectF(kMargin + half + kGap, y, half, 0), m);
            }
            y += std::max(h1, h2) + kGap;
            ++i;
            continue;
        }
        if (draw) y += DrawTable(p, tables[i], shown[i], left, QRectF(kMargin, y, width, 0), m) + kGap;
    }
    return y - top;
}

}  // namespace

ReportLayout DrawReportPage(QPainter& p, const ReportContent& c) {
    ReportLayout layout;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), Qt::white);
    const double right = kWidth - kMargin;

    // Title and verdict.
    layout.verdict = QRectF(right - 560, kMargin, 560, 190);
    p.setPen(Pen(kInk, 8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(layout.verdict);
    int verdictSize = 110;  // as large as the box allows
    while (verdictSize > 40 &&
           QFontMetricsF(Font(verdictSize, true)).horizontalAdvance(Q(c.verdict)) > layout.verdict.width() - 40)
        verdictSize -= 5;
    p.setFont(Font(verdictSize, true));
    p.drawText(layout.verdict.adjusted(0, 0, 0, -50), Qt::AlignCenter, Q(c.verdict));
    p.setFont(Font(26));
    p.drawText(layout.verdict.adjusted(16, 130, -16, -8), Qt::AlignCenter | Qt::TextWordWrap, Q(c.verdictNote));
    p.setFont(Font(58, true));
    p.drawText(QRectF(kMargin, kMargin, layout.verdict.left() - kMargin - 30, 80), Qt::AlignLeft | Qt::AlignVCenter,
               Q(c.title));

    // Who, where, when: two columns of label and text; the note across.
    double y = kMargin + 100;
    {
        const double colW = (layout.verdict.left() - kMargin - 30) / 2;
        std::vector<std::pair<std::string, std::string>> facts, notes;
        for (const auto& f : c.facts) (f.first == "Note" || f.first == "Compared" ? notes : facts).push_back(f);
        const std::size_t half = (facts.size() + 1) / 2;
        const QFont label = Font(26, true), text = Font(26);
        const auto put = [&](const std::pair<std::string, std::string>& f, double x, double row, double w) {
            p.setFont(label);
            p.drawText(QRectF(x, row, 200, 34), Qt::AlignLeft | Qt::AlignVCenter, Q(f.first));
            p.setFont(text);
            p.drawText(QRectF(x + 200, row, w - 200, 34), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(text).elidedText(Q(f.second), Qt::ElideRight, w - 200));
        };
        for (std::size_t i = 0; i < facts.size(); ++i) {
            const bool second = i >= half;
            put(facts[i], kMargin + (second ? colW + 30 : 0), y + 36 * static_cast<double>(second ? i - half : i), colW);
        }
        y += 36 * static_cast<double>(half);
        for (const auto& n : notes) {
            put(n, kMargin, y, kWidth - 2 * kMargin);
            y += 36;
        }
        y = std::max(y, layout.verdict.bottom()) + kGap;
    }

    // The tables take what they need (rows from kRowMax down to kRowMin),
    // the plots the rest down to their least height; rows that still do not
    // fit are left out.
    const double statsH = 34 * static_cast<double>(std::max<std::size_t>(1, c.lineStats.size())) + 44;
    const double bottom = kHeight - kMargin - 40 - statsH;
    const double plotsMax = kResponseH + kRampH + 2 * kGap;
    const double plotsMin = 0.55 * (kResponseH + kRampH) + 2 * kGap;
    TableMetrics m{kRowMax, 27};
    int ignored = 0;
    const auto need = [&](double row) {
        m.row = row;
        m.font = static_cast<int>(std::lround(row * 0.74));
        return DrawTables(p, c.tables, 0, 1e9, m, &ignored, false);
    };
    double row = kRowMax;
    while (row > kRowMin && need(row) > bottom - y - plotsMax) row -= 1;
    const double tablesH = need(row);
    const double plotsH = std::clamp(bottom - y - tablesH, plotsMin, plotsMax);
    int leftOut = 0;
    y += DrawTables(p, c.tables, y, bottom - y - plotsH, m, &leftOut, true);
    layout.rowsLeftOut = leftOut;

    // Plots.
    const double scale = (plotsH - 2 * kGap) / (kResponseH + kRampH);
    const double width = right - kMargin;
    const double responseH = kResponseH * scale, rampH = kRampH * scale;
    layout.response = DrawResponse(p, QRectF(kMargin, y, width, responseH), c);
    y += responseH + kGap;
    const double halfW = (width - kGap) / 2;
    DrawRamp(p, QRectF(kMargin, y, halfW, rampH), QRectF(kMargin + halfW + kGap, y, halfW, rampH), c, &layout.loop,
             &layout.deviation);

    // Line statistics, at the foot.
    double sy = bottom + 10;
    p.setPen(kInk);
    p.setFont(Font(30, true));
    p.drawText(QRectF(kMargin, sy, width, 40), Qt::AlignLeft | Qt::AlignVCenter, "Line");
    sy += 44;
    p.setFont(Font(25));
    for (const std::string& line : c.lineStats) {
        p.drawText(QRectF(kMargin, sy, width, 34), Qt::AlignLeft | Qt::AlignVCenter, Q(line));
        sy += 34;
    }
    p.setPen(Pen(kInk, 2));
    p.drawLine(QPointF(kMargin, kHeight - kMargin - 30), QPointF(right, kHeight - kMargin - 30));
    p.setFont(Font(22));
    p.drawText(QRectF(kMargin, kHeight - kMargin - 26, width, 30), Qt::AlignRight | Qt::AlignVCenter,
               "positioner-steptest: solid lines rising / position, dashed falling / setpoint");
    return layout;
}

std::string RenderReportPdf(const ReportContent& content, std::string* error) {
    EnsureGuiApplication();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        *error = "cannot open a buffer for the PDF";
        return {};
    }
    {
        QPdfWriter pdf(&buffer);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageOrientation(QPageLayout::Portrait);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(600);
        pdf.setTitle(QString::fromStdString(content.title));
        pdf.setCreator(QStringLiteral("positioner-steptest"));
        QPainter p;
        if (!p.begin(&pdf)) {
            *error = "cannot draw the PDF";
            return {};
        }
        const QRect paint = pdf.pageLayout().paintRectPixels(pdf.resolution());
        p.scale(paint.width() / kWidth, paint.height() / kHeight);
        DrawReportPage(p, content);
        p.end();
    }
    buffer.close();
    if (bytes.isEmpty()) *error = "the PDF came out empty";
    return bytes.toStdString();
}

std::string RenderReportPng(const ReportContent& content, int dpi, std::string* error) {
    EnsureGuiApplication();
    const double perUnit = dpi / 254.0;  // pixels per tenth of a millimetre
    QImage image(static_cast<int>(std::lround(kWidth * perUnit)), static_cast<int>(std::lround(kHeight * perUnit)),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    {
        QPainter p(&image);
        p.scale(perUnit, perUnit);
        DrawReportPage(p, content);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        *error = "cannot encode the PNG";
        return {};
    }
    return bytes.toStdString();
}

}  // namespace steptest
