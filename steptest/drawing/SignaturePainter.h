// The positioner signature of a ramp: the loop (position against setpoint,
// rising solid, falling dashed, position = setpoint dotted) and the
// deviation from the setpoint, each painted in a given rectangle. Sizes in
// the report's units (tenths of a millimetre); a widget scales its painter.
#pragma once

#include <QRectF>

#include <optional>
#include <vector>

#include "RampAnalysis.h"
#include "RunSummary.h"

class QPainter;

namespace steptest {

// Both return the data area inside `outer`. Without a ramp, or without
// points, the frame says so.
QRectF PaintSignature(QPainter& p, const QRectF& outer, const std::optional<SummaryRamp>& ramp,
                      const std::vector<RampPoint>& curve);
QRectF PaintDeviation(QPainter& p, const QRectF& outer, const std::optional<SummaryRamp>& ramp,
                      const std::vector<RampPoint>& curve);

}  // namespace steptest
