// The one-page report a technician hands over: who, where and when; the
// figures with their limits and pass/fail; the response and the ramp loop;
// the comparison with an earlier run; the line's statistics; the verdict in
// large type. A4 portrait, painted on a given QPainter: the PDF, the PNG
// and a widget show the same page. Lines differ in style (solid, dashed,
// dotted), not in colour alone, so that the page reads in black and white.
#pragma once

#include <QRectF>

#include "ReportContent.h"

class QPainter;

namespace steptest {

// Where things went, in tenths of a millimetre from the page's top left.
struct ReportLayout {
    QRectF page{0, 0, 2100, 2970};
    QRectF verdict;
    QRectF response, loop, deviation;  // plot areas inside their frames
    int rowsLeftOut = 0;               // table rows that did not fit
};

// Draws the page on a painter whose coordinates are tenths of a millimetre.
ReportLayout DrawReportPage(QPainter& painter, const ReportContent& content);

// The page scaled evenly into `target` (in the painter's coordinates) and
// centred there; the layout is in the page's own units.
ReportLayout PaintReport(QPainter& painter, const QRectF& target, const ReportContent& content);

}  // namespace steptest
