// The response: setpoint and position against time.
// - PaintResponse: the run in one plot, position solid and setpoint dashed,
//   a dotted line where each step began (the report's style, sizes in
//   tenths of a millimetre; a widget scales its painter).
// - PaintResponseSheet: response.png's picture: the whole run with the
//   steps numbered at their start, then one panel per step (time from the
//   setpoint write) with T63 and T86 marked; a figure not given says why.
//   Laid out at ResponseSheetSize() pixels and scaled to the target.
// Both paint on a given QPainter and rectangle and use the same axis code.
#pragma once

#include <QRectF>
#include <QSize>

#include <string>
#include <vector>

#include "RunSummary.h"
#include "StepAnalysis.h"

class QPainter;

namespace steptest {

// Returns the data area inside `outer`.
QRectF PaintResponse(QPainter& p, const QRectF& outer, const std::vector<Sample>& samples,
                     const std::vector<Micros>& stepStarts);

// The sheet's own size for this many steps (1400 pixels wide).
QSize ResponseSheetSize(std::size_t steps);
// Paints the sheet into `target`, scaled evenly to fit and centred.
void PaintResponseSheet(QPainter& p, const QRectF& target, const std::vector<Sample>& samples,
                        const std::vector<SummaryStep>& steps, const std::string& title);

}  // namespace steptest
