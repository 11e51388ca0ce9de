/*
 * Draws the whole test report on a fixed canvas of 2100 by 2970 units and reports where the main
 * blocks landed. PaintReport fits that canvas into the caller's rectangle and hands over to
 * DrawReportPage, which works down the page with a running y: verdict box, title, facts, tables,
 * plots, line statistics. The foot is reserved first, so tables and plots share what lies between.
 * DrawTables decides how many rows each table may show and passes that count to DrawTable, so the
 * heights in TableHeight must agree with what DrawTable really uses.
 */
#include "ReportPainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <cmath>

#include "PlotFrame.h"
#include "ResponsePainter.h"
#include "SignaturePainter.h"

namespace steptest {

namespace {

// Page geometry, tenths of a millimetre.
constexpr double kWidth = 2100, kHeight = 2970;
constexpr double kMargin = 120;
constexpr double kGap = 40;
// Full heights of the plots. DrawReportPage shrinks both by one common factor, down to 0.55, when
// the tables need the room.
constexpr double kResponseH = 500;
constexpr double kRampH = 560;
constexpr double kRowMax = 36, kRowMin = 27;

const QColor& kInk = kPageInk;
const QColor& kGrid = kPageGrid;

QString Q(const std::string& s) { return PageText(s); }
QFont Font(int size, bool bold = false) { return PageFont(size, bold); }
QPen Pen(const QColor& c, double width, Qt::PenStyle style = Qt::SolidLine) { return PagePen(c, width, style); }

// Row height and starting font size shared by the tables of a page. DrawTable may lower the font
// for one wide table, but the row height stays, so TableHeight holds without knowing the text.
struct TableMetrics {
    double row;
    int font;
};

// The 44 is the title line and the 1 is the row of column heads: 3 rows at 36 take 44 + 36 * 4 =
// 188. DrawTable starts its rows at the same 44, so change both together.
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
        // Widths are measured in bold, since the heads and marked rows are drawn bold; text in the
        // normal weight then has room as well.
        const QFontMetricsF fm(Font(fontSize, true));
        width.assign(t.columns.size(), 0);
        for (std::size_t i = 0; i < t.columns.size(); ++i) width[i] = fm.horizontalAdvance(Q(t.columns[i]));
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t i = 0; i < t.columns.size() && i < t.rows[r].size(); ++i)
                width[i] = std::max(width[i], fm.horizontalAdvance(Q(t.rows[r][i])));
        total = 0;
        // The 20 covers the 6 units of space that rowAt leaves on either side of a cell, with 8 to
        // spare.
        for (double& w : width) total += (w += 20);
        if (total <= at.width() || fontSize <= 14) break;
        --fontSize;
    }
    const QFont normal = Font(fontSize), bold = Font(fontSize, true);
    // The first column takes what the others leave.
    if (!width.empty() && total <= at.width()) width[0] += at.width() - total;
    double y = at.top() + 44;
    // Draws one row at the current y and moves y down by a row, so calls must come in page order.
    // A row with fewer cells than columns gets blanks, and cells beyond the last column are not
    // drawn.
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
    // The marked list may be shorter than the rows, or empty; rows past its end count as unmarked.
    for (std::size_t r = 0; r < rows; ++r) rowAt(t.rows[r], false, r < t.marked.size() && t.marked[r]);
    // This note takes one more row, which the height calculation in DrawTables allows for whenever
    // a table is cut.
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
    // Height of the whole list for given row counts, with a gap after each table or pair. A cut
    // table counts one extra row for its note, so with 10 rows, showing 9 saves nothing and
    // showing 8 saves one row.
    const auto height = [&](const std::vector<std::size_t>& rows) {
        double h = 0;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            double one = TableHeight(rows[i] + (rows[i] < tables[i].rows.size() ? 1 : 0), m);
            // Two neighbouring half tables share one band as high as the taller, and the second is
            // skipped. A half table without such a neighbour takes the full width. The drawing
            // loop below makes the same test and must keep doing so.
            if (tables[i].half && i + 1 < tables.size() && tables[i + 1].half) {
                one = std::max(one, TableHeight(rows[i + 1] + (rows[i + 1] < tables[i + 1].rows.size() ? 1 : 0), m));
                ++i;
            }
            h += one + kGap;
        }
        return h;
    };
    // Takes one row at a time from the table showing the most, the first of them on a tie, so long
    // tables shrink towards the short ones. Once no table has a row left the loop gives up, even
    // if titles and heads alone exceed the space.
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

// The verdict box is placed first because its left edge limits the title and the facts. Pen,
// brush, font and render hints are left changed on the painter; PaintReport saves and restores
// them around this call.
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
    // The text may use 520 of the box's 560 units. The size falls in steps of 5 and stops at 40,
    // whatever the length.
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
        // With the box's left edge at 1420, each column is 635 wide and the second runs from 785
        // to exactly 1420.
        const double colW = (layout.verdict.left() - kMargin - 30) / 2;
        std::vector<std::pair<std::string, std::string>> facts, notes;
        // These two labels are picked out by their exact text, so renaming them where the facts
        // are built would move them into the narrow columns, where long text is cut with an
        // ellipsis much sooner.
        for (const auto& f : c.facts) (f.first == "Note" || f.first == "Compared" ? notes : facts).push_back(f);
        // Rounded up, so the left column is never the shorter: 5 facts give 3 on the left and 2 on
        // the right, and y below moves on by the left column's height.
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
        // Clears whichever reaches lower. The box ends at 310, so 4 facts, ending at 292, put the
        // tables at 350, and 6 facts, ending at 328, put them at 368.
        y = std::max(y, layout.verdict.bottom()) + kGap;
    }

    // The tables take what they need (rows from kRowMax down to kRowMin),
    // the plots the rest down to their least height; rows that still do not
    // fit are left out.
    const double statsH = 34 * static_cast<double>(std::max<std::size_t>(1, c.lineStats.size())) + 44;
    const double bottom = kHeight - kMargin - 40 - statsH;
    // The limits come to 1140 and 663 units. The gaps are counted apart because they keep their
    // size when the plots shrink.
    const double plotsMax = kResponseH + kRampH + 2 * kGap;
    const double plotsMin = 0.55 * (kResponseH + kRampH) + 2 * kGap;
    TableMetrics m{kRowMax, 27};
    int ignored = 0;
    const auto need = [&](double row) {
        m.row = row;
        // The font follows the row height: a row of 36 gives 27, a row of 27 gives 20.
        m.font = static_cast<int>(std::lround(row * 0.74));
        return DrawTables(p, c.tables, 0, 1e9, m, &ignored, false);
    };
    double row = kRowMax;
    while (row > kRowMin && need(row) > bottom - y - plotsMax) row -= 1;
    // The call also sets m, which the drawing call below uses, so it must stay after the choice of
    // row.
    const double tablesH = need(row);
    const double plotsH = std::clamp(bottom - y - tablesH, plotsMin, plotsMax);
    int leftOut = 0;
    y += DrawTables(p, c.tables, y, bottom - y - plotsH, m, &leftOut, true);
    layout.rowsLeftOut = leftOut;

    // Plots.
    const double scale = (plotsH - 2 * kGap) / (kResponseH + kRampH);
    const double width = right - kMargin;
    const double responseH = kResponseH * scale, rampH = kRampH * scale;
    layout.response = PaintResponse(p, QRectF(kMargin, y, width, responseH), c.samples, c.stepStarts);
    y += responseH + kGap;
    const double halfW = (width - kGap) / 2;
    layout.loop = PaintSignature(p, QRectF(kMargin, y, halfW, rampH), c.ramp, c.rampCurve);
    layout.deviation = PaintDeviation(p, QRectF(kMargin + halfW + kGap, y, halfW, rampH), c.ramp, c.rampCurve);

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

// The smaller of the two ratios keeps the page's proportions. A target of 1000 by 1000 gives a
// scale of about 0.337 and a page 707 wide, with some 146 free on each side. The translation comes
// before the scaling because the offset is in the target's units.
ReportLayout PaintReport(QPainter& p, const QRectF& target, const ReportContent& content) {
    const double scale = std::min(target.width() / kWidth, target.height() / kHeight);
    p.save();
    p.translate(target.left() + (target.width() - scale * kWidth) / 2,
                target.top() + (target.height() - scale * kHeight) / 2);
    p.scale(scale, scale);
    const ReportLayout layout = DrawReportPage(p, content);
    p.restore();
    return layout;
}

}  // namespace steptest
