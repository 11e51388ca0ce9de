// What every plot of the step test shares: the axes (data to painter
// coordinates), round tick steps, the grid with its labels and the frame,
// and the page style of the report's plots (fonts, pens, legend). One axis
// and scale code for the response plot, the signature loop, the deviation
// and the report page.
#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRectF>
#include <QString>

#include <string>
#include <utility>
#include <vector>

class QPainter;

namespace steptest {

// A plot's data area and the ranges it shows.
struct PlotAxes {
    QRectF area;
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    double X(double x) const { return area.left() + (x - x0) / (x1 - x0) * area.width(); }
    double Y(double y) const { return area.bottom() - (y - y0) / (y1 - y0) * area.height(); }
};

// A round step (1, 2 or 5 times a power of ten) for about `ticks`
// divisions of `range`.
double NiceStep(double range, int ticks);

// How the grid, its labels and the frame look, in the painter's units.
struct AxisStyle {
    QPen grid;
    QPen frame;
    QColor ink = Qt::black;
    int fontPx = 24;
    int xTicks = 6, yTicks = 5;
    double yLabelWidth = 82, yLabelGap = 8;  // labels left of the area
    double xLabelWidth = 120, xLabelGap = 4; // labels under it
    double labelHeight = 30;
    double xScale = 1;  // a tick at x is labelled x * xScale (ms shown as s)
};

// Grid lines at round values with their labels outside the area, then
// the frame.
void DrawGrid(QPainter& p, const PlotAxes& a, const AxisStyle& style);

// --- the report's plots: sizes in tenths of a millimetre of the page; a
// widget scales its painter to suit. Lines differ in style (solid, dashed,
// dotted), not in colour alone, so that they read in black and white.

QString PageText(const std::string& s);
QFont PageFont(int size, bool bold = false);
QPen PagePen(const QColor& c, double width, Qt::PenStyle style = Qt::SolidLine);

extern const QColor kPageInk;
extern const QColor kPageGrid;
extern const QColor kRisingInk;   // dark blue, solid
extern const QColor kFallingInk;  // dark red, dashed

// A framed plot: title above, grid, tick labels, axis names; returns the
// axes for the data. The frame takes `outer`; the data area is inside it.
PlotAxes DrawFrame(QPainter& p, const QRectF& outer, const QString& title, const QString& xName, const QString& yName,
                   double x0, double x1, double y0, double y1);

// Why a plot is empty, across its area.
void EmptyNote(QPainter& p, const PlotAxes& a, const QString& text);

// A legend in the plot's top left: a line sample of each style and its name.
void Legend(QPainter& p, const PlotAxes& a, const std::vector<std::pair<QPen, QString>>& items);

}  // namespace steptest
