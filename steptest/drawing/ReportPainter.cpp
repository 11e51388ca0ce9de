#include "ReportPainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>

#include "PlotFrame.h"
#include "ResponsePainter.h"
#include "SignaturePainter.h"

namespace steptest {

namespace {

// Page geometry, tenths of a millimetre.
constexpr double kWidth = 2100, kHeight = 2970;
constexpr double kMargin = 120;
constexpr double kGap = 40;
constexpr double kResponseH = 500;
constexpr double kRampH = 560;
constexpr double kRowMax = 36, kRowMin = 27;
constexpr double kPlotsOnOnePage = 0.8;
constexpr double kFactRow = 36, kLabelW = 200;
// The pages after the first: their title line, rows and foot.
constexpr double kLaterTop = kMargin + 90;
constexpr double kLaterRow = 34;
constexpr double kFootLine = kHeight - kMargin - 30;
constexpr double kLaterBottom = kFootLine - 20;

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

TableMetrics MetricsOf(double row) { return {row, static_cast<int>(std::lround(row * 0.74))}; }

double TableHeight(std::size_t rows, const TableMetrics& m) { return 44 + m.row * (1 + static_cast<double>(rows)); }

// Rows [from, to) of a table; `rest` names the part shown on a later page
// (0: none), whose page the last row says.
struct Slice {
    const ReportTable* table = nullptr;
    std::size_t from = 0, to = 0;
    bool continued = false;  // a part after the first: its title says so
    int rest = 0;
    std::size_t Rows() const { return to - from; }
};

double SliceHeight(const Slice& s, const TableMetrics& m) { return TableHeight(s.Rows() + (s.rest ? 1 : 0), m); }

// Draws a slice of a table; columns share the width by their longest text.
// Returns the height used.
double DrawTable(QPainter& p, const ReportContent& c, const Slice& s, const QRectF& at, const TableMetrics& m,
                 int restPage) {
    const ReportTable& t = *s.table;
    p.setPen(kInk);
    p.setFont(Font(30, true));
    const QString title = s.continued ? Q(c.continued).arg(Q(t.title)) : Q(t.title);
    p.drawText(QRectF(at.left(), at.top(), at.width(), 40), Qt::AlignLeft | Qt::AlignVCenter, title);
    // Columns share the width by their longest text; a table too wide for
    // its place gets a smaller font rather than clipped text.
    // A row with text in its first cell alone (why a figure is missing)
    // runs across the table and takes no column's width.
    const auto across = [](const std::vector<std::string>& cells) {
        return std::all_of(cells.begin() + (cells.empty() ? 0 : 1), cells.end(),
                           [](const std::string& c) { return c.empty(); });
    };
    int fontSize = m.font;
    std::vector<double> width;
    double total = 0;
    for (;;) {
        const QFontMetricsF fm(Font(fontSize, true));
        width.assign(t.columns.size(), 0);
        for (std::size_t i = 0; i < t.columns.size(); ++i) width[i] = fm.horizontalAdvance(Q(t.columns[i]));
        for (std::size_t r = s.from; r < s.to; ++r)
            for (std::size_t i = 0; i < t.columns.size() && i < t.rows[r].size() && !across(t.rows[r]); ++i)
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
        if (!head && cells.size() > 1 && across(cells)) {
            // Smaller rather than cut when it is longer than the table is wide.
            int size = fontSize;
            while (size > 10 && QFontMetricsF(Font(size, mark)).horizontalAdvance(Q(cells[0])) > at.width() - 12) --size;
            p.setFont(Font(size, mark));
            p.drawText(QRectF(at.left() + 6, y, at.width() - 12, m.row), Qt::AlignLeft | Qt::AlignVCenter, Q(cells[0]));
            p.setPen(Pen(kGrid, 1.2));
            p.drawLine(QPointF(at.left(), y + m.row), QPointF(at.right(), y + m.row));
            y += m.row;
            return;
        }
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
    for (std::size_t r = s.from; r < s.to; ++r) rowAt(t.rows[r], false, r < t.marked.size() && t.marked[r]);
    if (s.rest) {
        p.setFont(Font(m.font));
        p.setPen(kInk);
        p.drawText(QRectF(at.left(), y, at.width(), m.row), Qt::AlignLeft | Qt::AlignVCenter,
                   Q(c.continuesOn).arg(restPage));
        y += m.row;
    }
    return y - at.top();
}

// A text across the page under its label, wrapped at words (and anywhere in
// a word too long for a line), every line kept.
QStringList Wrapped(const QString& text, const QFont& font, double width) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraph.isEmpty()) lines << QString();
    }
    return lines;
}

struct NoteBlock {
    QString label;
    QStringList lines;
    bool continued = false;
};

// Something on a page after the first: lines of a note or a slice of a table.
struct Block {
    bool note = false;
    NoteBlock text;
    Slice slice;
    // A note's rest starts with its label on a line of its own.
    double Height() const {
        return note ? kFactRow * static_cast<double>(text.lines.size() + (text.continued ? 1 : 0)) + kGap
                    : SliceHeight(slice, MetricsOf(kLaterRow)) + kGap;
    }
};

// A fact that fits beside its label in its column; the others go across.
struct Header {
    std::vector<std::pair<QString, QString>> facts;  // two columns
    std::vector<NoteBlock> across;                   // wrapped, under them
    double factsBottom = 0;                          // where the notes start
};

constexpr double kVerdictW = 560, kVerdictH = 190;
constexpr double kFactsTop = kMargin + 100;
double ColumnWidth() { return (kWidth - kMargin - kVerdictW - kMargin - 30 - 30) / 2; }
double AcrossWidth() { return kWidth - 2 * kMargin - kLabelW; }

Header HeaderOf(const ReportContent& c) {
    Header h;
    const QFont text = Font(26);
    const QFontMetricsF fm(text);
    for (const auto& [label, value] : c.facts) {
        if (fm.horizontalAdvance(Q(value)) <= ColumnWidth() - kLabelW) h.facts.emplace_back(Q(label), Q(value));
        else h.across.push_back({Q(label), Wrapped(Q(value), text, AcrossWidth()), false});
    }
    for (const auto& [label, value] : c.notes) h.across.push_back({Q(label), Wrapped(Q(value), text, AcrossWidth()), false});
    h.factsBottom = kFactsTop + kFactRow * static_cast<double>((h.facts.size() + 1) / 2);
    return h;
}

double AcrossHeight(const std::vector<NoteBlock>& notes) {
    double h = 0;
    for (const NoteBlock& n : notes) h += kFactRow * static_cast<double>(n.lines.size());
    return h;
}

// Tables (half-width ones in pairs) as a column of rows: each entry is one
// slice or a pair of halves side by side.
std::vector<std::vector<std::size_t>> Rows(const std::vector<Slice>& slices) {
    std::vector<std::vector<std::size_t>> rows;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        if (slices[i].table->half && i + 1 < slices.size() && slices[i + 1].table->half) {
            rows.push_back({i, i + 1});
            ++i;
        } else {
            rows.push_back({i});
        }
    }
    return rows;
}

double TablesHeight(const std::vector<Slice>& slices, const TableMetrics& m) {
    double h = 0;
    for (const auto& row : Rows(slices)) {
        double one = 0;
        for (std::size_t i : row) one = std::max(one, SliceHeight(slices[i], m));
        h += one + kGap;
    }
    return h;
}

// The whole report laid out: the first page's parts and the later pages.
struct Plan {
    Header header;
    std::vector<NoteBlock> firstNotes;  // the notes' lines on the first page
    double tablesTop = 0;
    std::vector<Slice> first;
    TableMetrics metrics{kRowMax, 27};
    double plotsH = 0;
    double bottom = 0;  // where the line's statistics start
    bool grouped = false;
    std::vector<std::vector<Block>> later;
    std::map<int, int> restPage;  // a rest's number: the page (from 1) it starts on
};

Plan PlanOf(const ReportContent& c) {
    Plan plan;
    plan.header = HeaderOf(c);
    const double statsH = 34 * static_cast<double>(std::max<std::size_t>(1, c.lineStats.size())) + 44;
    plan.bottom = kHeight - kMargin - 40 - statsH;
    const double plotsMax = kResponseH + kRampH + 2 * kGap;
    const double plotsMin = 0.55 * (kResponseH + kRampH) + 2 * kGap;
    const double plotsOnOne = kPlotsOnOnePage * (kResponseH + kRampH) + 2 * kGap;
    const double verdictBottom = kMargin + kVerdictH;

    // The notes take the room they need; what the first page cannot hold
    // above the plots and a table's first row goes on the next page.
    const double notesRoom =
        plan.bottom - plotsMin - (TableHeight(2, MetricsOf(kRowMin)) + kGap) - kGap - plan.header.factsBottom;
    std::vector<NoteBlock> notesLater;
    {
        double used = 0;
        for (const NoteBlock& n : plan.header.across) {
            NoteBlock here{n.label, {}, false}, there{n.label, {}, true};
            for (const QString& line : n.lines) {
                if (there.lines.isEmpty() && used + kFactRow <= notesRoom) {
                    here.lines << line;
                    used += kFactRow;
                } else {
                    there.lines << line;
                }
            }
            if (!here.lines.isEmpty()) plan.firstNotes.push_back(here);
            else there.continued = false;
            if (!there.lines.isEmpty()) notesLater.push_back(there);
        }
    }
    plan.tablesTop = std::max(plan.header.factsBottom + AcrossHeight(plan.firstNotes), verdictBottom) + kGap;
    const double room = plan.bottom - plan.tablesTop;

    const auto whole = [](const std::vector<const ReportTable*>& tables) {
        std::vector<Slice> out;
        for (const ReportTable* t : tables) out.push_back({t, 0, t->rows.size(), false, 0});
        return out;
    };
    std::vector<const ReportTable*> tables;
    for (const ReportTable& t : c.tables) tables.push_back(&t);
    // With pages after it, the first page's tables take what they need
    // (rows from kRowMax down to kRowMin), the plots the rest down to their
    // least height.
    const auto choose = [&](const std::vector<Slice>& slices) {
        double row = kRowMax;
        while (row > kRowMin && TablesHeight(slices, MetricsOf(row)) > room - plotsMax) row -= 1;
        plan.metrics = MetricsOf(row);
        plan.plotsH = std::clamp(room - TablesHeight(slices, plan.metrics), plotsMin, plotsMax);
    };
    // One page when every row fits at its full height beside plots of at
    // least kPlotsOnOnePage of their full height: a report is not squeezed
    // to stay on one page.
    plan.first = whole(tables);
    const double tablesFull = TablesHeight(plan.first, MetricsOf(kRowMax));
    if (notesLater.empty() && tablesFull <= room - plotsOnOne) {
        plan.metrics = MetricsOf(kRowMax);
        plan.plotsH = std::min(plotsMax, room - tablesFull);
        return plan;
    }

    // Not every row fits: the steps by group here, every step after.
    plan.grouped = c.stepTable >= 0;
    std::vector<const ReportTable*> firstTables = tables;
    if (plan.grouped) firstTables[static_cast<std::size_t>(c.stepTable)] = &c.stepGroups;
    plan.first = whole(firstTables);
    choose(plan.first);
    // Rows that still do not fit wait for a later page, from the longest
    // tables and never splitting what belongs together.
    int rests = 0;
    const auto mark = [&rests](std::vector<Slice>& slices) {
        for (Slice& s : slices) s.rest = s.to < s.table->rows.size() ? (s.rest ? s.rest : ++rests) : 0;
    };
    while (TablesHeight(plan.first, plan.metrics) > room - plan.plotsH) {
        auto longest = std::max_element(plan.first.begin(), plan.first.end(),
                                        [](const Slice& a, const Slice& b) { return a.Rows() < b.Rows(); });
        if (longest->Rows() == 0) break;
        const std::size_t unit = std::min(longest->Rows(), longest->table->rowsPerItem);
        longest->to -= unit;
        mark(plan.first);
    }
    mark(plan.first);
    // A table none of whose rows fit waits whole for a later page; the
    // plots take the room left.
    std::vector<Slice> waiting;
    for (auto it = plan.first.begin(); it != plan.first.end();) {
        if (it->Rows() == 0 && !it->table->rows.empty()) {
            // The groups say again what every step's rows say.
            if (it->table != &c.stepGroups) waiting.push_back({it->table, 0, it->table->rows.size(), false, 0});
            it = plan.first.erase(it);
        } else {
            ++it;
        }
    }
    plan.plotsH = std::clamp(room - TablesHeight(plan.first, plan.metrics), plotsMin, plotsMax);

    // The later pages: the notes' rest, every step, then the rest of each
    // table of the first page, flowing from page to page.
    std::vector<std::pair<Block, int>> queue;  // a block, the rest it starts (0: none)
    for (const NoteBlock& n : notesLater) queue.push_back({Block{true, n, {}}, 0});
    if (plan.grouped) {
        const ReportTable* steps = &c.tables[static_cast<std::size_t>(c.stepTable)];
        queue.push_back({Block{false, {}, Slice{steps, 0, steps->rows.size(), false, 0}}, 0});
    }
    for (const Slice& s : plan.first)
        if (s.rest) queue.push_back({Block{false, {}, Slice{s.table, s.to, s.table->rows.size(), true, 0}}, s.rest});
    for (const Slice& s : waiting) queue.push_back({Block{false, {}, s}, 0});

    const TableMetrics later = MetricsOf(kLaterRow);
    std::vector<Block> page;
    double y = kLaterTop;
    const auto newPage = [&] {
        plan.later.push_back(page);
        page.clear();
        y = kLaterTop;
    };
    constexpr int kFirstLater = 2;
    for (auto& queued : queue) {
        auto& block = queued.first;
        auto& rest = queued.second;
        // The page the rest of a first page's table starts on, when its first part is placed.
        const auto placed = [&plan, &rest] {
            if (rest) plan.restPage[rest] = kFirstLater + static_cast<int>(plan.later.size());
            rest = 0;
        };
        for (;;) {
            const double space = kLaterBottom - y;
            if (block.Height() <= space) {
                placed();
                page.push_back(block);
                y += block.Height();
                break;
            }
            // Split: as much as fits here, the rest on the next page.
            Block here = block;
            if (block.note) {
                const int fit = static_cast<int>(std::floor((space - kGap) / kFactRow)) - (block.text.continued ? 1 : 0);
                if (fit >= 1) {
                    placed();
                    here.text.lines = block.text.lines.mid(0, fit);
                    block.text.lines = block.text.lines.mid(fit);
                    block.text.continued = true;
                    page.push_back(here);
                }
            } else {
                const std::size_t unit = std::max<std::size_t>(1, block.slice.table->rowsPerItem);
                // Rows that fit with the line that says where the rest is.
                const double rowsRoom = (space - kGap - 44) / later.row - 2;
                std::size_t n = rowsRoom > 0 ? static_cast<std::size_t>(rowsRoom) / unit * unit : 0;
                n = std::min(n, block.slice.Rows());
                if (n > 0) {
                    placed();
                    here.slice.to = block.slice.from + n;
                    here.slice.rest = ++rests;
                    block.slice.from += n;
                    block.slice.continued = true;
                    plan.restPage[here.slice.rest] = kFirstLater + static_cast<int>(plan.later.size()) + 1;
                    page.push_back(here);
                }
            }
            if (page.empty()) {
                // Not even one row fits an empty page: shown as it is.
                placed();
                page.push_back(block);
                y += block.Height();
                break;
            }
            newPage();
        }
    }
    if (!page.empty()) newPage();
    return plan;
}

void DrawFoot(QPainter& p, const ReportContent& c, int page, int pages, bool legend) {
    const double width = kWidth - 2 * kMargin;
    p.setPen(Pen(kInk, 2));
    p.drawLine(QPointF(kMargin, kFootLine), QPointF(kWidth - kMargin, kFootLine));
    p.setFont(Font(22));
    p.setPen(kInk);
    const QRectF foot(kMargin, kFootLine + 4, width, 30);
    const QString number = Q(c.pageOf).arg(page).arg(pages);
    p.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, number);
    if (legend) {
        const double used = QFontMetricsF(Font(22)).horizontalAdvance(number) + 40;
        p.drawText(foot.adjusted(used, 0, 0, 0), Qt::AlignRight | Qt::AlignVCenter, Q(c.footer));
    }
}

void DrawNote(QPainter& p, const ReportContent& c, const NoteBlock& n, double x, double y) {
    p.setPen(kInk);
    p.setFont(Font(26, true));
    if (n.continued) {
        p.drawText(QRectF(x, y, kWidth - kMargin - x, kFactRow), Qt::AlignLeft | Qt::AlignVCenter,
                   Q(c.continued).arg(n.label));
        y += kFactRow;
    } else {
        p.drawText(QRectF(x, y, kLabelW, kFactRow), Qt::AlignLeft | Qt::AlignVCenter, n.label);
    }
    p.setFont(Font(26));
    for (const QString& line : n.lines) {
        p.drawText(QRectF(x + kLabelW, y, AcrossWidth(), kFactRow), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += kFactRow;
    }
}

ReportLayout DrawFirstPage(QPainter& p, const ReportContent& c, const Plan& plan, ReportLayout layout) {
    const double right = kWidth - kMargin;

    // Title and verdict.
    layout.verdict = QRectF(right - kVerdictW, kMargin, kVerdictW, kVerdictH);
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
    int titleSize = 58;  // smaller rather than cut
    const double titleW = layout.verdict.left() - kMargin - 30;
    while (titleSize > 30 && QFontMetricsF(Font(titleSize, true)).horizontalAdvance(Q(c.title)) > titleW) titleSize -= 2;
    p.setFont(Font(titleSize, true));
    p.drawText(QRectF(kMargin, kMargin, titleW, 80), Qt::AlignLeft | Qt::AlignVCenter, Q(c.title));

    // Who, where, when: two columns of label and text; the notes across.
    const Header& h = plan.header;
    const std::size_t half = (h.facts.size() + 1) / 2;
    for (std::size_t i = 0; i < h.facts.size(); ++i) {
        const bool second = i >= half;
        const double x = kMargin + (second ? ColumnWidth() + 30 : 0);
        const double y = kFactsTop + kFactRow * static_cast<double>(second ? i - half : i);
        p.setFont(Font(26, true));
        p.drawText(QRectF(x, y, kLabelW, kFactRow), Qt::AlignLeft | Qt::AlignVCenter, h.facts[i].first);
        p.setFont(Font(26));
        p.drawText(QRectF(x + kLabelW, y, ColumnWidth() - kLabelW, kFactRow), Qt::AlignLeft | Qt::AlignVCenter,
                   h.facts[i].second);
    }
    double y = h.factsBottom;
    for (const NoteBlock& n : plan.firstNotes) {
        DrawNote(p, c, n, kMargin, y);
        y += kFactRow * static_cast<double>(n.lines.size());
    }

    // The tables, then the plots in the rest.
    y = plan.tablesTop;
    const double width = right - kMargin;
    const auto restPage = [&plan](const Slice& s) {
        const auto it = plan.restPage.find(s.rest);
        return it == plan.restPage.end() ? 2 : it->second;
    };
    for (const auto& row : Rows(plan.first)) {
        double used = 0;
        if (row.size() == 2) {
            const double halfW = (width - kGap) / 2;
            for (std::size_t k = 0; k < 2; ++k) {
                const Slice& s = plan.first[row[k]];
                used = std::max(used, DrawTable(p, c, s, QRectF(kMargin + k * (halfW + kGap), y, halfW, 0),
                                                plan.metrics, restPage(s)));
            }
        } else {
            const Slice& s = plan.first[row[0]];
            used = DrawTable(p, c, s, QRectF(kMargin, y, width, 0), plan.metrics, restPage(s));
        }
        y += used + kGap;
    }

    const double scale = (plan.plotsH - 2 * kGap) / (kResponseH + kRampH);
    const double responseH = kResponseH * scale, rampH = kRampH * scale;
    layout.response = PaintResponse(p, QRectF(kMargin, y, width, responseH), c.samples, c.stepStarts);
    y += responseH + kGap;
    const double halfW = (width - kGap) / 2;
    layout.loop = PaintSignature(p, QRectF(kMargin, y, halfW, rampH), c.ramp, c.rampCurve);
    layout.deviation = PaintDeviation(p, QRectF(kMargin + halfW + kGap, y, halfW, rampH), c.ramp, c.rampCurve);

    // Line statistics, at the foot.
    double sy = plan.bottom + 10;
    p.setPen(kInk);
    p.setFont(Font(30, true));
    p.drawText(QRectF(kMargin, sy, width, 40), Qt::AlignLeft | Qt::AlignVCenter, Q(c.lineTitle));
    sy += 44;
    p.setFont(Font(25));
    for (const std::string& line : c.lineStats) {
        p.drawText(QRectF(kMargin, sy, width, 34), Qt::AlignLeft | Qt::AlignVCenter, Q(line));
        sy += 34;
    }
    DrawFoot(p, c, 1, layout.pages, true);
    return layout;
}

void DrawLaterPage(QPainter& p, const ReportContent& c, const Plan& plan, int index) {
    const double width = kWidth - 2 * kMargin;
    p.setPen(kInk);
    p.setFont(Font(36, true));
    p.drawText(QRectF(kMargin, kMargin, width, 50), Qt::AlignLeft | Qt::AlignVCenter, Q(c.title));
    const double titleW = QFontMetricsF(Font(36, true)).horizontalAdvance(Q(c.title)) + 40;
    p.setFont(Font(26));
    p.drawText(QRectF(kMargin + titleW, kMargin, width - titleW, 50), Qt::AlignRight | Qt::AlignVCenter,
               Q(c.pageHead));
    p.setPen(Pen(kInk, 2));
    p.drawLine(QPointF(kMargin, kMargin + 60), QPointF(kWidth - kMargin, kMargin + 60));
    double y = kLaterTop;
    for (const Block& b : plan.later[static_cast<std::size_t>(index - 1)]) {
        if (b.note) {
            DrawNote(p, c, b.text, kMargin, y);
        } else {
            const auto it = plan.restPage.find(b.slice.rest);
            DrawTable(p, c, b.slice, QRectF(kMargin, y, width, 0), MetricsOf(kLaterRow),
                      it == plan.restPage.end() ? index + 2 : it->second);
        }
        y += b.Height();
    }
    DrawFoot(p, c, index + 1, 1 + static_cast<int>(plan.later.size()), false);
}

}  // namespace

int ReportPages(const ReportContent& content) { return 1 + static_cast<int>(PlanOf(content).later.size()); }

ReportLayout DrawReportPage(QPainter& p, const ReportContent& c, int page) {
    const Plan plan = PlanOf(c);
    ReportLayout layout;
    layout.pages = 1 + static_cast<int>(plan.later.size());
    layout.pageIndex = std::clamp(page, 0, layout.pages - 1);
    layout.grouped = plan.grouped;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), Qt::white);
    if (layout.pageIndex == 0) return DrawFirstPage(p, c, plan, layout);
    DrawLaterPage(p, c, plan, layout.pageIndex);
    return layout;
}

ReportLayout PaintReport(QPainter& p, const QRectF& target, const ReportContent& content, int page) {
    const double scale = std::min(target.width() / kWidth, target.height() / kHeight);
    p.save();
    p.translate(target.left() + (target.width() - scale * kWidth) / 2,
                target.top() + (target.height() - scale * kHeight) / 2);
    p.scale(scale, scale);
    const ReportLayout layout = DrawReportPage(p, content, page);
    p.restore();
    return layout;
}

}  // namespace steptest
