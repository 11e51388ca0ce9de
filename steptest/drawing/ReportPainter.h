// The report a technician hands over: who, where and when; the figures with
// their limits and pass/fail; the response and the ramp loop; the comparison
// with an earlier run; the line's statistics; the verdict in large type. A4
// portrait pages painted on a given QPainter: the PDF, the PNG and a widget
// show the same pages. When every row fits, the report is one page; when it
// does not, the first page shows the steps by operating point and direction
// and the pages after it list every step (and whatever else did not fit):
// no row is ever left out. Lines differ in style (solid, dashed, dotted),
// not in colour alone, so that the pages read in black and white.
#pragma once

#include <QRectF>

#include "ReportContent.h"

class QPainter;

namespace steptest {

// Where things went, in tenths of a millimetre from the page's top left.
struct ReportLayout {
    QRectF page{0, 0, 2100, 2970};
    QRectF verdict;
    QRectF response, loop, deviation;  // plot areas inside their frames (the first page)
    int rowsLeftOut = 0;               // table rows on no page (none: the report grows a page instead)
    int pageIndex = 0;                 // the page drawn, from 0
    int pages = 1;                     // how many the report has
    bool grouped = false;              // the first page shows the steps by operating point and direction
};

// How many pages the report has.
int ReportPages(const ReportContent& content);

// Draws page `page` (from 0) on a painter whose coordinates are tenths of a
// millimetre.
ReportLayout DrawReportPage(QPainter& painter, const ReportContent& content, int page = 0);

// The page scaled evenly into `target` (in the painter's coordinates) and
// centred there; the layout is in the page's own units.
ReportLayout PaintReport(QPainter& painter, const QRectF& target, const ReportContent& content, int page = 0);

}  // namespace steptest
